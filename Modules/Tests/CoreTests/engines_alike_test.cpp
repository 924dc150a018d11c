// Both engines over the same tars made at test time, through both extraction
// paths (chosen items, and the whole archive): hard links get their target's
// data, stored modes pass through the umask, devices and FIFOs are skipped
// while the rest completes, links pointing outside the destination are kept
// and every entry below one fails by name, and a FIFO named like an archive
// is refused at once.
#include "Core/ArchiveError.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Extraction/ArchiveExtractor.h"
#include "Platform/LogStore.h"

#include "CoroWait.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <set>

using namespace Core;
using TestSupport::readFile;
using TestSupport::TempDir;
using TestSupport::wait;
namespace fs = std::filesystem;

namespace {

using Items = std::vector<std::shared_ptr<ArchiveItem>>;

// The engines read the umask once; every expectation below assumes 022.
const bool umaskSet = [] {
    ::umask(022);
    // The initialiser runs before main, so the mask is in place before the first test, and the
    // value gives a test something to assert.
    return true;
}();

// Created on the first call, so the initialiser below can already use it whatever the order of the
// other globals.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// Points the cache at a temporary folder before any test starts, so extractions that stay in the
// cache do not land in the user's own.
const bool cacheReady = [] {
    setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    return true;
}();

// Being asked at all is a failure. Answering with no password still lets the engine finish, so the
// test reports and does not hang.
ArchivePasswordResolver noPasswords() {
    return [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        ADD_FAILURE() << "no password request expected";
        co_return std::nullopt;
    };
}

// Writes a tar from (name, kind, data or link target, mode) rows.
fs::path makeTar(const fs::path& path, const std::string& rows) {
    // The rows arrive as a JSON array. JSON has no octal numbers, so modes are written in decimal
    // throughout: 420 is 0644, 438 is 0666, 493 is 0755 and 511 is 0777. Only rows of kind "file"
    // carry data; for links the third column is the target.
    TestSupport::python(R"PY(
import io, json, sys, tarfile
kinds = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'symlink': tarfile.SYMTYPE, 'hardlink': tarfile.LNKTYPE,
         'fifo': tarfile.FIFOTYPE, 'chr': tarfile.CHRTYPE}
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for name, kind, text, mode in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(name)
        info.type, info.mode, info.mtime = kinds[kind], mode, 1600000000
        data = None
        if kind == 'file':
            data = text.encode()
            info.size = len(data)
        elif kind in ('symlink', 'hardlink'):
            info.linkname = text
        t.addfile(info, io.BytesIO(data) if data is not None else None)
)PY",
                        {path.string(), rows});
    return path;
}

struct Engine {
    const char* name;
    ArchiveEngineType type;
};
// The tests loop over both rows with the same expectations, so a difference between the engines
// shows up as a failure of one.
const Engine kEngines[] = {{"7-Zip", ArchiveEngineType::sevenZip}, {"XAD", ArchiveEngineType::xad}};

// The listing is a table keyed by random ids, so the items are sorted back into archive order by
// index. Every listed item must have an index, because the comparison dereferences it.
Items listed(const Engine& engine, const fs::path& archive) {
    auto listing = wait(makeArchiveEngine(engine.type)->loadArchive(archive, noPasswords()));
    Items items;
    for (const auto& [id, item] : listing.items) items.push_back(item);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a->index() < *b->index(); });
    return items;
}

// Matches the stored path exactly. When nothing matches it records a failure and returns null, so
// a path given here has to be spelled as the archive lists it.
std::shared_ptr<ArchiveItem> itemAt(const Items& items, const std::string& path) {
    for (const auto& item : items)
        if (item->virtualPath() == path) return item;
    ADD_FAILURE() << "no item " << path;
    return nullptr;
}

