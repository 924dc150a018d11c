/*
 * Exercises a short-lived list of expected request URLs, kept as a JSON array in a private folder
 * under $XDG_RUNTIME_DIR. Recording a URL adds an entry with an expiry time, and consuming it
 * succeeds once per entry, only for the identical text and only before that time. The fixture
 * redirects the runtime folder, so the tests can inspect or damage the stored file between calls.
 * Times are passed in explicitly, which lets expiry be tested without waiting. The later tests
 * cover unusable files and folders, a list that cannot be rewritten, and several processes
 * recording at once.
 */
#include "FinderMenu/FinderRequestAuth.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FinderMenu;
namespace fs = std::filesystem;

namespace {

Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

constexpr double t0 = 1740837900.25;
// %2520 is a doubly encoded space: decoding once gives %20. A comparison that decoded its input
// could confuse this URL with the %20 spelling tried below.
const std::string kUrl = "zolvane://extractHere?files=/a/b%2520c.zip&target=/a";

// Points $XDG_RUNTIME_DIR at a private scratch folder for the test's length.
class RequestTokens : public testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the setenv below may invalidate the pointer from getenv.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        runtime_ = temp_.path() / "runtime";
        fs::create_directory(runtime_);
        // Set explicitly, since the mode given by create_directory depends on the umask.
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_)
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    // SetUp does not create this folder; tests either let record() make it or prepare it
    // themselves.
    fs::path folder() const { return runtime_ / "zolvane"; }
    fs::path tokenFile() const { return folder() / "pending-finder-requests.json"; }
    // Throws when the file is missing or is not JSON, so each use also checks that a well-formed
    // list was left behind.
    nlohmann::json contents() const { return nlohmann::json::parse(TestSupport::readFile(tokenFile())); }

    TestSupport::TempDir temp_;
    fs::path runtime_;
    std::optional<std::string> saved_;
};

}  // namespace

TEST_F(RequestTokens, ValidOnceForItsExactUrlWithinItsLifetime) {
    FinderRequestAuth::record(kUrl, at(t0));
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(tokenFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const nlohmann::json stored = contents();
    ASSERT_TRUE(stored.is_array());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["url"], kUrl);
    EXPECT_DOUBLE_EQ(stored[0]["expiresAt"].get<double>(), t0 + 30);

    // Any other spelling of the URL does not match.
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid("zolvane://extracthere?files=/a/b%2520c.zip&target=/a", at(t0)));
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid("zolvane://extractHere?files=/a/b%20c.zip&target=/a", at(t0)));
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid(kUrl + "/", at(t0)));

    // The token lives until t0 + 30, so 0.1 s remain. Success here also shows that the three
    // misses above did not use it up.
    EXPECT_TRUE(FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 29.9)));
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 29.9)));
    // Using the last token leaves an empty array in the file; the file itself is not deleted.
    EXPECT_EQ(contents(), nlohmann::json::array());
}

TEST_F(RequestTokens, DuplicatesCountSeparatelyAndExpiredTokensArePruned) {
    FinderRequestAuth::record(kUrl, at(t0));
    FinderRequestAuth::record(kUrl, at(t0 + 1));
    // Expires at t0 + 40, the exact moment tried at the end of this test, so a token is valid
    // strictly before its expiry.
    FinderRequestAuth::record("zolvane://open?files=/x&target=/", at(t0 + 10));
    // Two identical entries allow two uses. The third try fails although the entry for the other
    // URL is still in the list.
    EXPECT_TRUE(FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 5)));
    EXPECT_TRUE(FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 5)));
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 5)));

    // At exactly its expiry the token is gone, and the miss prunes the file.
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid("zolvane://open?files=/x&target=/", at(t0 + 40)));
    EXPECT_EQ(contents(), nlohmann::json::array());
}

