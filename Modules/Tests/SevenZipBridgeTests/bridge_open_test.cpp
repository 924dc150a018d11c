// Opening and listing archives through the bridge's C functions, on archives
// made by python3 and 7zz at test time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"
#include "TestSupport.h"

using TestSupport::TempDir;
namespace fs = std::filesystem;
using BridgeTest::Handle;

namespace {

// The handle is owned here and goes away with the result, so strings taken from it must not
// outlive this object. An empty error means that no text was reported.
struct OpenResult {
    Handle handle;
    std::string error;
    bool passwordNeeded = false;
};

// Collects what sz_open returns and reports through its out-parameters. Starting passwordNeeded at
// true makes a later expectation of false meaningful: it can hold only if the call wrote the flag.
OpenResult openArchive(const fs::path& path, const char* password = nullptr) {
    OpenResult r;
    char* error = nullptr;
    r.passwordNeeded = true;  // must be reset by sz_open
    r.handle.reset(sz_open(path.c_str(), password, &r.passwordNeeded, &error));
    if (error) {
        // The text is copied before it is freed. The caller of sz_open owns the string and
        // releases it with free.
        r.error = error;
        free(error);
    }
    return r;
}

// Visible entries by path.
std::map<std::string, SZEntry> listing(SZArchiveHandle* h) {
    std::map<std::string, SZEntry> out;
    for (int32_t i = 0; i < sz_entry_count(h); ++i) {
        SZEntry e;
        // sz_get_entry answers false for entries the bridge hides, which therefore stay out of the
        // map. If two entries share a path, the later one replaces the earlier. The copied records
        // still point to the bridge's strings, so the map is for use while the handle is open.
        if (sz_get_entry(h, static_cast<uint32_t>(i), &e)) out[e.path] = e;
    }
    return out;
}

std::set<std::string> paths(SZArchiveHandle* h) {
    std::set<std::string> out;
    for (const auto& [path, entry] : listing(h)) out.insert(path);
    return out;
}

// The working folder decides the stored names. A failed run is recorded as a fatal failure, but
// that returns from this helper only, and the calling test continues.
void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A small tree: a.txt, d/b.txt and a 5000-byte file, so that 1 KiB volumes
// make a set of several parts.
fs::path makeTree(const TempDir& dir) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "d");
    TestSupport::writeFile(src / "a.txt", "hello\n");
    TestSupport::writeFile(src / "d" / "b.txt", "world\n");
    std::string big;
    // The fixed start value gives the same bytes on every run. It must not be 0, because shifts
    // and XORs would then produce zeros for ever.
    uint32_t state = 2463534242u;  // xorshift: incompressible enough
    for (int i = 0; i < 5000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps the low 8 bits of the state. The 5000 bytes hardly shrink, so with 1024-byte
        // volumes they need more than four, which covers the test that looks for a third.
        big.push_back(static_cast<char>(state));
    }
    TestSupport::writeFile(src / "big.bin", big);
    return src;
}

// Names as given, each with the content "x".
void writeZip(const fs::path& path, const std::vector<std::string>& names) {
    // The names are joined by line ends into one argument and split again in Python, so a name
    // cannot contain a line break. They are written in the order given, and tests use a name's
    // position in the list as its entry index.
    std::string list;
    for (const auto& n : names) list += n + '\n';
    TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in sys.argv[2].splitlines():
        z.writestr(n, 'x')
)",
                        {path.string(), list});
}

}  // namespace