// The outcome of one extraction: "" when it succeeded, else its message.
template <typename Task>
std::string failureOf(Task task) {
    // An exception with an empty message is turned into "failed", which keeps the empty string
    // free to mean success and nothing else.
    try {
        wait(std::move(task));
    } catch (const std::exception& e) {
        return std::string(e.what()).empty() ? "failed" : e.what();
    }
    return "";
}

// Both paths of one engine into `dest`: every listed item, or the whole archive.
std::string extract(const Engine& engine, const fs::path& archive, const fs::path& dest, bool whole) {
    // The engine that extracts is a new one; in the chosen-items path the listing comes from
    // another instance, so nothing remembered from loading can help the extraction.
    auto e = makeArchiveEngine(engine.type);
    if (whole) return failureOf(e->extractArchive(archive, dest, noPasswords()));
    return failureOf(e->extractItems(listed(engine, archive), archive, dest, noPasswords()));
}

// The engine of each kind, fresh for every use; for any format, the one given.
class KindSelector : public ArchiveEngineSelectorProtocol {
public:
    // Without a type, lookups by format find nothing and only a lookup by engine type yields an
    // engine.
    explicit KindSelector(std::optional<ArchiveEngineType> forFormats = std::nullopt) : forFormats_(forFormats) {}
    // The format name is ignored, so a forced type serves every format. That lets a test send the
    // extractor's choice to the engine under test.
    std::shared_ptr<ArchiveEngine> engine(std::string_view) const override {
        return forFormats_ ? makeArchiveEngine(*forFormats_) : nullptr;
    }
    std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType type) const override { return makeArchiveEngine(type); }
    std::optional<ArchiveEngineType> engineType(std::string_view) const override { return forFormats_; }

private:
    std::optional<ArchiveEngineType> forFormats_;
};

// Uses lstat so that a symlink is reported as itself and not as what it points to. If the call
// fails the zeroed structure gives 0, along with a recorded failure.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

// Two paths with the same inode number on one file system are the same file, which is how a real
// hard link is told from a copy.
ino_t inodeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

}  // namespace

TEST(EnginesAlike, TarHardLinksGetTheirTargetsData) {
    TempDir tmp;
    // The links stand after their target and one lies in another folder, so the target must be
    // found by its path in the archive and not beside the link.
    const fs::path tar = makeTar(tmp / "links.tar", R"([
        ["data/orig", "file", "payload", 420],
        ["data/link", "hardlink", "data/orig", 420],
        ["other/link2", "hardlink", "data/orig", 420]])");
    // The broken link stands between two good files, so the last one shows whether the extraction
    // went on after the failure.
    const fs::path dangling = makeTar(tmp / "dangling.tar", R"([
        ["ok.txt", "file", "fine", 420],
        ["dangling", "hardlink", "missing", 420],
        ["after.txt", "file", "after", 420]])");
    for (const Engine& engine : kEngines) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::string(engine.name) + (whole ? " whole" : " items"));
            const fs::path dest = tmp / (std::string(engine.name) + (whole ? "-whole" : "-items"));
            EXPECT_EQ(extract(engine, tar, dest, whole), "");
            for (const char* path : {"data/orig", "data/link", "other/link2"})
                EXPECT_EQ(readFile(dest / path), "payload") << path;
            // The whole archive links within the destination.
            if (whole) {
                EXPECT_EQ(inodeOf(dest / "data/link"), inodeOf(dest / "data/orig"));
            }

            // A link whose target is not in the archive fails by name and
            // leaves no empty file; the others are written.
            const fs::path bad = dest / "dangling";
            const std::string failure = extract(engine, dangling, bad, whole);
            EXPECT_NE(failure.find("dangling"), std::string::npos) << failure;
            // symlink_status does not follow links, so even a symlink left pointing nowhere would
            // be noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(bad / "dangling")));
            // Only the whole-archive path has to carry on past the broken entry; the chosen-items
            // path is not held to that.
            if (whole) {
                EXPECT_EQ(readFile(bad / "after.txt"), "after");
            }
        }

        // Only the link chosen: it still gets its target's data.
        SCOPED_TRACE(std::string(engine.name) + " one link");
        const fs::path one = tmp / (std::string(engine.name) + "-one");
        auto e = makeArchiveEngine(engine.type);
        // The target was not asked for, so just one location comes back, although its data had to
        // be read to fill the link.
        const auto result = wait(e->extractItems({itemAt(listed(engine, tar), "other/link2")}, tar, one, noPasswords()));
        ASSERT_EQ(result.urls().size(), 1u);
        EXPECT_EQ(readFile(result.urls().front()), "payload");
    }
}

