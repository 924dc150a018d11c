// The archive reader over the bridge: typed open errors, the entry list,
// stored names, and the three extractions with their password pre-checks,
// progress and result mapping. Archives are made at test time.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "SevenZipKit/SevenZipArchive.h"
#include "TestSupport.h"

using SevenZipKit::SevenZipArchive;
using SevenZipKit::SevenZipError;
using TestSupport::TempDir;
namespace fs = std::filesystem;
using Kind = SevenZipError::Kind;

namespace {

// Entries given as "name=content" lines; a name ending in "/" is a folder.
void writeZip(const fs::path& path, const std::string& lines) {
    // Fixed times and modes make the result repeatable. Each line is split at its first equals
    // sign. The upper 16 bits of the attributes hold the Unix mode, and 0x10 is the DOS folder
    // bit. Names go in unchanged, so entries with .. or doubled slashes can be made, and the data
    // is stored without compression.
    TestSupport::python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for line in sys.argv[2].splitlines():
        name, _, data = line.partition('=')
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
        info.external_attr = (0o40755 << 16) | 0x10 if name.endswith('/') else 0o100644 << 16
        z.writestr(info, data)
)PY",
                        {path.string(), lines});
}

// Adds files to an archive, creating it if needed. Relative names are resolved against cwd and
// stored that way. A failed ASSERT here leaves only this helper; the calling test goes on.
void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Returns the kind of the error the body throws. If nothing is thrown the test is marked as
// failed, so the openFailed returned then is only a filler. Exceptions of other types pass
// through.
template <typename F>
Kind errorKind(F&& body) {
    try {
        body();
    } catch (const SevenZipError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return Kind::openFailed;
}

// The error code makes a missing root give an empty set instead of an exception, so an empty
// result means either an empty folder or none at all.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).string());
    return out;
}

}  // namespace

TEST(SevenZipError, Texts) {
    const std::vector<std::pair<SevenZipError, std::string>> cases{
        {SevenZipError::openFailed("x"), "Failed to open archive: x"},
        {SevenZipError::entryAccessFailed(42), "Failed to read entry at index 42"},
        {SevenZipError::extractionFailed("Data error"), "Extraction failed: Data error"},
        {SevenZipError::writeFailed("disk"), "Archive write failed: disk"},
        {SevenZipError::passwordMissing(), "Entry is encrypted and no password was provided"},
        {SevenZipError::passwordWrong(), "The password is incorrect"},
        {SevenZipError::cancelled(), "Extraction was cancelled"},
    };
    // what() gives a C string, and comparing it with a std::string compares the characters, not
    // the pointers.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
}

TEST(SevenZipArchive, OpenErrorsAreTyped) {
    TempDir dir;
    TestSupport::writeFile(dir / "a.txt", "hello\n");
    // With -mhe=on the entry names are encrypted as well, so opening alone already needs the
    // password.
    sevenZip({"-t7z", "-mhe=on", "-psecret", (dir / "enc.7z").string(), "a.txt"}, dir.path());
    TestSupport::writeFile(dir / "noise.bin", std::string(3000, '\x01'));

    // Leaving the password out and passing an empty one are different cases: the first is reported
    // as missing, the second as wrong.
    EXPECT_EQ(errorKind([&] { SevenZipArchive a(dir / "enc.7z"); }), Kind::passwordMissing);
    EXPECT_EQ(errorKind([&] { SevenZipArchive a(dir / "enc.7z", "wrong"); }), Kind::passwordWrong);
    EXPECT_EQ(errorKind([&] { SevenZipArchive a(dir / "enc.7z", ""); }), Kind::passwordWrong)
        << "an empty password is a password";
    try {
        SevenZipArchive a(dir / "noise.bin");
        ADD_FAILURE();
    } catch (const SevenZipError& e) {
        EXPECT_EQ(e.kind(), Kind::openFailed);
        EXPECT_STREQ(e.what(), "Failed to open archive: No suitable archive format found");
    }
    SevenZipArchive ok(dir / "enc.7z", "secret");
    EXPECT_TRUE(ok.hasPassword());
    EXPECT_EQ(ok.formatName(), "7z");
    EXPECT_EQ(ok.url(), dir / "enc.7z");
}

