/*
 * Checks the log record format from both ends: how a tail becomes JSON, how a source path shrinks
 * to a file id, how logging calls land in the store, and how values are masked. The plain tests
 * run pure functions over tables of cases, while the fixture tests write through lk::Logger and
 * read the records back with Store::readCurrentProcess. Most expected strings are exact bytes, so
 * a changed key order, escape or marker fails here.
 */
#include "lk/Logger.h"

#include "AppInfo.h"
#include "LogTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace {

using json = nlohmann::json;
namespace Store = Platform::LogStore;
// Nine bytes, not five characters: three for each bracket and three for "lk1". That matters where
// size() serves as an offset.
const std::string kMarker = "\xE2\x9F\xA6lk1\xE2\x9F\xA7";

TEST(TailEncoding, CompactOrderedAndUnescaped) {
    lk::Tail full;
    full.f = "Core/X.cpp";
    full.fn = "void Core::X::run(int)";
    full.ln = 42;
    full.ctx = lk::Context{{"file", "/tmp/a b/c.zip"}, {"error", "say \"no\"\nnow"}};
    full.kind = "appStart";
    full.app = "Zolvane";
    full.ver = "1.0 (7)";

    // A context that was never set leaves the "ctx" key out, while the empty one below still
    // encodes as "ctx":{}.
    lk::Tail noContext;
    noContext.f = "lk/Logger.cpp";
    noContext.ln = 1;

    lk::Tail emptyContext;
    emptyContext.ctx = lk::Context{};

    lk::Tail callerOrder;
    // Deliberately not alphabetical: an encoder that sorted its keys would put alpha first and
    // fail.
    callerOrder.ctx = lk::Context{{"zeta", "1"}, {"alpha", "2"}};

    // File names are bytes: one bad sequence must not blank the tail.
    lk::Tail badUtf8;
    badUtf8.f = "Core/X.cpp";
    // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that the string's end cuts
    // short. Each becomes one U+FFFD (EF BF BD), and the bytes around them survive.
    badUtf8.ctx = lk::Context{{"file", "/tmp/bad\xFF" "name\xC3"}};

    struct Case {
        const char* name;
        lk::Tail tail;
        std::string expected;
    } cases[] = {
        {"all fields", full,
         R"j({"f":"Core/X.cpp","fn":"void Core::X::run(int)","ln":42,"ctx":{"file":"/tmp/a b/c.zip","error":"say \"no\"\nnow"},"kind":"appStart","app":"Zolvane","ver":"1.0 (7)"})j"},
        {"no context", noContext, R"({"f":"lk/Logger.cpp","ln":1})"},
        {"empty context", emptyContext, R"({"ctx":{}})"},
        {"caller's key order", callerOrder, R"({"ctx":{"zeta":"1","alpha":"2"}})"},
        {"invalid UTF-8", badUtf8, "{\"f\":\"Core/X.cpp\",\"ctx\":{\"file\":\"/tmp/bad\xEF\xBF\xBDname\xEF\xBF\xBD\"}}"},
        {"nothing", lk::Tail{}, "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tail.encoded(), c.expected) << c.name;
}

// The id is the module folder plus the file name, with the folders between dropped:
// Core/Engine/ArchiveLoader.cpp gives Core/ArchiveLoader.cpp. With two Sources folders in a path
// the later one counts. A file directly in a package's Tests folder gets the package name with
// "Tests" appended, and a bare file name stays as it is.
TEST(FileID, ModuleAndFileName) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/src/zolvane/Modules/Sources/Core/Engine/ArchiveLoader.cpp", "Core/ArchiveLoader.cpp"},
        {"/src/zolvane/Modules/Sources/Platform/LogStore.cpp", "Platform/LogStore.cpp"},
        {"/src/zolvane/Packages/lumbrelkit/Sources/lk/Logger.cpp", "lk/Logger.cpp"},
        {"/home/u/Sources/zolvane/Packages/OrvelleKit/Sources/OrvelleKitQt/Sub/Widget.h", "OrvelleKitQt/Widget.h"},
        {"/src/zolvane/Zolvane/Windows/MainWindow.cpp", "Zolvane/MainWindow.cpp"},
        {"/src/zolvane/Modules/Tests/PlatformTests/logstore_test.cpp", "PlatformTests/logstore_test.cpp"},
        {"/src/zolvane/Packages/lumbrelkit/Tests/logger_test.cpp", "lumbrelkitTests/logger_test.cpp"},
        {"Modules/Sources/Core/X.cpp", "Core/X.cpp"},
        {"main.cpp", "main.cpp"},
    };
    for (const auto& c : cases) EXPECT_EQ(lk::detail::fileID(c.path), c.expected) << c.path;
}

// The tests assert exact record counts, so each relies on finding no records of an earlier test in
// the store.
class LoggerTest : public LogTestSupport::StoreTest {};

