/*
 * Checks how existingVolume finds a volume already on disk for an archive path, using real files
 * in a temporary folder that each test creates for itself.
 */
#include <gtest/gtest.h>

#include "SevenZipKit/Volumes.h"
#include "TestSupport.h"

using SevenZipKit::existingVolume;

TEST(ExistingVolume, NameThenDotAndThreeOrMoreDigitsIgnoringCase) {
    TestSupport::TempDir dir;
    // Near misses: two digits, text after the digits, no digits at all, a longer name in front,
    // and letters for digits.
    for (auto name : {"Backup.7z.01", "Backup.7z.001.txt", "Backup.7z", "xBackup.7z.001", "Backup.7z.abc"}) {
        TestSupport::writeFile(dir / name, "");
    }
    EXPECT_FALSE(existingVolume(dir / "Backup.7z"));

    // "0002" sorts before "001" because its third character is the smaller, so name order wins
    // over volume number.
    TestSupport::writeFile(dir / "backup.7Z.0002", "");
    TestSupport::writeFile(dir / "backup.7Z.001", "");
    // The first in ascending name order.
    EXPECT_EQ(existingVolume(dir / "Backup.7z"), dir / "backup.7Z.0002");
    EXPECT_FALSE(existingVolume(dir / "Backup"));
}

TEST(ExistingVolume, NamesAreTakenLiterallyAndUnlistableFoldersAreEmpty) {
    TestSupport::TempDir dir;
    // This name would fit only if "+" and "." were read as pattern characters.
    TestSupport::writeFile(dir / "aab (1)x7z.001", "");
    EXPECT_FALSE(existingVolume(dir / "a+b (1).7z"));
    EXPECT_FALSE(existingVolume(dir / "a.b [1]\\E.7z"));
    TestSupport::writeFile(dir / "a+b (1).7z.001", "");
    TestSupport::writeFile(dir / "a.b [1]\\E.7z.123", "");
    TestSupport::writeFile(dir / "Größe.zip.001", "");
    EXPECT_EQ(existingVolume(dir / "a+b (1).7z"), dir / "a+b (1).7z.001");
    EXPECT_EQ(existingVolume(dir / "a.b [1]\\E.7z"), dir / "a.b [1]\\E.7z.123");
    // "SS" matches "ß", so case is ignored beyond ASCII and across different lengths.
    EXPECT_EQ(existingVolume(dir / "GRÖSSE.ZIP"), dir / "Größe.zip.001");
    EXPECT_FALSE(existingVolume(dir / "missing" / "x.7z"));
}