TEST(SevenZipArchive, ListsEntriesAndExtractsWhereItSays) {
    TempDir dir;
    // Gives the entries the indices 0 to 4 in this order. The last three have names that cannot be
    // used as they stand when extracting.
    writeZip(dir / "a.zip", "d/\nd/b.txt=bee\n../../etc/x=x\na/./b//c=c\n./..=nameless");
    SevenZipArchive archive(dir / "a.zip");
    EXPECT_FALSE(archive.hasPassword());
    EXPECT_FALSE(archive.isTree());
    EXPECT_FALSE(archive.slashesWereBackslashes());
    const auto entries = archive.entries();
    ASSERT_EQ(entries.size(), 5u);
    const auto& b = entries[1];
    EXPECT_EQ(b.path, "d/b.txt");
    EXPECT_EQ(b.name, "b.txt");
    EXPECT_EQ(b.size, 3u);
    // The archive holds 0100644; only the permission bits are reported, without the file type.
    EXPECT_EQ(b.posixPermissions, 0644);
    EXPECT_FALSE(b.parentIndex);
    EXPECT_TRUE(b.modificationDate);
    EXPECT_TRUE(entries[0].isDirectory);
    EXPECT_EQ(archive.method(1), "Store");
    // The two entries come from separate calls that each build a list, so this shows that the hash
    // depends on the values and not on the object.
    EXPECT_EQ(std::hash<SevenZipKit::SevenZipEntry>()(b), std::hash<SevenZipKit::SevenZipEntry>()(archive.entries()[1]));

    const fs::path out = dir / "out";
    const auto items = archive.extractAll(out);
    // The expected paths follow from dropping the empty, . and .. pieces: ../../etc/x becomes
    // etc/x and a/./b//c becomes a/b/c. Nothing is left of ./.. and that entry is called unknown.
    // Every path stays below the output folder.
    const SevenZipArchive::ExtractedItems expected{{0, out / "d"},
                                                   {1, out / "d/b.txt"},
                                                   {2, out / "etc/x"},
                                                   {3, out / "a/b/c"},
                                                   {4, out / "unknown"}};
    EXPECT_EQ(items, expected);
    for (const auto& [index, path] : items) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(TestSupport::readFile(out / "unknown"), "nameless");

    EXPECT_EQ(archive.extract(1, dir / "one"), (SevenZipArchive::ExtractedItems{{1, dir / "one/d/b.txt"}}));
    // The request is out of order and names 3 twice; the result has each entry once, in index
    // order.
    EXPECT_EQ(archive.extract(std::vector<uint32_t>{3, 1, 3}, dir / "some"),
              (SevenZipArchive::ExtractedItems{{1, dir / "some/d/b.txt"}, {3, dir / "some/a/b/c"}}));
    // An empty selection is no error and does not even create the output folder.
    EXPECT_EQ(archive.extract(std::vector<uint32_t>{}, dir / "none"), SevenZipArchive::ExtractedItems{});
    EXPECT_FALSE(fs::exists(dir / "none"));
    try {
        archive.extract(99, dir / "x");
        ADD_FAILURE();
    } catch (const SevenZipError& e) {
        EXPECT_STREQ(e.what(), "Failed to read entry at index 99");
    }

    // The new path shows up in the entry list and also decides where extraction puts the file; the
    // content is still that of entry 1.
    archive.setPath("renamed/b.txt", 1);
    EXPECT_EQ(archive.entries()[1].path, "renamed/b.txt");
    archive.extract(1, dir / "renamed");
    EXPECT_EQ(TestSupport::readFile(dir / "renamed/renamed/b.txt"), "bee");
}

TEST(SevenZipArchive, ExtractedPathDropsUnsafePieces) {
    // A leading slash only produces an empty first piece, which is dropped, so an absolute path
    // becomes a relative one. A path with no usable piece gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"../../etc/x", "etc/x"}, {"a/./b//c", "a/b/c"}, {"/abs/p", "abs/p"}, {"./../..", ""}, {"", ""}, {"a", "a"}};
    for (const auto& [path, expected] : cases) EXPECT_EQ(SevenZipArchive::extractedPath(path), expected) << path;
}

