/*
 * Pins down the text form of an AppUrl request: how url() writes it, what parse() accepts or
 * refuses, and how requests are built from a selection and name their archive. Round trips compare
 * whole requests rather than single fields. url() signals failure with an empty optional, while
 * parse() throws AppUrlParseError, which parseError() hands back for comparison. One test changes
 * the process-wide TZ variable and restores it before it ends.
 */
#include "FinderMenu/AppUrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace FinderMenu;
using std::filesystem::path;

namespace FinderMenu {
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads have to sit in the
// namespace of the types they print.
void PrintTo(const AppUrlParseError& e, std::ostream* os) { *os << e.what(); }
void PrintTo(const AppUrl& r, std::ostream* os) {
    *os << r.url("zolvane").value_or("<no url>");
}
}  // namespace FinderMenu

namespace {

constexpr const char* kScheme = "zolvane";

Date at(double seconds) { return Date(std::chrono::duration<double>(seconds)); }

// Returns the thrown error by value. If nothing is thrown, it records a non-fatal failure and
// still returns an error, so the calling loop goes on. FAIL() would not compile here, because it
// returns void.
AppUrlParseError parseError(const std::string& url) {
    try {
        AppUrl::parse(url, kScheme);
    } catch (const AppUrlParseError& e) {
        return e;
    }
    ADD_FAILURE() << "parsed without error: " << url;
    return AppUrlParseError(AppUrlParseError::wrongScheme, "<no error>");
}

}  // namespace

TEST(AppUrl, EveryActionAndItemSurvivesTheRoundTrip) {
    const std::vector<path> awkward = {
        "/tmp/a b/c&d=e%f.zip",      // query delimiters and a percent sign
        "/tmp/x,y+z#q?.7z",          // the path separator, a plus, fragment and query marks
        "/tmp/\xC3\xA9t\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC.rar",  // non-ASCII
        "/tmp/%25 literally%2C",     // text that looks already encoded
        "/a;b@c:d!$'()*~[]",
        "/",
    };
    const std::vector<std::optional<std::string>> formats = {std::nullopt, "zip", "7z"};
    // Whole seconds only, since url() drops fractions and 1.5 would come back as 1. The negative
    // value lies before the epoch, and zero must stay distinct from no date at all.
    const std::vector<std::optional<Date>> dates = {std::nullopt, at(1740837900), at(-86400), at(0)};
    for (AppUrlAction action : AppUrlAction::allCases()) {
        for (const auto& format : formats) {
            for (const auto& date : dates) {
                const AppUrl request{action, awkward, "/tmp/a b & c=d%", format, date};
                const auto url = request.url(kScheme);
                ASSERT_TRUE(url) << action.rawValue();
                SCOPED_TRACE(*url);
                EXPECT_TRUE(url->starts_with("zolvane://" + std::string(action.rawValue()) + "?files="));
                EXPECT_EQ(AppUrl::parse(*url, kScheme), request);
            }
        }
    }
}

TEST(AppUrl, WireFormat) {
    const AppUrl request{AppUrlAction::extractHere, {"/Users/a/b c.zip"}, "/Users/a", std::nullopt, std::nullopt};
    // File paths are escaped twice, first each path by itself and then as query text. The space
    // becomes %20, whose percent sign then becomes %25, giving %2520.
    EXPECT_EQ(request.url(kScheme), "zolvane://extractHere?files=/Users/a/b%2520c.zip&target=/Users/a");

    // Two paths, a comma inside one, an ampersand, a date truncated toward zero.
    const AppUrl two{AppUrlAction::compress, {"/x/a,b", "/x/c&d"}, "/x", "7z", at(-1.7)};
    // The comma inside the first path is escaped in the inner layer (%2C, then %252C), so a bare
    // comma can only be the separator. The ampersand needs only the outer layer, hence %26.
    EXPECT_EQ(two.url(kScheme), "zolvane://compress?files=/x/a%252Cb,/x/c%26d&target=/x&format=7z&dated=-1");

    // An empty file list is still written; the parser is what refuses it.
    const AppUrl none{AppUrlAction::open, {}, "/x", std::nullopt, std::nullopt};
    EXPECT_EQ(none.url(kScheme), "zolvane://open?files=&target=/x");

    // Folder paths travel without their trailing slash.
    const AppUrl folder{AppUrlAction::compress, {"/x/dir/"}, "/x/", std::nullopt, std::nullopt};
    EXPECT_EQ(folder.url(kScheme), "zolvane://compress?files=/x/dir&target=/x");
}

