// Extraction through the bridge's C functions: what lands where, with which
// metadata, and that hostile archives write nothing outside the destination.
// Archives are made at test time by python3 and 7zz.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"
#include "TestSupport.h"

using TestSupport::TempDir;
namespace fs = std::filesystem;
using namespace BridgeTest;

namespace {

// Runs a selection with neither progress callback nor context. The vector goes over as pointer
// plus count, and takeResult folds the return code and error text into one Outcome, so tests
// compare both at once.
Outcome extractEntries(SZArchiveHandle* h, const std::vector<uint32_t>& indices, const fs::path& dest) {
    char* error = nullptr;
    const int32_t code = sz_extract_entries(h, indices.data(), static_cast<uint32_t>(indices.size()), dest.c_str(),
                                            nullptr, nullptr, &error);
    return takeResult(code, error);
}

// Compares the stored path exactly and skips entries that have none. When nothing matches it
// records a non-fatal failure and still returns 0, so the calling test goes on with entry 0 but is
// already marked as failed.
uint32_t indexOf(SZArchiveHandle* h, const std::string& path) {
    for (int32_t i = 0; i < sz_entry_count(h); ++i) {
        const char* p = sz_entry_path(h, static_cast<uint32_t>(i));
        if (p && path == p) return static_cast<uint32_t>(i);
    }
    ADD_FAILURE() << "no entry " << path;
    return 0;
}

// Makes a zip from a JSON list of entries. Each entry: name; data (text) or
// repeat [text, count]; optional mode (st_mode, file type included), system
// (creator system, default 3 = Unix), dir; or appledouble {attrs: [[name,
// value]], rsrc} for a hand-made AppleDouble file with Finder info, an
// attribute block and a resource fork.
const char* const kMakeZip = R"PY(
import json, struct, sys, zipfile

def appledouble(attrs, rsrc, broken=False):
    finfo = b'TEXTttxt' + b'\0' * 24
    attr_header = 50 + 32 + 2              # header with 2 entries, Finder info, padding
    pos = attr_header + 36
    blobs = []
    for name, value in attrs:
        raw = name.encode() + b'\0'
        size = (11 + len(raw) + 3) & ~3
        blobs.append((raw, value.encode(), size))
        pos += size
    data_start = pos
    table, data, off = b'', b'', data_start
    for raw, value, size in blobs:
        e = struct.pack('>IIHB', off, len(value), 0, len(raw)) + raw
        table += e + b'\0' * (size - len(e))
        data += value
        off += len(value)
    total = data_start + len(data)
    attr = b'ATTR' + struct.pack('>IIIIIIIHH', 0, total, data_start, len(data), 0, 0, 0, 0, len(blobs))
    head = struct.pack('>II', 0x00051607, 0x00020000) + b'Mac OS X        ' + struct.pack('>H', 2)
    head += struct.pack('>III', 9, 50, total - 50) + struct.pack('>III', 2, total, len(rsrc))
    out = head + finfo + b'\0\0' + attr + table + data + rsrc.encode()
    return out[:60] if broken else out

with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for e in json.loads(sys.argv[2]):
        info = zipfile.ZipInfo(e['name'], date_time=tuple(e.get('date', (2020, 1, 2, 3, 4, 6))))
        info.create_system = e.get('system', 3)
        info.compress_type = zipfile.ZIP_DEFLATED
        if 'mode' in e:
            info.external_attr = e['mode'] << 16
        if e.get('dir'):
            info.external_attr |= 0x10
            z.writestr(info, b'')
        elif 'appledouble' in e:
            a = e['appledouble']
            z.writestr(info, appledouble(a.get('attrs', []), a.get('rsrc', ''), a.get('broken', False)))
        elif 'repeat' in e:
            text, count = e['repeat']
            with z.open(info, 'w', force_zip64=True) as f:
                chunk = text.encode() * 65536
                for _ in range(count // 65536):
                    f.write(chunk)
        else:
            z.writestr(info, e.get('data', 'x').encode())
)PY";

// The JSON travels as a single command-line argument, which is why bulky content is described with
// repeat instead of being spelled out. The script writes whole chunks of 65536 repeats, so a count
// is rounded down to a multiple of that: 104857600 gives exactly 1600 chunks.
void makeZip(const fs::path& path, const std::string& json) { TestSupport::python(kMakeZip, {path.string(), json}); }

// Adds files to an archive with cwd as the working folder, so that relative arguments become the
// stored names. Options come first in args, then the archive path, then the inputs. The ASSERT
// returns from this helper alone; a calling test carries on after the failure is recorded.
void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Every path below root, relative, links not followed.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> out;
    // With the error code overload a root that does not exist yields the end iterator, so the
    // result is an empty set instead of an exception. Checks on a destination that may not have
    // been created depend on that.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).string());
    return out;
}

