// The save tool: new archives from a folder tree, volumes, cancel, an edited
// archive saved in place, a source touched after it was "opened", and what a
// killed save leaves behind for the next start to clear.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "Core/Extraction/CacheCleaner.h"
#include "CoroWait.h"
#include "SevenZipBridge/sevenzip_bridge_write.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

TestSupport::ProcessResult save(std::vector<std::string> args, const fs::path& cwd) {
    const fs::path tool = TestSupport::binaryDir() / "tools" / "save";
    EXPECT_TRUE(fs::exists(tool)) << tool;
    args.insert(args.begin(), tool.string());
    return TestSupport::run(args, cwd);
}

// The entry paths, sorted.
std::set<std::string> listing(const fs::path& archive) {
    const auto r = TestSupport::run({"7zz", "l", "-ba", "-slt", archive.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> paths;
    std::size_t at = 0;
    while ((at = r.out.find("Path = ", at)) != std::string::npos) {
        const std::size_t end = r.out.find('\n', at);
        paths.insert(r.out.substr(at + 7, end - at - 7));
        at = end;
    }
    return paths;
}

}  // namespace

TEST(SaveTool, WritesEditsAndGuards) {
    TestSupport::TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    TestSupport::python(R"(
import os, random, sys
d = sys.argv[1]
os.makedirs(d + '/tree/sub')
open(d + '/tree/a.txt', 'w').write('alpha')
open(d + '/tree/sub/b.txt', 'w').write('bravo')
open(d + '/big.bin', 'wb').write(random.Random(3).randbytes(32 << 20))
)",
                        {dir.path().string()});

    // New archives from a folder tree, in both formats.
    for (const std::string name : {"new.7z", "new.zip"}) {
        const auto r = save({name, "tree"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "saved " + name + "\n");
        EXPECT_NE(r.err.find("progress "), std::string::npos) << r.err;
        EXPECT_EQ(listing(dir / name), (std::set<std::string>{"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"}));
    }

    // Volumes: the result to open is the first one.
    auto r = save({"--volume", "1000000", "vol.7z", "big.bin"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "saved vol.7z.001\n");
    EXPECT_TRUE(fs::exists(dir / "vol.7z.034"));

    // Cancelled while writing: no output is left.
    r = save({"--level", "9", "--cancel-after", "0.3", "cancelled.7z", "big.bin"}, dir.path());
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("Extraction was cancelled"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "cancelled.7z"));

    // An edited archive saved in place: one entry removed (the 7z writer
    // stores the folder tree/sub second), one folder added.
    r = save({"--stamp", "new.7z"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string stamp = r.out.substr(0, r.out.size() - 1);
    fs::create_directory(dir / "more");
    TestSupport::writeFile(dir / "more/c.txt", "charlie");
    r = save({"--source", "new.7z", "--opened", stamp, "--remove", "1", "new.7z", "more"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "saved new.7z\n");
    EXPECT_EQ(listing(dir / "new.7z"),
              (std::set<std::string>{"tree", "tree/a.txt", "tree/sub/b.txt", "more", "more/c.txt"}));

    // Touched after it was opened: refused, and left as it was.
    r = save({"--stamp", "new.7z"}, dir.path());
    stamp = r.out.substr(0, r.out.size() - 1);
    const std::string bytes = TestSupport::readFile(dir / "new.7z");
    // As `touch` does: only the date moves.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new.7z").c_str(), times, 0), 0);
    r = save({"--source", "new.7z", "--opened", stamp, "new.7z", "more"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "new.7z was changed by another window or app after it was opened, so your changes can't be saved. Close "
              "the window and open the archive again.\n");
    EXPECT_EQ(TestSupport::readFile(dir / "new.7z"), bytes);
}

namespace {

// Every regular file below `folder` (links not followed).
std::vector<fs::path> filesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->symlink_status(statError).type() == fs::file_type::regular) files.push_back(it->path());
    }
    return files;
}

bool holds(const fs::path& file, const std::string& sample) {
    return TestSupport::readFile(file).find(sample) != std::string::npos;
}

}  // namespace

// Save As of a header-encrypted archive under a new password decrypts the
// kept entries on the way. Killed in the middle, the process leaves that
// plaintext only in its launch cache folder, which the next start clears,
// together with the partial output it left beside the archive.
TEST(SaveTool, KilledRebuildLeavesPlaintextOnlyInTheLaunchCache) {
    TestSupport::TempDir dir;
    const fs::path work = dir / "work", cache = dir / "cache", state = dir / "state";
    fs::create_directories(work);
    std::string plain(48 << 20, '\0');
    for (std::size_t i = 0; i < plain.size(); i += 8) {
        const std::uint64_t value = (i + 1) * 0x9E3779B97F4A7C15ull;
        std::memcpy(&plain[i], &value, 8);
    }
    TestSupport::writeFile(work / "big.bin", plain);
    const auto made =
        TestSupport::run({"7zz", "a", "-bso0", "-mx0", "-mhe=on", "-psecret", "enc.7z", "big.bin"}, work);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::remove(work / "big.bin");
    const std::string sample = plain.substr(1 << 20, 64);

    const fs::path tool = TestSupport::binaryDir() / "tools" / "save";
    std::vector<std::string> args{tool.string(), "--source", (work / "enc.7z").string(), "--source-password", "secret",
                                  "--password", "new", "--level", "1", (work / "out.7z").string()};
    std::vector<std::string> environment{"XDG_CACHE_HOME=" + cache.string(), "XDG_STATE_HOME=" + state.string(),
                                         "HOME=" + dir.path().string(), "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Kill once decrypted data is well under way, wherever it is written.
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& root : {work, cache}) {
            for (const auto& file : filesBelow(root)) {
                std::error_code ec;
                if (file.filename() != "enc.7z" && fs::file_size(file, ec) > (8u << 20)) killed = true;
            }
        }
        int status = 0;
        if (!killed && ::waitpid(child, &status, WNOHANG) == child) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(killed && WIFSIGNALED(status)) << "the save ended before it could be killed";

    // Beside the archive: the archive, and at most partial outputs under
    // the marked name, none holding plaintext.
    for (const auto& entry : fs::directory_iterator(work)) {
        const std::string name = entry.path().filename().string();
        if (name == "enc.7z") continue;
        EXPECT_EQ(name.rfind(SZ_PARTIAL_OUTPUT_PREFIX, 0), 0u) << name;
        EXPECT_TRUE(entry.is_regular_file()) << name;
        EXPECT_FALSE(holds(entry.path(), sample)) << name;
    }
    bool plaintextCached = false;
    for (const auto& file : filesBelow(cache)) plaintextCached = plaintextCached || holds(file, sample);
    EXPECT_TRUE(plaintextCached) << "the rebuild was not under way in the launch cache";

    // The next start: leftover launch folders go, and so do stale partial
    // outputs in the folders saved into.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    Core::CacheCleaner cleaner;
    TestSupport::wait(cleaner.removeLeftovers(Core::CacheCleaner::folder(), Core::CacheCleaner::launchFolder()));
    Core::CacheCleaner::removeStalePartialOutputs(fs::file_time_type::clock::now());
    EXPECT_TRUE(filesBelow(cache).empty());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(work)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"enc.7z"});
}

