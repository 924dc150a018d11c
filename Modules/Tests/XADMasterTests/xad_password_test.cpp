// Encrypted Zip entries: a missing or wrong password gives code 15 (or, for a
// wrong one past the format's stored check, a failure in the data), the
// delegate is asked, and the right password gives the data.
#include "XadTestSupport.h"

using namespace XadTest;
using TestSupport::TempDir;

namespace {

// Failures in the data, which callers read as a possibly wrong password when
// the archive is encrypted.
bool failedInTheData(int32_t code)
{
    return code == XAD::IllegalDataError || code == XAD::ChecksumError || code == XAD::DecrunchError;
}

fs::path makeEncryptedZip(const fs::path& dir, const std::string& method)
{
    const fs::path src = dir / "src";
    fs::create_directories(src);
    TestSupport::writeFile(src / "secret.txt", std::string(5000, 's') + "end");
    const fs::path out = dir / (method + ".zip");
    auto r = TestSupport::run({"7zz", "a", "-bso0", "-bsp0", "-tzip", "-pright horse", "-mem=" + method, out.string(),
                               "secret.txt"},
                              src);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
}

}  // namespace

TEST(XadPassword, EncryptedZipAsksForThePasswordAndRefusesAWrongOne)
{
    for (const std::string method : {"ZipCrypto", "AES256"}) {
        SCOPED_TRACE(method);
        TempDir tmp;
        const fs::path zip = makeEncryptedZip(tmp.path(), method);

        // No password: the delegate is asked once, and the entry fails with 15.
        RecordingDelegate none;
        auto archive = openOrFail(zip, &none);
        ASSERT_TRUE(archive);
        EXPECT_TRUE(archive->entryIsEncrypted(0));
        EXPECT_FALSE(archive->extractEntry(0, tmp / "a.txt"));
        EXPECT_EQ(archive->lastError(), XAD::PasswordError);
        EXPECT_EQ(none.passwordAsks, 1);
        EXPECT_FALSE(fs::exists(tmp / "a.txt"));
        EXPECT_FALSE(archive->extractTo(tmp / "all"));
        EXPECT_EQ(archive->lastError(), XAD::PasswordError);

        // A wrong password from the delegate: refused without a loop. With
        // 15 as a rule; now and then (one in 256 for ZipCrypto, one in 65,536
        // for AES) it gets past the stored check and the data fails instead,
        // which the next test pins down.
        RecordingDelegate wrong;
        wrong.passwordToGive = "wrong";
        archive = openOrFail(zip, &wrong);
        EXPECT_FALSE(archive->extractEntry(0, tmp / "b.txt"));
        EXPECT_TRUE(archive->lastError() == XAD::PasswordError || failedInTheData(archive->lastError()))
            << archive->describeLastError().value_or("");
        EXPECT_EQ(wrong.passwordAsks, 1);
        EXPECT_FALSE(fs::exists(tmp / "b.txt"));

        // The right one, from the delegate or set beforehand.
        RecordingDelegate right;
        right.passwordToGive = "right horse";
        archive = openOrFail(zip, &right);
        ASSERT_TRUE(archive->extractEntry(0, tmp / "c.txt")) << archive->describeLastError().value_or("");
        EXPECT_EQ(TestSupport::readFile(tmp / "c.txt"), std::string(5000, 's') + "end");

        archive = openOrFail(zip);
        archive->setPassword("right horse");
        ASSERT_TRUE(archive->extractTo(tmp / "whole"));
        EXPECT_EQ(fs::file_size(tmp / "whole/secret.txt"), 5003u);
    }
}

// A wrong password that passes the format's own check fails in the data, with
// a code that says it may be a wrong password, and leaves no file behind.
TEST(XadPassword, AWrongPasswordPastTheStoredCheckFailsAsPossiblyWrong)
{
    TempDir tmp;
    const fs::path zip = TestSupport::writeZipCryptoWhereWrongPassesTheCheck(tmp / "zipcrypto.zip");

    RecordingDelegate wrong;
    wrong.passwordToGive = "wrong";
    auto archive = openOrFail(zip, &wrong);
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->extractEntry(0, tmp / "a.txt"));
    EXPECT_TRUE(failedInTheData(archive->lastError())) << archive->describeLastError().value_or("");
    EXPECT_FALSE(fs::exists(tmp / "a.txt"));
    EXPECT_FALSE(archive->extractTo(tmp / "all"));
    EXPECT_FALSE(fs::exists(tmp / "all/secret.txt"));

    archive = openOrFail(zip);
    archive->setPassword("right horse");
    ASSERT_TRUE(archive->extractEntry(0, tmp / "b.txt")) << archive->describeLastError().value_or("");
    EXPECT_EQ(TestSupport::readFile(tmp / "b.txt"), TestSupport::zipCryptoSampleText);
}
