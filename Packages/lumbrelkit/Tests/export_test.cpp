/*
 * Checks exported log files from end to end: records go in through lk::Logger or straight into the
 * store, exportRecentLogs writes a file, and the tests parse it again. The cases cover concurrent
 * threads and a second process, unusual levels and subsystems, an empty result, and failed writes
 * that must leave the old target as it was. Forked children report back through their exit status,
 * as their own test failures would not reach the parent.
 */
#include "lk/Export.h"
#include "lk/Logger.h"

#include "LogTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <system_error>
#include <thread>

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
namespace fs = std::filesystem;
using TestSupport::readFile;
using TestSupport::writeFile;

// Returns the lines without their line feeds and fails the test if text remains after the last
// one. Empty text passes and gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    for (size_t nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) lines.push_back(text.substr(pos, nl - pos));
    EXPECT_EQ(pos, text.size()) << "the last line must end with a line feed";
    return lines;
}

class ExportTest : public LogTestSupport::StoreTest {};

TEST_F(ExportTest, ThreadsAndAnotherProcess) {
    // Starts a second early so that the cutoff cannot drop the first records.
    const auto since = Clock::now() - std::chrono::seconds(1);
    constexpr int kThreads = 8, kRounds = 40, kChildRecords = 300;

    // Another process appends to the same store at the same time; its
    // records must stay out of our export.
    pid_t child = fork();
    // The fork comes before the threads start, because a child gets only the forking thread and
    // could inherit locks held by others. _exit skips the fixture teardown and the exit handlers
    // copied from the parent.
    if (child == 0) {
        const lk::Logger log("app.Zolvane", "child");
        for (int i = 0; i < kChildRecords; ++i) log.warning("from the child", {{"i", std::to_string(i)}});
        _exit(0);
    }
    ASSERT_GT(child, 0);

    const lk::Logger log("app.Zolvane", "threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const lk::Context ctx{{"thread", std::to_string(t)}, {"file", "/a/b c/d.zip"}};
            for (int i = 0; i < kRounds; ++i) {
                log.trace("trace", ctx);
                log.debug("debug", ctx);
                // The line feed must be escaped in the store and in the export, or this record
                // would split into two lines.
                log.info("info\nwith a second line", ctx);
                log.notice("notice", ctx);
                log.warning("warning", ctx);
                log.error("error", ctx);
                log.fault("fault", ctx);
            }
        });
    }
    for (auto& t : threads) t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::map<long long, int> storedByPid;
    for (const auto& line : storedLines()) {
        // Parses without exceptions, so a line torn by simultaneous appends shows up as a
        // discarded value and is printed.
        auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        storedByPid[j.at("pid").get<long long>()]++;
    }
    // 8 threads x 40 rounds x 7 calls = 2240 records, beside the child's 300. This shows that the
    // store holds both processes before the export is checked for leaving one out.
    EXPECT_EQ(storedByPid[getpid()], kThreads * kRounds * 7);
    EXPECT_EQ(storedByPid[child], kChildRecords);

    const fs::path out = dir / "Zolvane-logs.ndjson";
    lk::exportRecentLogs(since, out);
    const std::string text = readFile(out);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    const auto lines = splitLines(text);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRounds * 7));

    std::map<std::string, int> byLevel;
    const std::vector<std::string> keys{"timestamp", "subsystem", "category", "level", "process", "pid", "message"};
    for (const auto& line : lines) {
        // The ordered JSON type keeps the keys as written, so the comparison with `keys` checks
        // their order too.
        json j = json::parse(line);
        std::vector<std::string> got;
        for (auto& [k, v] : j.items()) got.push_back(k);
        ASSERT_EQ(got, keys) << line;
        EXPECT_THAT(j["timestamp"].get<std::string>(),
                    testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
        EXPECT_EQ(j["subsystem"], "app.Zolvane");
        EXPECT_EQ(j["category"], "threads");
        EXPECT_EQ(j["pid"], getpid());
        EXPECT_EQ(j["process"], program_invocation_short_name);
        const std::string message = j["message"];
        const size_t marker = message.find(" \xE2\x9F\xA6lk1\xE2\x9F\xA7{");
        ASSERT_NE(marker, std::string::npos) << message;
        // The space, the two three-byte brackets and "lk1" make 1 + 3 + 3 + 3 = 10 bytes, so
        // parsing starts at the opening brace.
        auto tail = nlohmann::json::parse(message.substr(marker + 10));
        EXPECT_EQ(tail["ctx"]["file"], "/a/b c/d.zip");
        // The warning is stored at the default type and so reads back as notice.
        const std::string level = j["level"];
        if (message.rfind("warning ", 0) == 0) {
            EXPECT_EQ(level, "notice");
        }
        byLevel[level]++;
    }
    const int perLevel = kThreads * kRounds;
    // trace and debug share one level, as do notice and warning, so those two count 640 and the
    // others 320, which adds up to 2240.
    EXPECT_EQ(byLevel, (std::map<std::string, int>{
                           {"debug", 2 * perLevel}, {"info", perLevel}, {"notice", 2 * perLevel},
                           {"error", perLevel}, {"fault", perLevel}}));
}