TEST(BridgeOpen, ListsEachFormatWithItsName) {
    TempDir dir;
    const fs::path src = makeTree(dir);
    sevenZip({"-tzip", (dir / "x.zip").string(), "."}, src);
    sevenZip({"-t7z", (dir / "x.7z").string(), "."}, src);
    sevenZip({"-t7z", "-v1k", (dir / "vol.7z").string(), "."}, src);
    // Names its two inputs, so big.bin is left out and the expected set for the tar is shorter
    // than the one for the whole tree.
    ASSERT_EQ(TestSupport::run({"tar", "-cf", (dir / "x.tar").string(), "a.txt", "d"}, src).exitCode, 0);
    // -k keeps x.tar, which is listed as an archive in its own right below and is also the one
    // name expected inside the gzip file.
    ASSERT_EQ(TestSupport::run({"gzip", "-k", (dir / "x.tar").string()}).exitCode, 0);
    const fs::path pkg = dir / "pkg";
    fs::create_directories(pkg / "DEBIAN");
    fs::create_directories(pkg / "usr/share/x");
    TestSupport::writeFile(pkg / "DEBIAN/control",
                           "Package: x\nVersion: 1\nArchitecture: all\nMaintainer: a <a@b.invalid>\nDescription: x\n");
    TestSupport::writeFile(pkg / "usr/share/x/f", "hi\n");
    // Fixing the compression to xz also fixes the member names: the listing expects control.tar.xz
    // and data.tar.xz whatever the tool's default may be.
    ASSERT_EQ(TestSupport::run({"dpkg-deb", "-Zxz", "-b", pkg.string(), (dir / "x.deb").string()}).exitCode, 0);
    // Without several parts the vol.7z.001 case would not show that the bridge moves on to the
    // following volumes, so a smaller set ends the test.
    ASSERT_TRUE(fs::exists(dir / "vol.7z.003")) << "the volume set is too small to test following volumes";

    const std::set<std::string> tree{"a.txt", "big.bin", "d", "d/b.txt"};
    struct Case {
        std::string file, format;
        std::set<std::string> paths;
    };
    // The format name belongs to the layer whose entries are listed. A compressed tar stops at the
    // gzip layer with x.tar as its one entry, while a volume set is passed through and reports the
    // 7z inside.
    const std::vector<Case> cases{
        {"x.zip", "zip", tree},
        {"x.7z", "7z", tree},
        {"x.tar", "tar", {"a.txt", "d", "d/b.txt"}},
        {"x.tar.gz", "gzip", {"x.tar"}},
        {"vol.7z.001", "7z", tree},  // through the volume set into the 7z inside it
        {"x.deb", "Ar", {"control.tar.xz", "data.tar.xz"}},  // a package is never descended into
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = openArchive(dir / c.file);
        ASSERT_TRUE(r.handle) << r.error;
        EXPECT_FALSE(r.passwordNeeded);
        EXPECT_STREQ(sz_format_name(r.handle.get()), c.format.c_str());
        EXPECT_EQ(paths(r.handle.get()), c.paths);
    }

    auto zip = openArchive(dir / "x.zip");
    ASSERT_TRUE(zip.handle);
    const auto entries = listing(zip.handle.get());
    const SZEntry& b = entries.at("d/b.txt");
    EXPECT_STREQ(b.name, "b.txt");
    EXPECT_EQ(b.size, 6u);
    // A zip has no tree structure, so even an entry inside d has no parent index; its place is
    // known from the path alone. The WIM test shows the opposite.
    EXPECT_EQ(b.parent, -1);
    EXPECT_FALSE(b.isDir);
    // 0170000 masks the file type and 0100000 is a regular file. The permission bits are left out
    // of the comparison because they depend on the umask.
    EXPECT_EQ(b.mode & 0170000, 0100000u);
    EXPECT_GT(b.mtime, 1000000000);
    EXPECT_TRUE(entries.at("d").isDir);
    // "Store" means kept uncompressed: the 6 bytes of "world\n" are too few for compression to
    // gain anything.
    EXPECT_STREQ(sz_entry_method(zip.handle.get(), b.index), "Store");
    EXPECT_FALSE(sz_is_tree(zip.handle.get()));
    auto sevenZ = openArchive(dir / "x.7z");
    ASSERT_TRUE(sevenZ.handle);
    const char* method = sz_entry_method(sevenZ.handle.get(), listing(sevenZ.handle.get()).at("a.txt").index);
    ASSERT_TRUE(method);
    // rfind with start 0 can match only at the beginning, so this is a prefix test. The method
    // text may go on with parameters after the name.
    EXPECT_EQ(std::string(method).rfind("LZMA2", 0), 0u) << method;
}

