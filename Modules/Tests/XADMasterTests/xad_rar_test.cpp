// RAR and RAR 5 through the archive layer: listing, solid and multi-volume
// sets, missing volumes, encryption the layer cannot decrypt, and the forward
// cursor going back.
#include "XadTestSupport.h"

#include "XADMaster/XADArchiveParser.h"

using namespace XadTest;
using TestSupport::readFile;
using TestSupport::TempDir;

namespace {

// Every regular file below `root`, by relative path, with its contents.
std::map<std::string, std::string> filesBelow(const fs::path& root)
{
    std::map<std::string, std::string> out;
    // The symlink test is needed because is_regular_file follows links and would count a link to a
    // file as a file. Folders are left out, so an empty one does not show in the result.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink() && e.is_regular_file())
            out[fs::relative(e.path(), root).string()] = readFile(e.path());
    return out;
}

}  // namespace

TEST(XadRar, Rar4ListsEntriesWithKindsSizesAndDates)
{
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir tmp;
    auto archive = openOrFail(fixture("test_read_format_rar.rar", tmp.path()));
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->formatName(), "RAR");
    ASSERT_EQ(archive->numberOfEntries(), 5);

    // Entries are looked up by name, so the test does not depend on their order in the archive.
    const int file = indexOf(*archive, "testdir/test.txt");
    const int link = indexOf(*archive, "testlink");
    const int dir = indexOf(*archive, "testemptydir");
    // These three stop the test on a name that was not found, before a negative index reaches the
    // calls below.
    ASSERT_GE(file, 0);
    ASSERT_GE(link, 0);
    ASSERT_GE(dir, 0);
    // The 18 characters of "test text document" plus CR and LF, the same text that is read back
    // after extraction.
    EXPECT_EQ(archive->uncompressedSizeOfEntry(file), 20);
    EXPECT_TRUE(archive->entryHasSize(file));
    EXPECT_FALSE(archive->entryIsDirectory(file));
    EXPECT_TRUE(archive->entryIsDirectory(dir));
    EXPECT_TRUE(archive->entryIsSymbolicLink(link));
    EXPECT_EQ(archive->linkTargetOfEntry(link), "test.txt");
    EXPECT_FALSE(archive->entryIsEncrypted(file));

    auto attributes = archive->attributesOfEntry(file);
    ASSERT_TRUE(attributes);
    // Checks that the date is there and has the right type, not which moment it names; at() throws
    // if the key is missing.
    EXPECT_TRUE(std::holds_alternative<std::chrono::system_clock::time_point>(attributes->at(XAD::FileModificationDateKey)));
    // The permissions are held as a 64-bit integer without the file type bits; 0644 is octal.
    EXPECT_EQ(std::get<int64_t>(attributes->at(XAD::FilePosixPermissionsKey)), 0644);

    ASSERT_TRUE(archive->extractTo(tmp / "all")) << archive->describeLastError().value_or("");
    EXPECT_EQ(readFile(tmp / "all/testdir/test.txt"), "test text document\r\n");
    // read_symlink returns the stored target text without following it, so the check works even
    // where the target does not exist.
    EXPECT_EQ(fs::read_symlink(tmp / "all/testlink"), "test.txt");
    EXPECT_TRUE(fs::is_directory(tmp / "all/testemptydir"));

    // One entry exactly at a chosen path, with the folders on the way made.
    ASSERT_TRUE(archive->extractEntry(file, tmp / "one/deep/er/copy.txt", tmp / "one"));
    EXPECT_EQ(readFile(tmp / "one/deep/er/copy.txt"), "test text document\r\n");
}

