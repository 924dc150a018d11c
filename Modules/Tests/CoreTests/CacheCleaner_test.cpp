#include "Core/Extraction/CacheCleaner.h"

#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"

#include "CoroWait.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <QUuid>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Core;
using TestSupport::TempDir;
namespace fs = std::filesystem;

namespace {

TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// The cache folder is fixed at its first use.
const bool environmentReady = [] {
    setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    Platform::LogStore::useFolderForTesting(scratch() / "log");
    return true;
}();

struct Records {
    int cleared = 0;
    int failed = 0;
    std::vector<std::string> folders;
};

Records records(std::chrono::system_clock::time_point since) {
    Records r;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since)) {
        if (e.category != "cache") continue;
        if (e.message.rfind("Cache cleared ", 0) == 0) {
            ++r.cleared;
            auto at = e.message.find("\"folders\":\"");
            EXPECT_NE(at, std::string::npos) << e.message;
            r.folders.push_back(e.message.substr(at + 11, e.message.find('"', at + 11) - at - 11));
            EXPECT_NE(e.message.find("\"seconds\":\"0."), std::string::npos) << e.message;
        }
        if (e.message.rfind("Could not clear cache ", 0) == 0) ++r.failed;
    }
    return r;
}

// A point after every record written so far (the store keeps microseconds).
std::chrono::system_clock::time_point now() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::chrono::system_clock::now() - std::chrono::milliseconds(1);
}