TEST(BridgeOpen, EncryptedHeadersNeedTheRightPassword) {
    TempDir dir;
    const fs::path src = makeTree(dir);
    // -mhe=on encrypts the file list as well as the contents, so the archive cannot even be listed
    // without the password. The second archive checks that the password also gets through when the
    // 7z sits in a volume set.
    sevenZip({"-t7z", "-mhe=on", "-psecret", (dir / "enc.7z").string(), "."}, src);
    sevenZip({"-t7z", "-mhe=on", "-psecret", "-v1k", (dir / "encvol.7z").string(), "."}, src);

    for (const char* file : {"enc.7z", "encvol.7z.001"}) {
        SCOPED_TRACE(file);
        // The cast gives both elements the type const char*; a bare nullptr beside a string
        // literal would leave the list without a common type. No password and a wrong one are
        // expected to get the same answer.
        for (const char* password : {static_cast<const char*>(nullptr), "wrong"}) {
            auto r = openArchive(dir / file, password);
            EXPECT_FALSE(r.handle);
            EXPECT_TRUE(r.passwordNeeded);
            EXPECT_EQ(r.error, "The archive header is encrypted");
        }
        auto r = openArchive(dir / file, "secret");
        ASSERT_TRUE(r.handle) << r.error;
        EXPECT_FALSE(r.passwordNeeded);
        EXPECT_TRUE(paths(r.handle.get()).count("d/b.txt"));
    }
}

TEST(BridgeOpen, RefusesWhatIsNotAnArchiveFile) {
    TempDir dir;
    // Noise (not text: the library also reads Base64 text as an archive).
    TestSupport::python("import random, sys; open(sys.argv[1], 'wb').write(random.Random(3).randbytes(3000))",
                        {(dir / "noise.bin").string()});
    // The file opens and reads without trouble, so the error is about the format. The paths
    // further down never get that far and report "Failed to open file" instead.
    auto plain = openArchive(dir / "noise.bin");
    EXPECT_FALSE(plain.handle);
    EXPECT_FALSE(plain.passwordNeeded);
    EXPECT_EQ(plain.error, "No suitable archive format found");

    // A missing file, a folder and a device. The device can be opened and would supply bytes
    // without end, so it has to be turned away for not being a regular file.
    for (const fs::path& path : {dir / "missing.zip", dir.path(), fs::path("/dev/zero")}) {
        auto r = openArchive(path);
        EXPECT_FALSE(r.handle) << path;
        EXPECT_FALSE(r.passwordNeeded);
        EXPECT_EQ(r.error, "Failed to open file") << path;
    }
    // Both out-parameters may be null, even when the call fails and has something to report.
    EXPECT_FALSE(sz_open((dir / "missing.zip").c_str(), nullptr, nullptr, nullptr));  // no out-parameters
}

TEST(BridgeOpen, FifoFailsAtOnce) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. Running the call on
    // another thread lets the test notice that within 10 seconds instead of hanging.
    auto pending = std::async(std::launch::async, [&] { return openArchive(fifo); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Free the blocked reader so the test can end.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening without blocking fails if nobody is reading, hence the check. Closing the write
        // end lets a blocked reader see end of file. That matters because the future's destructor
        // waits for its thread, so the return in FAIL would hang otherwise.
        if (fd >= 0) close(fd);
        FAIL() << "opening a FIFO blocked";
    }
    auto r = pending.get();
    EXPECT_FALSE(r.handle);
    EXPECT_EQ(r.error, "Failed to open file");
}

TEST(BridgeOpen, FindsAnArchiveBehindAPrefixOnlyWhenAllowedToLook) {
    TempDir dir;
    const fs::path src = makeTree(dir);
    sevenZip({"-t7z", (dir / "x.7z").string(), "."}, src);
    TestSupport::python(R"(
import random, sys
prefix = random.Random(7).randbytes(1 << 20)
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(prefix + data)
)",
                        {(dir / "x.7z").string(), (dir / "prefixed.bin").string()});
    // The 7z signature lies behind 1 << 20 = 1048576 bytes of noise, and the name ends in .bin, so
    // neither the start of the file nor its extension gives the format away.
    auto r = openArchive(dir / "prefixed.bin");
    ASSERT_TRUE(r.handle) << r.error;
    EXPECT_STREQ(sz_format_name(r.handle.get()), "7z");
    EXPECT_TRUE(paths(r.handle.get()).count("d/b.txt"));
}

