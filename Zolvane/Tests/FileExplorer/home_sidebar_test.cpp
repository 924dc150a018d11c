// The explorer's sidebar, its folder tree model, the home view's messages and pills.
#include "Features/Home/FileExplorer/ExplorerSidebarView.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "Features/Home/FileExplorer/FolderTreeModel.h"
#include "Features/Home/HomeViewModel.h"
#include "Features/Welcome/PillView.h"
#include "Core/Utilities/RecentArchives.h"
#include "Platform/UserDefaults.h"

#include "AppTestSupport.h"
#include "LatchLister.h"

#include "EventWait.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using namespace Zolvane;
using TestSupport::TempDir;
using TestSupport::waitUntil;

namespace {

// A home folder and a mount table naming only "/", restored afterwards.
struct Places {
    // Declare a Places before the state and sidebar of a test: it is then destroyed after them,
    // and neither outlives its folders or the changed shared places.
    TempDir dir;
    // Copied while members are initialised, before the constructor body overwrites the shared
    // value.
    ExplorerPlaces saved = ExplorerPlaces::shared();
    fs::path home;
    Places() {
        // Symlinks are resolved up front because the tests compare these paths directly with those
        // the state and model report.
        home = resolvingSymlinks(dir.path()) / "home";
        fs::create_directories(home / "a/b/c");
        fs::create_directories(home / "empty");
        // In a mountinfo line the fifth field is the mount point. The slash before it is the root
        // inside the mounted file system.
        std::ofstream(dir.path() / "mountinfo") << "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
        ExplorerPlaces& places = ExplorerPlaces::shared();
        places.home = home;
        places.mountInfo = dir.path() / "mountinfo";
        places.applications = dir.path() / "none";
    }
    ~Places() { ExplorerPlaces::shared() = saved; }
};

// The tree as text: "name(child,child)" per node, roots separated by commas.
QString shape(const FolderTreeModel& model, const QModelIndex& parent = {}) {
    QStringList nodes;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        // A node with no rows gives an empty string and is written without brackets, so a folded
        // or unlisted folder looks the same as an empty one. Home holding a, with b inside, and e
        // gives "Home(a(b),e)".
        const QString children = shape(model, index);
        nodes << index.data().toString() + (children.isEmpty() ? QString() : "(" + children + ")");
    }
    return nodes.join(',');
}

}  // namespace

TEST(FolderTreeModel, LoadsLandingInAnyOrderGiveTheSameTree) {
    // One folder sits under two roots: "home" below the volume and Home itself.
    TempDir dir;
    const fs::path volume = resolvingSymlinks(dir.path()) / "volume";
    const fs::path home = volume / "home";
    fs::create_directories(home / "a/b");
    fs::create_directories(home / "e");
    std::vector<fs::path> loads{home, volume, home / "a"};
    // next_permutation stops after the last order in sorting sequence, so only a sorted start
    // makes the loop go through all six orders.
    std::sort(loads.begin(), loads.end());
    do {
        auto lister = std::make_shared<LatchLister>();
        // The holds come before the state is built, because the state begins listing its home
        // folder by itself.
        for (const fs::path& folder : loads) lister->hold(folder);
        FileExplorerState state(home, lister);
        FolderTreeModel model(&state);
        // Checks the model each time it signals a change and aborts on a broken one, so each
        // landing load is tested, not just the final shape.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRoots({{home, "Home", "house.fill"}, {volume, "File System", "internaldrive.fill"}});
        state.expandFolder(volume);
        // Expansion is kept by path, so a can be expanded before the listing of home has produced
        // a row for it.
        state.expandFolder(home / "a");
        EXPECT_EQ(shape(model), "Home,File System");
        for (const fs::path& folder : loads) {
            lister->release(folder);
            // Waiting for each load to land before releasing the next makes the landing order
            // equal the release order.
            ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(folder); }));
        }
        // The home folder appears as a root and again below the volume, and the one expanded state
        // of a shows b in both places. b is not expanded, so it has no brackets.
        EXPECT_EQ(shape(model), "Home(a(b),e),File System(home(a(b),e))")
            << "release order " << loads[0] << " " << loads[1] << " " << loads[2];
        // Lets any listing still running finish before this round's state is destroyed.
        ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    } while (std::next_permutation(loads.begin(), loads.end()));
}

