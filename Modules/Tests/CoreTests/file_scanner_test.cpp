/*
 * Runs FileScanner against real temporary directories and checks the flat entry list it returns
 * for a set of given paths. Some tests wait on the asynchronous scan through a helper and compare
 * virtual paths; those about permissions and cancellation call scanBlocking directly with a flag
 * of their own. The list is expected depth first, each entry pairing an item with the archive
 * update for it. Entries are inspected by position, so a change in order breaks more than the path
 * comparison.
 */
#include "Core/ArchiveSupport/FileScanner.h"
#include "Core/Async/CancellationError.h"
#include "CoroWait.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Core::FileScan;
using Core::FileScanner;
using SevenZipKit::ArchiveUpdateItem;

namespace {

// Blocks until the coroutine finishes. Each call gets a fresh flag that nothing cancels, so
// cancellation cannot influence these results. The prefix in under is given with its trailing
// slash, as in "a/b/".
FileScan scan(const std::vector<fs::path>& urls, const std::string& under = "") {
    FileScanner scanner;
    return TestSupport::wait(scanner.scan(urls, under, std::make_shared<Core::ExtractionCancelFlag>()));
}

// Keeps scan order, so comparisons check order as well as membership. Each scanned item must have
// a virtual path, since it is dereferenced directly.
std::vector<std::string> paths(const FileScan& s) {
    std::vector<std::string> out;
    for (const auto& e : s.entries) out.push_back(*e.item->virtualPath());
    return out;
}

}  // namespace

TEST(FileScanner, WalksDepthFirstWithFolderContentsSortedAndTopLevelKept) {
    TestSupport::TempDir dir;
    fs::create_directories(dir / "Docs/sub");
    for (const char* n : {"alpha", "Beta", ".hidden", "9", "10"}) TestSupport::writeFile(dir / "Docs" / n, "x");
    TestSupport::writeFile(dir / "Docs/sub/deep.txt", "deep");
    // A decomposed name sorts by its composed form: after "sub", not before it.
    TestSupport::writeFile(dir / "Docs/e\xCC\x81t\xC3\xA9", "nfd");
    // Stays empty, to check that a folder without contents still yields an entry.
    fs::create_directory(dir / "z");
    TestSupport::writeFile(dir / "a.txt", "12345");

    // The given order z, Docs, a.txt is not sorted and must survive. Inside Docs names sort by
    // character value, so 10 precedes 9 ('1' < '9') and Beta precedes alpha ('B' < 'a').
    FileScan s = scan({dir / "z", dir / "Docs", dir / "a.txt"}, "a/b/");
    EXPECT_EQ(paths(s), (std::vector<std::string>{"a/b/z", "a/b/Docs", "a/b/Docs/.hidden", "a/b/Docs/10", "a/b/Docs/9",
                                                  "a/b/Docs/Beta", "a/b/Docs/alpha", "a/b/Docs/sub", "a/b/Docs/sub/deep.txt",
                                                  "a/b/Docs/e\xCC\x81t\xC3\xA9", "a/b/a.txt"}));
    EXPECT_FALSE(s.unreadable.has_value());

    // Parents, children and updates line up.
    EXPECT_FALSE(s.entries[0].parent.has_value());
    EXPECT_TRUE(s.entries[0].item->children()->empty());  // empty folder
    // The entry's parent is an index into entries: Docs is at 1 and its first child .hidden at 2.
    // The item's own parent link is an id instead, so both forms are checked on the same pair.
    EXPECT_EQ(s.entries[2].parent, 1u);
    EXPECT_EQ(s.entries[2].item->parent(), s.entries[1].item->id());
    // Counts direct children only: .hidden, 10, 9, Beta, alpha, sub and the accented name make 7,
    // while deep.txt belongs to sub.
    EXPECT_EQ(s.entries[1].item->children()->size(), 7u);
    EXPECT_EQ(s.entries[1].item->children()->front(), s.entries[2].item->id());
    // Entry 8 is sub/deep.txt and entry 7 is sub, so the index names the nearest folder, not the
    // top-level one.
    EXPECT_EQ(s.entries[8].parent, 7u);
    ASSERT_TRUE(std::holds_alternative<ArchiveUpdateItem::AddDirectory>(s.entries[1].update.value()));
    // Entry 10 is a.txt, last because the whole of Docs is listed before it. std::get throws if
    // the update holds another alternative.
    const auto& add = std::get<ArchiveUpdateItem::AddFile>(s.entries[10].update.value());
    EXPECT_EQ(add.archivePath, "a/b/a.txt");
    EXPECT_EQ(add.diskPath, dir / "a.txt");
    EXPECT_FALSE(add.modificationDate.has_value());
    EXPECT_FALSE(add.posixPermissions.has_value());
    // The size is the five bytes written above. The item comes from disk and not from an archive,
    // so its compressed size is -1 and it has no index.
    EXPECT_EQ(s.entries[10].item->uncompressedSize(), 5);
    EXPECT_EQ(s.entries[10].item->compressedSize(), -1);
    EXPECT_FALSE(s.entries[10].item->index().has_value());
}

