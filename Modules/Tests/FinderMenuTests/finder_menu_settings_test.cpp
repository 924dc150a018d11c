/*
 * Checks how stored preferences and the current selection together decide what the Finder menu
 * shows. Each test gets its own store in a temporary folder, so it starts from the defaults and
 * cannot see values set by another test. Readers fall back to the default when a key is absent or
 * holds a value they cannot use.
 */
#include "FinderMenu/FinderMenuSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace FinderMenu;
namespace Settings = FinderMenu::FinderMenuSettings;

namespace {

std::vector<std::string_view> names(const std::vector<FinderMenuItem>& items) {
    std::vector<std::string_view> out;
    for (FinderMenuItem item : items) out.push_back(item.rawValue());
    return out;
}

class FinderSettings : public testing::Test {
protected:
    // Must be declared before store_, whose path is built from it. Members are destroyed in
    // reverse order, so the store also goes away before its folder does.
    TestSupport::TempDir temp_;
    Platform::UserDefaults store_{temp_ / "suite.json", true};
};

}  // namespace

TEST_F(FinderSettings, DefaultsDecideWhatAnEmptySuiteShows) {
    EXPECT_EQ(Settings::key(FinderMenuItem::compressToZip), "finderMenu.compressToZip");
    EXPECT_EQ(names(Settings::visibleItems(1, 0, store_)),
              (std::vector<std::string_view>{"extractHere", "extractToChosenFolder", "compressToZip",
                                             "compressToDatedZip"}));
    EXPECT_TRUE(Settings::isCascaded(store_));
    EXPECT_EQ(Settings::toolbarIcon(store_), ToolbarIcon::colored);
}

TEST_F(FinderSettings, StoredSwitchesAndSelectionsTogether) {
    // With every switch on, only the selection rules can hide an item, which is why one folder
    // gives compressFolderContents but not compressEachSeparately.
    for (FinderMenuItem item : FinderMenuItem::allCases()) store_.set(Settings::key(item), true);
    EXPECT_EQ(names(Settings::visibleItems(0, 1, store_)),
              (std::vector<std::string_view>{"addToArchive", "compressToZip", "compressToDatedZip",
                                             "compressForWindows", "compressTo7z", "compressFolderContents"}));
    const auto twoFiles = names(Settings::visibleItems(2, 0, store_));
    EXPECT_NE(std::find(twoFiles.begin(), twoFiles.end(), "compressEachSeparately"), twoFiles.end());
    EXPECT_EQ(std::find(twoFiles.begin(), twoFiles.end(), "compressFolderContents"), twoFiles.end());

    store_.set(Settings::key(FinderMenuItem::extractHere), false);
    store_.set(Settings::cascadedKey, false);
    store_.set(Settings::toolbarIconKey, "subtle");
    EXPECT_FALSE(Settings::isEnabled(FinderMenuItem::extractHere, store_));
    EXPECT_FALSE(Settings::isCascaded(store_));
    EXPECT_EQ(Settings::toolbarIcon(store_), ToolbarIcon::subtle);
}

TEST_F(FinderSettings, ValuesOfAnotherTypeReadAsTheDefault) {
    // Each wrong value is the opposite of the default it meets: "true" for an item that is off, 0
    // for settings that are on. Any conversion to bool would flip the result and fail the checks
    // below.
    store_.set(Settings::key(FinderMenuItem::open), "true");
    store_.set(Settings::key(FinderMenuItem::extractHere), 0);
    store_.set(Settings::cascadedKey, 0);
    EXPECT_FALSE(Settings::isEnabled(FinderMenuItem::open, store_));
    EXPECT_TRUE(Settings::isEnabled(FinderMenuItem::extractHere, store_));
    EXPECT_TRUE(Settings::isCascaded(store_));

    // Covers wrong letter case, an unknown name, a number and a boolean; each pass overwrites the
    // value stored by the one before.
    for (Platform::DefaultsValue odd : {Platform::DefaultsValue("Subtle"), Platform::DefaultsValue("purple"),
                                        Platform::DefaultsValue(1), Platform::DefaultsValue(true)}) {
        store_.set(Settings::toolbarIconKey, odd);
        EXPECT_EQ(Settings::toolbarIcon(store_), ToolbarIcon::colored);
    }
}
