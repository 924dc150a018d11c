// The explorer's sidebar, its folder tree model, the home view's messages and pills.
#include "Features/Home/FileExplorer/ExplorerSidebarView.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "Features/Home/FileExplorer/FolderTreeModel.h"
#include "Features/Home/HomeViewModel.h"
#include "Features/Welcome/PillView.h"

#include "EventWait.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace Zolvane;
using TestSupport::TempDir;
using TestSupport::waitUntil;

namespace {

// A home folder and a mount table naming only "/", restored afterwards.
struct Places {
    TempDir dir;
    ExplorerPlaces saved = ExplorerPlaces::shared();
    fs::path home;
    Places() {
        home = resolvingSymlinks(dir.path()) / "home";
        fs::create_directories(home / "a/b/c");
        fs::create_directories(home / "empty");
        std::ofstream(dir.path() / "mountinfo") << "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
        ExplorerPlaces& places = ExplorerPlaces::shared();
        places.home = home;
        places.mountInfo = dir.path() / "mountinfo";
        places.applications = dir.path() / "none";
    }
    ~Places() { ExplorerPlaces::shared() = saved; }
};

}  // namespace

TEST(FolderTreeModel, StaysConsistentWhileLoadsLandAndPrunes) {
    Places places;
    FileExplorerState state(places.home);
    FolderTreeModel model(&state);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The home folder also sits below "/" (as one more node of its own).
    model.setRoots({{places.home, "Home", "house.fill"}, {"/", "File System", "internaldrive.fill"}});
    state.expandFolder(places.home / "a");
    ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(places.home) && !state.hasSubfolderLoad(places.home / "a"); }));
    ASSERT_EQ(model.rowCount(model.index(0, 0)), 2);  // a, empty
    const QModelIndex a = model.index(0, 0, model.index(0, 0));
    EXPECT_EQ(model.url(a), places.home / "a");
    EXPECT_EQ(model.rowCount(a), 1);
    EXPECT_EQ(model.data(a, FolderTreeModel::IconNameRole).toString(), "folder.fill");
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
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center() + QPoint(30, 0));
    };
    clickName(a);
    EXPECT_EQ(state.currentDirectory(), places.home / "a");
    EXPECT_TRUE(state.isFolderExpanded(places.home / "a"));
    clickName(model->index(0, 0, model->index(0, 0)));
    EXPECT_TRUE(state.isFolderExpanded(places.home / "a"));
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(model->index(0, 0, model->index(0, 0))) == 1; }));
    const QModelIndex b = model->index(0, 0, model->index(0, 0, model->index(0, 0)));
    EXPECT_EQ(tree->visualRect(b).left() - tree->visualRect(model->index(0, 0)).left(), 28);
    const QModelIndex aNow = model->index(0, 0, model->index(0, 0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->chevronRect(aNow).center());
    EXPECT_FALSE(state.isFolderExpanded(places.home / "a"));
    EXPECT_EQ(model->rowCount(model->index(0, 0, model->index(0, 0))), 0);
}

TEST(ExplorerSidebar, PlacesAreReadOncePerNavigationOnly) {
    Places places;
    FileExplorerState state(places.home);
    ExplorerSidebarView sidebar(&state);
    ExplorerPlaces& seam = ExplorerPlaces::shared();
    seam.homeReads = seam.mountInfoReads = 0;
    state.setSearchQuery("x");
    state.expandFolder(places.home / "a");
    ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(places.home / "a"); }));
    EXPECT_EQ(seam.homeReads, 0);
    EXPECT_EQ(seam.mountInfoReads, 0);
    state.navigateTo(places.home / "a");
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
    for (const Case& c : cases) EXPECT_EQ(HomeViewModel::compressingMessage(c.files), QString::fromUtf8(c.message));
    EXPECT_EQ(HomeViewModel::extractingMessage("/x/a.zip"), QString::fromUtf8("Extracting a.zip…"));
}

TEST(HomeViewModel, NoJobClearsTheMessageAtOnce) {
    Places places;
    FileExplorerState state(places.home);
    HomeViewModel model(nullptr, nullptr, nullptr);
    model.compress({}, state);
    EXPECT_FALSE(state.isOperationInProgress());
    EXPECT_FALSE(state.activeOperationMessage());
}

TEST(PillView, StylesAndWidth) {
    EXPECT_EQ(PillView(PillStyle::earlyAccess).label(), "Early Access");
    EXPECT_EQ(PillView(PillStyle::fix).background(), NamedColors::pillFixBackground());
    PillView empty(PillStyle::core, QString());
    EXPECT_EQ(empty.label(), "");
    EXPECT_EQ(empty.sizeHint().width(), PillView::minimumPillWidth);
    PillView pill(PillStyle::lang);
    QPalette dark = pill.palette();
    dark.setColor(QPalette::Window, Qt::black);
    pill.setPalette(dark);
    EXPECT_EQ(pill.shownBackground(), QColor(0x7A, 0x4F, 0x08));
    QPalette light = pill.palette();
    light.setColor(QPalette::Window, Qt::white);
    pill.setPalette(light);
    EXPECT_EQ(pill.shownBackground(), QColor(0xFA, 0xC7, 0x75));
}
