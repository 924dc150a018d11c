/*
 * Tests the settings store from its JSON file up to its change signals. A lookup goes through the
 * argument domain, then stored values, then registered defaults, and stored values alone reach the
 * file. Many tests therefore write through one UserDefaults and read through a second one on the
 * same path, which proves that the data passed through the disk. Others damage or lock the file,
 * write from two processes at once, or set values from a foreign thread. The environment is
 * redirected to a scratch folder during static initialisation.
 */
#include "Platform/LogStore.h"
#include "Platform/UserDefaults.h"
#include "Platform/XdgPaths.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace fs = std::filesystem;
using namespace Platform;
using TestSupport::TempDir;

namespace {

// Every folder the process would touch points into one scratch folder, set
// before anything reads the environment.
TempDir& scratch() {
    // A function-local static is built on first use, so it is ready when the initialiser of
    // environmentReady calls for it.
    static TempDir dir;
    return dir;
}
// The constant exists for its initialiser, which sets the variables during static initialisation;
// the value itself carries nothing.
const bool environmentReady = [] {
    setenv("XDG_CONFIG_HOME", (scratch() / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    return true;
}();

// rfind with position 0 can match at the very start alone, which makes it a prefix test. The order
// of the result is that of the directory iteration, so it is unspecified.
std::vector<fs::path> filesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(UserDefaults, ValuesComeBackFromTheFileWithTheirExactTypes) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    // Several pairs would look alike in plain JSON: smallUint and smallInt are both 5, and 1.0
    // could come back as the integer 1. JSON also has no form for infinity or raw bytes.
    const DefaultsDictionary values{
        {"uintMax", std::numeric_limits<std::uint64_t>::max()},
        {"smallUint", std::uint64_t{5}},
        {"intMin", std::numeric_limits<std::int64_t>::min()},
        {"smallInt", 5},
        {"wholeDouble", 1.0},
        {"fraction", 0.1},
        {"infinity", -std::numeric_limits<double>::infinity()},
        {"bool", true},
        {"text", "Zolvane ✓"},
        {"data", DefaultsData{bytes}},
        {"emptyData", DefaultsData{}},
        {"array", DefaultsArray{1, "two", DefaultsArray{3.5}}},
        // A dictionary shaped like one of the file's own type tags.
        {"tagLike", DefaultsDictionary{{"$data", "not base64!"}}},
        {"nested", DefaultsDictionary{{"a", DefaultsDictionary{{"$uint", -1}}}, {"b", false}}},
    };
    {
        // The inner block destroys the writer before the reader opens the file.
        UserDefaults writer(file);
        for (const auto& [k, v] : values) writer.set(k, v);
    }
    UserDefaults reader(file);
    for (const auto& [k, v] : values) {
        auto got = reader.object(k);
        ASSERT_TRUE(got.has_value()) << k;
        // The index tells which type the value holds, so a number that comes back equal but as
        // another type still fails.
        EXPECT_EQ(got->value.index(), v.value.index()) << k;
        EXPECT_EQ(*got, v) << k;
    }
    // The largest unsigned value, 2^64 - 1, does not fit a signed 64-bit integer, so a detour
    // through one would show in this text.
    EXPECT_EQ(reader.string("uintMax"), "18446744073709551615");
    EXPECT_EQ(reader.integer("intMin"), std::numeric_limits<std::int64_t>::min());

    // NaN never equals itself, so it is checked apart.
    reader.set("nan", std::numeric_limits<double>::quiet_NaN());
    // A new object reads the file while reader is still alive, so set must have written it without
    // waiting for the destructor.
    EXPECT_TRUE(std::isnan(UserDefaults(file).doubleValue("nan")));
}

TEST(UserDefaults, ArgumentsEndWhereItemsBegin) {
    TempDir dir;
    UserDefaults d(dir / "settings.json");
    // In each case -Before 1 is a name and value pair ahead of the terminator. -After 2 has the
    // same form, but it belongs to the items and must not become a setting.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"--open", {"-Before", "1", "--open", "-After", "2"}},
        {"--service", {"-Before", "1", "--service", "extract", "-After", "2"}},
        {"--", {"-Before", "1", "--", "-After", "2"}},
    };
    for (const auto& [terminator, args] : cases) {
        SCOPED_TRACE(terminator);
        d.setArguments(args);
        EXPECT_EQ(d.argument("Before"), DefaultsValue("1"));
        EXPECT_EQ(d.argument("After"), std::nullopt);
    }
}

TEST(UserDefaults, LookupOrderAndCoercion) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    UserDefaults d(file);
    // The key flag ends up in all three layers: false here, false in the file, and YES as an
    // argument. The key both is in two, where the stored text must win over the registered one.
    d.registerDefaults({{"registered", true}, {"both", "registered"}, {"flag", false}});
    d.set("both", "stored");
    d.set("flag", false);
    // The double-dash item must not swallow -flag as its value, and -dangling comes last with no
    // value, so it counts as absent.
    d.setArguments({"--gtest_filter=x", "-flag", "YES", "-level", "7", "-dangling"});

