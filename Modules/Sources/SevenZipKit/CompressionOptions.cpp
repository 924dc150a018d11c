/*
 * Turns the option enums into their text names and back, and lists the levels, sizes and ciphers
 * that can be offered for a format and method. The dictionary and word size tables first settle an
 * absent method through effectiveMethod, so they describe the method used by default. An empty
 * table means there is nothing to choose. None of the tables is enforced here: the constructor
 * stores its arguments unchecked and does not call isValidZipPassword.
 */
#include "SevenZipKit/CompressionOptions.h"

#include <limits>
#include <utility>

namespace SevenZipKit {

namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Searches the case list through rawValue, so each name is written down only once. A case left out
// of its array would still have a name but could not be parsed back.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& cases, std::string_view raw) {
    for (auto value : cases) {
        if (CompressionOptions::rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string_view CompressionOptions::rawValue(Format format) {
    switch (format) {
    case Format::sevenZ: return "7z";
    case Format::zip: return "zip";
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return "";
}

std::string_view CompressionOptions::rawValue(Method method) {
    switch (method) {
    case Method::lzma2: return "lzma2";
    case Method::lzma: return "lzma";
    case Method::deflate: return "deflate";
    case Method::bzip2: return "bzip2";
    case Method::ppmd: return "ppmd";
    case Method::copy: return "copy";
    }
    return "";
}

std::string_view CompressionOptions::rawValue(Encryption encryption) {
    switch (encryption) {
    case Encryption::aes256: return "AES256";
    case Encryption::zipCrypto: return "ZipCrypto";
    }
    return "";
}

std::optional<CompressionOptions::Format> CompressionOptions::formatFromRawValue(std::string_view raw) {
    return fromRaw(allFormats, raw);
}
std::optional<CompressionOptions::Method> CompressionOptions::methodFromRawValue(std::string_view raw) {
    return fromRaw(allMethods, raw);
}
std::optional<CompressionOptions::Encryption> CompressionOptions::encryptionFromRawValue(std::string_view raw) {
    return fromRaw(allEncryptions, raw);
}

CompressionOptions::CompressionOptions(Format format, std::uint32_t level, std::optional<Method> method,
                                       std::optional<bool> solidMode, std::optional<std::string> password,
                                       std::optional<Encryption> encryption, bool encryptFileNames,
                                       std::optional<std::uint64_t> dictionarySize,
                                       std::optional<std::uint32_t> wordSize,
                                       std::optional<std::uint64_t> solidBlockSize,
                                       std::optional<std::uint64_t> volumeSize, bool excludeMacData)
    : format(format),
      level(level),
      method(method),
      solidMode(solidMode),
      password(std::move(password)),
      encryption(encryption),
      encryptFileNames(encryptFileNames),
      dictionarySize(dictionarySize),
      wordSize(wordSize),
      solidBlockSize(solidBlockSize),
      volumeSize(volumeSize),
      excludeMacData(excludeMacData) {}

// Built on the first call and shared afterwards, so callers may hold the reference. The levels
// between these steps, such as 2 or 4, are simply not listed.
const std::vector<std::uint32_t>& CompressionOptions::levels() {
    static const std::vector<std::uint32_t> values{0, 1, 3, 5, 7, 9};
    return values;
}

// The first entry is the format's default and has to stay in step with effectiveMethod.
std::vector<CompressionOptions::Method> CompressionOptions::methods(Format format) {
    if (format == Format::zip) return {Method::deflate, Method::bzip2, Method::lzma, Method::ppmd};
    return {Method::lzma2, Method::lzma, Method::ppmd, Method::bzip2, Method::copy};
}

// An explicit method is returned even when methods() does not list it for the format, for example
// lzma2 with zip.
CompressionOptions::Method CompressionOptions::effectiveMethod(std::optional<Method> method, Format format) {
    if (method) return *method;
    return format == Format::zip ? Method::deflate : Method::lzma2;
}

// With no method given, zip resolves to deflate and gets an empty list, while 7z resolves to lzma2
// and gets eight sizes.
std::vector<std::uint64_t> CompressionOptions::dictionarySizes(Format format, std::optional<Method> method) {
    switch (effectiveMethod(method, format)) {
    case Method::lzma2:
    case Method::lzma:
        return {64 * KiB, 1 * MiB, 4 * MiB, 16 * MiB, 32 * MiB, 64 * MiB, 128 * MiB, 256 * MiB};
    case Method::bzip2:
        // BZip2 block sizes are decimal, not powers of two.
        return {100'000, 300'000, 500'000, 900'000};
    // For PPMd these are amounts of model memory, not dictionary sizes.
    case Method::ppmd:
        return {4 * MiB, 16 * MiB, 64 * MiB, 256 * MiB};
    case Method::deflate:
    case Method::copy:
        return {};
    }
    return {};
}

std::vector<std::uint32_t> CompressionOptions::wordSizes(Format format, std::optional<Method> method) {
    switch (effectiveMethod(method, format)) {
    case Method::lzma2:
    case Method::lzma:
        // 273 is the longest match LZMA can encode, as 258 is for Deflate below.
        return {16, 32, 64, 128, 273};
    case Method::deflate:
        return {32, 64, 128, 258};
    // PPMd reads the word size as its model order.
    case Method::ppmd:
        // Zip's PPMd stops at order 16.
        if (format == Format::zip) return {4, 6, 8, 16};
        return {4, 6, 8, 16, 32};
    case Method::bzip2:
    case Method::copy:
        return {};
    }
    return {};
}

std::vector<CompressionOptions::Encryption> CompressionOptions::encryptions(Format format) {
    if (format == Format::zip) return {Encryption::aes256, Encryption::zipCrypto};
    return {};
}

const std::vector<std::uint64_t>& CompressionOptions::solidBlockSizes() {
    // MiB is 64 bits wide, so 2048 * MiB gives 2147483648 without overflowing a 32-bit int. The
    // last entry is a marker, not a byte count, and needs its own label when shown.
    static const std::vector<std::uint64_t> values{1 * MiB, 16 * MiB, 256 * MiB, 2048 * MiB,
                                                   std::numeric_limits<std::uint64_t>::max()};
    return values;
}

const std::vector<std::uint64_t>& CompressionOptions::volumeSizes() {
    // 4092 MiB keeps the largest volume below 4 GiB.
    static const std::vector<std::uint64_t> values = [] {
        std::vector<std::uint64_t> sizes;
        // The 64-bit loop variable widens each int before the multiplication: 4092 * 1048576 is
        // 4290772992, which is 4194304 bytes short of 4 GiB.
        for (std::uint64_t mib : {10, 25, 100, 700, 1000, 4092}) sizes.push_back(mib * MiB);
        return sizes;
    }();
    return values;
}

// An empty password passes, since there is no minimum length; encrypts() is what treats it as no
// encryption.
bool CompressionOptions::isValidZipPassword(std::string_view password, std::optional<Encryption> encryption) {
    // Every scalar outside U+0020...U+007F is refused; such scalars are
    // exactly the UTF-8 bytes outside 0x20...0x7F, so bytes and characters
    // count alike from here on.
    for (unsigned char byte : password) {
        if (byte < 0x20 || byte > 0x7F) return false;
    }
    // An absent encryption compares unequal to zipCrypto, so it falls through to the AES limit,
    // matching the default cipher. There, 99 characters pass and 100 fail; ZipCrypto has no length
    // limit here.
    if (encryption == Encryption::zipCrypto) return true;
    return password.size() <= static_cast<std::size_t>(zipAESPasswordLimit);
}

}  // namespace SevenZipKit