// Uses lstat, so a link reports its own mode and not its target's. The result includes the file
// type bits, which callers mask off with 07777. If lstat fails, the failure is recorded and the
// zeroed struct gives 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

// Reads the attribute of the path itself without following a link. A missing attribute, a missing
// file and a value longer than the 4096-byte buffer all give nullopt, while an attribute that
// exists with no content gives an empty string. The length is kept, so values may contain zero
// bytes.
std::optional<std::string> xattr(const fs::path& p, const std::string& name) {
    char buf[4096];
    const ssize_t n = lgetxattr(p.c_str(), name.c_str(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

// Whether files under `dir` take user attributes.
bool userAttributesWork(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    TestSupport::writeFile(probe, "");
    // Support is found out by trying, since it depends on the file system. The value is one byte
    // long, without a terminator, and flags 0 lets the call create the attribute or replace one.
    const bool ok = setxattr(probe.c_str(), "user.zolvane.probe", "1", 1, 0) == 0;
    // Removed whatever the outcome, so that the probe does not turn up among the files a test puts
    // in this folder.
    fs::remove(probe);
    return ok;
}

// A folder removed with its contents at the end, when `owned`.
struct ScratchDir {
    fs::path path;
    // When false the struct is just a path with operator/: the folder is neither created here nor
    // deleted at the end, and somebody else must keep it alive for as long as it is used.
    bool owned = true;
    explicit ScratchDir(fs::path p, bool own = true) : path(std::move(p)), owned(own) {
        if (owned) fs::create_directories(path);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it. Declaring this also suppresses the implicit move, so an optional has to build the
    // object in place with emplace.
    ScratchDir(const ScratchDir&) = delete;
    ~ScratchDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ec;
        if (owned) fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Whole seconds, taken from the link itself when the path is a link. If lstat fails the zeroed
// struct gives 0 and no failure is recorded here, so a missing file shows up as a wrong time in
// the caller's comparison.
int64_t mtimeOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
}

}  // namespace

// Two archives go into the same destination. The tar covers contents, modes, times and a symbolic
// link; the zip that follows covers link targets stored as file data and names that leave nothing
// usable.
TEST(BridgeExtract, WritesFilesFoldersLinksModesAndTimes) {
    TempDir dir;
    // A tar keeps exact times, modes and links.
    TestSupport::python(R"PY(
import io, sys, tarfile
def add(t, name, kind=tarfile.REGTYPE, data=b'', mode=0o644, mtime=1000000000, link=''):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.mtime, info.linkname, info.size = kind, mode, mtime, link, len(data)
    t.addfile(info, io.BytesIO(data) if data else None)
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:
    add(t, 'dir', tarfile.DIRTYPE, mode=0o755, mtime=900000000)
    add(t, 'dir/run.sh', data=b'#!/bin/sh\n', mode=0o755, mtime=1100000000)
    add(t, 'dir/zero', data=b'z', mode=0)
    add(t, 'dir/link', tarfile.SYMTYPE, link='run.sh', mtime=1200000000)
    add(t, 'old', tarfile.DIRTYPE, mtime=-100)
    add(t, 'old/f', data=b'f')
)PY",
                        {(dir / "a.tar").string()});
    // Zip stores a link's target as its data, possibly with a line end.
    makeZip(dir / "links.zip", R"([
        {"name": "lf", "data": "target\n", "mode": 41471},
        {"name": "empty", "data": "", "mode": 41471},
        {"name": "./..", "data": "nameless"},
        {"name": "./", "dir": true}])");

    const fs::path dest = dir / "out";
    // Only old is made beforehand. That lets the test tell a folder the extraction creates, dir,
    // which takes the archive's time, from one it finds in place, old, which does not.
    fs::create_directories(dest / "old");
    const int64_t oldTime = mtimeOf(dest / "old");
    auto h = open(dir / "a.tar");
    const Outcome o = extractAll(h.get(), dest);
    ASSERT_EQ(o.code, 0) << o.message;

    // The umask can be read only by setting it, so it is set to an arbitrary value and put back on
    // the next line. It belongs to the whole process, so nothing should create files between the
    // two calls.
    const mode_t umask_ = ::umask(022);
    ::umask(umask_);
    EXPECT_EQ(TestSupport::readFile(dest / "dir/run.sh"), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(dest / "dir/run.sh") & 07777, 0755u);
    // With a umask of 022 this is 0666 & ~022 = 0644. The expectation is computed because the
    // umask depends on who runs the tests.
    EXPECT_EQ(modeOf(dest / "dir/zero") & 07777, 0666u & ~umask_) << "mode 0 keeps the created mode";
    EXPECT_EQ(mtimeOf(dest / "dir/run.sh"), 1100000000);
    // An ASSERT, because read_symlink on the next line throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(dest / "dir/link"));
    EXPECT_EQ(fs::read_symlink(dest / "dir/link"), "run.sh");
    EXPECT_EQ(mtimeOf(dest / "dir/link"), 1200000000);
    // Writing run.sh, zero and link into the folder moves its time to the present. The value
    // 900000000 can survive only if it is set once they are in place, although the folder's entry
    // comes first in the archive.
    EXPECT_EQ(mtimeOf(dest / "dir"), 900000000) << "folder time is applied after its files";
    // Writing old/f moves the folder's own time forward; the archive's time
    // (-100) must not be applied to a folder that existed before.
    EXPECT_GE(mtimeOf(dest / "old"), oldTime) << "a folder that existed keeps its time";
    EXPECT_NE(mtimeOf(dest / "old"), -100);

    auto links = open(dir / "links.zip");
    const Outcome l = extractAll(links.get(), dest);
    ASSERT_EQ(l.code, 0) << l.message;
    // Mode 41471 is octal 120777, a symbolic link. Its data is "target" plus a line end, and the
    // line end must not become part of the target.
    EXPECT_EQ(fs::read_symlink(dest / "lf"), "target");
    // This entry has the same link mode but no data. A link needs a target, so an empty regular
    // file is expected instead; symlink_status makes sure that a link would not be followed here.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "empty")));
    EXPECT_EQ(fs::file_size(dest / "empty"), 0u);
    // Neither "." nor ".." can name a file in the destination, so the entry "./.." lands under the
    // substitute name "unknown" with its data intact.
    EXPECT_EQ(TestSupport::readFile(dest / "unknown"), "nameless");
}

// Each case builds an archive, extracts it next to a folder called outside, and compares three
// trees: outside, the destination and the folder holding both. Some cases succeed under a harmless
// name and others must fail with an exact message, yet in both the entries that can be written
// are.
TEST(BridgeExtract, HostileArchivesWriteNothingOutsideTheDestination) {
    struct Case {
        std::string name;
        std::string entries;                 // zip entries as JSON, or "" for `tar`
        std::string tarScript;               // python writing a tar to argv[1]
        int32_t code;
        std::string message;
        std::set<std::string> expected;      // the destination tree afterwards
        // Runs after the archive is made and before the first listing of outside, so that whatever
        // it puts there counts as the starting state. Left empty, it is skipped.
        std::function<void(const fs::path& dest, const fs::path& outside)> setup = {};
        // Extra checks on modes or contents, run last, for what a set of names cannot show.
        std::function<void(const fs::path& dest)> check = {};
    };
    // Dot-dot parts are expected to be dropped, not resolved: "a/../../evil" ends up as a/evil,
    // and "../evil" as evil. A leading slash goes the same way, so "/abs/evil" becomes abs/evil
    // below the destination.
    const std::vector<Case> cases{
        {"dot-dot", R"([{"name": "../evil"}])", "", 0, "", {"evil"}},
        {"absolute", R"([{"name": "/abs/evil"}])", "", 0, "", {"abs", "abs/evil"}},
        {"inner dot-dot", R"([{"name": "a/../../evil"}])", "", 0, "", {"a", "a/evil"}},
        // A backslash is an ordinary character in a Linux name: one file each.
        {"backslashes", R"([{"name": "..\\..\\evil", "system": 0}, {"name": "x\\..\\..\\y", "system": 3}])", "", 0, "",
         {"..\\..\\evil", "x\\..\\..\\y"}},
        // The entry below the link is refused by name; the others are still written.
        {"link then file through it", R"([{"name": "link", "data": "OUTSIDE", "mode": 41471},
                                         {"name": "link/evil"}, {"name": "after"}])",
         "", -1, "Failed to create output file: link/evil", {"link", "after"}},
        {"pre-existing linked folder", R"([{"name": "pre/evil"}])", "", -1, "Failed to create output file: pre/evil",
         {"pre"},
         [](const fs::path& dest, const fs::path& outside) { fs::create_directory_symlink(outside, dest / "pre"); }},
        {"pre-existing link at the file's name", R"([{"name": "f", "data": "new"}])", "", 0, "", {"f"},
         [](const fs::path& dest, const fs::path& outside) {
             TestSupport::writeFile(outside / "kept", "kept");
             fs::create_symlink(outside / "kept", dest / "f");
         },
         [](const fs::path& dest) {
             // The link itself has to be replaced by a new regular file. Writing through it would
             // have changed the file called kept, which lies outside the destination.
             EXPECT_FALSE(fs::is_symlink(dest / "f"));
             EXPECT_EQ(TestSupport::readFile(dest / "f"), "new");
         }},
        {"folder entry through a linked folder", R"([{"name": "pre/sub/", "dir": true}])", "", -1,
         "Failed to create folder: pre/sub", {"pre"},
         [](const fs::path& dest, const fs::path& outside) { fs::create_directory_symlink(outside, dest / "pre"); }},
        {"set-id bits", R"([{"name": "suid", "mode": 35309}, {"name": "sgid", "mode": 34285}])", "", 0, "",
         {"suid", "sgid"},
         {},
         [](const fs::path& dest) {
             // 35309 is octal 104755 and 34285 is octal 102755: regular files with the set-user-ID
             // and set-group-ID bit. Those bits are expected to go, while the permission part 0755
             // stays.
             EXPECT_EQ(modeOf(dest / "suid") & 07777, 0755u);
             EXPECT_EQ(modeOf(dest / "sgid") & 07777, 0755u);
         }},
        {"100 MB link", R"([{"name": "big", "repeat": ["a", 104857600], "mode": 41471}, {"name": "after"}])", "", -1,
         "Failed to create symbolic link: big", {"after"}},
        {"tar link with a 1 MB pax target", "",
         R"PY(
import sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:
    info = tarfile.TarInfo('big')
    info.type, info.linkname = tarfile.SYMTYPE, '/' + 'a/' * 524288
    t.addfile(info)
)PY",
         -1, "Failed to create symbolic link: big", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path dest = dir / "dest", outside = dir / "outside";
        fs::create_directories(dest);
        fs::create_directories(outside);
        // A case with no zip entries is a tar case. The same test on entries below decides which
        // script builds the archive, so a Case has to fill one of the two fields.
        const fs::path archive = dir / (c.entries.empty() ? "a.tar" : "a.zip");
        if (c.entries.empty()) {
            TestSupport::python(c.tarScript, {archive.string()});
        } else {
            std::string entries = c.entries;
            // The outside folder differs for each case, so the JSON carries a marker that is 7
            // characters long. Every search starts again from the beginning, so the loop ends only
            // as long as the replacement path does not contain the marker itself.
            for (size_t at; (at = entries.find("OUTSIDE")) != std::string::npos;)
                entries.replace(at, 7, outside.string());
            makeZip(archive, entries);
        }
        if (c.setup) c.setup(dest, outside);
        const std::set<std::string> outsideBefore = treeOf(outside);

        auto h = open(archive);
        // Inside the loop this ends the whole test, not just the current case, because nothing
        // after it can work without a handle.
        ASSERT_TRUE(h);
        const Outcome o = extractAll(h.get(), dest);
        EXPECT_EQ(o.code, c.code) << o.message;
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(treeOf(outside), outsideBefore);
        // The 3 stands for dest, outside and the archive. For "dot-dot" outside is empty and dest
        // holds evil, so 3 + 0 + 1 = 4 paths are expected; a file written beside dest would make
        // 5. Links are not followed, so a linked folder counts as one path.
        EXPECT_EQ(treeOf(dir.path()).size(), 3 + treeOf(outside).size() + treeOf(dest).size())
            << "only dest, outside and the archive";
        EXPECT_EQ(treeOf(dest), c.expected);
        if (c.check) c.check(dest);
    }
}