TEST(BridgeOpen, HidesAppleDoubleSidecarsBehindTheirTargets) {
    TempDir dir;
    const std::vector<std::string> names{
        "docs/a.txt",             // 0
        "__MACOSX/docs/._a.txt",  // 1 sidecar of 0, from the __MACOSX copy
        "._b.txt",                // 2 no b.txt: an ordinary entry
        "__MACOSX/._c.txt",       // 3 inside __MACOSX: hidden, no target
        "photos/1.jpg",           // 4
        "._photos",               // 5 sidecar of a folder that exists only implicitly
        "a.txt",                  // 6
        "._a.txt",                // 7 sidecar of 6
        "\\dir\\file",            // 8 stored with backslashes
        "\\dir\\._file",          // 9 sidecar of 8 once normalised
        "__MACOSX/",              // 10 the folder itself
    };
    writeZip(dir / "side.zip", names);
    auto r = openArchive(dir / "side.zip");
    ASSERT_TRUE(r.handle) << r.error;
    SZArchiveHandle* h = r.handle.get();
    // The count includes hidden entries. That keeps every index equal to the position in names,
    // which the table below uses.
    ASSERT_EQ(sz_entry_count(h), static_cast<int32_t>(names.size()));

    struct Expect {
        uint32_t index;
        bool visible;
        // The index of the entry this one belongs to, or -1. Being hidden does not imply a target:
        // entries 3, 5 and 10 are hidden and still have -1, because no entry in the archive stands
        // for what they would describe.
        int32_t target;
    };
    for (const Expect& e : std::vector<Expect>{{0, true, -1},
                                               {1, false, 0},
                                               {2, true, -1},
                                               {3, false, -1},
                                               {4, true, -1},
                                               {5, false, -1},
                                               {6, true, -1},
                                               {7, false, 6},
                                               {8, true, -1},
                                               {9, false, 8},
                                               {10, false, -1}}) {
        SCOPED_TRACE(names[e.index]);
        SZEntry entry;
        // A marker no entry here can have, since the indices end at 10. If it is still there after
        // a refusal, the record was not written to.
        entry.index = 999;
        EXPECT_EQ(sz_get_entry(h, e.index, &entry), e.visible);
        if (!e.visible) {
            EXPECT_EQ(entry.index, 999u) << "a refused record must stay untouched";
        }
        EXPECT_EQ(sz_sidecar_target(h, e.index), e.target);
    }

    // The stored text is what sz_entry_path reports; only matching normalises it.
    EXPECT_STREQ(sz_entry_path(h, 8), "\\dir\\file");
    SZEntry file;
    ASSERT_TRUE(sz_get_entry(h, 8, &file));
    // The short name is what follows the last separator, and a backslash counts as one here,
    // although the stored path is reported unchanged.
    EXPECT_STREQ(file.name, "file");

    SZEntry beyond;
    EXPECT_FALSE(sz_get_entry(h, static_cast<uint32_t>(names.size()), &beyond));
    // An index past the end gets the same -1 as an entry without a target.
    EXPECT_EQ(sz_sidecar_target(h, 99), -1);
}

TEST(BridgeOpen, NamesEntriesWithoutAStoredPathAfterTheArchive) {
    TempDir dir;
    // A gzip file without a stored name is listed under a name made from the archive's own: ".gz"
    // is taken off where present. Otherwise "~" is appended, so that the entry does not have the
    // same name as the archive; ".profile" is treated as a whole name and not as an extension.
    for (const auto& [file, expected] : std::vector<std::pair<std::string, std::string>>{
             {"report.txt.gz", "report.txt"}, {"README", "README~"}, {".profile", ".profile~"}}) {
        SCOPED_TRACE(file);
        TestSupport::python(R"(
import gzip, sys
with open(sys.argv[1], 'wb') as f:
    with gzip.GzipFile(filename='', fileobj=f, mode='wb', mtime=0) as g:
        g.write(b'hello')
)",
                            {(dir / file).string()});
        auto r = openArchive(dir / file);
        ASSERT_TRUE(r.handle) << r.error;
        SZEntry e;
        ASSERT_TRUE(sz_get_entry(r.handle.get(), 0, &e));
        EXPECT_EQ(std::string(e.path), expected);
        EXPECT_EQ(std::string(e.name), expected);
        // The made-up name appears in the SZEntry only. sz_entry_path answers null, so a caller
        // can tell a stored path from a derived one.
        EXPECT_EQ(sz_entry_path(r.handle.get(), 0), nullptr) << "nothing is stored";
        // In a gzip header a time of 0 means that none is recorded, and the bridge reports that as
        // -1.
        EXPECT_EQ(e.mtime, -1);
    }
}

