/*
 * Checks how a flat archive listing becomes a tree: paths are normalised, missing parent folders
 * are made, and parent and child ids are set on the items. A helper holds the root, the entry map
 * and the reported statuses; each test adds entries, calls build() once and looks at the links.
 * The build changes the map itself, adding virtual folders and removing meaningless directories,
 * so the map's size is part of what is tested. The tests avoid relying on the order in which the
 * map is visited.
 */
#include "Core/ArchiveSupport/EntryTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Core;
using Activity = EngineStatus::ProcessingActivity;

namespace {

// Takes the name from the last piece of the path: "docs/sub/" loses its final slash and then
// everything up to the last one, leaving "sub". The name is copied out before path is moved into
// the item.
std::shared_ptr<ArchiveItem> entry(std::optional<std::string> path, ArchiveItemType type = ArchiveItemType::file) {
    std::string name = path ? *path : "unnamed";
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    return std::make_shared<ArchiveItem>(0, name, std::move(path), type);
}

std::shared_ptr<ArchiveItem> makeRoot() {
    return std::make_shared<ArchiveItem>(std::nullopt, "x.zip", std::nullopt, ArchiveItemType::root);
}

struct Built {
    std::shared_ptr<ArchiveItem> root = makeRoot();
    ArchiveItemMap entries;
    std::vector<EngineStatus> statuses;

    std::shared_ptr<ArchiveItem> add(std::optional<std::string> path, ArchiveItemType type = ArchiveItemType::file) {
        auto item = entry(std::move(path), type);
        entries.emplace(item->id(), item);
        return item;
    }
    // Statuses are appended, not replaced, so their count is meaningful after a single call.
    void build() {
        EntryTree::build(entries, root, [this](EngineStatus status) { statuses.push_back(std::move(status)); });
    }
    // The root is compared first because it is normally not in the map. Null means either no
    // parent or a parent id that the map does not hold.
    std::shared_ptr<ArchiveItem> parentOf(const ArchiveItem& item) const {
        if (!item.parent()) return nullptr;
        if (*item.parent() == root->id()) return root;
        auto found = entries.find(*item.parent());
        return found == entries.end() ? nullptr : found->second;
    }
    // Sorted so that the result does not depend on the order in which children were attached. at()
    // throws if a child id is not in the map.
    std::vector<std::string> childNames(const ArchiveItem& folder) const {
        std::vector<std::string> names;
        if (!folder.children()) return names;
        for (const auto& id : *folder.children()) names.push_back(entries.at(id)->name());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Throws if the status is not a processing one. An empty result means that no progress figure was
// reported.
std::optional<double> progressOf(const EngineStatus& status) {
    const auto& processing = std::get<EngineStatus::Processing>(status.value);
    EXPECT_TRUE(std::holds_alternative<Activity::BuildingTree>(processing.activity.value));
    return processing.progress;
}

}  // namespace

TEST(EntryTree, NormalisesPathsByDroppingEmptyAndDotPieces) {
    const std::pair<const char*, const char*> cases[] = {
        {"docs/", "/docs"}, {"./a//b", "/a/b"}, {"/x/./y/", "/x/y"}, {"a/../b", "/a/b"}, {"", "/"},
        {"///", "/"},       {"..", "/"},        {"a\\b", "/a\\b"},   {"../notes.txt", "/notes.txt"},
    };
    // ".." is dropped, not resolved: "a/../b" gives "/a/b" and not "/b", and no path can climb
    // above the root. A backslash is an ordinary character here.
    for (const auto& [stored, normalised] : cases) EXPECT_EQ(EntryTree::normalizePath(stored), normalised) << stored;

    EXPECT_EQ(EntryTree::parentPath("/a/b/c"), "/a/b");
    EXPECT_EQ(EntryTree::parentPath("/a"), "/");
    // The root is its own parent, so code that walks upwards has to stop at "/" itself.
    EXPECT_EQ(EntryTree::parentPath("/"), "/");
}

TEST(EntryTree, MakesVirtualFoldersForUnlistedParents) {
    Built tree;
    auto file = tree.add("a/b/c.txt");
    tree.build();

    // The file plus the made folders a and b; the root is not counted.
    ASSERT_EQ(tree.entries.size(), 3u);
    auto b = tree.parentOf(*file);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->name(), "b");
    EXPECT_EQ(b->type(), ArchiveItemType::virtual_);
    // A made folder has no path of its own and carries -1 as its compressed size, which sets it
    // apart from a listed one.
    EXPECT_FALSE(b->virtualPath());
    EXPECT_EQ(b->compressedSize(), -1);
    auto a = tree.parentOf(*b);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name(), "a");
    EXPECT_EQ(a->type(), ArchiveItemType::virtual_);
    EXPECT_EQ(tree.parentOf(*a), tree.root);
    EXPECT_EQ(tree.childNames(*tree.root), std::vector<std::string>{"a"});
    EXPECT_EQ(tree.childNames(*b), std::vector<std::string>{"c.txt"});
}

