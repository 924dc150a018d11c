/*
 * Exercises the log store through its real files: where they lie, their modes, line integrity
 * under concurrent writers, rotation, and what the current process can read back. Most tests point
 * the store at a folder inside the fixture's temporary directory, write records, then check them
 * both through readCurrentProcess and by parsing the files directly. The store's folder setting is
 * shared by the whole process, so TearDown resets it after each test. Concurrent tests fork first
 * and start threads afterwards in each process.
 */
#include "Platform/LogStore.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace Store = Platform::LogStore;
using Clock = std::chrono::system_clock;
using TestSupport::readFile;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type and keeps the permission, setuid, setgid and sticky bits. If lstat fails, the test
// is marked failed and the zeroed struct gives 0.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Runs `body` in `processes` forked children and in this process at once,
// each with `threads` threads; body(process index, thread index).
void writeConcurrently(int processes, int threads, const std::function<void(int, int)>& body) {
    auto runThreads = [&](int process) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { body(process, t); });
        for (auto& th : pool) th.join();
    };
    std::vector<pid_t> children;
    // Children are numbered from 1 because this process takes part as number 0. All forks come
    // before runThreads(0): a child gets a copy of the forking thread alone, and a lock held by
    // another thread at that moment would stay locked in it.
    for (int p = 1; p <= processes; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            runThreads(p);
            // _exit keeps the child from returning into the test body and from running the
            // parent's exit handlers.
            _exit(0);
        }
        children.push_back(pid);
    }
    runThreads(0);
    for (pid_t pid : children) {
        int status = 0;
        // ASSERT_EQ returns from this helper, not from the calling test, and it needs a void
        // function, which is why nothing is returned here.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// Reads the previous file before the current one, so that older records come first. Parsing runs
// without exceptions: a bad line becomes a discarded value, fails the test and is left out of the
// result.
std::vector<nlohmann::json> parseAll(const fs::path& folder) {
    std::vector<nlohmann::json> out;
    for (const char* name : {Store::kPreviousFileName, Store::kCurrentFileName}) {
        std::string text = readFile(folder / name);
        size_t pos = 0;
        for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            auto j = nlohmann::json::parse(text.substr(pos, nl - pos), nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << "torn line in " << name << ": " << text.substr(pos, nl - pos);
            if (!j.is_discarded()) out.push_back(j);
        }
        // pos stands one past the last newline, so it equals the size just when the text ends in a
        // newline or is empty. A half-written last line leaves it smaller.
        EXPECT_EQ(pos, text.size()) << "unterminated line in " << name;
    }
    return out;
}

class LogStoreTest : public testing::Test {
protected:
    // An empty path sends the store back to its XDG location. This runs before dir is destroyed,
    // so the store does not go on using this test's folder.
    void TearDown() override { Store::useFolderForTesting({}); }
    TestSupport::TempDir dir;
};

TEST_F(LogStoreTest, XdgLocationAndOwnerOnlyModes) {
    // Copies the value, since the pointer from getenv may become invalid after setenv. nullopt
    // keeps an unset variable apart from an empty one, so the end of the test can restore either
    // state.
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto oldHome = saved("HOME"), oldState = saved("XDG_STATE_HOME");
    // Modes must not depend on the caller's umask.
    const mode_t oldMask = ::umask(0);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    // Called again after each change of environment or modes, so that the next use opens the store
    // afresh.
    Store::useFolderForTesting({});
    Store::write("app.Zolvane", "t", Store::Level::info, "hello");
    const fs::path folder = dir / "state" / "zolvane" / "log";
    EXPECT_EQ(Store::folder(), folder);
    // With the umask at 0 nothing is masked off, so a folder created with a plain 0777 would show
    // here as 0777.
    EXPECT_EQ(modeOf(dir / "state"), 0700u);
    EXPECT_EQ(modeOf(dir / "state" / "zolvane"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / Store::kCurrentFileName), 0600u);

    // A store left readable by others is narrowed on the next opening.
    fs::permissions(folder, fs::perms::all);
    fs::permissions(folder / Store::kCurrentFileName, fs::perms::all);
    Store::useFolderForTesting({});
    Store::write("app.Zolvane", "t", Store::Level::info, "again");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / Store::kCurrentFileName), 0600u);
    // Both "hello" and "again" are there, so reopening the store appends and does not truncate.
    EXPECT_EQ(Store::readCurrentProcess({}).size(), 2u);
    EXPECT_EQ(modeOf(folder / ".lock"), 0600u) << "rotation and reading share this lock";

    // A relative XDG_STATE_HOME is ignored, as the XDG rules say.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    setenv("HOME", (dir / "home").c_str(), 1);
    Store::useFolderForTesting({});
    EXPECT_EQ(Store::folder(), dir / "home" / ".local" / "state" / "zolvane" / "log");
    ::umask(oldMask);
    // The checks above are EXPECTs, so a failed one still reaches this restoring loop.
    for (auto [name, value] : {std::pair{"HOME", oldHome}, std::pair{"XDG_STATE_HOME", oldState}}) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
}