TEST_F(RequestTokens, UnreadableFilesCountAsEmpty) {
    // This content would be accepted in a properly protected file, so in the last case the file
    // mode alone must cause the refusal.
    const auto goodToken = nlohmann::json::array({{{"url", kUrl}, {"expiresAt", t0 + 30}}}).dump();
    struct Case {
        const char* what;
        std::string content;
        fs::perms mode;
    };
    // The case with a missing member also holds a valid token for kUrl: one malformed entry
    // discards the whole list, not just itself.
    const std::vector<Case> cases = {
        {"not JSON", "not json", fs::perms::owner_read | fs::perms::owner_write},
        {"not an array", R"({"url":"x","expiresAt":1})", fs::perms::owner_read | fs::perms::owner_write},
        {"a member missing",
         nlohmann::json::array({{{"url", kUrl}, {"expiresAt", t0 + 30}}, {{"url", "x"}}}).dump(),
         fs::perms::owner_read | fs::perms::owner_write},
        {"a member of the wrong type", nlohmann::json::array({{{"url", kUrl}, {"expiresAt", "soon"}}}).dump(),
         fs::perms::owner_read | fs::perms::owner_write},
        {"writable by others", goodToken, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(folder());
        TestSupport::writeFile(tokenFile(), c.content);
        // Applied after writing, because the umask could otherwise remove the write bit for others
        // that the last case depends on.
        fs::permissions(tokenFile(), c.mode, fs::perm_options::replace);
        EXPECT_FALSE(FinderRequestAuth::consumeIfValid(kUrl, at(t0)));
        EXPECT_EQ(contents(), nlohmann::json::array());

        // The failed lookup has replaced the file with an empty array, so the bad content is put
        // back before record() is tried on it.
        TestSupport::writeFile(tokenFile(), c.content);
        fs::permissions(tokenFile(), c.mode, fs::perm_options::replace);
        FinderRequestAuth::record("zolvane://open?files=/n&target=/", at(t0));
        // One entry, not two: record() starts a new list and does not carry over tokens from a
        // file it would not accept.
        EXPECT_EQ(contents().size(), 1u);
        EXPECT_EQ(contents()[0]["url"], "zolvane://open?files=/n&target=/");
        fs::remove(tokenFile());
    }
}

TEST_F(RequestTokens, NoRuntimeFolderMeansNoTokens) {
    unsetenv("XDG_RUNTIME_DIR");
    FinderRequestAuth::record(kUrl, at(t0));
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid(kUrl, at(t0)));
    EXPECT_FALSE(FinderRequestAuth::storeURL());

    // A relative runtime path is treated like an unset one.
    setenv("XDG_RUNTIME_DIR", "relative/runtime", 1);
    EXPECT_FALSE(FinderRequestAuth::storeURL());

    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // folder() is built from runtime_ and not from the environment, so this shows that the calls
    // above created nothing there.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(RequestTokens, AFolderOthersCanWriteIsNotUsed) {
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
    FinderRequestAuth::record(kUrl, at(t0));
    EXPECT_FALSE(fs::exists(tokenFile()));
    EXPECT_FALSE(FinderRequestAuth::consumeIfValid(kUrl, at(t0)));

    if (TestSupport::runningAsRoot()) {
        // Owned by someone else, even with tight permissions.
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
        // Only root can give a folder away, hence the condition. Root is also not held back by
        // mode bits, so the refusals below must come from an ownership check.
        ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
        EXPECT_FALSE(FinderRequestAuth::storeURL());
        FinderRequestAuth::record(kUrl, at(t0));
        EXPECT_FALSE(fs::exists(tokenFile()));
    }
}

TEST_F(RequestTokens, ATokenThatCannotBeRemovedIsNotAccepted) {
    // Permission bits do not stop root, so this runs as an ordinary user in its
    // own runtime folder.
    const int status = TestSupport::runAsUnprivileged([] {
        // A writable array, because mkdtemp replaces the X characters in place. The new folder
        // belongs to the unprivileged user, unlike the fixture's.
        char scratch[] = "/tmp/finder-tokens-XXXXXX";
        if (!::mkdtemp(scratch)) return false;
        setenv("XDG_RUNTIME_DIR", scratch, 1);
        const std::string folder = std::string(scratch) + "/zolvane";
        FinderRequestAuth::record(kUrl, at(t0));
        ::chmod(folder.c_str(), 0500);  // the list can be read but not replaced
        // Accepting a token that stays in the list would allow it to be used again, so a match
        // that cannot be removed has to count as a miss.
        const bool whileReadOnly = FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 1));
        ::chmod(folder.c_str(), 0700);
        // With write access back the same token works, so the refusal did not lose it.
        const bool afterwards = FinderRequestAuth::consumeIfValid(kUrl, at(t0 + 1));
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return !whileReadOnly && afterwards;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(RequestTokens, ConcurrentProcessesKeepEachOthersTokens) {
    constexpr int kProcesses = 4;
    constexpr int kTokensEach = 40;
    // Nothing is ever written to this pipe. A read on it returns only when every copy of the write
    // end is closed, which makes it a starting gate.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // Each child must close its own copy of the write end, or its read would never see end of
        // file. It leaves through _exit so that it does not run on into the rest of the test
        // program.
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)!::read(gate[0], &c, 1);  // all start together when the gate closes
            for (int i = 0; i < kTokensEach; ++i)
                FinderRequestAuth::record("zolvane://open?files=/p" + std::to_string(p) + "/" + std::to_string(i) +
                                              "&target=/",
                                          at(t0));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    // All children must have ended before the list is counted.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 processes with 40 tokens each give 160 distinct entries; a lost update between reading and
    // rewriting the file would leave fewer.
    EXPECT_EQ(contents().size(), static_cast<std::size_t>(kProcesses * kTokensEach));
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kTokensEach; ++i)
            EXPECT_TRUE(FinderRequestAuth::consumeIfValid(
                "zolvane://open?files=/p" + std::to_string(p) + "/" + std::to_string(i) + "&target=/", at(t0 + 1)));
}