    EXPECT_EQ(d.string("both"), "stored");
    EXPECT_TRUE(d.boolValue("registered"));
    EXPECT_TRUE(d.boolValue("flag")) << "the argument domain answers first";
    EXPECT_EQ(d.integer("level"), 7);
    EXPECT_FALSE(d.contains("dangling"));
    EXPECT_FALSE(d.contains("-gtest_filter=x"));

    // The argument domain alone: stored and registered values are not in it.
    EXPECT_EQ(d.argument("level"), DefaultsValue("7"));
    EXPECT_EQ(d.argument("flag"), DefaultsValue("YES"));
    EXPECT_EQ(d.argument("both"), std::nullopt);
    EXPECT_EQ(d.argument("registered"), std::nullopt);
    EXPECT_EQ(d.argument("dangling"), std::nullopt);

    // Registered and argument values are never written to the file.
    auto onDisk = nlohmann::json::parse(TestSupport::readFile(file));
    // Comparing the whole object makes an extra key fail too, such as level from the arguments or
    // registered from the defaults.
    EXPECT_EQ(onDisk, (nlohmann::json{{"both", "stored"}, {"flag", false}}));

    struct Case {
        DefaultsValue value;
        bool asBool;
        std::int64_t asInt;
    };
    // The two conversions differ: "yes" is true but has the integer 0. " 42" is read past its
    // leading space, 2.9 is cut to 2, the unsigned maximum is clamped to the signed one, and an
    // array gives false and 0.
    const std::vector<Case> cases{
        {"yes", true, 0}, {"TRUE", true, 0}, {"1", true, 1}, {"NO", false, 0}, {"abc", false, 0},
        {" 42", true, 42}, {2.9, true, 2}, {std::uint64_t{0}, false, 0},
        {std::numeric_limits<std::uint64_t>::max(), true, std::numeric_limits<std::int64_t>::max()},
        {DefaultsArray{true}, false, 0},
    };
    for (const auto& c : cases) {
        d.set("probe", c.value);
        EXPECT_EQ(d.boolValue("probe"), c.asBool) << d.string("probe").value_or("?");
        EXPECT_EQ(d.integer("probe"), c.asInt) << d.string("probe").value_or("?");
    }
    EXPECT_FALSE(d.data("probe").has_value());
    EXPECT_FALSE(d.boolValue("absent"));
}

TEST(UserDefaults, DamagedFileIsKeptAsideAndNeverOverwritten) {
    // The contents are, in order, a cut-off object, a top level that is no object, an empty file,
    // a $uint tag holding the text "12", and a null value. Each must cost the whole file, not just
    // one key.
    const std::vector<std::string> damaged{"{\"a\": tru", "[1, 2]", "", "{\"a\": {\"$uint\": \"12\"}}",
                                           "{\"a\": null}"};
    for (const auto& content : damaged) {
        TempDir dir;
        const fs::path file = dir / "shared.json";
        TestSupport::writeFile(file, content);
        // The second of margin may let in records of the previous round, so the check below also
        // looks for this round's file path in the message.
        const auto since = std::chrono::system_clock::now() - std::chrono::seconds(1);
        UserDefaults d(file, true);
        bool logged = false;
        for (const auto& e : LogStore::readCurrentProcess(since))
            logged |= e.level == int(LogStore::Level::error) && e.message.find(file.string()) != std::string::npos;
        EXPECT_TRUE(logged) << content;
        EXPECT_FALSE(d.contains("a")) << content;
        auto kept = filesStartingWith(dir.path(), "shared.json.corrupt-");
        // ASSERT, because kept[0] is used next. One copy must exist, with exactly the damaged
        // text.
        ASSERT_EQ(kept.size(), 1u) << content;
        EXPECT_EQ(TestSupport::readFile(kept[0]), content);

        // Writing after the damage starts a new file under the old name and leaves the copy set
        // aside as it was.
        d.set("b", 1);
        EXPECT_EQ(TestSupport::readFile(kept[0]), content);
        EXPECT_EQ(UserDefaults(file).integer("b"), 1);
    }
}

TEST(UserDefaults, UnreadableFileIsNotReplaced) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    TestSupport::writeFile(file, "{\"keep\": true}");
    // The folder is writable, so only the store's own caution keeps the file.
    fs::permissions(dir.path(), fs::perms::all);
    // True means that the new value is readable from memory even though the file could not be
    // loaded. The file itself is compared at the end of the test.
    auto attempt = [&] {
        UserDefaults d(file);
        d.set("other", 1);
        return d.integer("other") == 1;  // kept in memory for this process
    };
    // Root can read a file of any mode, so there the file is made private to its owner and the
    // attempt runs without privileges. An ordinary user instead takes away his own access and
    // restores it before the final comparison.
    if (TestSupport::runningAsRoot()) {
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(TestSupport::runAsUnprivileged(attempt), 0);
    } else {
        fs::permissions(file, fs::perms::none);
        EXPECT_TRUE(attempt());
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(TestSupport::readFile(file), "{\"keep\": true}");
}