// The sweep removes only marked files of this user, written before the
// given time, in folders a save noted; a newer one (a save still running in
// another process) stays, and its folder stays noted.
TEST(SaveTool, StartupSweepRemovesOnlyStaleMarkedOutputs) {
    TestSupport::TempDir dir;
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    fs::create_directories(dir / "saved");
    fs::create_directories(dir / "other");
    const std::string marked = std::string(SZ_PARTIAL_OUTPUT_PREFIX) + "1234-a.7z.tmp";
    for (const char* folder : {"saved", "other"}) TestSupport::writeFile(dir / folder / marked, "partial");
    TestSupport::writeFile(dir / "saved/.hidden-user-file", "mine");
    TestSupport::writeFile(dir / "saved/a.7z", "archive");
    fs::create_symlink(dir / "saved/a.7z", dir / "saved" / (std::string(SZ_PARTIAL_OUTPUT_PREFIX) + "link"));
    Core::CacheCleaner::noteSaveFolder(dir / "saved");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(dir / "saved" / marked, old);
    fs::last_write_time(dir / "other" / marked, old);

    Core::CacheCleaner::removeStalePartialOutputs(fs::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_FALSE(fs::exists(dir / "saved" / marked));
    EXPECT_TRUE(fs::exists(dir / "other" / marked)) << "a folder no save noted was swept";
    EXPECT_TRUE(fs::exists(dir / "saved/.hidden-user-file"));
    EXPECT_TRUE(fs::is_symlink(dir / "saved" / (std::string(SZ_PARTIAL_OUTPUT_PREFIX) + "link")));
    EXPECT_TRUE(fs::exists(dir / "saved/a.7z"));

    // A partial output newer than the given time stays, and keeps its folder noted.
    Core::CacheCleaner::noteSaveFolder(dir / "saved");
    TestSupport::writeFile(dir / "saved" / marked, "running");
    Core::CacheCleaner::removeStalePartialOutputs(fs::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_TRUE(fs::exists(dir / "saved" / marked));
    fs::last_write_time(dir / "saved" / marked, old);
    Core::CacheCleaner::removeStalePartialOutputs(fs::file_time_type::clock::now() - std::chrono::minutes(1));
    EXPECT_FALSE(fs::exists(dir / "saved" / marked));
}