TEST_F(ExportTest, ForeignSubsystemsUnknownLevelsAndSlashes) {
    // Writes to the store directly, since Logger would add its marker and tail to the message.
    // Level 9 has no name and must come out as "unknown".
    Platform::LogStore::write("org.example/tool", "a/b", static_cast<Platform::LogStore::Level>(9), "path /x/y");
    Platform::LogStore::write("", "c", Platform::LogStore::Level::undefined, "m");
    const fs::path out = dir / "out.ndjson";
    lk::exportRecentLogs(Clock::now() - std::chrono::minutes(1), out);
    const auto lines = splitLines(readFile(out));
    ASSERT_EQ(lines.size(), 2u);
    auto first = json::parse(lines[0]);
    EXPECT_EQ(first["level"], "unknown");
    EXPECT_THAT(lines[0], testing::HasSubstr(R"("subsystem":"org.example/tool","category":"a/b")"));
    EXPECT_THAT(lines[0], testing::HasSubstr(R"("message":"path /x/y")"));
    EXPECT_EQ(json::parse(lines[1])["level"], "undefined");
    EXPECT_EQ(json::parse(lines[1])["subsystem"], "");
}

TEST_F(ExportTest, SinceInTheFutureReplacesWithAnEmptyFile) {
    lk::Logger("app.Zolvane", "t").notice("before");
    const fs::path out = dir / "out.ndjson";
    // Old content must give way even when there is nothing to export.
    writeFile(out, "an earlier export\n");
    lk::exportRecentLogs(Clock::now() + std::chrono::hours(1), out);
    EXPECT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(ExportTest, FailedWriteLeavesTheExistingItemAlone) {
    lk::Logger("app.Zolvane", "t").notice("something to export");

    // The target is a folder: the rename fails and the folder keeps its content.
    const fs::path folderTarget = dir / "taken";
    fs::create_directory(folderTarget);
    writeFile(folderTarget / "inside", "keep");
    // An empty time point is the clock's epoch, so no record is too old. A file cannot be renamed
    // over a folder, so the failure comes only after the temporary file is complete.
    EXPECT_THROW(lk::exportRecentLogs({}, folderTarget), std::system_error);
    EXPECT_EQ(readFile(folderTarget / "inside"), "keep");
    // Temporary names are a dot, the target's name and a random suffix, so a leftover would begin
    // with ".taken".
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_THAT(e.path().filename().string(), testing::Not(testing::StartsWith(".taken"))) << "temporary file left";

    // The write fails part way (the file size limit stands in for a full
    // disk): the earlier export must not be left truncated.
    const fs::path earlier = dir / "earlier.ndjson";
    writeFile(earlier, "old content\n");
    pid_t child = fork();
    if (child == 0) {
        // Logged before the limit is set, because the limit would also apply to the store's own
        // files.
        for (int i = 0; i < 50; ++i) lk::Logger("app.Zolvane", "t").notice("padding the export beyond the limit");
        // By default this signal would kill the child; when it is ignored, write fails with an
        // error that the export can report.
        signal(SIGXFSZ, SIG_IGN);
        // 256 bytes, far less than 50 records need. The limit binds only the child.
        struct rlimit limit{256, 256};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            lk::exportRecentLogs({}, earlier);
        } catch (const std::system_error&) {
            _exit(0);
        }
        // Reached when the export did not throw, which the parent sees as a failure.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the export must report the failed write";
    EXPECT_EQ(readFile(earlier), "old content\n");

    // A folder the user cannot write to: the old export stays byte for byte.
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    const fs::path existing = locked / "logs.ndjson";
    writeFile(existing, "old content\n");
    // The other user needs execute permission on the outer folder to reach `locked` at all.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Without write permission on the folder, the temporary file cannot be created, so the export
    // fails at its first step.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
    fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // Root ignores permission bits, so the export has to run as an ordinary user for the failure
    // to occur.
    int rc = TestSupport::runAsUnprivileged([&] {
        // The unprivileged user keeps a store of its own.
        char storeDir[] = "/tmp/lk-export-XXXXXX";
        if (!mkdtemp(storeDir)) return false;
        Platform::LogStore::useFolderForTesting(fs::path(storeDir) / "log");
        lk::Logger("app.Zolvane", "t").notice("child record");
        bool threw = false;
        try {
            lk::exportRecentLogs({}, existing);
        } catch (const std::system_error& e) {
            // The error must name the file that could not be saved.
            threw = std::string(e.what()).find("logs.ndjson") != std::string::npos;
        }
        std::error_code ec;
        fs::remove_all(storeDir, ec);
        return threw;
    });
    // Restores write access so that the folder's content can be deleted during cleanup.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(existing), "old content\n");
    // Only logs.ndjson may be there; a second entry would be a leftover temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
}

}  // namespace