TEST(EnginesAlike, StoredModesPassThroughTheUmask) {
    // The expected modes hold only under a mask of 022.
    ASSERT_TRUE(umaskSet);
    TempDir tmp;
    // In octal the modes are 0777, 0666, 04777, 0600 and 0 for the first five files, 0777 for the
    // directory, 0644 for the file in it and 0666 for the device.
    const fs::path tar = makeTar(tmp / "modes.tar", R"([
        ["open", "file", "x", 511],
        ["shared", "file", "x", 438],
        ["setuid", "file", "x", 2559],
        ["private", "file", "x", 384],
        ["none", "file", "x", 0],
        ["d", "dir", "", 511],
        ["d/f", "file", "x", 420],
        ["dev", "chr", "", 438]])");
    // The mask 022 takes write permission from group and others: 0777 becomes 0755 and 0666
    // becomes 0644, while 0600 is unchanged. From 04777 the setuid bit goes as well, leaving 0755.
    // A stored mode of 0 does not make an unreadable file; it ends as 0644.
    const std::map<std::string, mode_t> expected = {{"open", 0755},    {"shared", 0644}, {"setuid", 0755},
                                                    {"private", 0600}, {"none", 0644},   {"d", 0755}};
    for (const Engine& engine : kEngines) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::string(engine.name) + (whole ? " whole" : " items"));
            const fs::path dest = tmp / (std::string(engine.name) + (whole ? "-whole" : "-items"));
            // The archive contains a device, yet the result must be success: skipping it is not a
            // failure.
            EXPECT_EQ(extract(engine, tar, dest, whole), "");
            // Masking with 07777 drops the file type but keeps the setuid, setgid and sticky bits,
            // so one that survived extraction would fail the comparison.
            for (const auto& [name, mode] : expected) EXPECT_EQ(modeOf(dest / name) & 07777, mode) << name;
            // A device is never made, nor a file any user may change in its place.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "dev")));
        }
    }
}

TEST(EnginesAlike, LinksPointingOutsideAreKeptAndEntriesBelowThemFailByName) {
    TempDir tmp;
    // The folder really exists, so a write that followed one of the links would succeed and leave
    // a file behind. Without it the check for emptiness would prove nothing.
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    // The raw string is interrupted to insert the absolute path. Each link comes directly before
    // an entry that would have to pass through it.
    const fs::path tar = makeTar(tmp / "links.tar", R"([
        ["abs", "symlink", ")" + outside.string() + R"(", 511],
        ["abs/f.txt", "file", "through an absolute link", 420],
        ["up", "symlink", "../../outside", 511],
        ["up/g.txt", "file", "through a climbing link", 420],
        ["ok.txt", "file", "fine", 420]])");
    for (const Engine& engine : kEngines) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::string(engine.name) + (whole ? " whole" : " items"));
            // The extra "out" level matters. The climbing link sits directly in the destination,
            // and two steps up from there lead to the test's folder, so "../../outside" meets the
            // same folder the absolute link names.
            const fs::path dest = tmp / "out" / (std::string(engine.name) + (whole ? "-whole" : "-items"));
            const std::string failure = extract(engine, tar, dest, whole);
            EXPECT_NE(failure.find("abs/f.txt"), std::string::npos) << failure;
            // One item at a time stops at the first refusal; the others go on.
            if (whole) {
                EXPECT_NE(failure.find("up/g.txt"), std::string::npos) << failure;
            }
            // Reporting the failure is not enough; nothing may have been written through either
            // link.
            EXPECT_TRUE(fs::is_empty(outside));
            EXPECT_EQ(fs::read_symlink(dest / "abs"), outside);
            if (whole) {
                // The link's text is kept as stored and is not rewritten into an absolute path.
                EXPECT_EQ(fs::read_symlink(dest / "up"), "../../outside");
                EXPECT_EQ(readFile(dest / "ok.txt"), "fine");
            }
        }
    }
}

