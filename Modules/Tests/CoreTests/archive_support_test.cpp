/*
 * Checks how archive paths are chosen and resolved: the first volume of a split set, the name of a
 * new archive, temporary folders, and the archive that an item belongs to. Most tests run a table
 * of inputs and expected answers through one call, using real files only where the answer depends
 * on what is on disk. A global environment points the XDG folders into a scratch directory before
 * the first test, and the test of the temporary folders relies on finding that cache still unused.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"
#include "Core/ArchiveSupport/CompressDestination.h"
#include "Core/ArchiveSupport/SplitVolumeResolver.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "TestSupport.h"

using namespace Core;
namespace fs = std::filesystem;

namespace {

class ScratchCache : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TestSupport::TempDir>();
        // The last argument replaces any value inherited from the user's session. Only the paths
        // are set here; the folders themselves are not created.
        setenv("XDG_CACHE_HOME", (dir_->path() / "cache").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_->path() / "state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<TestSupport::TempDir> dir_;
};
// Registering during static initialisation puts this ahead of the test run. googletest takes
// ownership of the object and deletes it, so nothing here may do so.
const auto* const scratchCache = ::testing::AddGlobalTestEnvironment(new ScratchCache);

// Returns a copy, since the catalog it comes from ends with this function. An unknown id records a
// failure and gives an empty split type.
SplitTypeDto builtInSplit(const std::string& id) {
    ArchiveTypeCatalog catalog(TestSupport::sourceDir() / "Modules/Sources/Core/Resources/Catalog.json");
    for (const auto& s : catalog.allSplits()) {
        if (s.id == id) return s;
    }
    ADD_FAILURE() << "no split type " << id;
    return {};
}

mode_t modeOf(const fs::path& p) {
    // The mask drops the file type but keeps the setuid, setgid and sticky bits along with the
    // permissions, so a comparison with 0700 also rejects those. If stat fails, the zeroed struct
    // gives 0.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

TEST(SplitVolumeResolver, FirstVolumeByTheCatalogRules) {
    struct Case {
        std::string split, volume, first;
    };
    for (const auto& c : std::vector<Case>{
             {"7z-split", "data.7z.014", "data.7z.001"},
             {"7z-split", "data.7z.001", "data.7z.001"},
             {"7z-split", "DATA.7Z.0123", "DATA.7Z.001"},
             {"7z-split", "notes.txt", "notes.txt"},
             {"zip-spanned", "Photos.z03", "Photos.zip"},
             {"rar-part01", "Set.part07.rar", "Set.part01.rar"},
             {"rar-old", "old.r12", "old.rar"},
         }) {
        // The numbered 7z rule writes a fixed .001, so DATA.7Z.0123 becomes DATA.7Z.001 and the
        // rest keeps its case. A name that the rule does not match comes back unchanged.
        EXPECT_EQ(SplitVolumeResolver::firstVolume(fs::path("/some/folder") / c.volume, builtInSplit(c.split)),
                  fs::path("/some/folder") / c.first)
            << c.volume;
    }
    // A rule may not move the name out of its folder.
    SplitTypeDto escaping;
    // Applied as it stands, this rule would turn a.7z.002 into a/../../etc/x. The resolver has to
    // answer with the volume it was given.
    escaping.firstVolume = {"\\.7z\\.\\d+$", "/../../etc/x"};
    EXPECT_EQ(SplitVolumeResolver::firstVolume("/f/a.7z.002", escaping), fs::path("/f/a.7z.002"));
}

TEST(CompressDestination, NameOfANewArchive) {
    struct Case {
        std::vector<fs::path> files;
        std::string ext, expected;
    };
    for (const auto& c : std::vector<Case>{
             {{"/home/u/Photos"}, "zip", "Photos.zip"},
             {{"/home/u/Photos/"}, "zip", "Photos.zip"},
             {{"/home/u/report.pdf"}, "zip", "report.zip"},
             {{"/home/u/dump.tar.gz"}, "zip", "dump.tar.zip"},
             {{"/home/u/notes"}, "7z", "notes.7z"},
             {{"/home/u/.bashrc"}, "zip", ".bashrc.zip"},
             {{"/home/u/a", "/home/u/b"}, "zip", "Documents.zip"},
             {{}, "7z", "Documents.7z"},
         }) {
        // A single file lends its name with the last extension replaced, so dump.tar.gz gives
        // dump.tar.zip. The leading dot of .bashrc does not start an extension. Several files, or
        // none, take the name of the folder.
        EXPECT_EQ(CompressDestination::name(c.files, "/home/u/Documents", c.ext), c.expected);
    }
}

TEST(CompressDestination, UniqueNameAvoidsFilesFoldersLinksAndVolumeSets) {
    TestSupport::TempDir dir;
    for (auto name : {"x.zip", "x 2.zip", "data.tar.gz", "notes", ".bashrc"}) TestSupport::writeFile(dir / name, "");
    TestSupport::writeFile(dir / "Backup.7z.001", "");
    fs::create_directory(dir / "Folder.zip");
    // The link points at nothing, so a test that follows links would call the name free. It still
    // occupies its place in the folder.
    fs::create_symlink(dir / "nowhere", dir / "dangling.zip");

    struct Case {
        std::string named, expected;
    };
    for (const auto& c : std::vector<Case>{
             {"free.zip", "free.zip"},
             {"x.zip", "x 3.zip"},
             {"Backup.7z", "Backup 2.7z"},
             {"data.tar.gz", "data.tar 2.gz"},
             {"notes", "notes 2"},
             {".bashrc", ".bashrc 2"},
             {"Folder.zip", "Folder 2.zip"},
             {"dangling.zip", "dangling 2.zip"},
         }) {
        // Counting starts at 2 and goes on past taken names, so x.zip becomes "x 3.zip". Backup.7z
        // counts as taken through its volume Backup.7z.001 alone.
        EXPECT_EQ(CompressDestination::unique(c.named, dir.path()), dir / c.expected) << c.named;
    }
}

TEST(ArchiveSupportUtilities, TemporaryFoldersArePrivateAndSeparateInTheLaunchFolder) {
    ArchiveSupportUtilities utilities;
    const auto& launch = CacheCleaner::launchFolder();
    EXPECT_EQ(launch.parent_path(), fs::path(std::getenv("XDG_CACHE_HOME")) / "zolvane" / "ta");
    EXPECT_FALSE(fs::exists(launch.parent_path()));  // reading the launch folder creates nothing

    auto a = utilities.createTempDirectory();
    auto b = utilities.createTempDirectory();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->url, b->url);
    EXPECT_EQ(a->url, launch / a->id);
    EXPECT_EQ(b->url.parent_path(), launch);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(QString::fromStdString(a->id))
                    .hasMatch())
        << a->id;
    // Each folder from the new one up to the application's own cache folder has to be closed to
    // other users.
    for (const auto& p : {a->url, launch, launch.parent_path(), launch.parent_path().parent_path()}) {
        EXPECT_EQ(modeOf(p), 0700u) << p;
    }
}

TEST(ArchiveSupportUtilities, FindHandlerWalksUpToTheNestedArchive) {
    ArchiveSupportUtilities utilities;
    ArchiveItemMap table;
    auto add = [&](const std::string& name, ArchiveItemType type, std::optional<QUuid> parent) {
        auto item = std::make_shared<ArchiveItem>(std::nullopt, name, name, type, parent);
        table[item->id()] = item;
        return item;
    };
    auto root = add("", ArchiveItemType::root, std::nullopt);
    auto plain = add("plain.txt", ArchiveItemType::file, root->id());
    auto nested = add("inner.zip", ArchiveItemType::archive, root->id());
    nested->set("/tmp/extracted/inner.zip", "zip");
    auto folder = add("docs", ArchiveItemType::virtual_, nested->id());
    auto deep = add("deep.txt", ArchiveItemType::file, folder->id());
    auto orphan = add("orphan.txt", ArchiveItemType::file, QUuid::createUuid());
    auto loopA = add("a", ArchiveItemType::directory, std::nullopt);
    auto loopB = add("b", ArchiveItemType::directory, loopA->id());
    // The parent can be set only now, since b did not exist when a was made. The two form a
    // circle, which the walk has to leave without an answer and not follow for ever.
    loopA->setParent(loopB->id());

    using Answer = std::optional<std::pair<std::string, fs::path>>;
    const Answer inner = std::pair{std::string("zip"), fs::path("/tmp/extracted/inner.zip")};
    EXPECT_EQ(utilities.findHandlerAndUrl(*plain, table), std::nullopt);
    EXPECT_EQ(utilities.findHandlerAndUrl(*deep, table), inner);
    // The walk begins at the item itself, so an unfolded archive answers with its own type and
    // path.
    EXPECT_EQ(utilities.findHandlerAndUrl(*nested, table), inner);
    EXPECT_EQ(utilities.findHandlerAndUrl(*orphan, table), std::nullopt);
    EXPECT_EQ(utilities.findHandlerAndUrl(*loopB, table), std::nullopt);
}