TEST_F(LogStoreTest, DebugRecordsOnlyOnRequest) {
    // The test environment does not set ZOLVANE_LOG_DEBUG.
    ASSERT_EQ(std::getenv("ZOLVANE_LOG_DEBUG"), nullptr);
    EXPECT_FALSE(Store::isEnabled(Store::Level::debug));
    for (auto level : {Store::Level::info, Store::Level::notice, Store::Level::error, Store::Level::fault})
        EXPECT_TRUE(Store::isEnabled(level));
}

TEST_F(LogStoreTest, ManyProcessesAndThreadsNeverTearLines) {
    // The cap must exceed all output, or rotation would discard records that are counted below.
    // There are 4 processes x 4 threads x 300 = 4800 records of about 5000 bytes at most, some 24
    // MB, well under 64 MiB.
    Store::useFolderForTesting(dir / "log", 64 * 1024 * 1024);
    constexpr int kProcesses = 3, kThreads = 4, kRecords = 300;
    writeConcurrently(kProcesses, kThreads, [](int p, int t) {
        // For thread 0 the padding grows by 37 a record and wraps: i = 135 gives 4995 characters,
        // i = 136 gives 5032 % 5000 = 32.
        for (int i = 0; i < kRecords; ++i) {
            // Long and short records mixed, so that writes overlap.
            std::string message(static_cast<size_t>((i * 37 + t * 11) % 5000), 'x');
            message += " p" + std::to_string(p) + " t" + std::to_string(t) + " i" + std::to_string(i);
            Store::write("app.Zolvane", "stress", Store::Level::notice, message);
        }
    });
    std::map<long long, int> perPid;
    for (const auto& j : parseAll(dir / "log")) perPid[j.at("pid").get<long long>()]++;
    ASSERT_EQ(perPid.size(), static_cast<size_t>(kProcesses + 1));
    for (const auto& [pid, count] : perPid) EXPECT_EQ(count, kThreads * kRecords) << pid;
    // Of the 4800 records in the file, the reader returns just the 1200 written by this process.
    EXPECT_EQ(Store::readCurrentProcess({}).size(), static_cast<size_t>(kThreads * kRecords));
}

TEST_F(LogStoreTest, RotationCapsTheStore) {
    // The 4800 records carry at least 180 bytes each, over 860,000 bytes in all, so a 16 KiB cap
    // forces many rotations while the writers race.
    constexpr std::uint64_t kCap = 16 * 1024;
    Store::useFolderForTesting(dir / "log", kCap);
    constexpr int kProcesses = 2, kThreads = 4, kRecords = 400;
    const std::string padding(180, 'r');
    writeConcurrently(kProcesses, kThreads, [&](int p, int t) {
        for (int i = 0; i < kRecords; ++i)
            Store::write("app.Zolvane", "rotation", Store::Level::info,
                         padding + " " + std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(i));
    });
    // Written after all writers have ended. The children may have rotated this process's earlier
    // records away, so this one guarantees a result and a known last entry.
    Store::write("app.Zolvane", "rotation", Store::Level::error, "the last one");

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "log")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{Store::kCurrentFileName, Store::kPreviousFileName, ".lock"}));
    // Writers that raced the rotation may each add a line past the cap.
    const std::uint64_t slack = (kProcesses + 1) * kThreads * 300;
    // The bound is 16384 + 3 x 4 x 300 = 19984 bytes, which allows one line of 300 bytes for each
    // of the 12 threads.
    EXPECT_LE(fs::file_size(dir / "log" / Store::kCurrentFileName), kCap + slack);
    EXPECT_LE(fs::file_size(dir / "log" / Store::kPreviousFileName), kCap + slack);
    parseAll(dir / "log");

    auto ours = Store::readCurrentProcess({});
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back().message, "the last one");
    EXPECT_EQ(ours.back().level, 4);
}