TEST(FileScanner, LinksSpecialFilesAndVanishedItemsAreFileEntries) {
    TestSupport::TempDir dir;
    fs::create_directory(dir / "target");
    // Following the link would add this file to the result and break the count of 3 below.
    TestSupport::writeFile(dir / "target/inside", "x");
    fs::create_directory_symlink(dir / "target", dir / "link");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

    FileScan s = scan({dir / "link", dir / "pipe", dir / "gone"});
    ASSERT_EQ(s.entries.size(), 3u);
    for (const auto& e : s.entries) {
        EXPECT_EQ(e.item->type(), Core::ArchiveItemType::file);
        EXPECT_TRUE(std::holds_alternative<ArchiveUpdateItem::AddFile>(e.update.value()));
    }
    // The path "gone" was never created: the scan still returns an entry for it, with size -1 and
    // no date or permissions, instead of failing or dropping it.
    EXPECT_EQ(s.entries[2].item->uncompressedSize(), -1);
    EXPECT_FALSE(s.entries[2].item->modificationDate().has_value());
    EXPECT_FALSE(s.entries[2].item->posixPermissions().has_value());
    // mkfifo applies the umask, but 0600 has no group or other bits for a usual umask to clear.
    EXPECT_EQ(*s.entries[1].item->posixPermissions(), 0600);

    EXPECT_TRUE(scan({}).entries.empty());
}

TEST(FileScanner, UnreadableFolderIsSkippedAndReported) {
    TestSupport::TempDir dir;
    fs::create_directories(dir / "top/locked");
    TestSupport::writeFile(dir / "top/locked/secret", "x");
    TestSupport::writeFile(dir / "top/open", "x");
    // Done after the file inside is written, since an ordinary user could not create it
    // afterwards.
    fs::permissions(dir / "top/locked", fs::perms::none);
    // Lets the other user pass through the temporary root; otherwise top itself could be out of
    // reach and the wrong failure would be tested.
    chmod(dir.path().c_str(), 0755);
    // Root reads any folder: run the scan as an ordinary user.
    const int status = TestSupport::runAsUnprivileged([&] {
        FileScan s = Core::FileScanner::scanBlocking({dir / "top"}, "", Core::ExtractionCancelFlag());
        std::vector<std::string> got = paths(s);
        // The locked folder is missing as an entry, not just its contents, while its sibling is
        // kept.
        return got == std::vector<std::string>{"top", "top/open"} && s.unreadable.has_value() &&
               !s.unreadable->empty();
    });
    EXPECT_EQ(status, 0);
}

TEST(FileScanner, CancelStopsBeforeTheNextFolderButNotPlainFiles) {
    TestSupport::TempDir dir;
    fs::create_directories(dir / "f/g");
    TestSupport::writeFile(dir / "x", "x");
    Core::ExtractionCancelFlag cancelled;
    cancelled.cancel();
    // The flag is set before the scan starts, so the folder ends in an exception and not in a
    // partial result.
    EXPECT_THROW(Core::FileScanner::scanBlocking({dir / "f"}, "", cancelled), Core::CancellationError);
    // The same cancelled flag lets a plain file through, as there is no folder to walk.
    EXPECT_EQ(Core::FileScanner::scanBlocking({dir / "x"}, "", cancelled).entries.size(), 1u);
}

// However a folder is written (shell completion adds a "/"), its entries are
// named from the folder: never an empty path, never one starting with "/".
TEST(FileScanner, GivenPathsAreNamedItemsWhateverTheirSpelling) {
    TestSupport::TempDir dir;
    fs::create_directories(dir / "scanme/Docs");
    TestSupport::writeFile(dir / "scanme/Docs/a.txt", "a");
    // The relative cases depend on the working directory, which is process-wide, so the old one is
    // kept for restoring.
    const fs::path before = fs::current_path();
    fs::current_path(dir / "scanme");
    struct Case {
        fs::path given;
        std::string under;
        std::vector<std::string> expected;
    };
    // Paths ending in a slash or "/." have an empty or dot last component, so the plain filename
    // would not do as a name. For "." the name comes from the working directory, giving scanme.
    const Case cases[] = {
        {dir / "scanme/Docs", "", {"Docs", "Docs/a.txt"}},
        {dir.path().string() + "/scanme/Docs/", "", {"Docs", "Docs/a.txt"}},
        {dir.path().string() + "/scanme/Docs//", "in/", {"in/Docs", "in/Docs/a.txt"}},
        {dir.path().string() + "/scanme/Docs/.", "", {"Docs", "Docs/a.txt"}},
        {"Docs/", "", {"Docs", "Docs/a.txt"}},
        {"./Docs/", "", {"Docs", "Docs/a.txt"}},
        {".", "", {"scanme", "scanme/Docs", "scanme/Docs/a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.string());
        FileScan s = scan({c.given}, c.under);
        EXPECT_EQ(paths(s), c.expected);
        for (const auto& e : s.entries) {
            EXPECT_FALSE(e.item->name().empty());
            const auto& update = e.update.value();
            const std::string archivePath = std::holds_alternative<ArchiveUpdateItem::AddFile>(update)
                                                ? std::get<ArchiveUpdateItem::AddFile>(update).archivePath
                                                : std::get<ArchiveUpdateItem::AddDirectory>(update).archivePath;
            EXPECT_FALSE(archivePath.empty());
            EXPECT_NE(archivePath.front(), '/');
        }
    }
    // The EXPECT checks above are non-fatal, so a mismatch does not skip this. It also moves the
    // process out of the temporary directory before dir is destroyed.
    fs::current_path(before);
}