TEST(FolderTreeModel, ThePruneAt120KeepsTheRowsOfExpandedNodes) {
    TempDir dir;
    const fs::path home = resolvingSymlinks(dir.path()) / "home";
    std::vector<fs::path> folders;
    for (int i = 0; i < 125; ++i) {
        folders.push_back(home / ("f" + std::to_string(i)));
        // Each folder gets one child, so a row count of 1 or 0 tells whether its list is shown.
        fs::create_directories(folders.back() / "sub");
    }
    FileExplorerState state(home);  // the home folder is expanded: entry 1
    FolderTreeModel model(&state);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRoots({{home, "Home", "house.fill"}});
    const QModelIndex root = model.index(0, 0);
    // Brings one folder's list into the cache, expanded or only loaded. Waiting for both the end
    // of the load and the map entry keeps the loads strictly one after another, which the cache
    // counts below depend on.
    auto load = [&](const fs::path& folder, bool expand) {
        expand ? state.expandFolder(folder) : state.loadSubfolders(folder);
        ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(folder) && state.subfoldersMap().count(folder); }));
    };
    ASSERT_TRUE(waitUntil([&] { return model.rowCount(root) == 125; }));
    // Finds the row by path, so the test does not rely on how the folders are sorted. The index is
    // looked up afresh on each call because loads and prunes change the rows.
    auto node = [&](int i) {
        for (int row = 0; row < model.rowCount(root); ++row)
            if (model.url(model.index(row, 0, root)) == folders[static_cast<std::size_t>(i)]) return model.index(row, 0, root);
        return QModelIndex();
    };
    load(folders[0], true);  // entry 2, expanded
    // Home, folders[0] and these 118 make 120 entries, the full cache.
    for (int i = 1; i <= 118; ++i) load(folders[static_cast<std::size_t>(i)], false);
    ASSERT_EQ(state.subfoldersMap().size(), 120u);
    EXPECT_EQ(model.rowCount(node(1)), 0);  // cached, but folded: no rows

    load(folders[119], true);  // lands on a full cache: the folded entries go
    // The three left are home, folders[0] and the newly loaded folders[119], the expanded ones.
    EXPECT_EQ(state.subfoldersMap().size(), 3u);
    EXPECT_EQ(model.rowCount(root), 125);
    EXPECT_EQ(model.rowCount(node(0)), 1);
    EXPECT_EQ(model.rowCount(node(119)), 1);
    // A folder whose list was dropped shows nothing until it is listed again.
    state.expandFolder(folders[1]);
    // The dropped list has to be read again, so expanding starts a new load and the row appears
    // only once that lands.
    EXPECT_TRUE(state.hasSubfolderLoad(folders[1]));
    EXPECT_EQ(model.rowCount(node(1)), 0);
    ASSERT_TRUE(waitUntil([&] { return model.rowCount(node(1)) == 1; }));
    EXPECT_EQ(shape(model, node(1)), "sub");
    ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
}

TEST(FolderTreeModel, StaysConsistentWhileLoadsLandAndPrunes) {
    Places places;
    FileExplorerState state(places.home);
    FolderTreeModel model(&state);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The home folder also sits below "/" (as one more node of its own).
    model.setRoots({{places.home, "Home", "house.fill"}, {"/", "File System", "internaldrive.fill"}});
    state.expandFolder(places.home / "a");
    // The two lists land separately, and both are needed: home's gives the row for a, and a's own
    // gives the row below it.
    ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(places.home) && !state.hasSubfolderLoad(places.home / "a"); }));
    ASSERT_EQ(model.rowCount(model.index(0, 0)), 2);  // a, empty
    const QModelIndex a = model.index(0, 0, model.index(0, 0));
    EXPECT_EQ(model.url(a), places.home / "a");
    EXPECT_EQ(model.rowCount(a), 1);
    EXPECT_EQ(model.data(a, FolderTreeModel::IconNameRole).toString(), "folder.fill");
    // Home starts out expanded, so one toggle folds it. The root keeps the icon given to setRoots,
    // whereas a, a node below it, shows the general folder icon.
    state.toggleFolderExpansion(places.home);  // fold the home node: its rows go
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.data(model.index(0, 0), FolderTreeModel::IconNameRole).toString(), "house.fill");
}

