#pragma once
// How an archive is written, and the tables that tell a user interface what
// may be offered for each writable format and method.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SevenZipKit {

struct CompressionOptions {
    enum class Format { sevenZ, zip };
    enum class Method { lzma2, lzma, deflate, bzip2, ppmd, copy };
    enum class Encryption { aes256, zipCrypto };

    static constexpr std::array<Format, 2> allFormats{Format::sevenZ, Format::zip};
    static constexpr std::array<Method, 6> allMethods{Method::lzma2, Method::lzma,  Method::deflate,
                                                      Method::bzip2, Method::ppmd, Method::copy};
    static constexpr std::array<Encryption, 2> allEncryptions{Encryption::aes256, Encryption::zipCrypto};

    // Raw values: "7z"/"zip"; "lzma2", "lzma", "deflate", "bzip2", "ppmd",
    // "copy"; "AES256"/"ZipCrypto". Parsing is exact and case-sensitive.
    static std::string_view rawValue(Format format);
    static std::string_view rawValue(Method method);
    static std::string_view rawValue(Encryption encryption);
    static std::optional<Format> formatFromRawValue(std::string_view raw);
    static std::optional<Method> methodFromRawValue(std::string_view raw);
    static std::optional<Encryption> encryptionFromRawValue(std::string_view raw);

    // Stores every value as given; consumers decide what applies.
    CompressionOptions(Format format, std::uint32_t level, std::optional<Method> method, std::optional<bool> solidMode,
                       std::optional<std::string> password, std::optional<Encryption> encryption,
                       bool encryptFileNames, std::optional<std::uint64_t> dictionarySize,
                       std::optional<std::uint32_t> wordSize, std::optional<std::uint64_t> solidBlockSize,
                       std::optional<std::uint64_t> volumeSize, bool excludeMacData);

    Format format;
    std::uint32_t level;
    std::optional<Method> method;               // absent: the format's default method
    std::optional<bool> solidMode;              // absent: the library's default
    std::optional<std::string> password;        // absent or empty: no encryption
    std::optional<Encryption> encryption;       // zip only; absent: AES-256
    bool encryptFileNames;                      // 7z only: encrypt the headers too
    std::optional<std::uint64_t> dictionarySize;
    std::optional<std::uint32_t> wordSize;
    std::optional<std::uint64_t> solidBlockSize = std::nullopt;  // all bits set: one block for everything
    std::optional<std::uint64_t> volumeSize;      // absent: one output file
    bool excludeMacData;

    bool encrypts() const { return password.has_value() && !password->empty(); }

    static const std::vector<std::uint32_t>& levels();
    static std::vector<Method> methods(Format format);
    static Method effectiveMethod(std::optional<Method> method, Format format);
    static std::vector<std::uint64_t> dictionarySizes(Format format, std::optional<Method> method);
    static std::vector<std::uint32_t> wordSizes(Format format, std::optional<Method> method);
    static std::vector<Encryption> encryptions(Format format);
    static bool canEncryptFileNames(Format format) { return format == Format::sevenZ; }
    static bool hasSolidBlocks(Format format) { return format == Format::sevenZ; }
    static const std::vector<std::uint64_t>& solidBlockSizes();
    static const std::vector<std::uint64_t>& volumeSizes();

    static constexpr int zipAESPasswordLimit = 99;
    // Printable ASCII (U+0020...U+007F) only; with AES at most 99 characters.
    static bool isValidZipPassword(std::string_view password, std::optional<Encryption> encryption);
};

}  // namespace SevenZipKit
