// Comparing versions and reading the download site's pages.
#include "Features/Updates/UpdateChecker.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace Zolvane;

namespace {

// Checks the version, page and address functions of UpdateChecker on literal text, with no server
// involved. Two tables feed parameterised tests: pairs of version strings go to isVersion, and
// page texts go to extractNewerVersion with 1.4.0 as the current version, where both the version
// found and its encoded address are compared. Plain tests then cover folderOf, isAllowedAddress
// and defaultDownloadURL. The cases share no changing state, so their order does not matter.
struct VersionCase {
    const char* candidate;
    const char* reference;
    // Expected answer for candidate against reference. Equal versions expect false in both
    // directions, as the rows for "2.0" and "2" show.
    bool newer;
};

// GoogleTest prints a parameter through this operator when a case fails, and would otherwise show
// its raw bytes. It has to stay in the same namespace as the struct to be found.
std::ostream& operator<<(std::ostream& os, const VersionCase& c) {
    return os << '"' << c.candidate << "\" vs \"" << c.reference << '"';
}

class VersionComparison : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionComparison, IsNewerOnlyWhenAPlaceIsGreater) {
    const auto& c = GetParam();
    // The strings are decoded as UTF-8 because some rows hold digits of other scripts. The
    // candidate comes first; swapping the arguments would turn the expectations round.
    EXPECT_EQ(UpdateChecker::isVersion(QString::fromUtf8(c.candidate), QString::fromUtf8(c.reference)), c.newer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    testing::Values(VersionCase{"1.10", "1.9", true}, VersionCase{"1.9", "1.10", false}, VersionCase{"2.0", "2", false},
                    VersionCase{"2", "2.0", false}, VersionCase{"1.5.0-beta", "1.4.9", true},
                    // "x" is dropped, so the candidate reads as 1.3.
                    VersionCase{"1.x.3", "1.2", true}, VersionCase{"abc", "def", false}, VersionCase{"", "", false},
                    VersionCase{"5rc2", "5", false}, VersionCase{"5rc2", "4.9", true},
                    // Empty components from leading, trailing and doubled dots count for nothing.
                    VersionCase{".1..2.", "1.1", true},
                    // A component past 2^63 - 1 is dropped; the largest one still counts.
                    VersionCase{"1.9223372036854775808", "1", false},
                    VersionCase{"1.9223372036854775808.2", "1.1", true},
                    VersionCase{"1.9223372036854775807", "1.9223372036854775806", true},
                    // A numeric character of another script drops its component (٣ is Arabic-Indic three).
                    VersionCase{"1.\u0663", "1", false}, VersionCase{"1.\u0663.5", "1.4", true},
                    VersionCase{"1.3\u0663", "1.2", false}, VersionCase{"2.\u00BD", "2", false},
                    VersionCase{"1.4.1", "1.4.0", true}, VersionCase{"1.4.0", "1.4.0", false}));

struct PageCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold only ASCII
    // letters, digits and underscores.
    const char* name;
    const char* page;
    std::optional<std::string> version;  // none: nothing found
    // Compared in its fully encoded form, and not looked at when no version is expected.
    std::string address;
    // This field and the next have defaults, so a row names them only when it departs from the
    // usual https folder. Rows are filled by position, so new fields belong at the end.
    const char* base = "https://dl.example/downloads/";
    bool allowLoopbackHTTP = false;
};

std::ostream& operator<<(std::ostream& os, const PageCase& c) { return os << c.name; }

class PageScraping : public testing::TestWithParam<PageCase> {};

TEST_P(PageScraping, FindsTheNewestVersionAndItsPackage) {
    const auto& c = GetParam();
    UpdateChecker::ScrapeRules rules;
    rules.allowLoopbackHTTP = c.allowLoopbackHTTP;
    // The last resort when neither the link nor the base folder is an allowed address. The
    // loopback row without the switch ends here, and its result is this folder itself with no file
    // name added.
    rules.defaultDownloadURL = QUrl(QStringLiteral("https://dl.example/downloads/"));
    // The current version is 1.4.0 for every row, so a page naming only 1.4.0 and 1.3.2 has to
    // yield nothing.
    const auto found = UpdateChecker::extractNewerVersion(QString::fromUtf8(c.page), QStringLiteral("1.4.0"),
                                                          QUrl(QString::fromUtf8(c.base)), rules);
    if (!c.version) {
        // The streamed text is evaluated only when the expectation fails, which is when found
        // holds a value, so the dereference is valid.
        EXPECT_FALSE(found.has_value()) << found->version.toStdString();
        return;
    }
    // Has to be an ASSERT, since the lines below dereference found.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version.toStdString(), *c.version);
    // FullyEncoded keeps the difference between a space (%20) and a literal percent sign (%25)
    // visible; the default form of toString would decode the space.
    EXPECT_EQ(found->downloadURL.toString(QUrl::FullyEncoded).toStdString(), c.address);
}