TEST(XadRar, ProbeRecognisesArchivesAndRejectsOtherFiles)
{
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir tmp;
    // Starts at a value other than 0, so the check for 0 below proves that a successful probe
    // writes the code.
    int32_t error = -1;
    auto parser = XAD::ArchiveParser::archiveParserForPath(fixture("test_read_format_rar5_solid.rar", tmp.path()), &error);
    ASSERT_TRUE(parser);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(parser->formatName(), "RAR 5");

    TestSupport::writeFile(tmp / "notes.txt", "just some text, not an archive\n");
    // A file that opens but matches no format and a path that cannot be opened must give different
    // codes.
    EXPECT_FALSE(XAD::ArchiveParser::archiveParserForPath(tmp / "notes.txt", &error));
    EXPECT_EQ(error, XAD::UnknownFormatError);
    EXPECT_FALSE(XAD::ArchiveParser::archiveParserForPath(tmp / "absent.rar", &error));
    EXPECT_EQ(error, XAD::OpenFileError);
    EXPECT_FALSE(XAD::Archive::open(tmp / "notes.txt", nullptr, &error));
    EXPECT_NE(error, 0);

    EXPECT_NE(XAD::versionString().find("libarchive"), std::string::npos);
}

// Per-entry extraction in any order gives what whole extraction gives; going
// back reopens the archive instead of failing or returning stale data.
TEST(XadRar, SolidEntriesOneByOneMatchWholeExtractionInAnyOrder)
{
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir tmp;
    for (const char* name : {"test_read_format_rar5_solid.rar", "test_read_format_rar5_multiple_files_solid.rar"}) {
        SCOPED_TRACE(name);
        auto archive = openOrFail(fixture(name, tmp.path()));
        ASSERT_TRUE(archive);
        const fs::path whole = tmp / (std::string(name) + ".whole");
        // This tree is the reference for the entry-by-entry runs below.
        ASSERT_TRUE(archive->extractTo(whole)) << archive->describeLastError().value_or("");
        const auto expected = filesBelow(whole);
        // As many files as entries means that each entry is a regular file with a path of its own,
        // so comparing the file maps covers the whole archive.
        ASSERT_EQ(expected.size(), static_cast<size_t>(archive->numberOfEntries()));

        const fs::path backwards = tmp / (std::string(name) + ".backwards");
        // In a solid archive an entry's data can depend on the entries before it. Going from last
        // to first makes each step after the first a step back, the hardest order for a forward
        // cursor.
        for (int i = archive->numberOfEntries() - 1; i >= 0; --i)
            ASSERT_TRUE(archive->extractEntry(i, backwards / *archive->nameOfEntry(i), backwards))
                << i << ": " << archive->describeLastError().value_or("");
        // Forward again, then the same entry twice in a row.
        const fs::path forwards = tmp / (std::string(name) + ".forwards");
        for (int i = 0; i < archive->numberOfEntries(); ++i)
            ASSERT_TRUE(archive->extractEntry(i, forwards / *archive->nameOfEntry(i), forwards));
        // The first call steps back from the end of the archive, the second asks for the entry
        // just read. Index 2 needs at least three entries in both archives.
        ASSERT_TRUE(archive->extractEntry(2, forwards / "again", forwards));
        ASSERT_TRUE(archive->extractEntry(2, forwards / "again2", forwards));
        // Only the backwards tree is compared as a whole; the forwards one also holds the two
        // extra copies.
        EXPECT_EQ(filesBelow(backwards), expected);
        EXPECT_EQ(readFile(forwards / "again"), readFile(forwards / *archive->nameOfEntry(2)));
        EXPECT_EQ(readFile(forwards / "again2"), readFile(forwards / "again"));
    }
}

