/*
 * Checks that starting and stopping the harness leaves no trace in the process, that the
 * user-interface object is a single one, and how launch parameters are taken from the settings
 * store. Traces are found by comparing two listings of /proc/self, which ties the test to Linux.
 * The store is tested first through take on separate files, then through the process-wide
 * snapshot, where the order of writing and reading matters.
 */
#include "OrvelleKitQt/LaunchParametersStore.h"
#include "OrvelleKitQt/Orvelle.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace OrvelleKit;
using Platform::DefaultsDictionary;
using Platform::DefaultsValue;

namespace {

// Open descriptors and threads of this process.
struct ProcessState {
    // Each entry is the number and the link target, so a number that was closed and reused for
    // something else also shows as a difference.
    std::set<std::string> descriptors;
    std::size_t threads = 0;
};

ProcessState processState() {
    ProcessState s;
    // The iterator's own descriptor is listed as well. It takes the lowest free number, so it
    // looks the same in both listings unless something else was opened or closed in between.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that vanishes before its link is read gives an empty
        // target instead of an exception.
        std::error_code ec;
        s.descriptors.insert(entry.path().filename().string() + " " + std::filesystem::read_symlink(entry.path(), ec).string());
    }
    // Linux keeps one entry here for each thread.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++s.threads;
    return s;
}

// True when a listener can be opened on the loopback address. The socket is closed before
// returning, so the port can be tried again; false can also mean that no socket could be created.
bool canBind(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

// Gives deferred work time to show itself: five rounds of event processing with a 20 ms sleep
// after each, at least 100 ms in all.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

TEST(Orvelle, StartAndStopOpenNothing) {
    // If another process already holds the port, a failed bind after start would prove nothing, so
    // that check is skipped.
    const bool portFree = canBind(4711);
    // Stopping before any start must have no effect either.
    Orvelle::stop();
    const ProcessState before = processState();
    Orvelle::start("127.0.0.1", 4711);
    // A second start, with an empty host and port 0, must be just as inert.
    Orvelle::start("", 0);
    settle();
    if (portFree) {
        EXPECT_TRUE(canBind(4711)) << "something listens on the harness port";
    }
    // canBind closes its socket again, so the descriptor sets compare as before.
    const ProcessState after = processState();
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(after.threads, before.threads);
    Orvelle::stop();
    Orvelle::stop();
}

TEST(Orvelle, UiIsOneObject) {
    OrvelleUI* first = &Orvelle::ui();
    EXPECT_EQ(first, &OrvelleUI::shared());
    EXPECT_EQ(first, &Orvelle::ui());
    EXPECT_EQ(Orvelle::appearanceParameterKey, "__appearance");
}

TEST(LaunchParametersStore, TakeReadsOnceAndRemoves) {
    TestSupport::TempDir dir;
    EXPECT_TRUE(LaunchParametersStore::take(nullptr).empty());

    struct Row {
        const char* name;
        std::optional<DefaultsValue> stored;
        std::map<std::string, std::string> expected;
    };
    // Parameters are accepted whole or not at all: one number next to "mode" empties the result
    // instead of leaving "mode" behind.
    const std::vector<Row> rows = {
        {"strings", DefaultsValue(DefaultsDictionary{{"mode", "demo"}, {"lang", "de"}}), {{"mode", "demo"}, {"lang", "de"}}},
        {"one number rejects all", DefaultsValue(DefaultsDictionary{{"mode", "demo"}, {"count", 3}}), {}},
        {"not a map", DefaultsValue("mode=demo"), {}},
        {"missing", std::nullopt, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a file of its own, so nothing carries over from the row before.
        Platform::UserDefaults suite(dir / (std::string(row.name) + ".json"));
        if (row.stored) suite.set(LaunchParametersStore::parametersKey, *row.stored);
        suite.set("other", "kept");
        EXPECT_EQ(LaunchParametersStore::take(&suite), row.expected);
        // The entry is gone even when its content was rejected, while other keys stay.
        EXPECT_FALSE(suite.contains(LaunchParametersStore::parametersKey));
        EXPECT_TRUE(suite.contains("other"));
    }
}

// The snapshot is per process; this is the only test that takes it.
TEST(LaunchParametersStore, SnapshotIsTakenOnceFromTheLaunchSuite) {
    TestSupport::TempDir dir;
    // Has to come before the suite is requested, as this variable names the base directory for the
    // user's configuration files.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    Platform::UserDefaults* suite = Platform::UserDefaults::suite(LaunchParametersStore::suiteName);
    ASSERT_NE(suite, nullptr);
    // Must be stored before the first launchParameter call, which takes the snapshot.
    suite->set(LaunchParametersStore::parametersKey,
               DefaultsValue(DefaultsDictionary{{"__appearance", "dark"}, {"__Appearance", "x"}, {"mode", "demo"}}));

    EXPECT_EQ(Orvelle::launchParameter("__appearance"), "dark");
    EXPECT_EQ(Orvelle::launchParameter("missing"), std::nullopt);
    EXPECT_EQ(Orvelle::launchParameters(), (std::map<std::string, std::string>{{"__Appearance", "x"}, {"mode", "demo"}}));
    // All three are still in the snapshot: launchParameters drops "__appearance" only from its own
    // copy, and "__Appearance" is a different key.
    EXPECT_EQ(LaunchParametersStore::all().size(), 3u);
    EXPECT_FALSE(suite->contains(LaunchParametersStore::parametersKey));

    // Written again within the same process: the first snapshot still answers.
    suite->set(LaunchParametersStore::parametersKey, DefaultsValue(DefaultsDictionary{{"mode", "other"}}));
    EXPECT_EQ(Orvelle::launchParameter("mode"), "demo");
    // The key is still there, so the later read did not take from the suite again.
    EXPECT_TRUE(suite->contains(LaunchParametersStore::parametersKey));
}