// A tar hard link has no data of its own: it becomes a link to the file this
// call wrote for its target, whose entry a selection brings along; without
// the target it fails by name, never leaving an empty file.
TEST(BridgeExtract, TarHardLinksShareTheirTargetsData) {
    TempDir dir;
    TestSupport::python(R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w') as t:
    info = tarfile.TarInfo('data/orig'); info.size = 7; t.addfile(info, io.BytesIO(b'payload'))
    for name in ('data/link', 'other/link2'):
        info = tarfile.TarInfo(name); info.type, info.linkname = tarfile.LNKTYPE, 'data/orig'; t.addfile(info)
)PY",
                        {(dir / "a.tar").string()});
    auto h = open(dir / "a.tar");
    ASSERT_TRUE(h);
    // The index is looked up once and shared by the two cases that extract this link, one as a
    // selection and one as a single entry. The handle is reused as well, so the cases also show
    // that one extraction leaves it fit for the next.
    const uint32_t link2 = indexOf(h.get(), "other/link2");
    struct Case {
        const char* name;
        std::function<Outcome(const fs::path&)> extract;
        int32_t code;
        std::string message;
        std::set<std::string> files;  // regular files holding "payload"
    };
    const std::vector<Case> cases{
        {"all", [&](const fs::path& d) { return extractAll(h.get(), d); }, 0, "",
         {"data/orig", "data/link", "other/link2"}},
        {"the link chosen", [&](const fs::path& d) { return extractEntries(h.get(), {link2}, d); }, 0, "",
         {"data/orig", "other/link2"}},
        {"the link alone", [&](const fs::path& d) {
             // The single-entry call does not bring data/orig along, unlike the selection above,
             // which is given the same index. With no target written by this call there is nothing
             // to link to.
             char* error = nullptr;
             const int32_t code = sz_extract_entry(h.get(), link2, d.c_str(), &error);
             return takeResult(code, error);
         },
         -1, "Failed to create hard link: other/link2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a destination named after it, so files from one cannot satisfy another.
        // The inode check at the end finds its files in the folder of the case named "all".
        const fs::path dest = dir / c.name;
        const Outcome o = c.extract(dest);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.message, c.message);
        std::set<std::string> files;
        // Folders are passed over, so a parent folder left by the failing case does not matter; an
        // empty or partial regular file would be reported.
        for (const std::string& path : treeOf(dest))
            if (fs::is_regular_file(fs::symlink_status(dest / path))) {
                EXPECT_EQ(TestSupport::readFile(dest / path), "payload") << path;
                files.insert(path);
            }
        EXPECT_EQ(files, c.files);
    }
    struct stat a {}, b {};
    ASSERT_EQ(::lstat((dir / "all/data/orig").c_str(), &a), 0);
    ASSERT_EQ(::lstat((dir / "all/other/link2").c_str(), &b), 0);
    // Equal contents would also result from copying. The same inode number within one destination
    // shows that both names lead to a single file.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(BridgeExtract, AFailedEntryLeavesNoPartialFileAndKeepsTheOldOne) {
    TempDir dir;
    // With a single entry the local header starts at byte 0, so its CRC field is at 14; the
    // central directory record has its CRC at 16. The script flips both with the same mask, so the
    // two headers still agree and the mismatch appears only against the unpacked data.
    makeZip(dir / "a.zip", R"([{"name": "f", "data": "new content that is long enough to be deflated well"}])");
    // Corrupt the stored CRC so the entry fails after its data was written.
    TestSupport::python(R"PY(
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
b[14] ^= 0xFF
i = b.rfind(b'PK\x01\x02')
b[i + 16] ^= 0xFF
open(sys.argv[1], 'wb').write(b)
)PY",
                        {(dir / "a.zip").string()});
    const fs::path dest = dir / "out";
    // The first pass has no file called f, so the destination must end up empty. The second starts
    // with an old one, which must survive with its contents.
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        fs::remove_all(dest);
        fs::create_directories(dest);
        if (existed) TestSupport::writeFile(dest / "f", "old");
        auto h = open(dir / "a.zip");
        const Outcome o = extractAll(h.get(), dest);
        EXPECT_EQ(o.code, -1);
        EXPECT_EQ(o.message, "CRC error");
        EXPECT_EQ(treeOf(dest), existed ? std::set<std::string>{"f"} : std::set<std::string>{});
        if (existed) {
            // The name alone would also match a replaced file. Reading it back shows that the
            // failed data never took the old file's place.
            EXPECT_EQ(TestSupport::readFile(dest / "f"), "old");
        }
    }
}