TEST(XadRar, VolumeSetsAreFoundFromTheFirstPartAndReadInOrder)
{
    REQUIRE_LIBARCHIVE_FIXTURES();
    struct Case {
        std::string base;
        int parts;
        // Digits in the part number, with leading zeros: 1 gives part1, 2 gives part01.
        int width;
    };
    for (const Case& c : {Case{"test_rar_multivolume_multiple_files.part", 6, 1},
                          Case{"test_read_format_rar5_multiarchive_solid.part", 4, 2}}) {
        SCOPED_TRACE(c.base);
        TempDir tmp;
        std::vector<fs::path> parts;
        for (int k = 1; k <= c.parts; ++k) {
            std::string digits = std::to_string(k);
            // For part 3 and width 2 one zero goes in front, giving "03"; for width 1 none does.
            // The width must not be smaller than the number of digits, or the unsigned subtraction
            // wraps round.
            digits.insert(0, static_cast<size_t>(c.width) - digits.size(), '0');
            parts.push_back(fixture(c.base + digits + ".rar", tmp.path()));
        }
        // Opening a later part still reads the set from its first volume.
        auto archive = openOrFail(parts[1]);
        ASSERT_TRUE(archive);
        // Comparing the whole vector checks the order of the volumes as well as their number, and
        // that the list starts before the part that was opened.
        EXPECT_EQ(archive->volumes(), parts);
        ASSERT_TRUE(archive->extractTo(tmp / "out")) << archive->describeLastError().value_or("");
        // Sizes on disk against sizes in the listing catch an entry cut short where one volume
        // ends and the next begins.
        for (int i = 0; i < archive->numberOfEntries(); ++i)
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(tmp / "out" / *archive->nameOfEntry(i))),
                      archive->uncompressedSizeOfEntry(i));

        // Without its last volume the set fails instead of giving short data,
        // and the failed entry leaves nothing behind.
        fs::remove(parts.back());
        // Opened anew after the removal, so the listing comes from the volumes that are left.
        // Opening still has to succeed; the failure belongs to the extraction.
        auto broken = openOrFail(parts.front());
        ASSERT_TRUE(broken);
        // The last entry this shortened set lists, which need not be the last of the full one.
        const int last = broken->numberOfEntries() - 1;
        ASSERT_GE(last, 0);
        // Made beforehand, so the check that it is empty sees just what the failed extraction left
        // behind.
        fs::create_directories(tmp / "short");
        EXPECT_FALSE(broken->extractEntry(last, tmp / "short/last", tmp / "short"));
        EXPECT_NE(broken->lastError(), 0);
        // A missing volume must not look like a password problem, or a caller would ask the user
        // for a password that cannot help.
        EXPECT_NE(broken->lastError(), XAD::PasswordError);
        EXPECT_FALSE(fs::exists(tmp / "short/last"));
        EXPECT_TRUE(fs::is_empty(tmp / "short"));
        EXPECT_FALSE(broken->extractTo(tmp / "short-all"));
    }
}

TEST(XadRar, RarEncryptionIsReportedAsUndecryptableNotAsAPassword)
{
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir tmp;
    RecordingDelegate delegate;
    delegate.passwordToGive = "12345678";  // the right one, which still cannot help
    auto archive = openOrFail(fixture("test_read_format_rar_encryption_data.rar", tmp.path()), &delegate);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->numberOfEntries(), 2);
    // The names in this archive are readable, so listing works and the encryption shows as a
    // property of the entry.
    EXPECT_TRUE(archive->entryIsEncrypted(0));
    EXPECT_FALSE(archive->extractEntry(0, tmp / "foo.txt"));
    EXPECT_EQ(archive->lastError(), XAD::UnsupportedEncryptionError);
    EXPECT_FALSE(fs::exists(tmp / "foo.txt"));

    // Encrypted headers cannot even be listed.
    int32_t error = 0;
    EXPECT_FALSE(XAD::Archive::open(fixture("test_read_format_rar_encryption_header.rar", tmp.path()), &delegate, &error));
    EXPECT_EQ(error, XAD::UnsupportedEncryptionError);
    // The same delegate went to both archives, so this covers the two of them: nobody is asked for
    // a password that would be of no use.
    EXPECT_EQ(delegate.passwordAsks, 0);
}

TEST(XadRar, LhaAndCabArchivesList)
{
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir tmp;
    for (const auto& [name, format] : std::vector<std::pair<std::string, std::string>>{
             {"test_read_format_lha_lh6.lzh", "LHA"}, {"test_read_format_cab_1.cab", "CAB"}}) {
        SCOPED_TRACE(name);
        auto archive = openOrFail(fixture(name, tmp.path()));
        ASSERT_TRUE(archive);
        EXPECT_EQ(archive->formatName(), format);
        EXPECT_GT(archive->numberOfEntries(), 0);
        // EXPECT rather than ASSERT, so a failure with one format does not keep the other from
        // being tried.
        EXPECT_TRUE(archive->extractTo(tmp / (name + ".out"))) << archive->describeLastError().value_or("");
    }
}