// Another live process holding a launch folder's lock until released.
class LockHolder {
public:
    explicit LockHolder(const fs::path& launchFolder) {
        fs::create_directories(launchFolder);
        // Built before forking: the child only makes async-signal-safe calls.
        const std::string lockFile = (launchFolder / CacheCleaner::lockFileName).string();
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
            char c = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char c = 0;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        ::close(ready[0]);
    }
    ~LockHolder() { stop(); }
    void stop() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

bool lockedByUs(const fs::path& launchFolder) {
    int fd = ::open((launchFolder / CacheCleaner::lockFileName).c_str(), O_RDWR);
    if (fd < 0) return false;
    // A second open file description of our own conflicts with the held lock.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

// Needs an untouched cache folder: it is the program's first test, and CTest
// runs each test in a process of its own.
TEST(CacheCleanerTest, LayoutAndAMissingCacheFolder) {
    ASSERT_FALSE(fs::exists(CacheCleaner::folder()));
    EXPECT_EQ(CacheCleaner::folder(), scratch() / "cache" / "zolvane" / "ta");
    EXPECT_EQ(CacheCleaner::launchFolder().parent_path(), CacheCleaner::folder());
    const auto name = CacheCleaner::launchFolder().filename().string();
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(name, QUuid::fromString(QString::fromStdString(name)).toString(QUuid::WithoutBraces).toUpper().toStdString());
    EXPECT_FALSE(fs::exists(CacheCleaner::folder()));  // reading creates nothing

    const auto since = now();
    CacheCleaner cleaner;
    TestSupport::wait(cleaner.removeLeftovers(CacheCleaner::folder(), CacheCleaner::launchFolder()));
    std::vector<fs::path> nothing;
    TestSupport::wait(cleaner.remove(nothing));
    auto r = records(since);
    EXPECT_EQ(r.cleared, 0);
    EXPECT_EQ(r.failed, 0);
}

TEST(CacheCleanerTest, LaunchStartAndClearCacheSpareOtherLiveProcesses) {
    const fs::path cache = CacheCleaner::folder();
    const fs::path own = CacheCleaner::launchFolder();
    ASSERT_FALSE(CacheCleaner::createLaunchFolder());
    ASSERT_FALSE(CacheCleaner::createLaunchFolder());  // again: nothing changes
    EXPECT_TRUE(lockedByUs(own));
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directory(own / "TEMP");

    // Leftovers: two old launch folders (one with a link to an outside folder
    // in a temporary folder, one with a stale lock file) and a stray file.
    TempDir outside;
    TestSupport::writeFile(outside / "keep.txt", "keep");
    fs::create_directories(cache / "OLD-1" / "TEMP");
    fs::create_directory_symlink(outside.path(), cache / "OLD-1" / "TEMP" / "link");
    fs::create_directories(cache / "OLD-2");
    TestSupport::writeFile(cache / "OLD-2" / CacheCleaner::lockFileName, "");
    TestSupport::writeFile(cache / "stray", "x");
    LockHolder other(cache / "OTHER");

    CacheCleaner cleaner;
    auto since = now();
    TestSupport::wait(cleaner.removeLeftovers(cache, own));
    EXPECT_FALSE(fs::exists(cache / "OLD-1"));
    EXPECT_FALSE(fs::exists(cache / "OLD-2"));
    EXPECT_FALSE(fs::exists(cache / "stray"));
    EXPECT_TRUE(fs::exists(own / "TEMP"));
    EXPECT_TRUE(fs::exists(cache / "OTHER"));
    EXPECT_EQ(TestSupport::readFile(outside / "keep.txt"), "keep");
    auto r = records(since);
    EXPECT_EQ(r.cleared, 1);
    EXPECT_EQ(r.folders, std::vector<std::string>{"3"});
    EXPECT_EQ(r.failed, 0);

    // Only the kept folder and a held one: nothing to do, no record.
    since = now();
    TestSupport::wait(cleaner.removeLeftovers(cache, own));
    EXPECT_EQ(records(since).cleared, 0);

    // Clear cache: this launch's folder goes, the other process's stays.
    fs::create_directories(cache / "OLD-3");
    since = now();
    TestSupport::wait(cleaner.removeAll(cache));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(cache / "OLD-3"));
    EXPECT_TRUE(fs::exists(cache / "OTHER" / CacheCleaner::lockFileName));
    r = records(since);
    EXPECT_EQ(r.folders, std::vector<std::string>{"1"});
    EXPECT_EQ(r.failed, 0);

    // The next temporary folder makes and locks the launch folder again.
    ASSERT_FALSE(CacheCleaner::createLaunchFolder());
    EXPECT_TRUE(lockedByUs(own));

    // Once the other process has ended, its folder is a leftover like any.
    other.stop();
    TestSupport::wait(cleaner.removeAll(cache));
    EXPECT_FALSE(fs::exists(cache));
    ASSERT_FALSE(CacheCleaner::createLaunchFolder());
    EXPECT_TRUE(lockedByUs(own));
}

TEST(CacheCleanerTest, RemoveGoesOnPastMissingAndUndeletableItems) {
    TempDir dir;
    fs::create_directories(dir / "a" / "b");
    TestSupport::writeFile(dir / "a" / "b" / "f", "x");
    TestSupport::writeFile(dir / "g", "x");
    CacheCleaner cleaner;

    auto since = now();
    std::vector<fs::path> missing{dir / "missing"};
    TestSupport::wait(cleaner.remove(missing));
    auto r = records(since);
    EXPECT_EQ(r.folders, std::vector<std::string>{"1"});
    EXPECT_EQ(r.failed, 0);

    // procfs refuses every unlink, even to root.
    since = now();
    std::vector<fs::path> three{dir / "a", "/proc/self/comm", dir / "g"};
    TestSupport::wait(cleaner.remove(three));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "g"));
    r = records(since);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.folders, std::vector<std::string>{"3"});

    // Any folder other than the cache folder goes whole.
    fs::create_directories(dir / "c" / "d");
    TestSupport::wait(cleaner.removeAll(dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST(CacheCleanerTest, ClearingUnusedSparesFoldersInUseAndOtherLiveLaunches) {
    const fs::path cache = CacheCleaner::folder();
    const fs::path own = CacheCleaner::launchFolder();
    ArchiveSupportUtilities utilities;
    auto extraction = utilities.createTempDirectory();
    auto nested = utilities.createTempDirectory();
    auto finished = utilities.createTempDirectory();
    ASSERT_TRUE(extraction && nested && finished);
    TestSupport::writeFile(extraction->url / "partial.bin", "data");
    EXPECT_TRUE(CacheCleaner::isInUse(extraction->url));
    // A folder of this launch nobody noted (a crashed operation's), and a
    // finished operation's folder handed back without being deleted.
    fs::create_directory(own / "STRAY");
    CacheCleaner::release(finished->url);
    EXPECT_FALSE(CacheCleaner::isInUse(finished->url));
    fs::create_directories(cache / "OLD-LAUNCH" / "TEMP");
    LockHolder other(cache / "LIVE-LAUNCH");

    CacheCleaner cleaner;
    TestSupport::wait(cleaner.clearUnused());
    EXPECT_EQ(TestSupport::readFile(extraction->url / "partial.bin"), "data");
    EXPECT_TRUE(fs::exists(nested->url));
    EXPECT_FALSE(fs::exists(finished->url));
    EXPECT_FALSE(fs::exists(own / "STRAY"));
    EXPECT_TRUE(fs::exists(own / CacheCleaner::lockFileName));
    EXPECT_TRUE(lockedByUs(own));
    EXPECT_FALSE(fs::exists(cache / "OLD-LAUNCH"));
    EXPECT_TRUE(fs::exists(cache / "LIVE-LAUNCH" / CacheCleaner::lockFileName));

    // Removing a folder releases it (and whatever was noted below it).
    std::vector<fs::path> done{extraction->url};
    TestSupport::wait(cleaner.remove(done));
    EXPECT_FALSE(CacheCleaner::isInUse(extraction->url));
    EXPECT_TRUE(CacheCleaner::isInUse(nested->url));
    // Quitting takes everything of this launch, in use or not.
    TestSupport::wait(cleaner.removeAll(cache));
    EXPECT_FALSE(fs::exists(nested->url));
    EXPECT_FALSE(CacheCleaner::isInUse(nested->url));
}