// A write that fails (here past the file size limit, as on a full disk) stops
// the extraction with the reason, and leaves neither a partial file nor a
// changed old one. The extraction runs in a child that has the limit.
TEST(BridgeExtract, AFailedWriteSaysWhyAndLeavesNoPartialFile) {
    TempDir dir;
    // Unpacks to 4 MiB, four times the limit set in the child, while the archive itself is tiny
    // because one letter repeats. It is made here, before any limit applies.
    makeZip(dir / "zeros.zip", R"([{"name": "zeros", "repeat": ["z", 4194304]}])");
    const fs::path dest = dir / "out";
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        fs::remove_all(dest);
        fs::create_directories(dest);
        if (existed) TestSupport::writeFile(dest / "zeros", "old");
        // A process without privileges cannot raise a lowered hard limit again, so the limit is
        // set in a child and the parent keeps working normally for the second pass and the tests
        // after it.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // By default this signal kills the process when a write passes the limit. Ignored, it
            // lets the write fail with EFBIG, whose text is the "File too large" expected below.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
            char* error = nullptr;
            SZArchiveHandle* h = sz_open((dir / "zeros.zip").c_str(), nullptr, nullptr, &error);
            // _exit skips destructors and exit handlers. The child holds copies of the parent's
            // objects, dir among them, and must not clean up on the parent's behalf. For the same
            // reason the handle is a plain pointer that is closed by hand.
            if (!h) _exit(10);
            const Outcome o = extractAll(h, dest);
            sz_close(h);
            // Test failures recorded in the child would not reach the parent, so the result is
            // passed on as the exit status: 0 for the expected failure, 11 for anything else.
            _exit(o.code == -1 && o.message == "Failed to write output file: File too large" ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status to read, so this must hold before
        // WEXITSTATUS means anything.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: the archive did not open; 11: not the expected failure";
        EXPECT_EQ(treeOf(dest), existed ? std::set<std::string>{"zeros"} : std::set<std::string>{});
        if (existed) {
            EXPECT_EQ(TestSupport::readFile(dest / "zeros"), "old");
        }
    }
}

