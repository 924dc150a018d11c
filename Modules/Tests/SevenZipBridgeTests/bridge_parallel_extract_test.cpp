// Extracting every entry of a zip, or of a 7z made of several solid blocks,
// through readers that run side by side: the result must be the one a single
// reader leaves (bytes, modes, times, links, failures), and a cancel must
// leave no partial file. The single reader is sz_extract_entries over every
// index, which never splits. Archives are made at test time by python3 and 7zz.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"
#include "TestSupport.h"

using TestSupport::TempDir;
namespace fs = std::filesystem;
using namespace BridgeTest;

namespace {

// One reader over every entry.
Outcome extractSerially(SZArchiveHandle* h, const fs::path& dest) {
    std::vector<uint32_t> all(static_cast<size_t>(sz_entry_count(h)));
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    char* error = nullptr;
    const int32_t code = sz_extract_entries(h, all.data(), static_cast<uint32_t>(all.size()), dest.c_str(), nullptr,
                                            nullptr, &error);
    return takeResult(code, error);
}

// What a tree holds, item by item: kind and permission bits, modification
// time, and the bytes of a file or the target of a link.
struct Item {
    mode_t mode = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    std::string content;
    bool operator==(const Item&) const = default;
};

std::map<std::string, Item> snapshot(const fs::path& root) {
    std::map<std::string, Item> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
        Item item{st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, {}};
        if (S_ISREG(st.st_mode)) item.content = TestSupport::readFile(it->path());
        if (S_ISLNK(st.st_mode)) item.content = fs::read_symlink(it->path()).string();
        out.emplace(it->path().lexically_relative(root).string(), std::move(item));
    }
    return out;
}

// Folders the archive does not list, and links a test made, take the time
// of their making, which differs between any two runs: `onlyFileTimes`
// compares the times of regular files alone.
void expectSameTrees(const std::map<std::string, Item>& parallel, const std::map<std::string, Item>& serial,
                     bool onlyFileTimes = false) {
    std::set<std::string> names, serialNames;
    for (const auto& [name, item] : parallel) names.insert(name);
    for (const auto& [name, item] : serial) serialNames.insert(name);
    ASSERT_EQ(names, serialNames);
    for (const auto& [name, item] : serial) {
        const Item& other = parallel.at(name);
        EXPECT_EQ(other.mode, item.mode) << name;
        if (!onlyFileTimes || S_ISREG(item.mode)) {
            EXPECT_EQ(other.seconds, item.seconds) << name;
            EXPECT_EQ(other.nanoseconds, item.nanoseconds) << name;
        }
        EXPECT_TRUE(other.content == item.content) << name;
    }
}

// Writes a tree of `folders` folders with `files` files each (mixed sizes,
// modes and times, some incompressible, a link per folder) under `root`.
void writeTree(const fs::path& root, int folders, int files) {
    TestSupport::python(R"PY(
import os, random, sys
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(7)
for d in range(folders):
    folder = os.path.join(root, 'top', 'f%02d' % d, 'inner')
    os.makedirs(folder)
    for f in range(files):
        path = os.path.join(folder, 'file%03d.txt' % f)
        with open(path, 'wb') as out:
            if f % 7 == 0:
                out.write(rnd.randbytes(20000 + f * 100))
            else:
                out.write(('%d %d ' % (d, f)).encode() * (f * 13 + 1))
        os.chmod(path, [0o644, 0o755, 0o600, 0o640][f % 4])
        os.utime(path, (1500000000, 1500000000 + d * 1000 + f))
    os.symlink('file001.txt', os.path.join(folder, 'link'))
    for sub in (folder, os.path.dirname(folder)):
        os.utime(sub, (1400000000, 1400000000 + d))
)PY",
                        {root.string(), std::to_string(folders), std::to_string(files)});
}

void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0", "-snl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Flips a byte in the middle of the stored data of `entry` in a zip, so that
// only that entry fails its check.
void damageEntry(const fs::path& zip, const std::string& entry) {
    TestSupport::python(R"PY(
import struct, sys, zipfile
path, name = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    info = z.getinfo(name)
with open(path, 'r+b') as f:
    f.seek(info.header_offset + 26)
    name_len, extra_len = struct.unpack('<HH', f.read(4))
    at = info.header_offset + 30 + name_len + extra_len + info.compress_size // 2
    f.seek(at)
    byte = f.read(1)
    f.seek(at)
    f.write(bytes([byte[0] ^ 0xff]))
)PY",
                        {zip.string(), entry});
}

}  // namespace

