// The home view over a real compressor and archive state: drops on the
// quick-compress area, the job list, the explorer's actions and opening an
// archive from the explorer.
#include "App/AppState.h"
#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/RecentArchives.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "Features/Home/HomeView.h"
#include "Features/Home/HomeViewModel.h"
#include "Platform/UserDefaults.h"

#include "AppTestSupport.h"
#include "CoroWait.h"
#include "EventWait.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace Zolvane;

namespace {

struct HomeViewTest : ::testing::Test {
    struct Reset {
        Reset() { AppTest::resetSettings(); }
    } reset;
    TestSupport::TempDir dir;
    ExplorerPlaces saved = ExplorerPlaces::shared();
    AppState appState;
    Core::ArchiveState state{*appState.catalog(), appState.engineSelector()};
    Core::DropCompressor compressor{appState.catalog(), appState.engineSelector(),
                                    [](fs::path) -> QCoro::Task<bool> { co_return true; }};
    Core::ArchiveSaveOptions options{Platform::UserDefaults::standard(), Core::ArchiveSaveOptions::Storage::quickCompress};

    HomeViewTest() {
        fs::create_directories(dir.path() / "home");
        ExplorerPlaces::shared().home = dir.path() / "home";
    }
    ~HomeViewTest() override { ExplorerPlaces::shared() = saved; }
    ArchiveWindowEnvironment environment() {
        ArchiveWindowEnvironment env;
        env.archiveState = &state;
        env.dropCompressor = &compressor;
        env.quickCompressOptions = &options;
        return env;
    }
    fs::path file(const std::string& name) {
        const fs::path p = resolvingSymlinks(dir.path() / "home") / name;
        std::ofstream(p) << name;
        return p;
    }
};

QMimeData* uriList(const std::vector<fs::path>& files) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
    data->setUrls(urls);
    return data;
}

}  // namespace

TEST_F(HomeViewTest, DropPacksLocalFilesWithTheColumnsFormatAndLeavingRestoresTheLook) {
    HomeView view(environment());
    CompressDropArea* area = view.dropArea();
    std::unique_ptr<QMimeData> data(uriList({file("a.txt"), file("b.txt"), file("c.txt")}));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(area->isDropTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(area, &leave);
    EXPECT_FALSE(area->isDropTargeted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return area->drawsDashedBorder(); }));

    options.setFormat(Core::ArchiveSaveOptions::Format::sevenZ);
    EXPECT_EQ(Platform::UserDefaults::standard().string("dropWindowFormat").value_or(""), "7z");
    QApplication::sendEvent(area, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(area, &drop);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !compressor.jobs().empty(); }));
    auto job = compressor.jobs().front();
    TestSupport::wait(job->wait(), 60000);
    ASSERT_TRUE(job->succeeded());
    EXPECT_EQ(job->outcome().url.extension(), ".7z");
    EXPECT_EQ(view.jobList()->rowCount(), 0);
    EXPECT_TRUE(view.jobList()->isHidden());
}

TEST_F(HomeViewTest, ExplorerCompressClearsTheMessageWhenDoneAndAFailedJobStays) {
    HomeView view(environment());
    FileExplorerState& explorer = *view.explorer()->state();
    view.model()->compress({file("report.pdf")}, explorer);
    EXPECT_EQ(explorer.activeOperationMessage().value_or(""), QString::fromUtf8("Compressing report.pdf…"));
    EXPECT_TRUE(explorer.isOperationInProgress());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isOperationInProgress(); }, 60000));
    EXPECT_FALSE(explorer.activeOperationMessage());
    view.model()->compress({dir.path() / "home" / "missing.txt"}, explorer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isOperationInProgress(); }, 60000));
    EXPECT_EQ(view.jobList()->rowCount(), 1);
}

TEST_F(HomeViewTest, OpeningAnArchiveFromTheExplorerShowsTheTableAndNotesIt) {
    const fs::path zip = resolvingSymlinks(dir.path() / "home") / "a.zip";
    ASSERT_EQ(std::system(("cd '" + (dir.path() / "home").string() +
                           "' && python3 -c \"import zipfile; z=zipfile.ZipFile('a.zip','w'); z.writestr('x.txt','x'); z.close()\"")
                              .c_str()),
              0);
    Platform::UserDefaults::standard().set("rememberRecentArchives", true);
    ArchiveView view(environment());
    auto* home = qobject_cast<HomeView*>(view.home());
    ASSERT_TRUE(home);
    home->model()->openArchive(zip);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return state.hasArchive(); }, 60000));
    EXPECT_EQ(view.currentWidget(), view.table());
    const auto urls = RecentArchives::urls();
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.front().toLocalFile().toStdString(), zip.string());
}
