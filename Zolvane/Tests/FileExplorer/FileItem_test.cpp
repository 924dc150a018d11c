// What the explorer knows of one folder entry: kind flags, archive badge,
// texts, and reading folders that cannot be read.
#include "Features/Home/FileExplorer/FileItem.h"
#include "Features/Home/FileExplorer/FolderLister.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace fs = std::filesystem;
using namespace Zolvane;
using TestSupport::TempDir;

namespace {

// Says what create puts on disk under a case's name. With nothing, the path stays absent and
// FileItem::make has to cope with a missing entry.
enum class Make { file, folder, fifo, linkToFile, nothing };

// One row: the name and kind of entry to create, then the values FileItem must report. isArchive
// goes by the name, so a folder or fifo called .zip has it set, yet opensAsArchive is false for
// both.
struct ItemCase {
    const char* name;
    Make make;
    bool isDirectory;
    bool isArchive;
    bool opensAsArchive;
    std::optional<QString> badge;
    QString kind;
    QString size;
    QString nameWithoutExtension;
};

// Returns void because the fatal ASSERT_EQ needs it. A failed mkfifo leaves only this helper, and
// the calling loop goes on.
void create(const fs::path& p, Make make) {
    switch (make) {
    case Make::file: TestSupport::writeFile(p, "0123456789"); break;
    case Make::folder: fs::create_directory(p); break;
    case Make::fifo: ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); break;
    case Make::linkToFile:
        TestSupport::writeFile(p.string() + ".target", "0123456789");
        // The link text is a bare file name, resolved against the link's own folder: linked.7z
        // points to linked.7z.target beside it.
        fs::create_symlink(p.filename().string() + ".target", p);
        break;
    case Make::nothing: break;
    }
}

}  // namespace

// Runs first, before anything in this program starts a thread: the check
// forks and drops to an ordinary user (root reads every folder).
TEST(FileItem, AFolderThatCannotBeListedHasNoCountAndItsListingSaysWhy) {
    TempDir dir;
    // The other user must be able to pass through the temporary folder, so that only the mode of
    // locked stands in the way.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "locked");
    // With an entry inside, an empty listing cannot be mistaken for that of an empty folder.
    TestSupport::writeFile(dir / "locked/inside.txt", "x");
    fs::permissions(dir / "locked", fs::perms(0700));
    const fs::path locked = dir / "locked";
    // The checks fold into one bool because they run in the forked child, where a gtest failure
    // would not be recorded in this process. Only the status comes back, and 0 means that all the
    // conditions held.
    const int status = TestSupport::runAsUnprivileged([&locked] {
        FileItem item = FileItem::make(locked);
        SystemFolderLister lister;
        FolderListing listing = lister.list(locked);
        return item.isDirectory && !item.directoryItemCount && item.formattedSize() == "--" &&
               listing.items.empty() && listing.error && listing.error->contains("Permission denied") &&
               lister.listSubfolders(locked).empty();
    });
    EXPECT_EQ(status, 0);
}

