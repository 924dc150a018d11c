/*
 * Checks two decisions made when extracting: whether the entries of an archive need a folder
 * around them, and which name is still free in the destination. The first is tested on item maps
 * built in memory, where types and parent ids form the tree. The second runs against temporary
 * folders in which the taken names really exist.
 */
#include "Core/Extraction/SmartExtraction.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace Core;
using TestSupport::TempDir;
namespace fs = std::filesystem;

namespace {

// All items share the name x, so the outcome can rest only on types and parent ids. The item is
// returned so that its id can serve as the parent of the next one.
std::shared_ptr<ArchiveItem> add(ArchiveItemMap& map, ArchiveItemType type, std::optional<QUuid> parent = std::nullopt) {
    auto item = std::make_shared<ArchiveItem>(std::nullopt, "x", std::nullopt, type, parent);
    map.emplace(item->id(), item);
    return item;
}

}  // namespace

TEST(SmartExtractionTest, NeedsContainerCountsTopLevelEntries) {
    ArchiveItemMap empty;
    EXPECT_TRUE(SmartExtraction::needsContainer(empty));

    ArchiveItemMap one;
    // The file inside the folder is not a top-level entry, so the count is one and no container is
    // needed. The file added under the root makes it two.
    auto root = add(one, ArchiveItemType::root);
    auto folder = add(one, ArchiveItemType::directory, root->id());
    add(one, ArchiveItemType::file, folder->id());
    EXPECT_FALSE(SmartExtraction::needsContainer(one));
    add(one, ArchiveItemType::file, root->id());
    EXPECT_TRUE(SmartExtraction::needsContainer(one));

    ArchiveItemMap rootless;
    add(rootless, ArchiveItemType::file);
    EXPECT_FALSE(SmartExtraction::needsContainer(rootless));
    add(rootless, ArchiveItemType::directory);
    EXPECT_TRUE(SmartExtraction::needsContainer(rootless));

    // The root item is not an entry itself: the count is zero, which gives the same answer as an
    // empty map.
    ArchiveItemMap onlyRoot;
    add(onlyRoot, ArchiveItemType::root);
    EXPECT_TRUE(SmartExtraction::needsContainer(onlyRoot));
}

TEST(SmartExtractionTest, FreeNameTable) {
    struct Case {
        const char* name;
        bool isDirectory;
        std::vector<const char*> taken;
        const char* expected;
    };
    // The number goes before the extension, and before both parts of .tar.gz when a stem precedes
    // them; "tar.gz" alone has none, so only .gz counts as its extension. A leading dot or a
    // trailing one starts no extension, and folder names are numbered at the very end.
    const Case cases[] = {
        {"report.pdf", false, {}, "report.pdf"},
        {"report.pdf", false, {"report.pdf"}, "report 2.pdf"},
        {"report.pdf", false, {"report.pdf", "report 2.pdf"}, "report 3.pdf"},
        {"backup.tar.gz", false, {"backup.tar.gz"}, "backup 2.tar.gz"},
        {"DATA.TAR.XZ", false, {"DATA.TAR.XZ"}, "DATA 2.TAR.XZ"},
        {"tar.gz", false, {"tar.gz"}, "tar 2.gz"},
        {"a.b.c", false, {"a.b.c"}, "a.b 2.c"},
        {"notes", false, {"notes"}, "notes 2"},
        {".profile", false, {".profile"}, ".profile 2"},
        {"trailing.", false, {"trailing."}, "trailing. 2"},
        {"photos.2024", true, {"photos.2024"}, "photos.2024 2"},
        {"project.final", true, {"project.final", "project.final 2"}, "project.final 3"},
        {"x.tar.gz", true, {"x.tar.gz"}, "x.tar.gz 2"},
        // Numbering continues past nine without padding.
        {"n.txt", false, {"n.txt", "n 2.txt", "n 3.txt", "n 4.txt", "n 5.txt", "n 6.txt", "n 7.txt", "n 8.txt", "n 9.txt"},
         "n 10.txt"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Taken names are created as folders even in the file cases, since an entry of either kind
        // occupies the name.
        for (const auto* t : c.taken) fs::create_directory(dir.path() / t);
        EXPECT_EQ(SmartExtraction::freeName(c.name, dir.path(), c.isDirectory), c.expected) << c.name;
    }
}

TEST(SmartExtractionTest, FreeNameCountsDanglingLinksAndIgnoresMissingFolders) {
    TempDir dir;
    // An existence check that follows links would report both names as free, because their target
    // is missing. The links themselves must count, which leads past 2 and 3 to 4.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "file.zip");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "file 2.zip");
    TestSupport::writeFile(dir.path() / "file 3.zip", "");
    EXPECT_EQ(SmartExtraction::freeName("file.zip", dir.path(), false), "file 4.zip");
    EXPECT_FALSE(fs::exists(dir.path() / "file 4.zip"));  // only looks
    EXPECT_EQ(SmartExtraction::freeName("file.zip", dir.path() / "missing", false), "file.zip");
}
