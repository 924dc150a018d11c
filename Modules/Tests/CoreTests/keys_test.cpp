/*
 * Checks the settings keys and the readers built on them: registered defaults, carry-over from
 * older keys, fallbacks for odd values and the suite shared through the app group. Before main
 * runs, a static initializer points the XDG config and state directories at a scratch folder,
 * where the process-wide stores then live. Tests on those stores share their state, while the
 * others build UserDefaults on temporary files of their own. The fresh-install test therefore
 * needs the standard store to be unwritten when it runs.
 */
#include "Core/AppStorageKeys.h"
#include "Core/Settings/BreadcrumbPosition.h"
#include "Core/Settings/ZolvaneShared.h"

#include "AppInfo.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;
using namespace Core;
using Platform::DefaultsValue;
using Platform::UserDefaults;
using TestSupport::TempDir;

namespace {

// A function-local static is built on first use, here by the initializer below, and then stays for
// the whole process.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// Set before the standard and shared domains are first made.
const bool environmentReady = [] {
    // The final 1 replaces a value already in the environment; without it the user's own
    // XDG_CONFIG_HOME would win. setenv copies the string, so the temporary path need not outlive
    // the call.
    setenv("XDG_CONFIG_HOME", (scratch() / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    return true;
}();

}  // namespace

TEST(Keys, FreshInstallReadsRegisteredDefaultsWithoutStoringThem) {
    // Must precede the reads, because the values expected below come from registration and not
    // from a file.
    Keys::registerDefaults();
    UserDefaults& standard = UserDefaults::standard();
    // The key string has 17 characters while the constant's name has 18, so the two differ and a
    // lookup by the constant's name finds nothing. Changing the string would lose touch with
    // values already saved under it.
    EXPECT_EQ(std::strlen(Keys::defaultOrderColumn), 17u);
    EXPECT_EQ(standard.string(Keys::defaultOrderColumn), "name");
    EXPECT_FALSE(standard.contains("defaultOrderColumn"));
    EXPECT_TRUE(standard.boolValue(Keys::defaultOrderColumnAscending));
    EXPECT_EQ(standard.string(Keys::appAppearance), "system");
    for (const char* key : {Keys::dropWindowFloats, Keys::rememberRecentArchives, Keys::quitOnLastWindowClosed})
        EXPECT_TRUE(standard.boolValue(key)) << key;
    // Unregistered settings stay absent; readers supply their own fallback.
    EXPECT_FALSE(standard.contains(Keys::settingBreadcrumbPosition));
    EXPECT_FALSE(standard.contains(Keys::toolbarDisplayMode));
    // Registering and reading alone must not create the settings file.
    EXPECT_FALSE(fs::exists(standard.file()));

    EXPECT_EQ(Keys::dropWindowSettings("7z"), "dropWindowSettings.7z");
    EXPECT_EQ(Keys::saveOptionsSettings("tar.gz"), "saveOptionsSettings.tar.gz");
}

TEST(Keys, CarryOverOfTheOlderExcludeSettings) {
    struct Case {
        const char* name;
        std::optional<bool> excludeMacData, saveOptions, dropWindow;
        std::optional<bool> expected;
    };
    // Columns are the current key, the two older keys, then the result. One older key being true
    // is enough for true, older false values alone store nothing, and a value already under the
    // current key wins, even false against two trues.
    const std::vector<Case> cases{
        {"nothing stored", {}, {}, {}, {}},
        {"save panel's older key", {}, true, {}, true},
        {"drop window's older key", {}, false, true, true},
        {"both older keys false", {}, false, false, {}},
        {"user's false wins", false, true, true, false},
        {"user's true stays", true, false, false, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        UserDefaults d(dir / "settings.json");
        if (c.excludeMacData) d.set(Keys::excludeMacData, *c.excludeMacData);
        if (c.saveOptions) d.set(Keys::saveOptionsExcludeDSStore, *c.saveOptions);
        if (c.dropWindow) d.set(Keys::dropWindowExcludeDSStore, *c.dropWindow);
        // Checked after two runs because the carry-over must be repeatable: what the first run
        // stored is an existing value for the second.
        for (int run = 0; run < 2; ++run) Keys::carryOverExcludeDSStore(d);

        // A second object on the same file, so the checks see what reached disk and not what d
        // holds in memory.
        UserDefaults reread(d.file());
        auto stored = reread.object(Keys::excludeMacData);
        // Absent and false are different outcomes: with both older keys false, a stored false
        // would fail here.
        if (c.expected)
            EXPECT_EQ(stored, DefaultsValue(*c.expected)) << c.name;
        else
            EXPECT_FALSE(stored.has_value()) << c.name;
        // The older keys are left as they were.
        if (c.saveOptions) {
            EXPECT_EQ(reread.object(Keys::saveOptionsExcludeDSStore), DefaultsValue(*c.saveOptions));
        }
        if (c.dropWindow) {
            EXPECT_EQ(reread.object(Keys::dropWindowExcludeDSStore), DefaultsValue(*c.dropWindow));
        }
    }
}

TEST(Keys, SharedSettingReaders) {
    TempDir dir;
    UserDefaults d(dir / "group.json", true);
    // Nothing is stored yet, so these are the fallbacks: smart extraction on, hidden files off.
    EXPECT_TRUE(Keys::smartExtractionEnabled(d));
    EXPECT_FALSE(Keys::showHiddenFilesEnabled(d));

    // Of these values only the boolean false turns the setting off. Values of another type fall
    // back to true, so "NO" and 0 do not count as false.
    const std::vector<std::pair<DefaultsValue, bool>> smart{
        {false, false}, {true, true}, {"NO", true}, {0, true}, {DefaultsValue(Platform::DefaultsArray{}), true}};
    for (const auto& [value, expected] : smart) {
        d.set(Keys::smartExtraction, value);
        EXPECT_EQ(Keys::smartExtractionEnabled(d), expected) << d.string(Keys::smartExtraction).value_or("?");
    }
    d.set(Keys::showHiddenFiles, true);
    EXPECT_TRUE(Keys::showHiddenFilesEnabled(d));
}

TEST(Keys, ZolvaneSharedIsTheAppGroupSuite) {
    // Leaves one second of slack for the log record. If something in the process had called
    // zolvaneShared earlier than that, its record would be too old and the count would be 0.
    const auto since = std::chrono::system_clock::now() - std::chrono::seconds(1);
    UserDefaults& shared = zolvaneShared();
    // A repeated call must not log again, which is why one record is expected and not two.
    zolvaneShared();
    const std::string group = AppInfo::kAppGroupIdentifier;
    int records = 0;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since))
        if (e.message.rfind("Engine settings use the app group", 0) == 0) {
            ++records;
            EXPECT_NE(e.message.find("\"group\":\"" + group + "\""), std::string::npos) << e.message;
        }
    EXPECT_EQ(records, 1);
    EXPECT_EQ(&shared, &zolvaneShared());
    // Addresses are compared, not contents: both routes must lead to the same object.
    EXPECT_EQ(&shared, UserDefaults::suite(AppInfo::kAppGroupIdentifier));
    EXPECT_EQ(shared.file(), scratch() / "config" / "zolvane" / (std::string(AppInfo::kAppGroupIdentifier) + ".json"));

    shared.set(Keys::showHiddenFiles, true);
    // Reading through a new object on the same file shows that the write reached disk. The
    // standard store must not see it.
    EXPECT_TRUE(Keys::showHiddenFilesEnabled(UserDefaults(shared.file(), true)));
    EXPECT_FALSE(UserDefaults::standard().contains(Keys::showHiddenFiles));
}

TEST(Keys, EnumerationsAndTheirFallbacks) {
    std::vector<std::string_view> appearances, positions;
    // Collected in iteration order, so reordering the arrays fails the test just as changing a raw
    // value does.
    for (auto a : allAppAppearances) appearances.push_back(rawValue(a));
    for (auto p : allBreadcrumbPositions) positions.push_back(rawValue(p));
    EXPECT_EQ(appearances, (std::vector<std::string_view>{"system", "light", "dark"}));
    EXPECT_EQ(positions, (std::vector<std::string_view>{"top", "bottom", "none"}));

    EXPECT_EQ(appAppearanceFromRaw("dark"), AppAppearance::dark);
    EXPECT_EQ(breadcrumbPositionFromRaw("none"), BreadcrumbPosition::none);
    // Matching is case-sensitive, so "Dark" does not become dark. The parsers return an optional
    // and the caller supplies the fallback: system for the appearance, bottom for the position.
    for (const char* bad : {"", "Dark", "sideways"}) {
        EXPECT_EQ(appAppearanceFromRaw(bad).value_or(AppAppearance::system), AppAppearance::system) << bad;
        EXPECT_EQ(breadcrumbPositionFromRaw(bad).value_or(BreadcrumbPosition::bottom), BreadcrumbPosition::bottom)
            << bad;
    }
}