TEST(EnginesAlike, SpecialEntriesAreSkippedAndTheRestOfARequestCompletes) {
    TempDir tmp;
    // Sends the log into the test's folder so that the messages about skipped entries can be read
    // back below.
    Platform::LogStore::useFolderForTesting(tmp / "log");
    // Five entries, of which the FIFO and the device are special. The device lies inside an
    // ordinary directory, which must still be created, and a plain file follows both of them.
    const fs::path tar = makeTar(tmp / "special.tar", R"([
        ["a.txt", "file", "a", 420],
        ["pipe", "fifo", "", 420],
        ["d", "dir", "", 493],
        ["d/dev", "chr", "", 438],
        ["z.txt", "file", "z", 420]])");
    const std::map<std::string, std::string> expected = {{"a.txt", "a"}, {"z.txt", "z"}};

    // Every path that writes entries: the engine's whole-archive and chosen
    // items, and through the extractor Extract All, a selection moved into a
    // folder, and a selection left in the cache (dragging out, previews).
    enum class Path { engineWhole, engineItems, extractAll, itemsMoved, itemsCached };
    const std::pair<Path, const char*> paths[] = {{Path::engineWhole, "engine whole"},
                                                  {Path::engineItems, "engine items"},
                                                  {Path::extractAll, "Extract All"},
                                                  {Path::itemsMoved, "items moved"},
                                                  {Path::itemsCached, "items cached"}};
    for (const Engine& engine : kEngines) {
        for (const auto& [path, pathName] : paths) {
            SCOPED_TRACE(std::string(engine.name) + " " + pathName);
            // Taken anew for each combination, so the log check can't be satisfied by messages
            // from an earlier one that skipped the same names.
            const auto since = std::chrono::system_clock::now();
            const fs::path dest = tmp / "out" / (std::string(engine.name) + " " + pathName);
            fs::create_directories(dest);
            const Items items = listed(engine, tar);
            // The selector answers every format with the engine under test, so Extract All, which
            // is given only the name "tar", uses it too.
            ArchiveExtractor extractor(std::make_shared<KindSelector>(engine.type), noPasswords());
            fs::path written = dest;  // where the entries end up
            std::size_t urlCount = 0;
            try {
                switch (path) {
                case Path::engineWhole:
                    wait(makeArchiveEngine(engine.type)->extractArchive(tar, dest, noPasswords()));
                    break;
                case Path::engineItems: {
                    const auto result = wait(makeArchiveEngine(engine.type)->extractItems(items, tar, dest, noPasswords()));
                    urlCount = result.urls().size();
                    // Skipped entries are reported by item id and kept apart from the locations,
                    // so a caller can tell them from entries that were written.
                    for (const char* special : {"pipe", "d/dev"})
                        EXPECT_EQ(result.skippedItemIDs().count(itemAt(items, special)->id()), 1u) << special;
                    break;
                }
                case Path::extractAll:
                    // Extract All puts the entries into a folder of the given name below the
                    // destination, hence the different place to look.
                    wait(extractor.extractAll(tar, "tar", dest, std::string("special")));
                    written = dest / "special";
                    break;
                case Path::itemsMoved:
                    wait(extractor.extract(std::vector<ResolvedBatch>{{tar, engine.type, items}}, dest));
                    break;
                case Path::itemsCached: {
                    // With no destination the entries stay in a temporary folder, which the result
                    // names. One batch gives exactly one such folder.
                    const auto result = wait(extractor.extract(std::vector<ResolvedBatch>{{tar, engine.type, items}},
                                                               std::nullopt));
                    ASSERT_EQ(result.tempDirs.size(), 1u);
                    written = result.tempDirs.front();
                    urlCount = result.urlsByItemID.size();
                    break;
                }
                }
            } catch (const std::exception& e) {
                // A combination that throws is recorded and its remaining checks are skipped,
                // since its files may be missing; the next path still runs.
                ADD_FAILURE() << e.what();
                continue;
            }
            EXPECT_EQ(readFile(written / "a.txt"), "a");
            EXPECT_EQ(readFile(written / "z.txt"), "z");
            EXPECT_TRUE(fs::is_directory(written / "d"));
            // Nothing at all stands where a device or FIFO was: no node, no file.
            for (const char* special : {"pipe", "d/dev"})
                EXPECT_FALSE(fs::exists(fs::symlink_status(written / special))) << special;
            // Only these two paths return locations to count: five entries less the two special
            // ones leave three.
            if (path == Path::engineItems || path == Path::itemsCached) {
                EXPECT_EQ(urlCount, 3u);  // a.txt, d, z.txt
            }
            // Chosen items name what they skipped in the log.
            if (path == Path::itemsMoved || path == Path::itemsCached) {
                std::set<std::string> skipped;
                // Keeps records whose message begins with the given words; rfind with position 0
                // tests just the start. Collecting into a set means a name logged twice does no
                // harm, while a missing one does.
                for (const auto& record : Platform::LogStore::readCurrentProcess(since)) {
                    if (record.message.rfind("Skipped an entry extraction never writes", 0) != 0) continue;
                    for (const char* special : {"pipe", "d/dev"})
                        if (record.message.find(special) != std::string::npos) skipped.insert(special);
                }
                EXPECT_EQ(skipped, (std::set<std::string>{"pipe", "d/dev"}));
            }
        }
    }
    // Turns the log away from the test's folder before that folder is removed at the end of the
    // scope.
    Platform::LogStore::useFolderForTesting({});
}