TEST(UserDefaults, TwoProcessesWritingDifferentKeysLoseNothing) {
    TempDir dir;
    const fs::path file = dir / "group.json";
    constexpr int kKeysPerProcess = 40;
    // A pipe serves as the starting signal. Nothing is written to it: read blocks while a write
    // end is open anywhere, and returns at end of file once the last one is closed.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child inherited a write end as well. If it kept it open, its own read would
            // never see the end of file.
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // both start when the gate closes
            // Each child opens the store after the signal, so both start from about the same file.
            // If set wrote back a plain copy of its own memory, it would erase the other child's
            // keys.
            UserDefaults d(file, true);
            for (int k = 0; k < kKeysPerProcess; ++k)
                d.set("p" + std::to_string(p) + "k" + std::to_string(k), k);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    // Releases both children; it has to come before waitpid, or the parent would wait for children
    // that are still blocked.
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UserDefaults reader(file, true);
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < kKeysPerProcess; ++k)
            EXPECT_EQ(reader.object("p" + std::to_string(p) + "k" + std::to_string(k)), DefaultsValue(k));
}

TEST(UserDefaults, ValueChangedOncePerRealChangeOnTheObjectsThread) {
    TempDir dir;
    UserDefaults d(dir / "settings.json");
    std::vector<QString> seen;
    bool offThread = false;
    // Without a receiver object the lambda runs directly in the thread that emits, so the
    // comparison shows where the signal was raised.
    QObject::connect(&d, &UserDefaults::valueChanged, [&](const QString& key) {
        seen.push_back(key);
        offThread |= QThread::currentThread() != d.thread();
    });
    d.set("a", 1);
    d.set("a", 1);
    d.set("a", 2);
    d.remove("a");
    d.remove("a");
    // Of five calls, three change something: the first set to 1, the set to 2 and the first
    // remove. The repeated set and the second remove stay silent.
    EXPECT_EQ(seen, (std::vector<QString>{"a", "a", "a"}));

    std::thread([&] { d.set("b", true); }).join();
    // The change came from another thread, so its signal may be waiting in the event queue of the
    // object's thread; this delivers it.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.back(), "b");
    EXPECT_FALSE(offThread);
}

TEST(UserDefaults, SuitesLiveInTheConfigFolder) {
    UserDefaults* suite = UserDefaults::suite("group.test.example");
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite->file(), scratch() / "config" / "zolvane" / "group.test.example.json");
    EXPECT_EQ(UserDefaults::suite("group.test.example"), suite);
    EXPECT_EQ(UserDefaults::standard().file(), scratch() / "config" / "zolvane" / "settings.json");
    // "settings" is refused because its file would be settings.json, which the standard store
    // uses. The others are empty, hidden, or would leave the folder.
    for (const char* bad : {"", "../escape", "a/b", ".hidden", "settings"})
        EXPECT_EQ(UserDefaults::suite(bad), nullptr) << bad;
}

TEST(XdgPaths, DownloadsFolderAndFallbacks) {
    TempDir home;
    // No null check is needed, because environmentReady has already set this variable; building a
    // string from a null pointer would be undefined.
    const std::string savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string savedHomeText = savedHome ? savedHome : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ(XdgPaths::configHome(), home.path() / ".config");
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string savedDataText = savedData ? savedData : "";
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(XdgPaths::dataHome(), home.path() / ".local" / "share");
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(XdgPaths::dataHome(), fs::path("/srv/data"));
    if (savedData)
        setenv("XDG_DATA_HOME", savedDataText.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(XdgPaths::downloadsDir(), home.path() / "Downloads");

    struct Case {
        std::string line;
        fs::path expected;
    };
    // The second line reads as /srv/dl "x" once the blanks around the name and the equals sign are
    // skipped and the escaped quotes are undone. A relative path and a commented line both fall
    // back to Downloads.
    const std::vector<Case> cases{
        {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", home.path() / "Téléchargements"},
        {"  XDG_DOWNLOAD_DIR = \"/srv/dl \\\"x\\\"\"", "/srv/dl \"x\""},
        {"XDG_DOWNLOAD_DIR=\"relative\"", home.path() / "Downloads"},
        {"# XDG_DOWNLOAD_DIR=\"/nope\"", home.path() / "Downloads"},
    };
    // XDG_CONFIG_HOME still holds a relative path, so the configuration is looked up in .config
    // under HOME.
    fs::create_directories(home / ".config");
    for (const auto& c : cases) {
        TestSupport::writeFile(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" + c.line + "\n");
        EXPECT_EQ(XdgPaths::downloadsDir(), c.expected) << c.line;
    }

    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    if (savedHome)
        setenv("HOME", savedHomeText.c_str(), 1);
    else
        unsetenv("HOME");
}
