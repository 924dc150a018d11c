/*
 * Checks the rules behind the Finder menu entries: which selected paths an entry works on, which
 * entries apply to a selection, and how raw values map back to items. Selections are given as
 * plain paths or counts, and the folder check is a callback, so no real files are needed.
 */
#include "FinderMenu/FinderMenuItem.h"

#include <gtest/gtest.h>

using namespace FinderMenu;
using std::filesystem::path;

TEST(FinderMenuItem, ArchiveItemsSkipFoldersAndAskOncePerItem) {
    const std::vector<path> selection = {"/x/folder", "/x/a.zip", "/x/b.7z"};
    int asked = 0;
    const auto isDirectory = [&](const path& p) {
        ++asked;
        return p == "/x/folder";
    };
    EXPECT_EQ(FinderMenuItem(FinderMenuItem::extractHere).items(selection, isDirectory),
              (std::vector<path>{"/x/a.zip", "/x/b.7z"}));
    EXPECT_EQ(asked, 3);

    asked = 0;
    // Compressing takes folders too, so the selection comes back whole and the callback is not
    // called even once.
    EXPECT_EQ(FinderMenuItem(FinderMenuItem::compressToZip).items(selection, isDirectory), selection);
    EXPECT_EQ(asked, 0);
}

TEST(FinderMenuItem, ArchiveExtensionsAreExactlyZipAnd7z) {
    for (const char* yes : {"zip", "7z"}) EXPECT_TRUE(FinderMenuItem::isArchiveExtension(yes)) << yes;
    for (const char* no : {"ZIP", "7Z", "tar", "", " zip"}) EXPECT_FALSE(FinderMenuItem::isArchiveExtension(no)) << no;
}

TEST(FinderMenuItem, RawValuesAndSelectionRules) {
    for (FinderMenuItem item : FinderMenuItem::allCases())
        EXPECT_EQ(FinderMenuItem::fromRawValue(item.rawValue()), item);
    EXPECT_FALSE(FinderMenuItem::fromRawValue("OPEN"));
    EXPECT_EQ(ToolbarIcon::fromRawValue("subtle"), ToolbarIcon::subtle);
    EXPECT_FALSE(ToolbarIcon::fromRawValue("Colored"));

    // (files, folders) -> the items that apply, in menu order.
    const auto applying = [](std::int64_t files, std::int64_t folders) {
        // Holds views rather than copies, so rawValue() must refer to text that outlives the
        // loop's item.
        std::vector<std::string_view> names;
        for (FinderMenuItem item : FinderMenuItem::allCases())
            if (item.applies(files, folders)) names.push_back(item.rawValue());
        return names;
    };
    using Names = std::vector<std::string_view>;
    const Names always = {"addToArchive", "compressToZip", "compressToDatedZip", "compressForWindows",
                          "compressTo7z"};
    Names oneFolder = always;
    oneFolder.push_back("compressFolderContents");
    EXPECT_EQ(applying(0, 1), oneFolder);
    Names twoFolders = always;
    twoFolders.push_back("compressEachSeparately");
    EXPECT_EQ(applying(0, 2), twoFolders);
    Names twoFiles = {"open", "extractHere", "extractToFolder", "extractToChosenFolder"};
    twoFiles.insert(twoFiles.end(), always.begin(), always.end());
    twoFiles.push_back("compressEachSeparately");
    EXPECT_EQ(applying(2, 0), twoFiles);
    // Adding these two counts would overflow std::int64_t, which is undefined and typically yields
    // -2, so a rule about the total must not form the plain sum.
    EXPECT_EQ(applying(INT64_MAX, INT64_MAX), twoFiles);  // no wrap-around
}

TEST(FinderMenuItem, DatedNameUsesTheGivenTimeZone) {
    const Date march1 = Date(std::chrono::duration<double>(1740837900));  // 2025-03-01 14:05 UTC
    EXPECT_EQ(FinderMenuItem::datedName("Photos.zip", "zip", march1, QTimeZone::utc()), "Photos 2025-03-01 14.05.zip");
    // 14:05 UTC plus ten hours is 00:05 on the next day, so the date has to shift along with the
    // time.
    EXPECT_EQ(FinderMenuItem::datedName("Photos", "7z", march1, QTimeZone(10 * 3600)), "Photos 2025-03-02 00.05.7z");
}
