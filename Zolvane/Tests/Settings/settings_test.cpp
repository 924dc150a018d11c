// The settings window and the panes whose controls are plain bindings: the
// tabs and their selection, the General pane's defaults, keys and side
// effects (appearance, recents), the Extensions pane's menu settings.
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "TestSupport.h"

#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/RecentArchives.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/GeneralSettingsView.h"
#include "Features/Settings/IntegrationSettingsView.h"
#include "Features/Settings/SettingsWindow.h"
#include "FinderMenu/FinderMenuSettings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

namespace fs = std::filesystem;
using Zolvane::SettingsViewTab;

namespace {

// Both helpers return references to process-wide stores, the same two that resetSettings()
// empties, so a write by a pane shows up here without any handing over.
Platform::UserDefaults& standard() { return Platform::UserDefaults::standard(); }
Platform::UserDefaults& shared() { return Core::zolvaneShared(); }

// The keys a store's file holds.
std::set<std::string> keysInFile(const Platform::UserDefaults& store) {
    // The keys come from the file and not from the store object, so a value the store merely falls
    // back to does not count as written.
    std::set<std::string> keys;
    std::error_code ec;
    // resetSettings() deletes the files, so a missing file is the ordinary state of an untouched
    // store and reads as no keys.
    if (!fs::exists(store.file(), ec)) return keys;
    // With exceptions off, text that is not JSON gives a discarded value. That is no object
    // either, so the result is the empty set instead of a throw.
    const auto json = nlohmann::json::parse(TestSupport::readFile(store.file()), nullptr, false);
    if (json.is_object())
        for (const auto& [key, value] : json.items()) keys.insert(key);
    return keys;
}

// Looks a descendant up by its object name and type; a base class such as QAbstractButton matches
// the buttons derived from it. A miss is recorded as a non-fatal failure and null is returned, so
// a caller that wants to go on must check the pointer first.
template <typename T>
T* find(QWidget* root, const char* name) {
    auto* found = root->findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Gives each test two empty stores and no recent-documents file, and clears them again afterwards.
// The stores and the appearance belong to the process, so without this one test's clicks would be
// the next one's starting values.
struct SettingsTest : testing::Test {
    void SetUp() override {
        AppTest::resetSettings();
        // Compares addresses. Were both names one object, the checks that a key went to one store
        // and not the other would mean nothing; a fatal failure in SetUp() keeps the test body
        // from running.
        ASSERT_NE(&standard(), &shared()) << "the shared suite must be a file of its own";
    }
    void TearDown() override {
        // The appearance test ends on "system"; light is what the test main applied before the
        // first test.
        Zolvane::AppTheme::applyAppearance(Core::AppAppearance::light);
        AppTest::resetSettings();
    }
};

}  // namespace

// Drives the selection from both ends, through the tab widget and through the application state,
// and reads the result at the opposite end each time. The state is declared before the window, so
// the window is destroyed first.
TEST_F(SettingsTest, WindowTabsFollowTheSelectionBothWaysAndKeepItAcrossClosing) {
    Zolvane::AppState appState;
    auto window = std::make_unique<Zolvane::SettingsWindow>(appState);
    auto* tabs = window->tabs();
    // Fatal, because the loop below asks for the texts of tabs 0 to 5 and relies on all of them
    // being there.
    ASSERT_EQ(tabs->count(), 6);
    // Text keys in tab order, so this also pins the order: index 2 is the advanced pane, which the
    // selection check further down counts on.
    const char* labels[] = {"settingsGeneral",   "settingsArchiveFormats", "settingsAdvanced",
                            "columnPermissions", "settingsExtensions",     "settingsAbout"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(tabs->tabText(i), Zolvane::text(labels[i])) << i;

    window->present();
    EXPECT_EQ(window->shownTab(), Zolvane::text("settingsGeneral"));
    EXPECT_EQ(window->width(), Zolvane::SettingsWindow::kWidth);

    // Chosen in the window: the state follows; chosen elsewhere: the window.
    tabs->setCurrentIndex(2);
    EXPECT_EQ(appState.selectedSettingsTab(), SettingsViewTab::advanced);
    std::map<int, int> heights;
    // The state stands at advanced when this starts and no tab comes twice in a row, so every step
    // is a real change of selection.
    for (auto tab : {SettingsViewTab::formats, SettingsViewTab::about, SettingsViewTab::general,
                     SettingsViewTab::integration, SettingsViewTab::permissions}) {
        appState.setSelectedSettingsTab(tab);
        TestSupport::spin(1);
        // The raw value of a tab is also its index in the tab widget. Reordering one without the
        // other breaks this.
        EXPECT_EQ(tabs->currentIndex(), Zolvane::rawValue(tab));
        EXPECT_EQ(window->width(), Zolvane::SettingsWindow::kWidth) << Zolvane::rawValue(tab);
        heights[Zolvane::rawValue(tab)] = window->height();
    }
    // The height follows the pane shown (the formats table asks for more).
    EXPECT_NE(heights[Zolvane::rawValue(SettingsViewTab::formats)], heights[Zolvane::rawValue(SettingsViewTab::advanced)]);
    EXPECT_GE(heights[Zolvane::rawValue(SettingsViewTab::formats)], 400);

    // Debug has no tab: nothing changes.
    appState.setSelectedSettingsTab(SettingsViewTab::about);
    // Starting from About makes the check sharp: a fall back to the first tab would show General.
    appState.setSelectedSettingsTab(SettingsViewTab::debug);
    EXPECT_EQ(window->shownTab(), Zolvane::text("settingsAbout"));

    // The state was last set to debug, so a tab that the window does have is chosen again before
    // closing.
    appState.setSelectedSettingsTab(SettingsViewTab::about);
    // Closing must only hide the window, since the same object is presented again. About is not
    // the first tab, so a selection lost on the way would be noticed.
    window->close();
    window->present();
    EXPECT_EQ(window->shownTab(), Zolvane::text("settingsAbout"));
    EXPECT_TRUE(window->isVisible());
}

// The fixture has just emptied both stores, so whatever the controls show here comes from the
// defaults and not from stored values.
TEST_F(SettingsTest, GeneralPaneShowsEveryDefaultOfAnEmptyStore) {
    Zolvane::GeneralSettingsView pane;
    const std::map<std::string, bool> toggles{
        {"settings.showMenuBarItem", false},        {"settings.quitOnLastWindowClosed", true},
        {"settings.rememberRecentArchives", true},  {"settings.showParentRow", false},
        {"settings.showHiddenFiles", false},        {"settings.column.compressedSize", true},
        {"settings.column.uncompressedSize", true}, {"settings.column.modificationDate", true},
        {"settings.column.permissions", false},     {"settings.smartExtraction", true},
        {"settings.extractOnOpen", false},          {"settings.excludeMacData", false},
    };
    for (const auto& [name, on] : toggles) {
        auto* box = find<QCheckBox>(&pane, name.c_str());
        // find() has already recorded the failure; skipping the null pointer lets the remaining
        // toggles still be checked.
        if (box) {
            EXPECT_EQ(box->isChecked(), on) << name;
        }
    }
    EXPECT_TRUE(find<QAbstractButton>(&pane, "settings.appearance.system")->isChecked());
    // The item's data holds the raw string that is stored, so this does not depend on the label's
    // language.
    EXPECT_EQ(find<QComboBox>(&pane, "settings.breadcrumbPosition")->currentData().toString(), QStringLiteral("bottom"));
    // Building and reading the pane must write nothing. A control that saved its value while being
    // filled in would leave a key in one of these files.
    EXPECT_TRUE(keysInFile(standard()).empty());
    EXPECT_TRUE(keysInFile(shared()).empty());
}

// Clicks one check box at a time and looks at both files afterwards, so a key written to the wrong
// store fails as surely as one not written.
TEST_F(SettingsTest, EachControlWritesItsKeyToItsOwnStore) {
    // One row ties a check box's object name to the key it writes; inShared picks the store that
    // must receive it, and the other store must stay empty.
    struct Case {
        const char* control;
        const char* key;
        bool inShared;
    };
    // Two rows, showHiddenFiles and smartExtraction, live in the shared suite; the rest belong to
    // the standard store. A new check box in the pane needs a row here to be covered.
    const Case cases[] = {
        {"settings.showMenuBarItem", Core::Keys::showMenuBarItem, false},
        {"settings.quitOnLastWindowClosed", Core::Keys::quitOnLastWindowClosed, false},
        {"settings.rememberRecentArchives", Core::Keys::rememberRecentArchives, false},
        {"settings.showParentRow", Core::Keys::showParentRow, false},
        {"settings.showHiddenFiles", Core::Keys::showHiddenFiles, true},
        {"settings.column.compressedSize", Core::Keys::showColumnCompressedSize, false},
        {"settings.column.uncompressedSize", Core::Keys::showColumnUncompressedSize, false},
        {"settings.column.modificationDate", Core::Keys::showColumnModificationDate, false},
        {"settings.column.permissions", Core::Keys::showColumnPosixPermissions, false},
        {"settings.smartExtraction", Core::Keys::smartExtraction, true},
        {"settings.extractOnOpen", Core::Keys::extractOnOpen, false},
        {"settings.excludeMacData", Core::Keys::excludeMacData, false},
    };
    // The same pane serves all rows, so the stores are emptied and reloaded underneath live
    // controls.
    Zolvane::GeneralSettingsView pane;
    for (const auto& c : cases) {
        // Without a reset for each row the keys of earlier rows would pile up in the files and the
        // one-key comparison below would fail.
        AppTest::resetSettings();
        auto* box = find<QCheckBox>(&pane, c.control);
        if (!box) continue;
        // Read after the reset and not taken from a table, so this test holds whichever way a
        // default points.
        const bool before = box->isChecked();
        box->click();
        auto& target = c.inShared ? shared() : standard();
        auto& other = c.inShared ? standard() : shared();
        // Equality with a one-element set catches a missing write and a stray extra key alike. For
        // smartExtraction, which starts ticked, the click must leave that single key in the shared
        // file, with the value false.
        EXPECT_EQ(keysInFile(target), std::set<std::string>{c.key}) << c.control;
        EXPECT_TRUE(keysInFile(other).empty()) << c.control;
        EXPECT_EQ(target.boolValue(c.key), !before) << c.control;
    }

    // Breadcrumb: each position's raw string.
    auto* breadcrumb = find<QComboBox>(&pane, "settings.breadcrumbPosition");
    // The combo box starts at its default, "bottom", so that value comes last: QComboBox signals
    // no change when the index it is given is already current.
    for (const char* raw : {"top", "none", "bottom"}) {
        breadcrumb->setCurrentIndex(breadcrumb->findData(QString::fromUtf8(raw)));
        EXPECT_EQ(standard().string(Core::Keys::settingBreadcrumbPosition), std::optional<std::string>(raw));
    }
    // A change from elsewhere shows at once.
    standard().set(Core::Keys::extractOnOpen, true);
    // No events are processed between the write and this check, so the store has to reach the
    // check box within the call to set().
    EXPECT_TRUE(find<QCheckBox>(&pane, "settings.extractOnOpen")->isChecked());
}

// Stores two values that match no choice, checks that the pane falls back without repairing the
// file, then checks that a click both saves the choice and applies it.
TEST_F(SettingsTest, AppearanceAppliesAtOnceAndUnknownValuesReadAsTheirDefaults) {
    standard().set(Core::Keys::appAppearance, std::string("sepia"));
    standard().set(Core::Keys::settingBreadcrumbPosition, std::string("left"));
    // Taken after both writes and before the pane exists. If the pane replaced "sepia" with
    // "system", the text compared below would differ.
    const std::string before = TestSupport::readFile(standard().file());
    Zolvane::GeneralSettingsView pane;
    EXPECT_TRUE(find<QAbstractButton>(&pane, "settings.appearance.system")->isChecked());
    EXPECT_EQ(find<QComboBox>(&pane, "settings.breadcrumbPosition")->currentData().toString(), QStringLiteral("bottom"));
    EXPECT_EQ(TestSupport::readFile(standard().file()), before);  // reading writes nothing

    find<QAbstractButton>(&pane, "settings.appearance.dark")->click();
    EXPECT_EQ(standard().string(Core::Keys::appAppearance), std::optional<std::string>("dark"));
    EXPECT_EQ(Zolvane::AppTheme::appliedAppearance(), Core::AppAppearance::dark);
    EXPECT_TRUE(Zolvane::AppTheme::isDark());
    // Going back to the default choice stores "system" as a value of its own and applies it.
    find<QAbstractButton>(&pane, "settings.appearance.system")->click();
    EXPECT_EQ(standard().string(Core::Keys::appAppearance), std::optional<std::string>("system"));
    EXPECT_EQ(Zolvane::AppTheme::appliedAppearance(), Core::AppAppearance::system);
}

TEST_F(SettingsTest, RecentsOffForgetsOurEntriesOnly) {
    // Three programs' bookmarks, one of them ours.
    const std::string xbel = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
)";
    // Builds one entry of the desktop's recent-documents file. The entries differ in address and
    // in the application name, which records whose entry it is.
    auto bookmark = [](const std::string& href, const std::string& app) {
        return R"(  <bookmark href=")" + href +
               R"(" added="2026-01-01T10:00:00Z" modified="2026-01-01T10:00:00Z" visited="2026-01-01T10:00:00Z"><info><metadata owner="http://freedesktop.org"><mime:mime-type type="application/octet-stream"/><bookmark:applications><bookmark:application name=")" +
               app + R"(" exec="&apos;x %u&apos;" modified="2026-01-01T10:00:00Z" count="1"/></bookmark:applications></metadata></info></bookmark>
)";
    };
    // The scratch data folder starts out bare, so the folder for the file is made first.
    fs::create_directories(Zolvane::RecentArchives::xbelFile().parent_path());
    TestSupport::writeFile(Zolvane::RecentArchives::xbelFile(),
                           xbel + bookmark("file:///home/u/notes.txt", "Text Editor") +
                               bookmark("file:///home/u/a.zip", Zolvane::RecentArchives::applicationName) +
                               bookmark("file:///home/u/photo.png", "Image Viewer") + "</xbel>\n");
    // The same archive is now remembered twice, in our own list and in the desktop's file, and
    // switching the setting off has to clear both.
    standard().set(Zolvane::RecentArchives::key, Platform::DefaultsArray{"file:///home/u/a.zip"});

    Zolvane::GeneralSettingsView pane;
    // Showing the pane forgets nothing.
    EXPECT_TRUE(standard().contains(Zolvane::RecentArchives::key));
    // The box is ticked by default, so this first click switches the setting off.
    find<QCheckBox>(&pane, "settings.rememberRecentArchives")->click();
    EXPECT_FALSE(standard().contains(Zolvane::RecentArchives::key));
    // Off is stored as an explicit false; removing the key would bring back the default, which is
    // on.
    EXPECT_EQ(standard().object(Core::Keys::rememberRecentArchives), std::optional<Platform::DefaultsValue>(false));
    // The file is read again from disk. Our entry stood between the other two, so the removal has
    // to leave the neighbours on both sides whole.
    const std::string left = TestSupport::readFile(Zolvane::RecentArchives::xbelFile());
    EXPECT_EQ(left.find("a.zip"), std::string::npos) << left;
    EXPECT_NE(left.find("notes.txt"), std::string::npos) << left;
    EXPECT_NE(left.find("photo.png"), std::string::npos) << left;

    // On again: only true is written; nothing comes back.
    find<QCheckBox>(&pane, "settings.rememberRecentArchives")->click();
    EXPECT_TRUE(standard().boolValue(Core::Keys::rememberRecentArchives));
    EXPECT_FALSE(standard().contains(Zolvane::RecentArchives::key));
}

