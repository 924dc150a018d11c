// The home view over a real compressor and archive state: drops on the
// quick-compress area, the job list, the explorer's actions and opening an
// archive from the explorer.
#include "App/AppState.h"
#include "Core/DropCompressor.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/RecentArchives.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/DropWindow/DropJobRow.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "Features/Home/HomeView.h"
#include "Features/Home/HomeViewModel.h"
#include "Platform/LogStore.h"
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

#include <chrono>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace Zolvane;

namespace {

// Drives the home view, and once its model alone, with a real compressor, archive state and
// progress center over a temporary home folder. The fixture builds those parts on shared settings,
// and `environment()` hands them to a view as pointers, so the view and the test look at the same
// objects. Compressing, extracting, opening and listing finish later, so a test starts an action,
// waits for its condition or job, and then reads the job list, the explorer, the files or the log.
// The shared explorer places are changed for the length of a test and put back at its end.
struct HomeViewTest : ::testing::Test {
    // Members are built in declaration order, so this one, standing first, resets the settings
    // before `appState` and `options` are constructed. Further down it would let them start from
    // what an earlier test stored.
    struct Reset {
        Reset() { AppTest::resetSettings(); }
    } reset;
    TestSupport::TempDir dir;
    // Copied before the constructor body changes `home`. The destructor writes it back, so later
    // tests in the same process do not point at a deleted temporary folder.
    ExplorerPlaces saved = ExplorerPlaces::shared();
    AppState appState;
    Core::ArchiveState state{*appState.catalog(), appState.engineSelector()};
    // The callback is a coroutine that completes at once with true for any path, so it never holds
    // a job up.
    Core::DropCompressor compressor{appState.catalog(), appState.engineSelector(),
                                    [](fs::path) -> QCoro::Task<bool> { co_return true; }};
    Core::ArchiveSaveOptions options{Platform::UserDefaults::standard(), Core::ArchiveSaveOptions::Storage::quickCompress};

    Core::ExtractionProgressCenter center;

    HomeViewTest() {
        // The folder must exist before `file()` runs, because an output stream creates a file but
        // not its parent folder.
        fs::create_directories(dir.path() / "home");
        ExplorerPlaces::shared().home = dir.path() / "home";
        // Extractions that go through `state` add their jobs to `center`, whose count the explorer
        // action test compares before and after.
        state.progressCenter = &center;
    }
    ~HomeViewTest() override { ExplorerPlaces::shared() = saved; }
    // Only pointers to fixture members are passed on, so a view made from this must not outlive
    // the fixture. A test may swap one pointer before it builds the view, as the drop logging test
    // does with the compressor.
    ArchiveWindowEnvironment environment() {
        ArchiveWindowEnvironment env;
        env.archiveState = &state;
        env.dropCompressor = &compressor;
        env.quickCompressOptions = &options;
        return env;
    }
    fs::path file(const std::string& name) {
        const fs::path p = resolvingSymlinks(dir.path() / "home") / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and is complete before its path is returned. The content is the name itself:
        // `a.txt` holds "a.txt".
        std::ofstream(p) << name;
        return p;
    }
};

void makeZip(const fs::path& zip) {
    const std::string script = "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('x.txt','x'); z.close()";
    // Needs `python3` on the path. A failed ASSERT leaves only this helper, not the calling test,
    // which then goes on without the archive.
    ASSERT_EQ(std::system(("python3 -c \"" + script + "\" '" + zip.string() + "'").c_str()), 0);
}

std::vector<std::string> names(const FileExplorerState& explorer) {
    std::vector<std::string> out;
    for (const auto& item : explorer.items()) out.push_back(item.name.toStdString());
    return out;
}

bool lists(const FileExplorerState& explorer, const std::string& name) {
    // Kept in a local because `names()` returns a new vector on each call, and begin and end must
    // come from the same one.
    const auto all = names(explorer);
    return std::find(all.begin(), all.end(), name) != all.end();
}

// The "home" records this test wrote.
struct HomeLog {
    TestSupport::TempDir dir;
    // Starts one second early, so a record stamped slightly before this object's own time still
    // counts.
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now() - std::chrono::seconds(1);
    HomeLog() { Platform::LogStore::useFolderForTesting(dir.path()); }
    // The destructor body runs before `dir` is destroyed, so the log store is told to leave the
    // folder before it is deleted.
    ~HomeLog() { Platform::LogStore::useFolderForTesting({}); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.category == "home") out.push_back(e.message);
        return out;
    }
};