TEST(EntryTree, DropsRootAndDotDirectoriesButKeepsFilesUnderDotDot) {
    Built tree;
    tree.add("./", ArchiveItemType::directory);
    // Judged by its last piece: dropping ".." alone would leave "/x", yet neither this entry nor a
    // folder x remains.
    tree.add("x/..", ArchiveItemType::directory);
    tree.add("/", ArchiveItemType::directory);
    tree.add("y/.", ArchiveItemType::directory);
    auto notes = tree.add("../notes.txt");
    auto pathless = tree.add(std::nullopt, ArchiveItemType::directory);
    tree.build();

    // Every directory standing for ".", ".." or the root is gone; the file and
    // the directory without a path stay, directly under the root.
    EXPECT_EQ(tree.entries.size(), 2u);
    // Its path normalises to "/notes.txt", whose parent is the root.
    EXPECT_EQ(tree.parentOf(*notes), tree.root);
    EXPECT_EQ(tree.parentOf(*pathless), tree.root);
    ASSERT_TRUE(tree.root->children());
    EXPECT_EQ(tree.root->children()->size(), 2u);
}

TEST(EntryTree, UsesListedFoldersWhateverTheirPlaceInTheListing) {
    Built tree;
    // Many files first so that the folder is unlikely to be visited before them.
    std::vector<std::shared_ptr<ArchiveItem>> files;
    for (int i = 0; i < 50; ++i) files.push_back(tree.add("docs/sub/f" + std::to_string(i)));
    auto sub = tree.add("docs/sub/", ArchiveItemType::directory);
    auto docs = tree.add("docs", ArchiveItemType::directory);
    tree.build();

    // 50 files and the 2 listed folders.
    EXPECT_EQ(tree.entries.size(), 52u);  // no virtual folder made
    for (const auto& file : files) EXPECT_EQ(tree.parentOf(*file), sub);
    EXPECT_EQ(tree.parentOf(*sub), docs);
    EXPECT_EQ(tree.parentOf(*docs), tree.root);
    EXPECT_EQ(sub->children()->size(), 50u);
    // All 50 files lead through docs, but sub must be linked to it a single time.
    EXPECT_EQ(docs->children()->size(), 1u);  // appended once
    EXPECT_EQ(tree.root->children()->size(), 1u);
}

TEST(EntryTree, DuplicateFolderPathsBothStayAndOneReceivesTheChildren) {
    Built tree;
    auto first = tree.add("a", ArchiveItemType::directory);
    // "a" and "a/" normalise to the same path "/a".
    auto second = tree.add("a/", ArchiveItemType::directory);
    auto file = tree.add("a/f");
    tree.build();

    EXPECT_EQ(tree.parentOf(*first), tree.root);
    EXPECT_EQ(tree.parentOf(*second), tree.root);
    auto holder = tree.parentOf(*file);
    // Either folder may win, since that depends on which one the build meets first; the test just
    // requires that one of them holds the file.
    ASSERT_TRUE(holder == first || holder == second);
    auto other = holder == first ? second : first;
    EXPECT_EQ(holder->children()->size(), 1u);
    EXPECT_TRUE(other->children()->empty());
}

TEST(EntryTree, LeavesEntriesWithAParentAlone) {
    Built tree;
    auto folder = tree.add("dir", ArchiveItemType::directory);
    auto placed = tree.add("elsewhere/file.txt");
    // Sets the parent alone and does not add the child to the folder. The build must leave that as
    // it is, which is why the folder's child list is expected to stay empty.
    placed->setParent(folder->id());
    tree.entries.emplace(tree.root->id(), tree.root);  // the root may be in the map
    tree.build();

    EXPECT_EQ(*placed->parent(), folder->id());
    EXPECT_TRUE(folder->children()->empty());
    EXPECT_EQ(tree.entries.size(), 3u);  // no "elsewhere" folder
    // A root listed in the map must not be attached to itself.
    EXPECT_FALSE(tree.root->parent());
    EXPECT_EQ(tree.childNames(*tree.root), std::vector<std::string>{"dir"});
}

TEST(EntryTree, ReportsOnceWithoutProgressForAnEmptyListing) {
    Built tree;
    tree.build();
    EXPECT_TRUE(tree.entries.empty());
    ASSERT_EQ(tree.statuses.size(), 1u);
    EXPECT_FALSE(progressOf(tree.statuses[0]));
}

TEST(EntryTree, ReportsProgressEveryThousandEntriesPlacedByPath) {
    Built tree;
    for (int i = 0; i < 2500; ++i) tree.add("a/b/" + std::to_string(i));
    tree.add(std::nullopt);  // counted in the total, not placed by path
    tree.build();

    // One status without progress, then one each at 0, 1000 and 2000 entries placed; the end at
    // 2500 is not reported.
    ASSERT_EQ(tree.statuses.size(), 4u);
    EXPECT_FALSE(progressOf(tree.statuses[0]));
    // The 2500 files plus the one without a path. The virtual folders a and b, added during the
    // build, do not raise it.
    const double total = 2501;
    EXPECT_DOUBLE_EQ(*progressOf(tree.statuses[1]), 0.0);
    // About 39.98 percent, and about 79.97 for the next; progress runs from 0 to 100, not from 0
    // to 1.
    EXPECT_DOUBLE_EQ(*progressOf(tree.statuses[2]), 1000 / total * 100);
    EXPECT_DOUBLE_EQ(*progressOf(tree.statuses[3]), 2000 / total * 100);
    std::set<QUuid> parents;
    for (const auto& [id, item] : tree.entries) {
        // Leaves out the virtual folders and the file without a path, whose parents differ.
        if (item->type() == ArchiveItemType::file && item->virtualPath()) parents.insert(*item->parent());
    }
    // All 2500 files share one folder b, so the folder is made once and then reused.
    EXPECT_EQ(parents.size(), 1u);
}
