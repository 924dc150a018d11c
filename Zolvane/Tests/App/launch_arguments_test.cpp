// The command line: launch keys, items, services and desktop actions; items
// taken in the sender's working folder; the Boolean text of launch settings.
#include <gtest/gtest.h>

#include "App/LaunchArguments.h"
#include "Core/UrlHandling/UrlParser.h"
#include "Features/LaunchParameters/LaunchParameters.h"

namespace {

namespace fs = std::filesystem;
using Zolvane::LaunchArguments;
using Zolvane::LaunchItem;

// One row of the table below: the words given, then the expected value of each parsed field. The
// two flags default to false, so only the desktop actions row spells them out.
struct ArgvCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> keys;
    std::vector<std::string> items;
    std::optional<LaunchArguments::Service> service;
    std::vector<std::string> serviceFiles;
    bool newWindow = false;
    bool quickCompress = false;
};

TEST(LaunchArguments, WordsTable) {
    using S = LaunchArguments::Service;
    const std::vector<ArgvCase> cases = {
        {"plain", {}, {}, {}, {}, {}},
        {"keys then items", {"-ArchivePath", "a.zip", "b.txt"}, {"-ArchivePath", "a.zip"}, {"b.txt"}, {}, {}},
        {"after --open a dashed word is an item", {"--open", "-ArchivePath", "x"}, {}, {"-ArchivePath", "x"}, {}, {}},
        {"keys before --open only", {"-NewArchive", "YES", "--open", "--new-window", "f"}, {"-NewArchive", "YES"},
         {"--new-window", "f"}, {}, {}},
        {"service with terminator", {"--service", "extract", "--", "-a.zip", "b.zip"}, {}, {}, S::extract,
         {"-a.zip", "b.zip"}},
        {"service without terminator", {"--service", "createArchive", "x"}, {}, {}, S::createArchive, {"x"}},
        {"service of nothing", {"--service", "compress"}, {}, {}, S::compress, {}},
        {"desktop actions", {"--new-window", "--quick-compress"}, {}, {}, {}, {}, true, true},
        {"bytes kept", {"--open", "caf\xE9.zip"}, {}, {"caf\xE9.zip"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto parsed = LaunchArguments::parse(c.args, error);
        // A row that fails to parse ends the whole test here, because the checks below dereference
        // the result.
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(parsed->keyWords, c.keys);
        EXPECT_EQ(parsed->items, c.items);
        EXPECT_EQ(parsed->service, c.service);
        EXPECT_EQ(parsed->serviceFiles, c.serviceFiles);
        EXPECT_EQ(parsed->newWindow, c.newWindow);
        EXPECT_EQ(parsed->quickCompress, c.quickCompress);
    }
}

TEST(LaunchArguments, UsageErrors) {
    // Refused in turn: an unknown dashed word, a lone dash, a key without its value, a service
    // without a name, an unknown service name, and a service that is not the first word. So
    // "--service extract b.zip" would parse, but not with "a.zip" in front of it.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"-"}, {"-ArchivePath"}, {"--service"}, {"--service", "unpack", "a"},
        {"a.zip", "--service", "extract", "b.zip"}, {"--new-window", "--service", "compress", "x"},
    };
    for (const auto& args : cases) {
        std::string error;
        EXPECT_FALSE(LaunchArguments::parse(args, error)) << args.front();
        EXPECT_FALSE(error.empty());
    }
}

TEST(LaunchArguments, LaunchEventAndArgumentDomain) {
    // Returns a copy, since the optional that holds the result ends with the call. The words must
    // be valid: the result is dereferenced unchecked.
    auto parse = [](std::vector<std::string> args) {
        std::string error;
        return *LaunchArguments::parse(args, error);
    };
    using Core::Launch;
    // Settings and --new-window still leave a launch of the application itself; a service or an
    // item turns it into a request.
    EXPECT_TRUE(Launch::isAppItself(parse({}).launchEvent()));
    EXPECT_TRUE(Launch::isAppItself(parse({"-SearchQuery", "x"}).launchEvent()));
    EXPECT_TRUE(Launch::isAppItself(parse({"--new-window"}).launchEvent()));
    EXPECT_FALSE(Launch::isAppItself(parse({"--service", "extract", "/a.zip"}).launchEvent()));
    EXPECT_FALSE(Launch::isAppItself(parse({"a.zip"}).launchEvent()));
    EXPECT_EQ(parse({"a.zip"}).launchEvent().eventId, Core::fourCharCode("odoc"));

    // The quick-compress action is a plain launch asking for the drop window.
    EXPECT_EQ(parse({"--quick-compress", "-AddFiles", "a"}).argumentDomain(),
              (std::vector<std::string>{"-AddFiles", "a", "-DropWindow", "YES"}));
    EXPECT_TRUE(parse({}).asksNothing());
    EXPECT_TRUE(parse({"-NewArchive", "1"}).asksNothing());
    EXPECT_TRUE(parse({"--open"}).asksNothing());  // a later launch with nothing: reopen
    EXPECT_FALSE(parse({"--open", "x"}).asksNothing());
}

TEST(LaunchArguments, ItemsAreTakenInTheSendersFolder) {
    // Asked of the parser rather than written out, so the test follows the scheme the application
    // uses.
    const std::string app = Zolvane::UrlParser::appScheme();
    const fs::path cwd = "/home/u/work";
    const std::string appUrl = app + "://extractHere?files=%2Fa.zip";
    struct Case {
        std::string word;
        std::optional<LaunchItem> item;
    };
    // A relative word is joined to the folder with its ".." kept, and a file URL is
    // percent-decoded to raw bytes, so %FF becomes the single byte FF. A colon alone does not make
    // a URL: "name:with-colon.zip" is a file name. Web addresses and file URLs of another host
    // give no item, while an application URL is kept as written, its %2F still encoded.
    const std::vector<Case> cases = {
        {"a.zip", LaunchItem::ofFile("/home/u/work/a.zip")},
        {"sub/../b.zip", LaunchItem::ofFile("/home/u/work/sub/../b.zip")},
        {"/abs/c.zip", LaunchItem::ofFile("/abs/c.zip")},
        {"file:///x/%FF%20y.zip", LaunchItem::ofFile("/x/\xFF y.zip")},
        {"file://localhost/x/z.zip", LaunchItem::ofFile("/x/z.zip")},
        {"name:with-colon.zip", LaunchItem::ofFile("/home/u/work/name:with-colon.zip")},
        {appUrl, LaunchItem::ofAppUrl(appUrl)},
        {"http://example.org/a.zip", std::nullopt},
        {"https://example.org/a.zip", std::nullopt},
        {"file://otherhost/x/a.zip", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(LaunchArguments::resolve(c.word, cwd), c.item);
    }
    std::string error;
    // Service files follow the same rule as items: "rel" lands in the sender's folder, "/abs"
    // stays as it is.
    const auto parsed = LaunchArguments::parse({"--service", "compress", "rel", "/abs"}, error);
    EXPECT_EQ(parsed->resolvedServiceFiles(cwd), (std::vector<fs::path>{"/home/u/work/rel", "/abs"}));
}

TEST(LaunchParameterText, BooleanTextReadsAsThePlatformDoes) {
    // The rows fit one reading: skip blanks, one sign and zeros, then let the next character
    // decide, where Y, T or a digit from 1 to 9 means true. "  +007" comes down to 7 and is true;
    // "000" runs out and "0x1" stops at x, so both are false.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"YES", true}, {"yes", true}, {"true", true}, {"T", true}, {"1", true}, {"9", true}, {"  +007", true},
        {"-1", true}, {"\t y", true}, {"NO", false}, {"no", false}, {"0", false}, {"000", false}, {"", false},
        {"false", false}, {"  ", false}, {"+", false}, {"x1", false}, {"0x1", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Zolvane::LaunchParameters::boolValue(text), expected) << text;
}

TEST(LaunchParameterText, NamesAreSplitOnCommasAndTrimmedOfSpacesAndTabs) {
    using Zolvane::LaunchParameters;
    EXPECT_EQ(LaunchParameters::names(" README.md , missing.txt"),
              (std::vector<std::string>{"README.md", "missing.txt"}));
    // Splitting gives five pieces; the second is empty and the fourth is only spaces, so both are
    // dropped and three names remain. The space inside "c d" is not at an edge and stays.
    EXPECT_EQ(LaunchParameters::names("a,,\t b\t,  ,c d"), (std::vector<std::string>{"a", "b", "c d"}));
    EXPECT_TRUE(LaunchParameters::names("").empty());
    // Paths are split and trimmed like names, in the order given.
    EXPECT_EQ(LaunchParameters::files("/x/a, /y/b"), (std::vector<fs::path>{"/x/a", "/y/b"}));
}

}  // namespace