TEST(BridgeExtract, PasswordsAndCancel) {
    TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    TestSupport::writeFile(src / "secret.txt", "classified\n");
    // Incompressible and large enough that progress is reported inside it.
    TestSupport::python("import random, sys; open(sys.argv[1], 'wb').write(random.Random(1).randbytes(48 << 20))",
                        {(src / "big.bin").string()});
    // Run from src, so the stored name is plain secret.txt. The checks below look for that name
    // whichever archive is being tested.
    sevenZip({"-t7z", "-psecret", (dir / "enc.7z").string(), "secret.txt"}, src);
    sevenZip({"-tzip", "-psecret", (dir / "enc.zip").string(), "secret.txt"}, src);
    sevenZip({"-t7z", "-mx=1", (dir / "big.7z").string(), "big.bin"}, src);

    TestSupport::writeZipCryptoWhereWrongPassesTheCheck(dir / "check.zip");
    struct Case {
        const char* file;
        std::string password;
        std::string text;
    };
    // check.zip: "wrong" gets past its one-byte password check, and the
    // failure in the data must still read as a wrong password.
    for (const Case& c : {Case{"enc.7z", "secret", "classified\n"}, Case{"enc.zip", "secret", "classified\n"},
                          Case{"check.zip", "right horse", TestSupport::zipCryptoSampleText}}) {
        // The three attempts share a handle and their order matters: a password set on it stays in
        // force, so the attempt without one has to come first, then the wrong one, then the right
        // one.
        SCOPED_TRACE(c.file);
        auto h = open(dir / c.file);
        const Outcome none = extractAll(h.get(), dir / "none");
        EXPECT_EQ(none.code, 4);
        EXPECT_EQ(none.message, "Password required");
        EXPECT_FALSE(fs::exists(dir / "none/secret.txt"));
        sz_set_password(h.get(), "wrong");
        const Outcome wrong = extractAll(h.get(), dir / "wrong");
        EXPECT_EQ(wrong.code, 3);
        EXPECT_EQ(wrong.message, "Wrong password");
        EXPECT_FALSE(fs::exists(dir / "wrong/secret.txt"));
        sz_set_password(h.get(), c.password.c_str());
        const Outcome right = extractAll(h.get(), dir / "right");
        EXPECT_EQ(right.code, 0) << right.message;
        EXPECT_EQ(TestSupport::readFile(dir / "right/secret.txt"), c.text);
        // The next archive unpacks to the same file name. A file left from this round could hide
        // that the next one wrote nothing.
        fs::remove_all(dir / "right");
    }

    // Filled in by the callback through the context pointer, because a lambda handed to a C
    // function cannot capture anything.
    struct Seen {
        int calls = 0;
        uint64_t total = 0;
    } seen;
    auto stopMidway = [](uint64_t completed, uint64_t total, void* context) {
        auto* s = static_cast<Seen*>(context);
        ++s->calls;
        s->total = total;
        // Returning false asks the extraction to stop, here as soon as 8 MiB of the 48 are done.
        // That point lies inside the archive's one file, so a partly written file has to be
        // cleaned up.
        return completed < (8u << 20);
    };
    auto h = open(dir / "big.7z");
    const Outcome cancelled = extractAll(h.get(), dir / "cancel", stopMidway, &seen);
    EXPECT_EQ(cancelled.code, 2);
    // A cancel has a code of its own, 2, and carries no text, unlike the failures with -1, 3 and
    // 4.
    EXPECT_EQ(cancelled.message, "");
    EXPECT_GT(seen.calls, 1);
    // The total is the unpacked size, 48 << 20 = 50331648 bytes, and not the size of the archive.
    EXPECT_EQ(seen.total, 48u << 20);
    EXPECT_EQ(treeOf(dir / "cancel"), std::set<std::string>{}) << "no partial file";
}