// The same archive through one reader and through several leaves the same
// tree, for every kind of archive that is split, and reports the same outcome.
TEST(BridgeParallelExtract, SeveralReadersLeaveWhatOneReaderLeaves) {
    TempDir dir;
    writeTree(dir / "src", 12, 30);
    sevenZip({"-tzip", (dir / "plain.zip").string(), "top"}, dir / "src");
    sevenZip({"-tzip", "-pSecret", "-mem=AES256", (dir / "aes.zip").string(), "top"}, dir / "src");
    sevenZip({"-tzip", "-pSecret", "-mem=ZipCrypto", (dir / "crypto.zip").string(), "top"}, dir / "src");
    // 45 files to a block: 8 solid blocks over the 360 files.
    sevenZip({"-t7z", "-ms=45f", "-mx=1", (dir / "blocks.7z").string(), "top"}, dir / "src");
    sevenZip({"-t7z", "-ms=45f", "-mx=1", "-pSecret", "-mhe=on", (dir / "blocks-secret.7z").string(), "top"},
             dir / "src");
    fs::copy(dir / "plain.zip", dir / "damaged.zip");
    damageEntry(dir / "damaged.zip", "top/f05/inner/file014.txt");

    struct Case {
        std::string archive;
        const char* password;
        int32_t code;
        std::string message;
        size_t atLeastReaders;
    };
    const std::vector<Case> cases = {
        {"plain.zip", nullptr, 0, "", 2},
        {"aes.zip", "Secret", 0, "", 2},
        {"crypto.zip", "Secret", 0, "", 2},
        {"aes.zip", "wrong", 3, "Wrong password", 2},
        {"blocks.7z", nullptr, 0, "", 4},
        {"blocks-secret.7z", "Secret", 0, "", 4},
        {"damaged.zip", nullptr, -1, "CRC error", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive + (c.password ? std::string(" with ") + c.password : ""));
        auto h = open(dir / c.archive, c.password);
        ASSERT_TRUE(h);
        EXPECT_GE(sz_extract_readers(h.get()), static_cast<int32_t>(c.atLeastReaders));

        const fs::path parallel = dir / "parallel", serial = dir / "serial";
        const Outcome split = extractAll(h.get(), parallel);
        const Outcome single = extractSerially(h.get(), serial);
        EXPECT_EQ(split.code, c.code) << split.message;
        EXPECT_EQ(split.message, c.message);
        EXPECT_EQ(single.code, split.code);
        EXPECT_EQ(single.message, split.message);
        expectSameTrees(snapshot(parallel), snapshot(serial));
        if (c.code == 0) {
            EXPECT_EQ(TestSupport::readFile(parallel / "top/f03/inner/file007.txt"),
                      TestSupport::readFile(dir / "src/top/f03/inner/file007.txt"));
        }
        if (c.archive == "damaged.zip") {
            // Only the damaged entry is missing; every other one is whole.
            EXPECT_FALSE(fs::exists(parallel / "top/f05/inner/file014.txt"));
            EXPECT_EQ(TestSupport::readFile(parallel / "top/f11/inner/file029.txt"),
                      TestSupport::readFile(dir / "src/top/f11/inner/file029.txt"));
        }
        fs::remove_all(parallel);
        fs::remove_all(serial);
    }
}