TEST_F(LogStoreTest, ReadsOnlyThisProcessSinceTheGivenTime) {
    Store::useFolderForTesting(dir / "log");
    Store::write("app.Zolvane", "t", Store::Level::info, "early");
    // The pauses on both sides keep middle clearly between the two records, even though stored
    // times are cut to microseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto middle = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Store::write("app.Other", "u", Store::Level::fault, "late");

    // Lines of other writers: a garbage line, a torn one, another pid, and an
    // earlier process that had our pid before us.
    const std::string pid = std::to_string(getpid());
    // A date far ahead passes the time filter, so the foreign record below can be dropped for its
    // pid alone.
    const std::string now = "\"2099-01-01T00:00:00.000000Z\"";
    std::string foreign = "not json\n{\"timestamp\":\"20\n";
    foreign += R"({"timestamp":)" + now + R"(,"subsystem":"s","category":"c","level":2,"process":"p","pid":1,"message":"other"})" "\n";
    foreign += R"({"timestamp":"2001-01-01T00:00:00.000000Z","subsystem":"s","category":"c","level":2,"process":"p","pid":)" +
               pid + R"(,"message":"old owner of our pid"})" "\n";
    {
        // Appends behind the store's back. The inner block closes the stream, which flushes the
        // lines before they are read.
        std::ofstream f(dir / "log" / Store::kCurrentFileName, std::ios::app);
        f << foreign;
    }

    auto all = Store::readCurrentProcess({});
    // The 2001 record has our pid and lies after the epoch passed as the start time, so the reader
    // must also drop what predates this process.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].message, "early");
    EXPECT_EQ(all[1].message, "late");
    EXPECT_EQ(all[1].subsystem, "app.Other");
    EXPECT_EQ(all[1].category, "u");
    EXPECT_EQ(all[1].level, 5);
    EXPECT_LE(all[0].timestamp, all[1].timestamp);

    auto recent = Store::readCurrentProcess(middle);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].message, "late");
    EXPECT_TRUE(Store::readCurrentProcess(Clock::now() + std::chrono::hours(1)).empty());

    // Records keep microseconds: one written later in the same microsecond
    // as the time asked for is at or after it.
    const auto sameMicrosecond = all[1].timestamp + std::chrono::nanoseconds(999);
    // The time asked for is 999 ns after "late" but falls in the same microsecond, so the record
    // still counts. One full microsecond later, below, it no longer does.
    ASSERT_EQ(Store::readCurrentProcess(sameMicrosecond).size(), 1u);
    EXPECT_TRUE(Store::readCurrentProcess(all[1].timestamp + std::chrono::microseconds(1)).empty());
}

TEST_F(LogStoreTest, MissingStoreIsEmptyUnreadableStoreThrows) {
    Store::useFolderForTesting(dir / "never-written");
    EXPECT_TRUE(Store::readCurrentProcess({}).empty());

    Store::useFolderForTesting(dir / "log");
    Store::write("app.Zolvane", "t", Store::Level::info, "x");
    fs::permissions(dir / "log", fs::perms::none);
    // Root ignores file modes, so the read has to run without privileges for the closed folder to
    // matter. The lambda's true, meaning that system_error was thrown, arrives here as 0.
    int rc = TestSupport::runAsUnprivileged([&] {
        try {
            Store::readCurrentProcess({});
        } catch (const std::system_error&) {
            return true;
        }
        return false;
    });
    // Access is given back before the check, so the temporary folder can be cleaned up whatever
    // the result.
    fs::permissions(dir / "log", fs::perms::owner_all);
    EXPECT_EQ(rc, 0);
}

}  // namespace