// The caller owns the returned object and has to delete it.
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
    // `sendEvent` delivers synchronously, so the targeted flag can be read on the next line and
    // the events can live on the stack.
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(area->isDropTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(area, &leave);
    EXPECT_FALSE(area->isDropTargeted());
    // The flag falls at once, but the border is waited for, as the look may return a little later
    // than the state.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return area->drawsDashedBorder(); }));

    // Changed after the view was built: the drop has to use the format chosen by then, not the one
    // from construction.
    options.setFormat(Core::ArchiveSaveOptions::Format::sevenZ);
    EXPECT_EQ(Platform::UserDefaults::standard().string("dropWindowFormat").value_or(""), "7z");
    QApplication::sendEvent(area, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(area, &drop);
    // The job need not exist yet when the drop event returns, so its appearance is awaited before
    // `front()` is called on the list.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !compressor.jobs().empty(); }));
    auto job = compressor.jobs().front();
    TestSupport::wait(job->wait(), 60000);
    ASSERT_TRUE(job->succeeded());
    EXPECT_EQ(job->outcome().url.extension(), ".7z");
    // A job that succeeded keeps no row, and a list without rows is hidden.
    EXPECT_EQ(view.jobList()->rowCount(), 0);
    EXPECT_TRUE(view.jobList()->isHidden());
}

TEST_F(HomeViewTest, ExplorerCompressClearsTheMessageWhenDoneAndAFailedJobStays) {
    HomeView view(environment());
    FileExplorerState& explorer = *view.explorer()->state();
    view.model()->compress({file("report.pdf")}, explorer);
    // Read with no wait in between, so `compress` must set the message before it returns.
    EXPECT_EQ(explorer.activeOperationMessage().value_or(""), QString::fromUtf8("Compressing report.pdf…"));
    EXPECT_TRUE(explorer.isOperationInProgress());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isOperationInProgress(); }, 60000));
    EXPECT_FALSE(explorer.activeOperationMessage());
    // This file was never created, so the job fails. The explorer's operation still ends, but the
    // failed job keeps its row while the earlier successful one has none.
    view.model()->compress({dir.path() / "home" / "missing.txt"}, explorer);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isOperationInProgress(); }, 60000));
    EXPECT_EQ(view.jobList()->rowCount(), 1);
}

TEST_F(HomeViewTest, OpeningAnArchiveFromTheExplorerShowsTheTableAndNotesIt) {
    // Resolved first, because the recent entry is compared as text at the end and a symlink in the
    // temporary path would make equal files differ.
    const fs::path zip = resolvingSymlinks(dir.path() / "home") / "a.zip";
    ASSERT_EQ(std::system(("cd '" + (dir.path() / "home").string() +
                           "' && python3 -c \"import zipfile; z=zipfile.ZipFile('a.zip','w'); z.writestr('x.txt','x'); z.close()\"")
                              .c_str()),
              0);
    // Must be on before the archive is opened for the opening to be noted among the recent ones.
    Platform::UserDefaults::standard().set("rememberRecentArchives", true);
    ArchiveView view(environment());
    auto* home = qobject_cast<HomeView*>(view.home());
    ASSERT_TRUE(home);
    home->model()->openArchive(zip);
    // `openArchive` finishes later. The current page is checked only once the state holds the
    // archive.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return state.hasArchive(); }, 60000));
    EXPECT_EQ(view.currentWidget(), view.table());
    const auto urls = RecentArchives::urls();
    // An ASSERT, because `front()` on an empty list would be undefined.
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.front().toLocalFile().toStdString(), zip.string());
}

