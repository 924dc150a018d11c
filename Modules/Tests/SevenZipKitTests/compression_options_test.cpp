/*
 * Pins down the static rules and tables of CompressionOptions and what its constructor keeps; no
 * archive is written. One test covers the password rule, one the per-format choices, one the
 * mapping from raw strings to enum values and back, and one a constructed object. The tests share
 * no state. Lists are compared as whole vectors, so reordering a table fails just as a changed
 * value does.
 */
#include <gtest/gtest.h>

#include <string>

#include "SevenZipKit/CompressionOptions.h"

using SevenZipKit::CompressionOptions;
using Format = CompressionOptions::Format;
using Method = CompressionOptions::Method;
using Encryption = CompressionOptions::Encryption;

// Two rules meet here. Control characters below the space and non-ASCII bytes are refused whatever
// the encryption, while 0x7F still passes. The length limit of 99 applies to AES and to no stated
// encryption, but not to ZipCrypto, which takes even 1000 characters.
TEST(CompressionOptionsTest, ZipPasswordRule) {
    struct Case {
        std::string password;
        std::optional<Encryption> encryption;
        bool valid;
    };
    // The two lengths sit on either side of the limit: 99 passes with AES, 100 fails.
    const std::string printable99(99, 'a'), printable100(100, 'a');
    // The case with an embedded NUL gives its length explicitly; built from the bare literal, the
    // string would end at the NUL and be just "a", a valid password.
    const Case cases[] = {
        {"", std::nullopt, true},
        {printable99, Encryption::aes256, true},
        {printable99, std::nullopt, true},
        {printable100, Encryption::aes256, false},
        {printable100, std::nullopt, false},
        {printable100, Encryption::zipCrypto, true},
        {std::string(1000, 'b'), Encryption::zipCrypto, true},
        {" ~", std::nullopt, true},
        {"a\x7F", Encryption::aes256, true},
        {"caf\xC3\xA9", Encryption::zipCrypto, false},  // U+00E9
        {"a\tb", Encryption::zipCrypto, false},
        {"a\nb", std::nullopt, false},
        {std::string("a\0b", 3), Encryption::zipCrypto, false},
    };
    for (const auto& c : cases) {
        // The message shows the size and at most eight characters, so the 1000-character case
        // stays readable. substr(0, 8) is also valid on the empty password.
        EXPECT_EQ(CompressionOptions::isValidZipPassword(c.password, c.encryption), c.valid)
            << c.password.size() << " chars: " << c.password.substr(0, 8);
    }
}

