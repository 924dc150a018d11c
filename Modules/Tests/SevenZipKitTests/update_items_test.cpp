// Update items, the Mac-data filter and their resolution against a source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SevenZipKit/ArchiveUpdateItem.h"
#include "SevenZipKit/ResolvedItem.h"

using namespace SevenZipKit;
using Item = ArchiveUpdateItem;

namespace {

// The archive path of an add item, or "#<index>" for removals and moves.
std::string describe(const Item& item) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Item::Remove>) return "-" + std::to_string(e.sourceIndex);
            else if constexpr (std::is_same_v<T, Item::Move>) return ">" + std::to_string(e.sourceIndex);
            else return e.archivePath;
        },
        item.value());
}

std::vector<std::string> describe(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const Item& i : items) out.push_back(describe(i));
    return out;
}

std::vector<std::string> describe(const std::vector<ResolvedItem>& items) {
    std::vector<std::string> out;
    for (const ResolvedItem& r : items) {
        std::string text = std::to_string(r.bridgeOperation()) + ":";
        if (const auto* keep = r.as<ResolvedItem::Keep>()) text += std::to_string(keep->sourceIndex);
        else if (const auto* move = r.as<ResolvedItem::Move>()) text += std::to_string(move->sourceIndex) + "=" + move->newPath;
        else if (const auto* file = r.as<ResolvedItem::AddFile>()) text += file->archivePath;
        else if (const auto* data = r.as<ResolvedItem::AddData>()) text += data->archivePath;
        else if (const auto* dir = r.as<ResolvedItem::AddDirectory>()) text += dir->archivePath;
        out.push_back(text);
    }
    return out;
}

}  // namespace

TEST(UpdateItems, MacDataFilter) {
    struct Case {
        Item item;
        bool passes;
    };
    const std::vector<Case> cases{
        {Item::addFile("docs/.DS_Store", "/x"), false},
        {Item::addFile("docs/.DS_Store.bak", "/x"), true},
        {Item::addFile(".ds_store", "/x"), true},
        {Item::addData("Icon\r", {}), false},
        {Item::addData("a/Icon\r", {}), false},
        {Item::addData("Icon", {}), true},
        {Item::addFile("photos/._IMG_1.jpg", "/x"), false},
        {Item::addFile("photos/a._b", "/x"), true},
        {Item::addFile("a/__MACOSX/b.txt", "/x"), false},
        {Item::addFile("a/__macosx/b.txt", "/x"), true},
        {Item::addData("__MACOSX", {}), false},
        {Item::addDirectory("__MACOSX/a"), false},
        {Item::addDirectory("a/__MACOSX"), false},
        {Item::addDirectory("._folder"), true},
        {Item::addDirectory(".DS_Store"), true},
        {Item::addFile("", "/x"), true},
        {Item::addFile("/", "/x"), true},
        {Item::addFile("//", "/x"), true},
        {Item::addFile("a//.DS_Store", "/x"), false},
        {Item::addFile("a/.DS_Store/", "/x"), false},  // a trailing "/" leaves no empty last component
        {Item::remove(3), true},
        {Item::move(4, "x/.DS_Store"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.item));
        EXPECT_EQ(excludingMacData({c.item}).size(), c.passes ? 1u : 0u);
    }

    const std::vector<Item> list{Item::addFile("b", "/b"), Item::addFile("._b", "/x"), Item::remove(1),
                                 Item::addDirectory("d"), Item::addData("d/.DS_Store", {1, 2}), Item::addData("c", {3})};
    const auto filtered = excludingMacData(list);
    EXPECT_EQ(describe(filtered), (std::vector<std::string>{"b", "-1", "d", "c"}));
    EXPECT_EQ(list.size(), 6u);  // the input is left as it was
    EXPECT_EQ(filtered.back().as<Item::AddData>()->data, (std::vector<std::uint8_t>{3}));
    EXPECT_TRUE(excludingMacData({}).empty());
}

TEST(ResolvedItems, EditsResolveAgainstTheSource) {
    const auto noSidecars = [](std::uint32_t) { return -1; };
    // Only removals: every other entry is kept, nothing is added.
    auto r = resolveEdits({Item::remove(1), Item::remove(3)}, 5, noSidecars);
    EXPECT_EQ(describe(r.kept), (std::vector<std::string>{"0:0", "0:2", "0:4"}));
    EXPECT_TRUE(r.added.empty());

    // A move and a removal of one index, in either order, leave nothing; the
    // last of two moves counts.
    for (const auto& edits : {std::vector<Item>{Item::move(1, "x"), Item::remove(1)},
                              std::vector<Item>{Item::remove(1), Item::move(1, "x")}}) {
        EXPECT_EQ(describe(resolveEdits(edits, 2, noSidecars).kept), (std::vector<std::string>{"0:0"}));
    }
    r = resolveEdits({Item::move(0, "a"), Item::move(0, "b")}, 1, noSidecars);
    EXPECT_EQ(describe(r.kept), (std::vector<std::string>{"1:0=b"}));

    // The companion of a removed entry goes with it; a moved entry's stays.
    const auto sidecars = [](std::uint32_t i) { return i == 2 ? 0 : i == 3 ? 1 : -1; };
    r = resolveEdits({Item::remove(0), Item::move(1, "renamed")}, 4, sidecars);
    EXPECT_EQ(describe(r.kept), (std::vector<std::string>{"1:1=renamed", "0:3"}));

    // Added items keep their order and kind, after the kept part; without a
    // source nothing is kept.
    const std::vector<Item> adds{Item::addData("d", {1}), Item::addFile("f", "/f"), Item::addDirectory("dir"),
                                 Item::remove(0)};
    r = resolveEdits(adds, std::nullopt, nullptr);
    EXPECT_TRUE(r.kept.empty());
    EXPECT_EQ(describe(r.added), (std::vector<std::string>{"3:d", "2:f", "4:dir"}));
    EXPECT_EQ(r.added[0].bridgeOperation(), static_cast<SZUpdateOp>(SZ_OP_ADD_DATA));
}

TEST(ResolvedItems, DatesBecomeWholeSeconds) {
    using namespace std::chrono;
    EXPECT_EQ(bridgeModificationTime(std::nullopt), -1);
    EXPECT_EQ(bridgeModificationTime(Date{}), 0);
    EXPECT_EQ(bridgeModificationTime(Date{seconds(1500000000) + milliseconds(999)}), 1500000000);
    EXPECT_EQ(bridgeModificationTime(Date{milliseconds(-500)}), 0);  // cut toward zero
    EXPECT_LT(bridgeModificationTime(Date{seconds(-1)}), 0);         // read as no time by the bridge
}