TEST(BridgeExtract, AppleDoubleCompanionsBecomeUserAttributes) {
    TempDir temp;
    // Some temporary file systems keep no user attributes; the build folder may.
    std::optional<ScratchDir> inBuild;
    if (!userAttributesWork(temp.path())) {
        const char* build = std::getenv("ZOLVANE_BINARY_DIR");
        // The process ID keeps test runs that share a build folder apart. The object is built only
        // when needed and removes the folder when the test ends, including when it is skipped.
        if (build) inBuild.emplace(fs::path(build) / ("xattr-test-" + std::to_string(getpid())));
        if (!inBuild || !userAttributesWork(inBuild->path))
            GTEST_SKIP() << "neither the temporary nor the build folder's file system keeps user attributes";
    }
    // Gives both possible locations the same type. It does not own the folder: temp or inBuild,
    // both declared earlier and so destroyed later, does the cleaning up.
    const ScratchDir dir{inBuild ? inBuild->path : temp.path(), false};
    makeZip(dir / "mac.zip", R"([
        {"name": "a.txt", "data": "A"},
        {"name": "docs/b.txt", "data": "B", "mode": 33060},
        {"name": "photos/1.jpg", "data": "J"},
        {"name": "bad.txt", "data": "bad"},
        {"name": "__MACOSX/", "dir": true},
        {"name": "__MACOSX/._a.txt", "appledouble": {"rsrc": "RSRC", "attrs": [
            ["com.example.tag", "hello"], ["com.apple.quarantine", "0081;1;x;"],
            ["trusted.x", "t"], ["security.capability", "cap"]]}},
        {"name": "__MACOSX/docs/", "dir": true},
        {"name": "__MACOSX/docs/._b.txt", "appledouble": {"attrs": [["com.example.b", "bee"]]}},
        {"name": "._photos", "appledouble": {"attrs": [["com.example.folder", "pics"]]}},
        {"name": "._bad.txt", "appledouble": {"broken": true}}])");
    auto h = open(dir / "mac.zip");
    const fs::path all = dir / "all";
    const Outcome o = extractAll(h.get(), all);
    ASSERT_EQ(o.code, 0) << o.message;
    EXPECT_EQ(treeOf(all), (std::set<std::string>{"a.txt", "docs", "docs/b.txt", "photos", "photos/1.jpg", "bad.txt",
                                                  "._bad.txt"}))
        << "merged companions and the emptied __MACOSX are gone; a malformed one stays";
    EXPECT_EQ(xattr(all / "a.txt", "user.com.example.tag"), "hello");
    EXPECT_EQ(xattr(all / "a.txt", "user.com.apple.ResourceFork"), "RSRC");
    // Finder info is 32 bytes: the 8 letters and 24 zero bytes. The comparison needs the full
    // length, which a C string would cut off after "TEXTttxt".
    EXPECT_EQ(xattr(all / "a.txt", "user.com.apple.FinderInfo"), std::string("TEXTttxt") + std::string(24, '\0'));
    EXPECT_EQ(xattr(all / "a.txt", "user.com.apple.quarantine"), std::nullopt) << "never taken from an archive";
    // Names from the archive get the prefix "user.", whatever they begin with. So trusted.x and
    // security.capability become ordinary user attributes, and the checks below make sure that
    // nothing lands in the system's own namespaces.
    EXPECT_EQ(xattr(all / "a.txt", "user.trusted.x"), "t");
    EXPECT_EQ(xattr(all / "a.txt", "user.security.capability"), "cap");
    EXPECT_EQ(xattr(all / "a.txt", "trusted.x"), std::nullopt);
    EXPECT_EQ(xattr(all / "a.txt", "security.capability"), std::nullopt);
    EXPECT_EQ(xattr(all / "docs/b.txt", "user.com.example.b"), "bee") << "a read-only file is merged too";
    // 33060 is octal 100444, a file nobody may write. The attribute has to be added in spite of
    // that, and the mode must be back at 0444 afterwards.
    EXPECT_EQ(modeOf(all / "docs/b.txt") & 07777, 0444u);
    // The archive has no entry for photos; the folder exists only because of photos/1.jpg. Its
    // companion "._photos" is applied to it all the same.
    EXPECT_EQ(xattr(all / "photos", "user.com.example.folder"), "pics");

    // A chosen entry brings its companions; a single entry does not.
    const uint32_t b = indexOf(h.get(), "docs/b.txt");
    const Outcome some = extractEntries(h.get(), {b}, dir / "some");
    ASSERT_EQ(some.code, 0) << some.message;
    EXPECT_EQ(treeOf(dir / "some"), (std::set<std::string>{"docs", "docs/b.txt"}));
    EXPECT_EQ(xattr(dir / "some/docs/b.txt", "user.com.example.b"), "bee");
    const fs::path photo = dir / "photo";
    const Outcome p = extractEntries(h.get(), {indexOf(h.get(), "photos/1.jpg")}, photo);
    ASSERT_EQ(p.code, 0) << p.message;
    EXPECT_EQ(xattr(photo / "photos", "user.com.example.folder"), "pics") << "the implied folder's companion came along";
    char* error = nullptr;
    ASSERT_EQ(sz_extract_entry(h.get(), b, (dir / "one").c_str(), &error), 0);
    EXPECT_EQ(treeOf(dir / "one"), (std::set<std::string>{"docs", "docs/b.txt"}));
    // Same entry and same index as in the selection above, but the single-entry call leaves the
    // attribute out.
    EXPECT_EQ(xattr(dir / "one/docs/b.txt", "user.com.example.b"), std::nullopt);
}