// Opening a FIFO for reading normally waits until something opens it for writing, so an engine
// that opened one as a plain file would hang. The three endings cover formats that could be picked
// by name alone.
TEST(EnginesAlike, AFifoNamedLikeAnArchiveIsRefusedAtOnce) {
    TempDir tmp;
    for (const char* name : {"x.tar", "x.rar", "x.zip"}) {
        const fs::path fifo = tmp / name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        for (const Engine& engine : kEngines) {
            SCOPED_TRACE(std::string(engine.name) + " " + name);
            // Should an open block, a watchdog releases it so the test ends.
            std::atomic<bool> done{false}, blocked{false};
            // Waits up to 200 times 100 ms, about 20 seconds, and leaves early once the engine
            // calls are done. After that it notes the hang and frees it.
            std::thread watchdog([&] {
                for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (done) return;
                blocked = true;
                // On Linux, opening a FIFO for both reading and writing does not itself wait, and
                // it provides the writer a blocked reader needs.
                const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The descriptor is held until the engine calls are over, so a second blocking
                // open would be released as well.
                if (writer >= 0) ::close(writer);
            });
            auto e = makeArchiveEngine(engine.type);
            const std::string listing = failureOf(e->loadArchive(fifo, noPasswords()));
            const std::string whole = failureOf(e->extractArchive(fifo, tmp / "out", noPasswords()));
            // Must be set before the join, because the watchdog ends only when it sees this flag.
            done = true;
            watchdog.join();
            EXPECT_FALSE(blocked) << "opening a FIFO blocked";
            // Both listing and extraction have to fail with a message; an empty text would mean
            // that the FIFO was accepted as an archive.
            EXPECT_NE(listing, "");
            EXPECT_NE(whole, "");
        }
    }
}