// Archives whose result depends on the order of writing, and archives with
// little in them, keep one reader.
TEST(BridgeParallelExtract, OrderDependentOrSmallArchivesKeepOneReader) {
    TempDir dir;
    writeTree(dir / "src", 12, 30);
    sevenZip({"-t7z", "-ms=on", (dir / "one-block.7z").string(), "top"}, dir / "src");
    sevenZip({"-tzip", (dir / "small.zip").string(), "top/f00/inner/file001.txt"}, dir / "src");
    TestSupport::python(R"PY(
import sys, zipfile
def make(path, names):
    with zipfile.ZipFile(path, 'w') as z:
        for i in range(300):
            z.writestr('bulk/%03d' % i, b'x' * 100)
        for n, data in names:
            z.writestr(n, data)
make(sys.argv[1] + '/twice.zip', [('same', b'first'), ('same', b'second')])
make(sys.argv[1] + '/file-and-folder.zip', [('a', b'file'), ('a/b', b'below')])
make(sys.argv[1] + '/independent.zip', [('a', b'file'), ('c/b', b'below')])
)PY",
                        {dir.path().string()});
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"one-block.7z", 1}, {"small.zip", 1}, {"twice.zip", 1}, {"file-and-folder.zip", 1}, {"independent.zip", 4}};
    for (const auto& [archive, readers] : cases) {
        SCOPED_TRACE(archive);
        auto h = open(dir / archive);
        ASSERT_TRUE(h);
        EXPECT_EQ(sz_extract_readers(h.get()), std::min<int32_t>(readers, std::max(1u, std::thread::hardware_concurrency())));
    }
    auto twice = open(dir / "twice.zip");
    ASSERT_EQ(extractAll(twice.get(), dir / "out").code, 0);
    EXPECT_EQ(TestSupport::readFile(dir / "out/same"), "second") << "the later entry wins, as in archive order";
}

// Progress from several readers adds up to one steady total, and a cancel
// part-way stops every reader and leaves only whole files behind.
TEST(BridgeParallelExtract, ProgressAddsUpAndCancelLeavesOnlyWholeFiles) {
    TempDir dir;
    writeTree(dir / "src", 12, 30);
    sevenZip({"-tzip", (dir / "a.zip").string(), "top"}, dir / "src");
    sevenZip({"-t7z", "-ms=45f", "-mx=1", (dir / "a.7z").string(), "top"}, dir / "src");

    struct Recorder {
        std::mutex mutex;
        std::set<uint64_t> totals;
        uint64_t lastCompleted = 0;
        bool overTotal = false;
        int calls = 0;
        int stopAfter = -1;  // answer stop at this call; -1 never
        std::atomic<int> concurrent{0};
        bool overlapped = false;
    };
    auto onProgress = [](uint64_t completed, uint64_t total, void* context) {
        auto* r = static_cast<Recorder*>(context);
        if (r->concurrent.fetch_add(1) != 0) r->overlapped = true;
        bool go = true;
        {
            std::lock_guard lock(r->mutex);
            r->totals.insert(total);
            r->overTotal = r->overTotal || completed > total;
            r->lastCompleted = completed;
            go = ++r->calls != r->stopAfter;
        }
        r->concurrent.fetch_sub(1);
        return go;
    };

    for (const std::string archive : {"a.zip", "a.7z"}) {
        SCOPED_TRACE(archive);
        auto h = open(dir / archive);
        ASSERT_TRUE(h);
        ASSERT_GE(sz_extract_readers(h.get()), 2);

        Recorder whole;
        const fs::path full = dir / "full";
        ASSERT_EQ(extractAll(h.get(), full, onProgress, &whole).code, 0);
        EXPECT_EQ(whole.totals.size(), 1u) << "one total for the whole extraction";
        EXPECT_FALSE(whole.overTotal);
        EXPECT_FALSE(whole.overlapped) << "the progress function is called by one reader at a time";
        ASSERT_FALSE(whole.totals.empty());
        EXPECT_EQ(whole.lastCompleted, *whole.totals.begin());
        const auto reference = snapshot(full);

        Recorder stopping;
        stopping.stopAfter = 5;
        const fs::path cut = dir / "cut";
        const Outcome o = extractAll(h.get(), cut, onProgress, &stopping);
        EXPECT_EQ(o.code, 2) << o.message;
        const auto left = snapshot(cut);
        EXPECT_LT(left.size(), reference.size());
        for (const auto& [name, item] : left) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            ASSERT_TRUE(reference.count(name)) << name;
            if (S_ISREG(item.mode)) {
                EXPECT_TRUE(item.content == reference.at(name).content) << name << " is partial";
            }
        }
        fs::remove_all(full);
        fs::remove_all(cut);
    }
}