TEST(SevenZipArchive, StoredNamesGiveTheBytesBack) {
    // The headers are packed by hand, because zipfile sets the UTF-8 flag (0x800) by itself for
    // names that are not ASCII, and entry 2 needs such a name without it.
    TempDir dir;
    // Raw names: 0x80 0xFF is not UTF-8; "é" in UTF-8 once with and once
    // without the UTF-8 flag; a plain ASCII name.
    TestSupport::python(R"PY(
import struct, sys, zlib
entries = [(b'a\x80\xff', 0), ('\u00e9t\u00e9'.encode(), 0x800), ('\u00e9'.encode(), 0), (b'plain', 0)]
out, central = b'', b''
for name, flags in entries:
    data = b'x'
    crc = zlib.crc32(data)
    offset = len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, flags, 0, 0, 0x21, crc, 1, 1, len(name), 0) + name + data
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, flags, 0, 0, 0x21, crc, 1, 1, len(name),
                           0, 0, 0, 0, 0, offset) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
open(sys.argv[1], 'wb').write(out + central + end)
)PY",
                        {(dir / "names.zip").string()});
    SevenZipArchive archive(dir / "names.zip");
    // Only names whose encoding is in doubt are listed: bytes outside ASCII and no UTF-8 flag. Of
    // the four entries that leaves 0 and 2; entry 1 has the flag and entry 3 is plain ASCII.
    const auto names = archive.storedNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].index, 0u);
    EXPECT_EQ(names[0].bytes, (std::vector<uint8_t>{'a', 0x80, 0xFF}));
    EXPECT_EQ(names[1].index, 2u) << "undeclared UTF-8 is listed, declared UTF-8 is not";
    EXPECT_EQ(names[1].bytes, (std::vector<uint8_t>{0xC3, 0xA9}));

    writeZip(dir / "ascii.zip", "plain=x");
    EXPECT_TRUE(SevenZipArchive(dir / "ascii.zip").storedNames().empty());
}

TEST(SevenZipArchive, PasswordsProgressAndCancel) {
    TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    TestSupport::writeFile(src / "1.txt", "one");
    TestSupport::writeFile(src / "2.txt", "two");
    // Random bytes do not compress, and the fixed seed repeats them on every run. At 24 MiB the
    // file is large enough for an extraction to be stopped part of the way through.
    TestSupport::python("import random, sys; open(sys.argv[1], 'wb').write(random.Random(1).randbytes(24 << 20))",
                        {(src / "big.bin").string()});
    sevenZip({"-tzip", (dir / "mixed.zip").string(), "1.txt", "2.txt"}, src);
    // A second run on the same zip adds only this file with a password, so entries 0 and 1 are
    // plain and entry 2 is encrypted.
    sevenZip({"-tzip", "-psecret", (dir / "mixed.zip").string(), "big.bin"}, src);
    sevenZip({"-t7z", "-mx=1", (dir / "big.7z").string(), "big.bin"}, src);

    SevenZipArchive mixed(dir / "mixed.zip");
    // The need for a password is checked over the whole selection before anything is written, so
    // the plain entries 0 and 1 are not extracted either.
    EXPECT_EQ(errorKind([&] { mixed.extract(std::vector<uint32_t>{0, 1, 2}, dir / "pre"); }), Kind::passwordMissing);
    EXPECT_FALSE(fs::exists(dir / "pre")) << "nothing extracted, not even the first two";
    EXPECT_EQ(errorKind([&] { mixed.extractAll(dir / "pre"); }), Kind::passwordMissing);
    EXPECT_EQ(errorKind([&] { mixed.extractEveryEntry(dir / "pre"); }), Kind::passwordMissing);
    EXPECT_FALSE(fs::exists(dir / "pre"));
    EXPECT_TRUE(mixed.anyEntryEncrypted());
    EXPECT_EQ(errorKind([&] { mixed.extract(2, dir / "pre"); }), Kind::passwordMissing);
    mixed.setPassword("wrong");
    EXPECT_TRUE(mixed.hasPassword());
    // Whether a password is right shows only during extraction, so this error comes later than the
    // missing one, and still no file may remain.
    EXPECT_EQ(errorKind([&] { mixed.extract(2, dir / "wrong"); }), Kind::passwordWrong);
    EXPECT_EQ(treeOf(dir / "wrong"), std::set<std::string>{});
    // The same object is used on: a failed extraction does not prevent another attempt with a new
    // password.
    mixed.setPassword("secret");
    uint64_t lastTotal = 0;
    mixed.extractAll(dir / "right", [&](uint64_t, uint64_t total) {
        lastTotal = total;
        return true;
    });
    EXPECT_EQ(fs::file_size(dir / "right/big.bin"), 24u << 20);
    EXPECT_GT(lastTotal, 0u);

    SevenZipArchive big(dir / "big.7z");
    try {
        // Answers false once 4 of the 24 MiB are done, when part of the file has been unpacked.
        big.extractAll(dir / "cancel", [](uint64_t completed, uint64_t) { return completed < (4u << 20); });
        ADD_FAILURE();
    } catch (const SevenZipError& e) {
        EXPECT_EQ(e.kind(), Kind::cancelled);
        EXPECT_STREQ(e.what(), "Extraction was cancelled");
    }
    EXPECT_EQ(treeOf(dir / "cancel"), std::set<std::string>{}) << "no partial file";
    // Still usable after a failure.
    big.extractAll(dir / "again");
    EXPECT_EQ(fs::file_size(dir / "again/big.bin"), 24u << 20);
    EXPECT_FALSE(big.anyEntryEncrypted());
    big.extractEveryEntry(dir / "unmapped");
    // No path was changed with setPath, so both ways of extracting must give the same tree. Only
    // the paths are compared here, not the contents.
    EXPECT_EQ(treeOf(dir / "unmapped"), treeOf(dir / "again"));
}