TEST_F(LoggerTest, RecordIsMessageMarkerAndTail) {
    static const lk::Logger log("app.Zolvane", "archive");
    // Must stay directly above the info() call: one more line between them and the expected number
    // is one too low.
    const long long line = __LINE__ + 1;
    log.info("", {{"file", "/srv/a/b.7z"}});
    log.notice("Opened", lk::Context{});

    auto entries = Store::readCurrentProcess({});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].subsystem, "app.Zolvane");
    EXPECT_EQ(entries[0].category, "archive");

    // An empty message still gives " ⟦lk1⟧" and the tail, nothing between.
    const std::string& text = entries[0].message;
    // rfind with position 0 is a starts-with test. It is an ASSERT because the substr below throws
    // on a message shorter than the prefix.
    ASSERT_EQ(text.rfind(" " + kMarker + "{", 0), 0u) << text;
    std::string tailText = text.substr(1 + kMarker.size());
    // Checked on the raw text, since JSON also allows "\/" and parsing would hide the difference.
    EXPECT_EQ(tailText.find("\\/"), std::string::npos) << tailText;
    json tail = json::parse(tailText);
    EXPECT_EQ(tail["f"], "lumbrelkitTests/logger_test.cpp");
    // GoogleTest compiles a test's code into a method called TestBody, so that is the function the
    // logger sees.
    EXPECT_THAT(tail["fn"].get<std::string>(), testing::HasSubstr("TestBody"));
    EXPECT_EQ(tail["ln"], line);
    EXPECT_EQ(tail["ctx"], json({{"file", "/srv/a/b.7z"}}));
    EXPECT_FALSE(tail.contains("kind"));

    ASSERT_EQ(entries[1].message.rfind("Opened " + kMarker + "{", 0), 0u);
    EXPECT_THAT(entries[1].message, testing::HasSubstr(R"("ctx":{})"));
}

TEST_F(LoggerTest, EveryLevelWritesItsStoreType) {
    const lk::Logger log("app.Zolvane", "levels");
    const std::runtime_error diskFull("The disk is full.");
    // Several calls share a store level: trace and debug give 1, notice, warning and defaultType
    // give 3. An exception is logged with its what() text as the message.
    struct Case {
        const char* message;
        std::function<void()> call;
        int level;
    } cases[] = {
        {"t", [&] { log.trace("t"); }, 1},
        {"d", [&] { log.debug("d"); }, 1},
        {"i", [&] { log.info("i"); }, 2},
        {"n", [&] { log.notice("n"); }, 3},
        {"w", [&] { log.warning("w", {{"k", "v"}}); }, 3},
        {"e", [&] { log.error("e"); }, 4},
        {"The disk is full.", [&] { log.error(diskFull); }, 4},
        {"The disk is full.", [&] { log.error(diskFull, {{"file", "x"}}); }, 4},
        {"f", [&] { log.fault("f"); }, 5},
        {"l", [&] { log.log(lk::LogType::fault, "l"); }, 5},
        {"l2", [&] { log.log(lk::LogType::defaultType, "l2"); }, 3},
    };
    for (const auto& c : cases) c.call();

    // Records are matched to cases by index, so they must come back in the order written; the size
    // check keeps the index in range.
    auto entries = Store::readCurrentProcess({});
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(entries[i].level, cases[i].level) << cases[i].message;
        EXPECT_EQ(entries[i].message.substr(0, entries[i].message.find(" " + kMarker)), cases[i].message);
        EXPECT_EQ(entries[i].pid, getpid());
        EXPECT_EQ(entries[i].process, program_invocation_short_name);
    }
}

TEST_F(LoggerTest, AppStartRecord) {
    // The whole message is compared, so this also shows that the start record carries no f, fn or
    // ln.
    lk::start("app.Zolvane");
    auto entries = Store::readCurrentProcess({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "app.Zolvane");
    EXPECT_EQ(entries[0].category, "lifecycle");
    EXPECT_EQ(entries[0].level, 3);
    EXPECT_EQ(entries[0].message, std::string(AppInfo::kDisplayName) + " started " + kMarker +
                                      R"({"kind":"appStart","app":")" + AppInfo::kDisplayName + R"(","ver":")" +
                                      AppInfo::kShortVersion + " (" + AppInfo::kBuildVersion + R"j()"})j");

    // Without identity values: the process name and "? (?)".
    EXPECT_EQ(lk::detail::appStartTail(nullptr, "", nullptr).encoded(),
              std::string(R"({"kind":"appStart","app":")") + program_invocation_short_name + R"j(","ver":"? (?)"})j");
    // Each half of the version falls back on its own: only the build is missing here, so "2.1"
    // stays.
    EXPECT_EQ(lk::detail::appStartTail("Z", "2.1", nullptr).encoded(), R"j({"kind":"appStart","app":"Z","ver":"2.1 (?)"})j");
}

TEST(Mask, StablePseudonyms) {
    // An empty value gives the sign ∅ in place of a digest, so it stays recognisable in a log.
    EXPECT_EQ(lk::mask(""), "\xE2\x88\x85");
    for (const char* value : {"a", "/home/user/secret.zip", "\xFF", "hello"}) {
        const std::string m = lk::mask(value);
        EXPECT_THAT(m, testing::MatchesRegex("\xE2\x80\xB9[0-9A-F]{1,10}\xE2\x80\xBA")) << value;
        EXPECT_EQ(m, lk::mask(std::string(value)));
    }
    // A mask that returned one constant would pass the loop above; this pair rules it out.
    EXPECT_NE(lk::mask("a"), lk::mask("b"));
    // The published offset basis would give ‹A430D84680› for "hello".
    EXPECT_NE(lk::mask("hello"), "\xE2\x80\xB9" "A430D84680" "\xE2\x80\xBA");
    // Pseudonyms must match across runs and versions.
    EXPECT_EQ(lk::mask("hello"), "\xE2\x80\xB9" + std::string("F6FCF2438A") + "\xE2\x80\xBA");
}

}  // namespace