TEST(ExplorerSidebar, TreeClicksNavigateExpandAndOnlyTheChevronFolds) {
    Places places;
    FileExplorerState state(places.home);
    ExplorerSidebarView sidebar(&state);
    sidebar.resize(215, 600);
    sidebar.show();
    FolderTreeView* tree = sidebar.tree();
    FolderTreeModel* model = sidebar.treeModel();
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(model->index(0, 0)) == 2; }));
    const QModelIndex a = model->index(0, 0, model->index(0, 0));
    auto clickName = [&](const QModelIndex& index) {
        // The click lands 30 pixels right of the middle of the row, well away from the chevron at
        // its left, so it counts as a click on the name.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center() + QPoint(30, 0));
    };
    clickName(a);
    EXPECT_EQ(state.currentDirectory(), places.home / "a");
    EXPECT_TRUE(state.isFolderExpanded(places.home / "a"));
    // A second click on the name of an open folder must leave it open. The index is fetched again
    // because the first click may have changed the rows.
    clickName(model->index(0, 0, model->index(0, 0)));
    EXPECT_TRUE(state.isFolderExpanded(places.home / "a"));
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(model->index(0, 0, model->index(0, 0))) == 1; }));
    const QModelIndex b = model->index(0, 0, model->index(0, 0, model->index(0, 0)));
    // b sits two levels below Home, so 28 pixels is the indent of both steps together.
    EXPECT_EQ(tree->visualRect(b).left() - tree->visualRect(model->index(0, 0)).left(), 28);
    const QModelIndex aNow = model->index(0, 0, model->index(0, 0));
    // The same row as before, but hit on its chevron: now the folder folds and its row for b goes.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->chevronRect(aNow).center());
    EXPECT_FALSE(state.isFolderExpanded(places.home / "a"));
    EXPECT_EQ(model->rowCount(model->index(0, 0, model->index(0, 0))), 0);
}

TEST(ExplorerSidebar, PlacesAreReadOncePerNavigationOnly) {
    Places places;
    FileExplorerState state(places.home);
    ExplorerSidebarView sidebar(&state);
    ExplorerPlaces& seam = ExplorerPlaces::shared();
    // Reset after the sidebar is built, so reads made during construction do not count.
    seam.homeReads = seam.mountInfoReads = 0;
    state.setSearchQuery("x");
    state.expandFolder(places.home / "a");
    // The expansion is followed until its load has landed, so that neither its start nor its end
    // may read the places.
    ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(places.home / "a"); }));
    EXPECT_EQ(seam.homeReads, 0);
    EXPECT_EQ(seam.mountInfoReads, 0);
    state.navigateTo(places.home / "a");
    // Checked without waiting: the sidebar must have reread the places, once each, by the time
    // navigateTo returns.
    EXPECT_EQ(seam.homeReads, 1);
    EXPECT_EQ(seam.mountInfoReads, 1);
    const auto rows = sidebar.locationRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()->text(), "File System");
}

TEST(HomeViewModel, OperationMessages) {
    struct Case {
        std::vector<fs::path> files;
        const char* message;
    } cases[] = {{{"/x/report.pdf"}, "Compressing report.pdf…"}, {{"/x/a", "/x/b", "/x/c"}, "Compressing 3 items…"}};
    // A single file is called by its name, several by their number. The expected text goes through
    // fromUtf8 because the ellipsis is not ASCII.
    for (const Case& c : cases) EXPECT_EQ(HomeViewModel::compressingMessage(c.files), QString::fromUtf8(c.message));
    EXPECT_EQ(HomeViewModel::extractingMessage("/x/a.zip"), QString::fromUtf8("Extracting a.zip…"));
}