TEST(BridgeOpen, ConvertsModificationTimes) {
    TempDir dir;
    TestSupport::python(R"(
import sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:
    for name, mtime in [('epoch', 0), ('filetime-zero', -11644473600), ('later', 1700000000)]:
        info = tarfile.TarInfo(name)
        info.mtime = mtime
        t.addfile(info)
)",
                        {(dir / "times.tar").string()});
    auto r = openArchive(dir / "times.tar");
    ASSERT_TRUE(r.handle) << r.error;
    const auto entries = listing(r.handle.get());
    // The Unix epoch is a real time and must come back as 0, distinct from the -1 that stands for
    // no time.
    EXPECT_EQ(entries.at("epoch").mtime, 0);
    // FILETIME counts from 1601, which is 134774 days before 1970: 134774 * 86400 = 11644473600
    // seconds. The entry's time therefore converts to exactly 0.
    EXPECT_EQ(entries.at("filetime-zero").mtime, -1);  // FILETIME 0 means "not reported"
    EXPECT_EQ(entries.at("later").mtime, 1700000000);
}

TEST(BridgeOpen, ReportsHowNamesWereDecoded) {
    TempDir dir;
    writeZip(dir / "ascii.zip", {"plain.txt"});
    writeZip(dir / "utf8.zip", {"caf\xc3\xa9.txt"});  // python marks it as UTF-8
    // X is a placeholder that the script swaps for the byte 0xFF. Both are one byte long, so the
    // lengths and offsets in the zip stay right, and the replacement reaches the name in the local
    // header as well as in the central directory.
    writeZip(dir / "raw.zip", {"badX.txt"});
    TestSupport::python(R"(
import sys
p = sys.argv[1]
data = open(p, 'rb').read().replace(b'badX', b'bad\xff')
open(p, 'wb').write(data)
)",
                        {(dir / "raw.zip").string()});

    struct Case {
        std::string file, path;
        // Three separate questions: whether some name could not be decoded, whether some name goes
        // beyond ASCII, and whether the entry itself states that it is UTF-8. The raw case answers
        // yes, yes and no.
        bool undecoded, nonAscii, declaresUtf8;
    };
    for (const Case& c : std::vector<Case>{
             {"ascii.zip", "plain.txt", false, false, false},
             {"utf8.zip", "caf\xc3\xa9.txt", false, true, true},
             {"raw.zip", "bad\xee\xbf\xbf.txt", true, true, false},  // 0xFF comes back as U+EFFF
         }) {
        SCOPED_TRACE(c.file);
        auto r = openArchive(dir / c.file);
        ASSERT_TRUE(r.handle) << r.error;
        SZEntry e;
        ASSERT_TRUE(sz_get_entry(r.handle.get(), 0, &e));
        EXPECT_EQ(std::string(e.path), c.path);
        EXPECT_EQ(sz_has_undecoded_paths(r.handle.get()), c.undecoded);
        EXPECT_EQ(sz_has_non_ascii_paths(r.handle.get()), c.nonAscii);
        EXPECT_EQ(sz_entry_declares_utf8(r.handle.get(), 0), c.declaresUtf8);
    }

    // A tar entry declares UTF-8 by carrying its name in a pax record.
    TestSupport::python(R"(
import sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:
    t.addfile(tarfile.TarInfo('caf\u00e9.txt'))
    t.addfile(tarfile.TarInfo('plain.txt'))
)",
                        {(dir / "pax.tar").string()});
    auto tar = openArchive(dir / "pax.tar");
    ASSERT_TRUE(tar.handle) << tar.error;
    const auto entries = listing(tar.handle.get());
    EXPECT_TRUE(sz_entry_declares_utf8(tar.handle.get(), entries.at("caf\xc3\xa9.txt").index));
    // An ASCII name fits the plain tar header, so Python writes no pax record for it. The flag is
    // thus per entry, not per archive.
    EXPECT_FALSE(sz_entry_declares_utf8(tar.handle.get(), entries.at("plain.txt").index));
}

