// The application-wide model: engine settings moved into the shared settings
// once, the selector over them, and the settings tab.
#include "App/AppState.h"
#include "Features/Settings/SettingsViewTab.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Zolvane;

namespace {

// Checks the application model over two settings files, standard and shared, that start empty for
// each test. A test fills the standard one, builds an `AppState` over both and reads the result
// from the shared file, the engine store and the selector. Building a second `AppState` over the
// same files shows what is kept and what starts afresh. The last test covers the fixed numbering
// of the settings tabs and needs no settings.
Platform::DefaultsData configs(const std::string& engine) {
    // For "7-Zip" this gives `[{"formatId":"zip","engineId":"7-Zip"}]`, a list with one entry for
    // zip.
    const std::string json = R"([{"formatId":"zip","engineId":")" + engine + R"("}])";
    return Platform::DefaultsData{std::vector<std::uint8_t>(json.begin(), json.end())};
}

class AppStateTest : public testing::Test {
protected:
    // Declared before the two settings, so the folder exists when they are built and is removed
    // after they are gone.
    TestSupport::TempDir dir;
    Platform::UserDefaults standard{dir.path() / "standard.json"};
    Platform::UserDefaults shared{dir.path() / "group.json", true};
    std::shared_ptr<Core::ArchiveTypeCatalog> catalog = std::make_shared<Core::ArchiveTypeCatalog>();
};

}  // namespace

TEST_F(AppStateTest, EngineSettingsAreCopiedIntoTheSharedSettingsOnceAndNeverOverwritten) {
    standard.set(Core::ArchiveEngineConfigStore::configsKey, configs("7-Zip"));
    // With nothing stored the store is automatic, as the next test shows, so false proves that
    // this value was carried over too.
    standard.set(Core::ArchiveEngineConfigStore::automaticKey, false);
    {
        // The block ends this object before the second one is built, like two runs of the
        // application.
        AppState state(catalog, standard, shared);
        EXPECT_EQ(shared.data(Core::ArchiveEngineConfigStore::configsKey), configs("7-Zip"));
        EXPECT_FALSE(state.archiveEngineConfigStore()->isAutomatic());
        EXPECT_EQ(state.archiveEngineConfigStore()->selectedEngine("zip"), Core::ArchiveEngineType::sevenZip);
        EXPECT_EQ(state.engineSelector()->engineType("zip"), Core::ArchiveEngineType::sevenZip);
        // The same store object, not an equal one, so the selector follows changes made through
        // the state.
        EXPECT_EQ(state.engineSelector()->archiveEngineConfigStore(), state.archiveEngineConfigStore());
    }
    // A later change in the standard settings is not copied again.
    standard.set(Core::ArchiveEngineConfigStore::configsKey, configs("XAD (The Unarchiver)"));
    AppState again(catalog, standard, shared);
    // The shared file still names 7-Zip although the standard one now names another engine.
    EXPECT_EQ(shared.data(Core::ArchiveEngineConfigStore::configsKey), configs("7-Zip"));
    EXPECT_EQ(again.archiveEngineConfigStore()->selectedEngine("zip"), Core::ArchiveEngineType::sevenZip);
}

TEST_F(AppStateTest, NothingToCopyLeavesTheSharedSettingsAlone) {
    AppState state(catalog, standard, shared);
    // Asks for the key itself, so even an empty entry written by the constructor would fail.
    EXPECT_FALSE(shared.contains(Core::ArchiveEngineConfigStore::configsKey));
    EXPECT_TRUE(state.archiveEngineConfigStore()->isAutomatic());
    EXPECT_EQ(state.catalog(), catalog);
}

TEST_F(AppStateTest, TheSettingsTabStartsAtGeneralAndSignalsChanges) {
    AppState state(catalog, standard, shared);
    EXPECT_EQ(state.selectedSettingsTab(), SettingsViewTab::general);
    QSignalSpy spy(&state, &AppState::selectedSettingsTabChanged);
    state.setSelectedSettingsTab(SettingsViewTab::about);
    // Setting the tab that is already selected must not signal, so two calls give a count of 1.
    state.setSelectedSettingsTab(SettingsViewTab::about);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<SettingsViewTab>(), SettingsViewTab::about);
    // A new state over the same settings starts at general again: the chosen tab is not kept.
    EXPECT_EQ(AppState(catalog, standard, shared).selectedSettingsTab(), SettingsViewTab::general);
}

TEST(SettingsViewTabTest, RawValuesLabelsAndSymbols) {
    // Raw values run from 0 to 6 without gaps and equal the position in `allSettingsViewTabs`. A
    // new tab means changing this bound and the checks for 7 and 6 below.
    for (int raw = 0; raw < 7; ++raw) {
        auto tab = settingsViewTabFromRaw(raw);
        ASSERT_TRUE(tab.has_value());
        EXPECT_EQ(rawValue(*tab), raw);
        EXPECT_EQ(allSettingsViewTabs[static_cast<size_t>(raw)], *tab);
    }
    EXPECT_EQ(settingsViewTabFromRaw(7), std::nullopt);
    EXPECT_EQ(settingsViewTabFromRaw(-1), std::nullopt);
    EXPECT_EQ(settingsViewTabFromRaw(6), SettingsViewTab::debug);
    EXPECT_EQ(labelKey(SettingsViewTab::permissions), "columnPermissions");
    EXPECT_EQ(symbolName(SettingsViewTab::formats), "doc.badge.gearshape");
    EXPECT_TRUE(labelKey(SettingsViewTab::debug).empty());
}