TEST(HomeViewModel, NoJobClearsTheMessageAtOnce) {
    Places places;
    FileExplorerState state(places.home);
    HomeViewModel model(nullptr, nullptr, nullptr);
    // An empty file list starts no job. The checks follow without waiting, so any message must
    // already be gone when compress returns.
    model.compress({}, state);
    EXPECT_FALSE(state.isOperationInProgress());
    EXPECT_FALSE(state.activeOperationMessage());
}

TEST(PillView, StylesAndWidth) {
    EXPECT_EQ(PillView(PillStyle::earlyAccess).label(), "Early Access");
    EXPECT_EQ(PillView(PillStyle::fix).background(), NamedColors::pillFixBackground());
    // An explicit empty text replaces the style's own label instead of falling back to it, and the
    // width then stops at the minimum.
    PillView empty(PillStyle::core, QString());
    EXPECT_EQ(empty.label(), "");
    EXPECT_EQ(empty.sizeHint().width(), PillView::minimumPillWidth);
    PillView pill(PillStyle::lang);
    // The pill chooses its shade by the palette's Window colour, so black and then white on the
    // same pill must bring out the dark and the light variant.
    QPalette dark = pill.palette();
    dark.setColor(QPalette::Window, Qt::black);
    pill.setPalette(dark);
    EXPECT_EQ(pill.shownBackground(), QColor(0x7A, 0x4F, 0x08));
    QPalette light = pill.palette();
    light.setColor(QPalette::Window, Qt::white);
    pill.setPalette(light);
    EXPECT_EQ(pill.shownBackground(), QColor(0xFA, 0xC7, 0x75));
}

namespace {

// The sidebar's visible horizontal dividers.
int visibleDividers(const ExplorerSidebarView& sidebar) {
    int n = 0;
    // isVisibleTo asks whether a frame would show if the content widget did, so the count does not
    // depend on the window itself being on screen. The bool adds 0 or 1.
    for (const QFrame* frame : sidebar.widget()->findChildren<QFrame*>())
        n += frame->frameShape() == QFrame::HLine && frame->isVisibleTo(sidebar.widget());
    return n;
}

// Clears the settings at both ends, so a test neither inherits stored recents nor leaves any
// behind. Declared ahead of the sidebar, it resets again only after the sidebar is gone.
struct RecentsReset {
    RecentsReset() { AppTest::resetSettings(); }
    ~RecentsReset() { AppTest::resetSettings(); }
};

}  // namespace

TEST(ExplorerSidebar, RecentArchivesShowTheNewestSixOrNothing) {
    struct Case {
        const char* what;
        int stored;
        std::vector<std::string> shown;
    } cases[] = {
        {"none", 0, {}},
        {"seven", 7, {"/r/a6.zip", "/r/a5.zip", "/r/a4.zip", "/r/a3.zip", "/r/a2.zip", "/r/a1.zip"}},
    };
    Places places;
    for (const Case& c : cases) {
        RecentsReset reset;
        Platform::DefaultsArray list;
        // Builds the list newest first, from a6 down to a0 for seven entries. Six are shown, so
        // a0, the oldest, drops out.
        for (int i = c.stored - 1; i >= 0; --i) list.push_back("file:///r/a" + std::to_string(i) + ".zip");
        // With nothing stored the key stays absent, which is also the state that Clear leaves.
        if (c.stored) Platform::UserDefaults::standard().set(RecentArchives::key, list);
        FileExplorerState state(places.home);
        ExplorerSidebarView sidebar(&state);
        sidebar.resize(215, 800);
        sidebar.show();
        std::vector<std::string> shown;
        for (const RecentArchiveRow* row : sidebar.recentRows()) shown.push_back(row->url().string());
        EXPECT_EQ(shown, c.shown) << c.what;
        auto* section = sidebar.findChild<QWidget*>("explorer.recentArchives");
        // The section exists even with no recents and is merely hidden, so a missing widget is a
        // failure in both cases.
        ASSERT_TRUE(section);
        EXPECT_EQ(section->isVisible(), !c.shown.empty()) << c.what;
        // One divider is there in either case; the recents section brings the second.
        EXPECT_EQ(visibleDividers(sidebar), c.shown.empty() ? 1 : 2) << c.what;
    }
}