TEST(BridgeOpen, ListsTreeArchivesWithParents) {
    TempDir dir;
    const fs::path src = makeTree(dir);
    sevenZip({"-twim", (dir / "x.wim").string(), "."}, src);
    auto r = openArchive(dir / "x.wim");
    ASSERT_TRUE(r.handle) << r.error;
    EXPECT_TRUE(sz_is_tree(r.handle.get()));
    const auto entries = listing(r.handle.get());
    const SZEntry& b = entries.at("d/b.txt");
    EXPECT_STREQ(b.name, "b.txt");
    // In a tree format the parent is the index of another entry, here the one for d, while entries
    // at the top such as a.txt have -1.
    EXPECT_EQ(b.parent, static_cast<int32_t>(entries.at("d").index));
    EXPECT_EQ(entries.at("a.txt").parent, -1);
}

TEST(BridgeOpen, PathOverridesAndPooledStrings) {
    TempDir dir;
    writeZip(dir / "x.zip", {"one.txt", "dir/two.txt"});
    auto r = openArchive(dir / "x.zip");
    ASSERT_TRUE(r.handle) << r.error;
    SZArchiveHandle* h = r.handle.get();

    // Listing again hands out the same copies instead of new ones.
    SZEntry first, again;
    ASSERT_TRUE(sz_get_entry(h, 1, &first));
    ASSERT_TRUE(sz_get_entry(h, 1, &again));
    // Compares the pointers, not the text: asking again must return the same string, so repeated
    // listing does not pile up copies.
    EXPECT_EQ(first.path, again.path);
    EXPECT_EQ(first.name, again.name);
    EXPECT_EQ(sz_entry_path(h, 1), sz_entry_path(h, 1));
    EXPECT_EQ(sz_entry_method(h, 1), sz_entry_method(h, 1));

    sz_set_entry_path(h, 1, "renamed/2.txt");
    sz_set_entry_path(h, 1, nullptr);  // keeps the override
    SZEntry renamed;
    ASSERT_TRUE(sz_get_entry(h, 1, &renamed));
    EXPECT_STREQ(renamed.path, "renamed/2.txt");
    // The short name is worked out again from the override; keeping "two.txt" from the stored path
    // would be wrong here.
    EXPECT_STREQ(renamed.name, "2.txt");
    EXPECT_STREQ(sz_entry_path(h, 1), "renamed/2.txt");

    sz_set_entry_path(h, 1, "final.txt");
    EXPECT_STREQ(sz_entry_path(h, 1), "final.txt");
    // Strings handed out earlier stay valid and unchanged.
    EXPECT_STREQ(first.path, "dir/two.txt");
    // The path has been overridden twice since this record was filled. Each override must add a
    // string and leave the earlier ones alone, because callers may still hold pointers to them.
    EXPECT_STREQ(first.name, "two.txt");
    EXPECT_STREQ(renamed.path, "renamed/2.txt");

    // The entry-path query does not compare the index with the count.
    sz_set_entry_path(h, 50, "ghost.txt");
    EXPECT_STREQ(sz_entry_path(h, 50), "ghost.txt");
    // Index 51 has neither an entry nor an override, so the answer is null. Index 50 got a path
    // above merely because one was set for it.
    EXPECT_EQ(sz_entry_path(h, 51), nullptr);
    EXPECT_EQ(sz_entry_method(h, 51), nullptr);
}

TEST(BridgeOpen, NullHandleAnswers) {
    SZEntry e;
    // -1 and not 0, so a missing handle differs from an empty archive. A loop that counts up from
    // 0 to this value still does nothing.
    EXPECT_EQ(sz_entry_count(nullptr), -1);
    EXPECT_FALSE(sz_get_entry(nullptr, 0, &e));
    EXPECT_EQ(sz_entry_path(nullptr, 0), nullptr);
    EXPECT_EQ(sz_entry_method(nullptr, 0), nullptr);
    EXPECT_EQ(sz_sidecar_target(nullptr, 0), -1);
    EXPECT_FALSE(sz_has_undecoded_paths(nullptr));
    EXPECT_FALSE(sz_has_non_ascii_paths(nullptr));
    EXPECT_FALSE(sz_entry_declares_utf8(nullptr, 0));
    EXPECT_EQ(sz_format_name(nullptr), nullptr);
    EXPECT_FALSE(sz_is_tree(nullptr));
    // The next three calls return nothing to compare. The test is that they come back without
    // touching the null handle.
    sz_set_entry_path(nullptr, 0, "x");
    sz_set_password(nullptr, "x");
    sz_close(nullptr);
    const std::string version = sz_version();
    EXPECT_NE(version.find('.'), std::string::npos) << version;
}