TEST(CompressionOptionsTest, MethodAndSizeTables) {
    // No method means the format's default, which is also the first entry of that format's
    // methods() list below. An explicit method comes back as given.
    EXPECT_EQ(CompressionOptions::effectiveMethod(std::nullopt, Format::zip), Method::deflate);
    EXPECT_EQ(CompressionOptions::effectiveMethod(std::nullopt, Format::sevenZ), Method::lzma2);
    EXPECT_EQ(CompressionOptions::effectiveMethod(Method::ppmd, Format::zip), Method::ppmd);

    EXPECT_EQ(CompressionOptions::methods(Format::zip),
              (std::vector<Method>{Method::deflate, Method::bzip2, Method::lzma, Method::ppmd}));
    EXPECT_EQ(CompressionOptions::methods(Format::sevenZ),
              (std::vector<Method>{Method::lzma2, Method::lzma, Method::ppmd, Method::bzip2, Method::copy}));

    EXPECT_TRUE(CompressionOptions::dictionarySizes(Format::zip, std::nullopt).empty());
    auto lzma = CompressionOptions::dictionarySizes(Format::sevenZ, std::nullopt);
    // An ASSERT, since front() and back() on an empty vector would be undefined behaviour.
    ASSERT_EQ(lzma.size(), 8u);
    // The range runs from 64 KiB (2^16) to 256 MiB (2^28). With eight entries for thirteen powers
    // of two, the list cannot hold every power between them.
    EXPECT_EQ(lzma.front(), 65'536u);
    EXPECT_EQ(lzma.back(), 268'435'456u);
    EXPECT_EQ(CompressionOptions::dictionarySizes(Format::zip, Method::ppmd),
              CompressionOptions::dictionarySizes(Format::sevenZ, Method::ppmd));
    // The bzip2 sizes are decimal, unlike the binary sizes above: 900'000 is not 900 KiB.
    EXPECT_EQ(CompressionOptions::dictionarySizes(Format::zip, Method::bzip2),
              (std::vector<std::uint64_t>{100'000, 300'000, 500'000, 900'000}));

    // PPMd shares its dictionary sizes between the formats but not its word sizes: 7z goes on to
    // 32 where ZIP stops at 16.
    EXPECT_EQ(CompressionOptions::wordSizes(Format::zip, Method::ppmd), (std::vector<std::uint32_t>{4, 6, 8, 16}));
    EXPECT_EQ(CompressionOptions::wordSizes(Format::sevenZ, Method::ppmd), (std::vector<std::uint32_t>{4, 6, 8, 16, 32}));
    EXPECT_EQ(CompressionOptions::wordSizes(Format::zip, std::nullopt), (std::vector<std::uint32_t>{32, 64, 128, 258}));
    EXPECT_EQ(CompressionOptions::wordSizes(Format::sevenZ, std::nullopt).back(), 273u);
    EXPECT_TRUE(CompressionOptions::wordSizes(Format::sevenZ, Method::bzip2).empty());

    // All are whole MiB: 10, 25, 100, 700, 1000 and 4092. The last stays 4 MiB below 4 GiB, which
    // would no longer fit in 32 bits.
    EXPECT_EQ(CompressionOptions::volumeSizes(),
              (std::vector<std::uint64_t>{10'485'760, 26'214'400, 104'857'600, 734'003'200, 1'048'576'000, 4'290'772'992}));
    // The list ends with the largest 64-bit value, so code that adds to or multiplies a block size
    // must allow for overflow. Index 3 is 2 GiB, one more than a signed 32-bit integer holds.
    EXPECT_EQ(CompressionOptions::solidBlockSizes().back(), UINT64_MAX);
    EXPECT_EQ(CompressionOptions::solidBlockSizes()[3], 2'147'483'648u);
    EXPECT_TRUE(CompressionOptions::encryptions(Format::sevenZ).empty());
    EXPECT_EQ(CompressionOptions::encryptions(Format::zip), (std::vector<Encryption>{Encryption::aes256, Encryption::zipCrypto}));
}

// Matching is case-sensitive in both lookups, and an unknown string gives nullopt instead of a
// default.
TEST(CompressionOptionsTest, RawValuesAreExact) {
    EXPECT_EQ(CompressionOptions::formatFromRawValue("7z"), Format::sevenZ);
    EXPECT_EQ(CompressionOptions::formatFromRawValue("zip"), Format::zip);
    EXPECT_EQ(CompressionOptions::formatFromRawValue("ZIP"), std::nullopt);
    EXPECT_EQ(CompressionOptions::formatFromRawValue("7Z"), std::nullopt);
    EXPECT_EQ(CompressionOptions::encryptionFromRawValue("AES256"), Encryption::aes256);
    EXPECT_EQ(CompressionOptions::encryptionFromRawValue("ZipCrypto"), Encryption::zipCrypto);
    EXPECT_EQ(CompressionOptions::encryptionFromRawValue("aes256"), std::nullopt);
    // Going through allMethods means that a method added there without a matching raw string in
    // both directions fails here.
    for (auto m : CompressionOptions::allMethods) {
        EXPECT_EQ(CompressionOptions::methodFromRawValue(CompressionOptions::rawValue(m)), m);
    }
}

// The constructor neither corrects nor rejects combinations. The 7z object keeps deflate and
// ZipCrypto, though neither is in the lists offered for 7z. Only the password decides encrypts()
// in these cases: "pw" gives true, while an empty or absent one gives false, even with
// encryptFileNames set.
TEST(CompressionOptionsTest, StoresValuesUnchanged) {
    CompressionOptions zip(Format::zip, 5, std::nullopt, std::nullopt, std::string(), std::nullopt, true, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(zip.encryptFileNames);
    EXPECT_FALSE(zip.encrypts());
    CompressionOptions sevenZ(Format::sevenZ, 9, Method::deflate, true, "pw", Encryption::zipCrypto, false, 1, 2, 3, 4, true);
    EXPECT_EQ(sevenZ.encryption, Encryption::zipCrypto);
    EXPECT_EQ(sevenZ.method, Method::deflate);
    EXPECT_TRUE(sevenZ.encrypts());
    EXPECT_FALSE(CompressionOptions(Format::zip, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, false)
                     .encrypts());
}