// Hostile names and links among enough entries to be split: every reader
// keeps inside the destination, also where a folder on the way was swapped
// for a link to elsewhere, and the outcome is a single reader's.
TEST(BridgeParallelExtract, HostileEntriesStayInsideWithSeveralReaders) {
    TempDir dir;
    TestSupport::python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(400):
        z.writestr('bulk/d%d/%03d.txt' % (i // 50, i), b'x' * 200)
    z.writestr('../../escaped.txt', b'up')
    z.writestr('/absolute.txt', b'abs')
    z.writestr('a/../../../climbed.txt', b'climb')
    for name, target in (('to-root', '/'), ('up', '../../..')):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = 0o120777 << 16
        z.writestr(info, target)
)PY",
                        {(dir / "evil.zip").string()});
    auto h = open(dir / "evil.zip");
    ASSERT_TRUE(h);
    ASSERT_GE(sz_extract_readers(h.get()), 2);

    struct Case {
        std::string name;
        bool swapFolderForLink;  // bulk/d3 is a link to a folder outside before the extraction
        int32_t code;
    };
    for (const Case& c : {Case{"plain", false, 0}, Case{"swapped folder", true, -1}}) {
        SCOPED_TRACE(c.name);
        const fs::path outside = dir / "outside", parallel = dir / "box/parallel", serial = dir / "box/serial";
        fs::create_directories(outside);
        for (const fs::path& dest : {parallel, serial}) {
            fs::create_directories(dest);
            if (c.swapFolderForLink) {
                fs::create_directories(dest / "bulk");
                fs::create_directory_symlink(outside, dest / "bulk/d3");
            }
        }
        const Outcome split = extractAll(h.get(), parallel);
        const Outcome single = extractSerially(h.get(), serial);
        EXPECT_EQ(split.code, c.code) << split.message;
        EXPECT_EQ(single.code, split.code);
        EXPECT_EQ(single.message, split.message);
        EXPECT_TRUE(fs::is_empty(outside));
        std::set<std::string> inBox;
        for (const auto& entry : fs::directory_iterator(dir / "box")) inBox.insert(entry.path().filename().string());
        EXPECT_EQ(inBox, (std::set<std::string>{"parallel", "serial"}));
        EXPECT_EQ(TestSupport::readFile(parallel / "escaped.txt"), "up");
        EXPECT_EQ(TestSupport::readFile(parallel / "absolute.txt"), "abs");
        EXPECT_EQ(TestSupport::readFile(parallel / "a/climbed.txt"), "climb");
        EXPECT_EQ(fs::read_symlink(parallel / "to-root"), "/");
        expectSameTrees(snapshot(parallel), snapshot(serial), true);
        fs::remove_all(dir / "box");
        fs::remove_all(outside);
    }
}

// An archive replaced on disk after it was opened is not opened again for
// other readers: every share is read from the opening the caller holds, so
// what comes out is the archive that was opened, whole. A handle that was
// released is split as any other.
TEST(BridgeParallelExtract, AnArchiveReplacedAfterOpeningIsReadFromTheFirstOpening) {
    TempDir dir;
    writeTree(dir / "src", 12, 30);
    sevenZip({"-tzip", (dir / "a.zip").string(), "top"}, dir / "src");
    sevenZip({"-tzip", (dir / "other.zip").string(), "top/f00"}, dir / "src");
    // A handle that let the library's catalogue go opens it again first.
    auto released = open(dir / "a.zip");
    ASSERT_TRUE(released);
    sz_release_archive(released.get());
    const Outcome again = extractAll(released.get(), dir / "released");
    ASSERT_EQ(again.code, 0) << again.message;
    EXPECT_GE(sz_extract_readers(released.get()), 2);

    auto h = open(dir / "a.zip");
    ASSERT_TRUE(h);
    ASSERT_GE(sz_extract_readers(h.get()), 2);
    fs::rename(dir / "other.zip", dir / "a.zip");

    const Outcome o = extractAll(h.get(), dir / "parallel");
    ASSERT_EQ(o.code, 0) << o.message;
    const Outcome single = extractSerially(h.get(), dir / "serial");
    ASSERT_EQ(single.code, 0) << single.message;
    expectSameTrees(snapshot(dir / "parallel"), snapshot(dir / "serial"));
    expectSameTrees(snapshot(dir / "released"), snapshot(dir / "serial"));
    EXPECT_EQ(TestSupport::readFile(dir / "parallel/top/f11/inner/file029.txt"),
              TestSupport::readFile(dir / "src/top/f11/inner/file029.txt"));
}