// The package name built from version 1.5.0 inside the usual base folder. A relative link to
// Zolvane-1.5.0.zip resolves to the same address, so rows with a refused link and rows with a good
// one can both expect it.
const std::string kFallback = "https://dl.example/downloads/Zolvane-1.5.0.zip";

// File names are looked for first, and bare versions count only if there are none:
// "Zolvane-1.5.0.zip" hides a later "Zolvane 2.0.0". Among file names the higher version wins
// before the kind does, so a 1.6.0 dmg beats a 1.5.0 zip. A percent sign in a relative link is
// taken literally: "Zolvane%20Linux" becomes "Zolvane%2520Linux".
INSTANTIATE_TEST_SUITE_P(
    Table, PageScraping,
    testing::Values(
        PageCase{"dmg_then_zip_takes_the_zip",
                 "# Downloads\n- [Zolvane-1.5.0.dmg](Zolvane-1.5.0.dmg)\n- [Zolvane-1.5.0.zip](Zolvane-1.5.0.zip)\n",
                 "1.5.0", kFallback},
        PageCase{"zip_then_dmg_keeps_the_zip",
                 "- [Zolvane-1.5.0.zip](Zolvane-1.5.0.zip)\n- [Zolvane-1.5.0.dmg](Zolvane-1.5.0.dmg)\n", "1.5.0",
                 kFallback},
        PageCase{"newer_version_beats_the_package_kind", "Zolvane-1.5.0.zip\nZolvane-1.6.0.dmg\n", "1.6.0",
                 "https://dl.example/downloads/Zolvane-1.6.0.dmg"},
        PageCase{"absolute_link_is_taken_as_it_is",
                 "<a href=\"https://cdn.example/files/Zolvane-1.5.0.zip\">get it</a>", "1.5.0",
                 "https://cdn.example/files/Zolvane-1.5.0.zip"},
        PageCase{"only_older_or_equal_versions", "Zolvane-1.4.0.zip Zolvane-1.3.2.dmg version Zolvane 1.4.0",
                 std::nullopt, ""},
        PageCase{"bare_name_and_version", "Zolvane 1.5.0 is out now.", "1.5.0", kFallback},
        PageCase{"json_version_member", "{\"name\": \"app\", \"version\": \"1.5.0\"}", "1.5.0", kFallback},
        PageCase{"downloads_path_version", "see https://dl.example/downloads/v1.6.2/notes", "1.6.2",
                 "https://dl.example/downloads/Zolvane-1.6.2.zip"},
        PageCase{"pass_two_takes_the_newest_of_all_patterns", "Zolvane 1.5.0\n{\"version\": \"1.7.0\"}\n", "1.7.0",
                 "https://dl.example/downloads/Zolvane-1.7.0.zip"},
        PageCase{"a_link_stops_the_bare_versions", "Get Zolvane-1.5.0.zip now. Zolvane 2.0.0 is coming.", "1.5.0",
                 kFallback},
        PageCase{"capitals_are_found_and_ZIP_counts_as_zip", "- ZOLVANE-1.5.0.DMG\n- ZOLVANE-1.5.0.ZIP\n", "1.5.0",
                 "https://dl.example/downloads/ZOLVANE-1.5.0.ZIP"},
        PageCase{"empty_page", "", std::nullopt, ""},
        // Links with other schemes are judged after resolution and refused;
        // the version stays and the package is the one named in the base folder.
        PageCase{"javascript_link_is_refused", "<a href=\"javascript:alert(1)//Zolvane-1.5.0.zip\">x</a>", "1.5.0",
                 kFallback},
        PageCase{"smb_link_is_refused", "<a href='smb://files.example/share/Zolvane-1.5.0.zip'>x</a>", "1.5.0",
                 kFallback},
        PageCase{"file_link_is_refused", "<a href=\"file:///tmp/Zolvane-1.5.0.zip\">x</a>", "1.5.0", kFallback},
        PageCase{"plain_http_link_is_refused", "<a href=\"http://mirror.example/Zolvane-1.5.0.zip\">x</a>", "1.5.0",
                 kFallback},
        PageCase{"http_loopback_link_with_the_test_switch",
                 "<a href=\"http://127.0.0.1:8080/x/Zolvane-1.5.0.zip\">x</a>", "1.5.0",
                 "http://127.0.0.1:8080/x/Zolvane-1.5.0.zip", "http://127.0.0.1:8080/downloads/", true},
        PageCase{"http_loopback_by_name_is_refused", "<a href=\"http://localhost:8080/Zolvane-1.5.0.zip\">x</a>",
                 "1.5.0", "http://127.0.0.1:8080/downloads/Zolvane-1.5.0.zip", "http://127.0.0.1:8080/downloads/",
                 true},
        PageCase{"http_loopback_without_the_switch_falls_back_to_the_default",
                 "<a href=\"http://127.0.0.1:8080/x/Zolvane-1.5.0.zip\">x</a>", "1.5.0",
                 "https://dl.example/downloads/", "http://127.0.0.1:8080/downloads/", false},
        PageCase{"relative_link_with_spaces", "<a href=\"builds/Zolvane for Linux-1.5.0.zip\">x</a>", "1.5.0",
                 "https://dl.example/downloads/builds/Zolvane%20for%20Linux-1.5.0.zip"},
        PageCase{"relative_link_with_percent_is_encoded_again", "<a href=\"Zolvane%20Linux-1.5.0.zip\">x</a>", "1.5.0",
                 "https://dl.example/downloads/Zolvane%2520Linux-1.5.0.zip"},
        PageCase{"root_relative_link", "<a href=\"/files/Zolvane-1.5.0.zip\">x</a>", "1.5.0",
                 "https://dl.example/files/Zolvane-1.5.0.zip"},
        PageCase{"dot_segments_resolve", "<a href=\"../old/zolvane-build-1.5.0.zip\">x</a>", "1.5.0",
                 "https://dl.example/old/zolvane-build-1.5.0.zip"},
        PageCase{"base_without_trailing_slash_is_a_folder", "[Zolvane-1.5.0.zip](Zolvane-1.5.0.zip)", "1.5.0",
                 kFallback, "https://dl.example/downloads"}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// Everything after the last slash of the path goes, together with query and fragment, so
// "README.md?x=1#top" leaves "/downloads/". An address that already ends in a slash stays as it
// is, and a bare host gains the root slash.
TEST(UpdatePages, FolderOfAPageIsWhereItsLinksResolve) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://dl.example/downloads/README.md", "https://dl.example/downloads/"},
        {"https://dl.example/downloads/", "https://dl.example/downloads/"},
        {"https://dl.example/downloads/README.md?x=1#top", "https://dl.example/downloads/"},
        {"https://dl.example", "https://dl.example/"},
    };
    for (auto [page, folder] : cases) {
        EXPECT_EQ(UpdateChecker::folderOf(QUrl(QString::fromUtf8(page))).toString().toStdString(), folder) << page;
    }
}