TEST_F(HomeViewTest, EveryExplorerActionShowsItsMessageThenClearsItAndRelists) {
    struct Case {
        const char* what;
        std::function<void(HomeView&, FileExplorerState&)> start;
        const char* message;
        // True when the operation is already over as `start` returns, leaving just the new listing
        // to wait for.
        bool endsAtOnce;
        const char* listedAfter;  // what the refreshed listing shows
        // How many jobs the action adds to `center`: one for a real extraction, none for
        // compressing or for a file that is no archive.
        std::size_t progressJobs;
    };
    const fs::path home = resolvingSymlinks(dir.path() / "home");
    const Case cases[] = {
        {"compress one file",
         [&](HomeView& view, FileExplorerState& explorer) { view.model()->compress({file("report.pdf")}, explorer); },
         "Compressing report.pdf…", false, "report.zip", 0},
        {"extract an archive",
         [&](HomeView& view, FileExplorerState& explorer) {
             makeZip(home / "a.zip");
             view.model()->extract(home / "a.zip", home, QStringLiteral("a"), explorer);
         },
         "Extracting a.zip…", false, "a", 1},
        {"extract a file of no archive type",
         [&](HomeView& view, FileExplorerState& explorer) {
             view.model()->extract(file("notes.txt"), home, std::nullopt, explorer);
         },
         "Extracting notes.txt…", true, "notes.txt", 0},
    };
    for (const Case& c : cases) {
        // `center` is shared by the cases, so the count is taken as a difference. The extraction
        // leaves one job there, which must not count for the case after it.
        const auto jobsBefore = center.jobs().size();
        HomeView view(environment());
        FileExplorerState& explorer = *view.explorer()->state();
        // The first listing has to be finished, otherwise the later `isLoading()` check could see
        // that one instead of the refresh after the action.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isLoading(); }));
        std::vector<std::optional<QString>> messages;
        // Records each change of the message, so a brief or repeated one is noticed even if the
        // final state is right.
        QObject::connect(&explorer, &FileExplorerState::activeOperationMessageChanged, &explorer,
                         [&] { messages.push_back(explorer.activeOperationMessage()); });
        c.start(view, explorer);
        // `front()` needs an entry already, so the message has to be announced while `start` is
        // still running.
        EXPECT_EQ(messages.front().value_or(""), QString::fromUtf8(c.message)) << c.what;
        if (c.endsAtOnce) {
            EXPECT_FALSE(explorer.isOperationInProgress()) << c.what;
            // The operation is over but its refresh is not, which shows that even an action with
            // nothing to extract lists the folder again.
            EXPECT_TRUE(explorer.isLoading()) << c.what;
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isOperationInProgress(); }, 60000)) << c.what;
        // Exactly two changes: the message being set and then cleared.
        EXPECT_EQ(messages.size(), 2u) << c.what;
        EXPECT_FALSE(explorer.activeOperationMessage()) << c.what;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !explorer.isLoading() && lists(explorer, c.listedAfter); }))
            << c.what << ": " << testing::PrintToString(names(explorer));
        EXPECT_EQ(center.jobs().size() - jobsBefore, c.progressJobs) << c.what;
    }
    // The suggested name "a" became the folder, so the entry `x.txt` of `a.zip` lands in
    // `a/x.txt`.
    EXPECT_EQ(TestSupport::readFile(home / "a/x.txt"), "x");
}