namespace {

// Counts the library's questions and answers stop from the `stopAt`th on
// (never when 0).
struct StopAfter {
    int stopAt = 0;
    int asked = 0;
    // Static, so that it can be passed as a C function pointer; the object comes back through the
    // context. Here true means stop, the reverse of the extraction progress callback, where false
    // stops.
    static bool ask(void* context) {
        auto* self = static_cast<StopAfter*>(context);
        ++self->asked;
        // Counting starts at 1, so stopAt 1 stops at the first question. Using >= keeps the answer
        // at stop if the library asks again.
        return self->stopAt > 0 && self->asked >= self->stopAt;
    }
};

// The bytes this process has read so far (all threads, as the kernel counts).
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // Each line is a key with its colon followed by a number, so both can be read as a pair. If
    // the file cannot be read or has no such line, the result is 0.
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

}  // namespace

TEST(BridgeOpen, ACancelStopsTheLibraryReading) {
    TempDir dir;
    TestSupport::python("import sys,zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                        "    for i in range(100000): z.writestr('d%03d/f%06d.txt' % (i % 100, i), 'x')\n",
                        {(dir / "many.zip").string()});
    const fs::path zip = dir / "many.zip";
    auto open = [&](StopAfter& stop, bool& cancelled, std::string& message, std::uint64_t& read) {
        // Starts at true so that the expectation below proves the call reset it, even when the
        // open is cancelled.
        bool passwordNeeded = true;
        char* error = nullptr;
        const auto before = bytesRead();
        Handle handle(
            sz_open_cancellable(zip.c_str(), nullptr, &passwordNeeded, &cancelled, &error, &StopAfter::ask, &stop));
        // The difference covers the whole process, so reading done by other threads during the
        // open counts too. The comparisons below therefore use generous shares instead of exact
        // amounts.
        read = bytesRead() - before;
        EXPECT_FALSE(passwordNeeded);
        message = error ? error : "";
        free(error);
        return handle;
    };
    // stopAt stays 0, so this run counts the questions of a complete open and stops nothing. Its
    // count and its bytes are the yardstick for the cancelled runs.
    StopAfter never;
    bool cancelled = true;
    std::string message;
    std::uint64_t wholeRead = 0;
    Handle whole = open(never, cancelled, message, wholeRead);
    ASSERT_TRUE(whole) << message;
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(sz_entry_count(whole.get()), 100000);
    // More than 4 questions make the halfway point at least 5 / 2 = 2, so the second case below
    // really differs from stopping at the first question.
    ASSERT_GT(never.asked, 4) << "the library reports its progress while it reads";

    // Stopped at the first question or in the middle: the open fails as
    // cancelled, the library asks at most once more (its next step's first
    // report) and reads only part of what a whole open reads.
    struct Case {
        int stopAt;
        double mostOfWhole;
    };
    // Stopping at the first question must cost less than a tenth of a full read. Stopping halfway
    // through the questions may cost up to three quarters, since questions need not be spread
    // evenly over the bytes.
    for (const Case& c : {Case{1, 0.1}, Case{never.asked / 2, 0.75}}) {
        SCOPED_TRACE(c.stopAt);
        // Sets stopAt and leaves asked at 0, so each case counts its own questions.
        StopAfter stop{c.stopAt};
        std::uint64_t read = 0;
        Handle handle = open(stop, cancelled, message, read);
        EXPECT_FALSE(handle);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(message, "Cancelled");
        EXPECT_LE(stop.asked, c.stopAt + 1);
        EXPECT_LT(static_cast<double>(read), c.mostOfWhole * static_cast<double>(wholeRead))
            << read << " of " << wholeRead;
    }
}