TEST(BridgeExtract, RefusesBadArguments) {
    TempDir dir;
    makeZip(dir / "a.zip", R"([{"name": "f"}])");
    auto h = open(dir / "a.zip");
    const uint32_t past = 5;
    const char* dest = dir.path().c_str();
    // Gives every call an error pointer of its own that starts out null, so a message from one
    // refusal cannot be taken for that of the next.
    auto call = [](auto fn) {
        char* error = nullptr;
        const int32_t code = fn(&error);
        return takeResult(code, error);
    };
    // Each call spoils one argument and keeps the others usable: a null handle, a null
    // destination, an index past the only entry, a null list with count 1, and a list holding the
    // bad index.
    const std::vector<Outcome> refused{
        call([&](char** e) { return sz_extract_all(nullptr, dest, nullptr, nullptr, e); }),
        call([&](char** e) { return sz_extract_entry(h.get(), 0, nullptr, e); }),
        call([&](char** e) { return sz_extract_entry(h.get(), past, dest, e); }),
        call([&](char** e) { return sz_extract_entries(h.get(), nullptr, 1, dest, nullptr, nullptr, e); }),
        call([&](char** e) { return sz_extract_entries(h.get(), &past, 1, dest, nullptr, nullptr, e); }),
    };
    for (const Outcome& o : refused) {
        EXPECT_EQ(o.code, -1);
        EXPECT_EQ(o.message, "Invalid arguments");
    }
    // A null list is accepted when the count is 0: there is nothing to read from it, and
    // extracting nothing is a success.
    const Outcome nothing = call([&](char** e) { return sz_extract_entries(h.get(), nullptr, 0, dest, nullptr, nullptr, e); });
    EXPECT_EQ(nothing.code, 0);
    // The destination in these calls is the folder holding the archive, so a single listing shows
    // that none of them created anything.
    EXPECT_EQ(treeOf(dir.path()), std::set<std::string>{"a.zip"});
}