TEST(FileItem, KindsBadgesAndTexts) {
    // Doubled suffixes come off whole, so report.tar.gz leaves report, while a.b.zip loses only
    // .zip and leaves a.b. A trailing dot gives no extension: "notes." keeps its name and is a
    // plain File. The ten characters written by create give the 10 bytes.
    const std::vector<ItemCase> cases{
        {"report.tar.gz", Make::file, false, true, true, "TAR.GZ", "TAR.GZ Archive", "10 bytes", "report"},
        {"REPORT.TAR.GZ", Make::file, false, true, true, "TAR.GZ", "TAR.GZ Archive", "10 bytes", "REPORT"},
        {"report.gz", Make::file, false, true, true, "GZ", "GZ Archive", "10 bytes", "report"},
        {"report.tgz", Make::file, false, true, true, "TAR.GZ", "TAR.GZ Archive", "10 bytes", "report"},
        {"report.tar.bz2", Make::file, false, true, true, "BZ2", "BZ2 Archive", "10 bytes", "report"},
        {"report.tbz", Make::file, false, true, true, "TBZ", "TBZ Archive", "10 bytes", "report"},
        {"report.tbz2", Make::file, false, true, true, "TAR.BZ2", "TAR.BZ2 Archive", "10 bytes", "report"},
        {"photos.zip", Make::folder, true, true, false, "ZIP", "Folder", "0 items", "photos"},
        {"x.zip", Make::fifo, false, true, false, "ZIP", "ZIP Archive", "Zero KB", "x"},
        {"linked.7z", Make::linkToFile, false, true, true, "7Z", "7Z Archive", "10 bytes", "linked"},
        {"vanished.txt", Make::nothing, false, false, false, std::nullopt, "TXT File", "Zero KB", "vanished"},
        {"README", Make::file, false, false, false, std::nullopt, "File", "10 bytes", "README"},
        {"a.txt", Make::file, false, false, false, std::nullopt, "TXT File", "10 bytes", "a"},
        {"a.b.zip", Make::file, false, true, true, "ZIP", "ZIP Archive", "10 bytes", "a.b"},
        {"archive.tar", Make::file, false, true, true, "TAR", "TAR Archive", "10 bytes", "archive"},
        {"notes.", Make::file, false, false, false, std::nullopt, "File", "10 bytes", "notes."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        create(p, c.make);
        const FileItem item = FileItem::make(p);
        EXPECT_EQ(item.url, p);
        EXPECT_EQ(item.name, QString::fromUtf8(c.name));
        EXPECT_EQ(item.isDirectory, c.isDirectory);
        EXPECT_FALSE(item.isPackage);
        EXPECT_EQ(item.isArchive, c.isArchive);
        EXPECT_EQ(item.opensAsArchive(), c.opensAsArchive);
        EXPECT_EQ(item.archiveBadge, c.badge);
        EXPECT_EQ(item.kindDescription(), c.kind);
        EXPECT_EQ(item.formattedSize(), c.size);
        EXPECT_EQ(item.nameWithoutExtension(), c.nameWithoutExtension);
        EXPECT_EQ(item.directoryItemCount.has_value(), c.isDirectory);
        EXPECT_EQ(item.formattedDate() == "--", c.make == Make::nothing);
        // The item built by the lister from its own stat is the same value.
        if (c.make != Make::nothing) {
            // stat follows links, so linked.7z is described by its target here. The count comes
            // from the first item so that the two values can compare equal.
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(FileItem::make(p, &st, item.directoryItemCount), item);
        }
    }
}

TEST(FileItem, FolderCountsIncludeHiddenEntries) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "one/.hidden");
    fs::create_directories(dir / "three/sub");
    TestSupport::writeFile(dir / "three/a", "");
    TestSupport::writeFile(dir / "three/.b", "");
    EXPECT_EQ(FileItem::make(dir / "empty").formattedSize(), "0 items");
    EXPECT_EQ(FileItem::make(dir / "one").formattedSize(), "1 item");
    // The subfolder, the plain file and the dot file count alike: sub, a and .b make 3.
    EXPECT_EQ(FileItem::make(dir / "three").formattedSize(), "3 items");
    EXPECT_EQ(FileItem::make(dir / "three").fileSize, 0);
}

// Units step by 1000, with no decimals for KB, up to one for MB and two for GB. Rounding can carry
// into the next unit: 999'500 bytes would round to 1000 KB and so reads 1 MB, and 999'960'000
// would be 1000.0 MB and reads 1 GB.
TEST(FileItem, SizesInTheFileStyle) {
    const std::vector<std::pair<std::int64_t, QString>> cases{
        {0, "Zero KB"},           {1, "1 byte"},           {532, "532 bytes"},      {999, "999 bytes"},
        {1000, "1 KB"},           {1499, "1 KB"},          {12'345, "12 KB"},       {999'499, "999 KB"},
        {999'500, "1 MB"},        {1'000'000, "1 MB"},     {1'500'000, "1.5 MB"},   {1'549'999, "1.5 MB"},
        {999'960'000, "1 GB"},    {2'346'000'000, "2.35 GB"}, {5'000'000'000'000, "5 TB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(FileItem::formatFileSize(bytes), expected) << bytes;
}

TEST(FileItem, DatesInTheLocalesMediumStyle) {
    TempDir dir;
    TestSupport::writeFile(dir / "dated", "");
    // The first element is the access time, the second the modification time. The moment is
    // mid-month, so every time zone agrees on month and year though not on the day, which is why
    // the day is not checked.
    struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};  // 14 Nov 2023
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "dated").c_str(), times, 0), 0);
    const QString date = FileItem::make(dir / "dated").formattedDate();
    EXPECT_TRUE(date.contains("2023")) << date.toStdString();
    EXPECT_TRUE(date.contains("Nov")) << date.toStdString();
}