TEST(AppUrl, UnencodableRequestsGiveNoUrl) {
    const auto make = [](std::vector<path> files, path target) {
        return AppUrl{AppUrlAction::compress, std::move(files), std::move(target), std::nullopt, std::nullopt};
    };
    EXPECT_FALSE(make({"relative/file"}, "/x").url(kScheme));
    EXPECT_FALSE(make({"/x/a"}, "relative").url(kScheme));
    EXPECT_FALSE(make({"/x/a"}, "").url(kScheme));
    EXPECT_FALSE(make({"/x/\xFF\xFE"}, "/x").url(kScheme));  // not UTF-8
    EXPECT_FALSE(make({"/x/a"}, "/x").url("bad scheme"));
    AppUrl farFuture = make({"/x/a"}, "/x");
    // 1e300 is far outside the signed 64-bit range, and converting such a double to an integer is
    // undefined in C++, so the request must be refused before any conversion.
    farFuture.datedAt = at(1e300);
    EXPECT_FALSE(farFuture.url(kScheme));
}

TEST(AppUrl, MalformedUrlsAreRejected) {
    using E = AppUrlParseError;
    const std::string ok = "files=/a&target=/b";
    struct Case {
        std::string url;
        E expected;
    };
    // Unknown actions are quoted as written (extract%48ere), bad formats and dates after decoding
    // (%20zip gives a leading space). Double escapes unwind in two steps: ..%252Fb becomes ..%2Fb
    // and then ../b, a relative path, while /a%252 becomes /a%2, a broken escape. An undecodable
    // format counts as missingFilesOrTarget even though both are present. The last date is one
    // above the largest signed 64-bit integer.
    const std::vector<Case> cases = {
        {"Zolvane://extractHere?" + ok, E(E::wrongScheme, "Zolvane")},
        {"other://extractHere?" + ok, E(E::wrongScheme, "other")},
        {"/extractHere?" + ok, E(E::wrongScheme)},
        {"", E(E::wrongScheme)},
        {"zolvane://extracthere?" + ok, E(E::unknownAction, "extracthere")},
        {"zolvane://extract%48ere?" + ok, E(E::unknownAction, "extract%48ere")},
        {"zolvane://user@extractHere?" + ok, E(E::unknownAction, "user@extractHere")},
        {"zolvane://extractHere:80?" + ok, E(E::unknownAction, "extractHere:80")},
        {"zolvane:extractHere?" + ok, E(E::unknownAction)},
        {"zolvane://?" + ok, E(E::unknownAction)},
        {"zolvane://extractHere?files=&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=,,,&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a,b&target=/c", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a,..%252Fb&target=/c", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a&target=b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a&target", E(E::missingFilesOrTarget)},
        // A missing target is reported before a bad format or date.
        {"zolvane://extractHere?files=/a&format=tar&dated=x", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere", E(E::missingFilesOrTarget)},
        // Broken escapes in either layer, bytes that are not UTF-8, NUL, raw spaces.
        {"zolvane://extractHere?files=/a%zz&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a%2&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a%252&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a%25FF&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a%2500/../../etc&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a b&target=/b", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?files=/a&target=/b&format=%FF", E(E::missingFilesOrTarget)},
        {"zolvane://extractHere?" + ok + "&format=ZIP", E(E::unsupportedFormat, "ZIP")},
        {"zolvane://extractHere?" + ok + "&format=tar", E(E::unsupportedFormat, "tar")},
        {"zolvane://extractHere?" + ok + "&format=", E(E::unsupportedFormat, "")},
        {"zolvane://extractHere?" + ok + "&format=%20zip", E(E::unsupportedFormat, " zip")},
        {"zolvane://extractHere?" + ok + "&dated=1.5", E(E::invalidDate, "1.5")},
        {"zolvane://extractHere?" + ok + "&dated=%201", E(E::invalidDate, " 1")},
        {"zolvane://extractHere?" + ok + "&dated=", E(E::invalidDate, "")},
        {"zolvane://extractHere?" + ok + "&dated=+-1", E(E::invalidDate, "+-1")},
        {"zolvane://extractHere?" + ok + "&dated=-", E(E::invalidDate, "-")},
        {"zolvane://extractHere?" + ok + "&dated=9223372036854775808", E(E::invalidDate, "9223372036854775808")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const E actual = parseError(c.url);
        EXPECT_EQ(actual, c.expected);
    }
}

TEST(AppUrl, LenientPartsOfTheGrammar) {
    // Empty pieces dropped, "+" kept, first of repeated items wins, an item
    // without "=" counts as absent, path and fragment ignored, signed dates.
    const AppUrl a = AppUrl::parse(
        "zolvane://compress/ignored/path?files=/a,,/b+c,&target=/t/&format=7z&format=tar&dated&dated=1#frag",
        kScheme);
    // Two of the four comma-separated pieces are empty, which leaves /a and /b+c. The unsupported
    // tar does no harm because 7z comes first. The first dated has no value, yet it still hides
    // dated=1, so no date is set.
    EXPECT_EQ(a, (AppUrl{AppUrlAction::compress, {"/a", "/b+c"}, "/t", "7z", std::nullopt}));

    EXPECT_EQ(AppUrl::parse("zolvane://open?files=/a&target=/b&dated=+5", kScheme).datedAt, at(5));
    EXPECT_EQ(AppUrl::parse("zolvane://open?files=/a&target=/b&dated=-9223372036854775808", kScheme).datedAt,
              at(-9223372036854775808.0));
    EXPECT_EQ(AppUrl::parse("zolvane://open?format&files=/a&target=/b", kScheme).format, std::nullopt);
}

TEST(AppUrl, ExtractHereGroupsByFolder) {
    // Groups come in order of first appearance and files keep their input order, so b.zip stays
    // before a.zip. The folder /x/ belongs to its parent, the root; parent_path() on the path as
    // given would return /x because of the trailing slash.
    const auto requests = AppUrl::extractHere({"/x/b.zip", "/y/c.7z", "/x/a.zip", "/x/"});
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (AppUrl{AppUrlAction::extractHere, {"/x/b.zip", "/x/a.zip"}, "/x", std::nullopt,
                                   std::nullopt}));
    EXPECT_EQ(requests[1], (AppUrl{AppUrlAction::extractHere, {"/y/c.7z"}, "/y", std::nullopt, std::nullopt}));
    EXPECT_EQ(requests[2], (AppUrl{AppUrlAction::extractHere, {"/x/"}, "/", std::nullopt, std::nullopt}));
    EXPECT_TRUE(AppUrl::extractHere({}).empty());
}

TEST(AppUrl, ArchiveNameCarriesTheDateInLocalTime) {
    const char* saved = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer from getenv; after that,
    // saved only tells whether TZ was set.
    const std::string savedValue = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();

    AppUrl request{AppUrlAction::compress, {"/x/a"}, "/x", "zip", std::nullopt};
    EXPECT_EQ(request.archiveName("Photos.zip", "zip"), "Photos.zip");
    request.datedAt = at(1740837900.9);  // 2025-03-01 14:05:00.9 UTC
    // An extension is removed only if it matches the second argument exactly, then the date and
    // that argument are appended. Photos.ZIP, and Photos.zip when 7z is asked for, therefore keep
    // their suffix inside the name.
    EXPECT_EQ(request.archiveName("Photos.zip", "zip"), "Photos 2025-03-01 14.05.zip");
    EXPECT_EQ(request.archiveName("Photos", "zip"), "Photos 2025-03-01 14.05.zip");
    EXPECT_EQ(request.archiveName("Photos.ZIP", "zip"), "Photos.ZIP 2025-03-01 14.05.zip");
    EXPECT_EQ(request.archiveName("Photos.zip", "7z"), "Photos.zip 2025-03-01 14.05.7z");

    setenv("TZ", "Asia/Kolkata", 1);  // +05:30
    tzset();
    // 14:05 UTC plus 5:30 is 19:35, so the zone must be looked up at each call and not cached from
    // the first.
    EXPECT_EQ(request.archiveName("Photos", "zip"), "Photos 2025-03-01 19.35.zip");

    if (saved)
        setenv("TZ", savedValue.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    EXPECT_EQ(datedArchiveName("Photos", "7z", at(1740837900), QTimeZone(-3 * 3600)),
              "Photos 2025-03-01 11.05.7z");
}