TEST(UpdatePages, AllowedAddresses) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"https://dl.example/Zolvane-1.5.0.zip", false, true},
        {"HTTPS://dl.example/a.zip", false, true},
        {"http://dl.example/a.zip", true, false},
        {"http://127.0.0.1:9/a.zip", false, false},
        {"http://127.0.0.1:9/a.zip", true, true},
        {"http://127.1.2.3/a.zip", true, true},
        {"http://[::1]:9/a.zip", true, true},
        {"http://localhost/a.zip", true, false},
        {"ftp://dl.example/a.zip", true, false},
        {"file:///tmp/a.zip", true, false},
        {"javascript:alert(1)", true, false},
        {"https:///nohost", true, false},
        {"relative/a.zip", true, false},
    };
    for (auto [url, allowLoopback, allowed] : cases) {
        EXPECT_EQ(UpdateChecker::isAllowedAddress(QUrl(QString::fromUtf8(url)), allowLoopback), allowed)
            << url << " loopback switch " << allowLoopback;
    }
}

TEST(UpdatePages, DefaultDownloadURLIsThePrimaryDownloadsFolder) {
    // With or without a trailing slash the site gives the same folder, with no doubled slash.
    EXPECT_EQ(UpdateChecker::defaultDownloadURL(QUrl(QStringLiteral("https://dl.example"))).toString().toStdString(),
              "https://dl.example/downloads/");
    EXPECT_EQ(UpdateChecker::defaultDownloadURL(QUrl(QStringLiteral("https://dl.example/"))).toString().toStdString(),
              "https://dl.example/downloads/");
    // An empty site must stay empty rather than turn into a relative "/downloads/".
    EXPECT_TRUE(UpdateChecker::defaultDownloadURL(QUrl()).isEmpty());
}

}  // namespace