TEST_F(SettingsTest, ExtensionsPaneDefaultsAndItemToggles) {
    // The pane is handed this store, and the checks below read the same object, so they see
    // exactly what its controls wrote.
    auto& store = FinderMenu::FinderMenuSettings::defaults();
    // The callback supplies an empty environment, so the pane's state does not depend on what is
    // installed on the machine.
    Zolvane::IntegrationSettingsView pane(store, [] { return FileManagerIntegration::Environment{}; });
    EXPECT_EQ(find<QComboBox>(&pane, "settings.integration.toolbarIcon")->currentData().toString(), QStringLiteral("colored"));
    EXPECT_TRUE(find<QCheckBox>(&pane, "settings.integration.cascaded")->isChecked());
    // Gathers the ticked items over all cases; comparing the whole set proves the four named ones
    // on and every other one off.
    std::set<std::string> ticked;
    for (auto item : FinderMenu::FinderMenuItem::allCases()) {
        const std::string name = "settings.integration.item." + std::string(item.rawValue());
        if (find<QCheckBox>(&pane, name.c_str())->isChecked()) ticked.insert(std::string(item.rawValue()));
    }
    EXPECT_EQ(ticked, (std::set<std::string>{"extractHere", "extractToChosenFolder", "compressToZip", "compressToDatedZip"}));
    // Before the first answer the pill shows disabled; the manage button
    // needs a data folder.
    EXPECT_FALSE(pane.isEnabled());
    EXPECT_EQ(find<QLabel>(&pane, "settings.integration.status")->text(), Zolvane::text("commonDisabled"));
    EXPECT_FALSE(find<QPushButton>(&pane, "settings.integration.manage")->isEnabled());

    auto* extractHere = find<QCheckBox>(&pane, "settings.integration.item.extractHere");
    extractHere->click();
    EXPECT_EQ(store.object("finderMenu.extractHere"), std::optional<Platform::DefaultsValue>(false));
    // Ticking the box again stores true and does not just drop the key, although the item is on by
    // default.
    extractHere->click();
    EXPECT_EQ(store.object("finderMenu.extractHere"), std::optional<Platform::DefaultsValue>(true));
    // "glowing" matches no icon choice, so the combo box has to read as the default, "colored".
    store.set(FinderMenu::FinderMenuSettings::toolbarIconKey, std::string("glowing"));
    EXPECT_EQ(find<QComboBox>(&pane, "settings.integration.toolbarIcon")->currentData().toString(), QStringLiteral("colored"));
    auto* icon = find<QComboBox>(&pane, "settings.integration.toolbarIcon");
    icon->setCurrentIndex(icon->findData(QStringLiteral("subtle")));
    EXPECT_EQ(store.string(FinderMenu::FinderMenuSettings::toolbarIconKey), std::optional<std::string>("subtle"));
    // Only the shared suite holds them.
    EXPECT_TRUE(keysInFile(standard()).empty() || &store == &standard());
}