// Once the library's catalogue is let go, the views taken stay readable and
// whatever needs the library opens the file again, with the password and the
// paths set before; a file that changed meanwhile is refused, not misread.
TEST(SevenZipArchive, ReleasedCatalogueOpensAgainWhenNeeded) {
    TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src / "d");
    TestSupport::writeFile(src / "d/b.txt", "bee");
    TestSupport::writeFile(src / "c.txt", "sea");
    sevenZip({"-tzip", (dir / "plain.zip").string(), "d", "c.txt"}, src);
    sevenZip({"-t7z", "-mhe=on", "-psecret", (dir / "sealed.7z").string(), "d", "c.txt"}, src);

    struct Case {
        std::string file;
        // Left empty for the plain zip, because an empty string would count as a password.
        std::optional<std::string> password;
    };
    for (const auto& [file, password] : std::vector<Case>{{"plain.zip", {}}, {"sealed.7z", "secret"}}) {
        SCOPED_TRACE(file);
        SevenZipArchive archive(dir / file, password);
        const auto before = archive.entries();
        // The folder d has an entry of its own next to d/b.txt and c.txt.
        ASSERT_EQ(before.size(), 3u);
        const auto views = archive.entryViews();
        const auto format = archive.formatName();
        // Found by path, since the two formats need not list the entries in the same order.
        std::uint32_t renamed = 0;
        for (const auto& entry : before) {
            if (entry.path == "c.txt") renamed = entry.index;
        }
        // Set before the release, so the extraction below shows that the change survives opening
        // the file again.
        archive.setPath("e/c.txt", renamed);
        archive.releaseCatalogue();
        archive.releaseCatalogue();  // twice is once

        // The views point into storage the release keeps.
        for (std::size_t i = 0; i < views.size(); ++i) {
            // The renamed entry is left out, because its path no longer matches the list taken
            // before the change.
            if (views[i].index != renamed) {
                EXPECT_EQ(SevenZipKit::SevenZipEntry(views[i]), before[i]);
            }
        }
        EXPECT_EQ(archive.formatName(), format);
        const auto out = dir / ("out-" + file);
        archive.extractAll(out);
        EXPECT_EQ(treeOf(out), (std::set<std::string>{"d", "d/b.txt", "e", "e/c.txt"}));
        EXPECT_EQ(TestSupport::readFile(out / "e/c.txt"), "sea");
        // Released again after it was opened again: still the same entries.
        archive.releaseCatalogue();
        const auto after = archive.entries();
        ASSERT_EQ(after.size(), before.size());
        // Compares an entry that was not renamed: 0, or 1 if 0 happens to be the renamed one.
        EXPECT_EQ(after[renamed == 0 ? 1 : 0].path, before[renamed == 0 ? 1 : 0].path);
    }

    SevenZipArchive changing(dir / "plain.zip");
    ASSERT_EQ(changing.entries().size(), 3u);
    changing.releaseCatalogue();
    // Replaces the zip of three entries with a valid one of a single entry, so the file can still
    // be read as an archive but is no longer the one that was listed.
    writeZip(dir / "plain.zip", "only.txt=one");
    try {
        changing.extractAll(dir / "changed");
        ADD_FAILURE() << "extracted from a file that is no longer the listed archive";
    } catch (const SevenZipError& e) {
        EXPECT_STREQ(e.what(), "Extraction failed: The archive could not be opened again");
    }
    EXPECT_FALSE(fs::exists(dir / "changed/only.txt"));
}