TEST_F(HomeViewTest, AFailedJobStaysUntilFourNewerJobsExist) {
    HomeView view(environment());
    // A copy of the model's options, which hides the fixture member of the same name inside this
    // test.
    const auto options = *view.model()->startPageOptions();
    // A job is listed from the moment it starts.
    auto listed = [&](const Core::DropJob* job) {
        for (const DropJobRow* row : view.jobList()->findChildren<DropJobRow*>())
            if (row->job() == job) return true;
        return false;
    };
    auto run = [&](const fs::path& f) {
        auto job = compressor.compress({f}, options);
        // A job that has already succeeded by now has lost its row again, so either state is
        // right.
        EXPECT_TRUE(listed(job.get()) || job->succeeded());
        TestSupport::wait(job->wait(), 60000);
        return job;
    };
    // Without this `isVisible()` would be false whatever the list does, since a child of a hidden
    // window is not visible.
    view.show();
    auto failed = run(dir.path() / "home" / "missing.txt");
    ASSERT_FALSE(failed->succeeded());
    EXPECT_EQ(view.jobList()->rowCount(), 1);
    EXPECT_TRUE(view.jobList()->isVisible());
    for (int i = 1; i <= 4; ++i) {
        auto job = run(file("f" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(job->succeeded()) << i;
        // With i = 1 to 3 the failed job has one to three newer jobs and stays. At i = 4 it has
        // four, so the row count falls to 0, the list is hidden and the job leaves
        // `compressor.jobs()`.
        const bool kept = i < 4;
        EXPECT_EQ(view.jobList()->rowCount(), kept ? 1 : 0) << i;
        EXPECT_EQ(view.jobList()->isVisible(), kept) << i;
        const auto& jobs = compressor.jobs();
        EXPECT_EQ(std::find(jobs.begin(), jobs.end(), failed) != jobs.end(), kept) << i;
    }
}

TEST_F(HomeViewTest, ADropLogsHowManyFilesItGaveAndADragWithoutFilesIsRefused) {
    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool accepted;
        std::size_t jobs;
    } cases[] = {
        {"three local files",
         {QUrl::fromLocalFile(QString::fromStdString(file("a.txt").string())),
          QUrl::fromLocalFile(QString::fromStdString(file("b.txt").string())),
          QUrl::fromLocalFile(QString::fromStdString(file("c.txt").string()))},
         true, 1},
        {"no file URL", {QUrl("https://example.org/x.zip")}, false, 0},
    };
    for (const Case& c : cases) {
        // A new log folder for each case, so the record of the accepted drop is not counted in the
        // refused one.
        HomeLog log;
        // A compressor of its own lets each case count its jobs from zero.
        Core::DropCompressor own{appState.catalog(), appState.engineSelector(),
                                 [](fs::path) -> QCoro::Task<bool> { co_return true; }};
        ArchiveWindowEnvironment env = environment();
        env.dropCompressor = &own;
        HomeView view(env);
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(view.dropArea(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.what;
        EXPECT_EQ(view.dropArea()->isDropTargeted(), c.accepted) << c.what;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
        // Sent even after a refused drag, so the drop handler is shown to start nothing by itself
        // too.
        QApplication::sendEvent(view.dropArea(), &drop);
        // The result is not checked here, the size below decides. The refused case waits 100 ms to
        // give an unwanted job time to appear.
        TestSupport::waitUntil([&] { return !own.jobs().empty(); }, c.jobs ? 10000 : 100);
        EXPECT_EQ(own.jobs().size(), c.jobs) << c.what;
        const auto messages = log.messages();
        if (c.accepted) {
            ASSERT_EQ(messages.size(), 1u) << c.what;
            EXPECT_TRUE(messages[0].starts_with("Start page compress drop")) << messages[0];
            // The count is logged as quoted text, so three files appear as `"files":"3"`.
            EXPECT_NE(messages[0].find(R"("files":"3")"), std::string::npos) << messages[0];
        } else {
            EXPECT_TRUE(messages.empty()) << c.what;
        }
        // Jobs are finished before `own` and the view go out of scope at the end of the pass.
        for (const auto& job : own.jobs()) TestSupport::wait(job->wait(), 60000);
    }
}

TEST_F(HomeViewTest, ADropThatGaveNoFilesLogsZeroAndStartsNothing) {
    HomeLog log;
    HomeViewModel model(&state, &compressor, &options);
    // Calls the model directly, without a view. The record is read right after, so it must be
    // written before `compressDrop` returns, even for an empty list.
    model.compressDrop({}, model.startPageOptions());
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Start page compress drop")) << messages[0];
    EXPECT_NE(messages[0].find(R"("files":"0")"), std::string::npos) << messages[0];
    EXPECT_TRUE(compressor.jobs().empty());
}