TEST(ExplorerSidebar, ClearForgetsOurRecentsAndKeepsAnotherProgramsEntry) {
    Places places;
    RecentsReset reset;
    // Set after RecentsReset has run, since the reset would clear it.
    Platform::UserDefaults::standard().set("rememberRecentArchives", true);
    fs::create_directories(RecentArchives::xbelFile().parent_path());
    // The desktop's shared recent-files list starts with an entry owned by another program, which
    // must survive the clearing.
    TestSupport::writeFile(RecentArchives::xbelFile(), R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">
  <bookmark href="file:///home/u/notes.txt" added="2026-01-01T10:00:00Z" modified="2026-01-01T10:00:00Z" visited="2026-01-01T10:00:00Z">
    <info><metadata owner="http://freedesktop.org"><bookmark:applications>
      <bookmark:application name="Text Editor" exec="editor %u" modified="2026-01-01T10:00:00Z" count="3"/>
    </bookmark:applications></metadata></info>
  </bookmark>
</xbel>
)");
    const fs::path archive = places.home / "a.zip";
    // Four signature bytes and 18 zeros form the 22-byte end record, which alone is a valid ZIP
    // with no entries. The zeros are added as a counted string because a literal would end at the
    // first one.
    TestSupport::writeFile(archive, "PK\x05\x06" + std::string(18, '\0'));
    RecentArchives::note(archive);
    // Proves that the archive did reach the shared list; otherwise its absence after the click
    // would show nothing.
    ASSERT_NE(TestSupport::readFile(RecentArchives::xbelFile()).find("a.zip"), std::string::npos);

    FileExplorerState state(places.home);
    ExplorerSidebarView sidebar(&state);
    sidebar.resize(215, 800);
    sidebar.show();
    ASSERT_EQ(sidebar.recentRows().size(), 1u);
    auto* clear = sidebar.findChild<QPushButton*>("explorer.recentClear");
    ASSERT_TRUE(clear);
    QTest::mouseClick(clear, Qt::LeftButton);
    // The key itself is removed, not left holding an empty list.
    EXPECT_FALSE(Platform::UserDefaults::standard().contains(RecentArchives::key));
    EXPECT_TRUE(sidebar.recentRows().empty());
    EXPECT_FALSE(sidebar.findChild<QWidget*>("explorer.recentArchives")->isVisible());
    EXPECT_EQ(visibleDividers(sidebar), 1);
    const std::string xbel = TestSupport::readFile(RecentArchives::xbelFile());
    EXPECT_EQ(xbel.find("a.zip"), std::string::npos);
    EXPECT_NE(xbel.find("file:///home/u/notes.txt"), std::string::npos);
}

TEST(ExplorerSidebar, ARecentArchiveClickGoesToTheCallbackIfThereIsOne) {
    Places places;
    RecentsReset reset;
    // Only the stored address matters here; the test does not create the archive.
    Platform::UserDefaults::standard().set(RecentArchives::key, Platform::DefaultsArray{"file:///r/b.zip"});
    for (const bool withCallback : {true, false}) {
        // Declared before the sidebar because the callback holds a reference to it.
        std::optional<fs::path> opened;
        FileExplorerState state(places.home);
        ExplorerSidebarView::OpenArchiveAction action;
        // Without a callback the action stays an empty function, and the click must still be
        // handled.
        if (withCallback) action = [&opened](const fs::path& url) { opened = url; };
        ExplorerSidebarView sidebar(&state, action);
        sidebar.resize(215, 800);
        sidebar.show();
        ASSERT_EQ(sidebar.recentRows().size(), 1u);
        QTest::mouseClick(sidebar.recentRows().front(), Qt::LeftButton);
        EXPECT_EQ(opened, withCallback ? std::optional<fs::path>("/r/b.zip") : std::nullopt);
        // In neither case does the click move the explorer to the archive's folder.
        EXPECT_EQ(state.currentDirectory(), places.home);
        ASSERT_TRUE(waitUntil([&] { return !state.isLoading(); }));
    }
}
