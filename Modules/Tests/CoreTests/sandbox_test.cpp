/*
 * Checks how grants for files and folders are stored and looked up, and how access to a path is
 * decided. A grant is saved in a settings store under a key made from the item's file URL; a
 * lookup then returns the nearest granted item that covers the path and still resolves. A global
 * environment first points the configuration and state folders at scratch space. Log messages are
 * checked by reading the store back from a time taken beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Core/Sandbox/FolderAccess.h"
#include "Core/Sandbox/Sandbox.h"
#include "Platform/LogStore.h"
#include "Platform/UserDefaults.h"
#include "TestSupport.h"

using namespace Core;
namespace fs = std::filesystem;

namespace {

class ScratchHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TestSupport::TempDir>();
        setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_->path() / "state").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<TestSupport::TempDir> dir_;
};
// Registered while the program's static objects are set up, before the tests start. GoogleTest
// takes ownership of the environment, so it is not deleted here.
const auto* const scratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHome);

// `dir` has to come before `defaults`, whose settings file lies inside it. Lookups through this
// object read these settings, not the user's.
struct Grants {
    TestSupport::TempDir dir;
    Platform::UserDefaults defaults{dir / "settings.json"};

    fs::path folder(const std::string& relative) {
        fs::create_directories(dir / relative);
        return dir / relative;
    }
    fs::path file(const std::string& relative) {
        fs::create_directories((dir / relative).parent_path());
        TestSupport::writeFile(dir / relative, "x");
        return dir / relative;
    }
    std::optional<fs::path> lookup(const fs::path& p) { return Sandbox::getSecurityUrl(p, defaults); }
};

std::vector<std::string> sandboxMessagesSince(std::chrono::system_clock::time_point since) {
    std::vector<std::string> messages;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since)) {
        if (e.category == "sandbox") messages.push_back(e.message);
    }
    return messages;
}

// Whether this build's log store keeps records (so that reading them back means something).
bool storeKeepsRecords() {
    // A probe is written and read back; when nothing returns, the callers skip their checks on
    // message texts but keep the others.
    auto since = std::chrono::system_clock::now();
    Platform::LogStore::write("app.Zolvane.test", "probe", Platform::LogStore::Level::error, "probe");
    return !Platform::LogStore::readCurrentProcess(since).empty();
}

bool logged(const std::vector<std::string>& messages, const std::string& text) {
    for (const auto& m : messages) {
        if (m.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(Sandbox, KeysAreFileUrlTextsWithAFolderSlash) {
    Grants g;
    auto folder = g.folder("a b/ü");
    auto file = g.file("a b/ü/x#1.txt");
    // The space becomes %20, ü its two UTF-8 bytes %C3%BC, and # becomes %23. The folder gets a
    // slash at the end though none was passed, so folder and file keys differ in form.
    EXPECT_EQ(Sandbox::bookmarkKey(folder), "bd_file://" + g.dir.path().string() + "/a%20b/%C3%BC/");
    EXPECT_EQ(Sandbox::bookmarkKey(file), "bd_file://" + g.dir.path().string() + "/a%20b/%C3%BC/x%231.txt");
    EXPECT_EQ(Sandbox::bookmarkKey("/not/there/"), "bd_file:///not/there/");
    Sandbox::storeBookmark(folder, g.defaults);
    EXPECT_TRUE(g.defaults.data(Sandbox::bookmarkKey(folder)));
}

TEST(Sandbox, NearestCoveringGrantWins) {
    Grants g;
    auto outer = g.folder("outer");
    auto inner = g.folder("outer/inner");
    auto deep = g.file("outer/inner/one/two/three.txt");
    auto grantedFile = g.file("files/granted.txt");
    auto sibling = g.file("files/sibling.txt");

    Sandbox::storeBookmark(outer, g.defaults);
    EXPECT_EQ(g.lookup(deep), outer);
    Sandbox::storeBookmark(inner, g.defaults);
    EXPECT_EQ(g.lookup(deep), inner);
    // This file does not exist; the lookup goes by its path, and the inner grant does not reach
    // it.
    EXPECT_EQ(g.lookup(outer / "elsewhere.txt"), outer);

    Sandbox::storeBookmark(grantedFile, g.defaults);
    EXPECT_EQ(g.lookup(grantedFile), grantedFile);
    EXPECT_EQ(g.lookup(sibling), std::nullopt);
}

TEST(Sandbox, TheRootFolderIsNeverLookedUp) {
    Grants g;
    std::string error;
    auto record = BookmarkRecord::make("/", error);
    ASSERT_TRUE(record) << error;
    // Written straight into the settings, past storeBookmark, so a grant for the root does exist.
    // The lookup still returns nothing for the root or for paths below it.
    g.defaults.set("bd_file:///", Platform::DefaultsData{record->encoded()});
    EXPECT_EQ(g.lookup("/"), std::nullopt);
    EXPECT_EQ(g.lookup("/tmp"), std::nullopt);
    EXPECT_EQ(g.lookup(g.file("anything.txt")), std::nullopt);
}

TEST(Sandbox, GrantsWhoseItemWasReplacedOrIsGoneArePassedOver) {
    Grants g;
    auto parent = g.folder("parent");
    auto moved = g.folder("parent/moved");
    auto gone = g.folder("parent/gone");
    Sandbox::storeBookmark(parent, g.defaults);
    Sandbox::storeBookmark(moved, g.defaults);
    Sandbox::storeBookmark(gone, g.defaults);
    auto damaged = g.folder("parent/damaged");
    g.defaults.set(Sandbox::bookmarkKey(damaged), Platform::DefaultsData{{'{', 'x'}});

    // The granted folder moves away and another folder takes its path.
    fs::rename(moved, g.dir / "moved-away");
    fs::create_directory(moved);
    fs::remove(gone);

    auto since = std::chrono::system_clock::now();
    // Each of the three has an unusable grant nearest to it, so the search goes on upwards to the
    // parent.
    EXPECT_EQ(g.lookup(moved / "file.txt"), parent);
    EXPECT_EQ(g.lookup(gone / "file.txt"), parent);
    EXPECT_EQ(g.lookup(damaged / "file.txt"), parent);

    // The stored grant stays, and is passed over again at the next lookup.
    EXPECT_TRUE(g.defaults.data(Sandbox::bookmarkKey(moved)));
    auto messages = sandboxMessagesSince(since);
    if (storeKeepsRecords()) {
        EXPECT_TRUE(logged(messages, "Bookmark has left the path it was stored for, passing it over"));
        EXPECT_TRUE(logged(messages, "Bookmark cannot be resolved, passing it over"));
    }
}

TEST(Sandbox, NothingIsStoredForAMissingItem) {
    Grants g;
    auto since = std::chrono::system_clock::now();
    Sandbox::storeBookmark(g.dir / "missing", g.defaults);
    EXPECT_FALSE(g.defaults.data(Sandbox::bookmarkKey(g.dir / "missing")));
    auto messages = sandboxMessagesSince(since);
    if (storeKeepsRecords()) {
        EXPECT_TRUE(logged(messages, "Could not store the bookmark: No such file or directory"));
    }
}

TEST(Sandbox, AccessSyncPassesResultsAndErrorsThrough) {
    TestSupport::TempDir dir;
    EXPECT_EQ(Sandbox::accessSync(dir.path(), [] { return 42; }), 42);
    EXPECT_THROW(Sandbox::accessSync(dir.path(), []() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

TEST(FolderAccess, InsideAndDecisions) {
    TestSupport::TempDir dir;
    auto downloads = dir / "Downloads";
    fs::create_directories(downloads / "sub");
    fs::create_directories(dir / "Downloads2");
    fs::create_directories(dir / "covered");
    fs::create_directory_symlink(downloads, dir / "link");

    EXPECT_TRUE(FolderAccess::isInside(downloads, downloads));
    EXPECT_TRUE(FolderAccess::isInside(downloads / "sub", downloads));
    EXPECT_TRUE(FolderAccess::isInside(dir / "link" / "sub", downloads));
    // Downloads2 begins with the same text as Downloads, so comparing the paths as plain strings
    // would wrongly accept it.
    EXPECT_FALSE(FolderAccess::isInside(dir / "Downloads2", downloads));
    EXPECT_TRUE(FolderAccess::isInside(downloads, "/"));

    // The flag says whether the path is itself a folder. A file gives its parent; a folder gives
    // itself, without the trailing slash.
    EXPECT_EQ(FolderAccess::folder(dir / "covered" / "a.zip", false), dir / "covered");
    EXPECT_EQ(FolderAccess::folder(dir / "covered/", true), dir / "covered");

    // Compares folders exactly, so the cases below also show that decide passes in the folder and
    // not the archive path.
    auto isCovered = [&](const fs::path& folder) { return folder == dir / "covered" || folder == downloads / "sub"; };
    using D = FolderAccess::Decision;
    EXPECT_EQ(FolderAccess::decide(dir / "covered" / "a.zip", false, downloads, isCovered), D::covered());
    // Coverage comes first: this folder lies in Downloads as well, yet the answer is covered.
    EXPECT_EQ(FolderAccess::decide(downloads / "sub" / "a.zip", false, downloads, isCovered), D::covered());
    EXPECT_EQ(FolderAccess::decide(downloads / "a.zip", false, downloads, isCovered), D::downloads(downloads));
    EXPECT_EQ(FolderAccess::decide(dir / "Downloads2", true, downloads, isCovered), D::prompt(dir / "Downloads2"));
    // With no Downloads folder known, the same file as above leads to a prompt for its folder.
    EXPECT_EQ(FolderAccess::decide(downloads / "a.zip", false, std::nullopt, isCovered), D::prompt(downloads));
}

TEST(Sandbox, AccessRunsATaskAndPassesItsResult) {
    TestSupport::TempDir dir;
    // The lambda captures nothing, so the task does not depend on the closure, which is gone after
    // this statement.
    auto task = Sandbox::access(dir.path(), []() -> QCoro::Task<int> { co_return 7; });
    EXPECT_EQ(QCoro::waitFor(std::move(task)), 7);
}
