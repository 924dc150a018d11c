// Journeys that start outside an archive window: files dropped on the drop
// window, the file manager's menu through the helper program, and the
// settings window changing how archives are read and clearing the cache.
#include "JourneyTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Features/ArchiveContentViewer/ArchiveDropController.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveContentViewer/PreviewPanel.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/DropWindow/DropWindowView.h"
#include "Features/Settings/FormatSettingsView.h"
#include "Features/Settings/SettingsViewTab.h"
#include "Platform/LogStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QUuid>

#include <algorithm>

namespace {

using namespace Journeys;
using ArchiveWindowTest::waitForIdle;
using ArchiveWindowTest::waitUntil;
using Command = Zolvane::AppCommands::Command;

// Sends one line to the request channel as any program of the user could,
// and prints the answer.
const char* const kReplay = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
answer = b""
while not answer.endswith(b"\n"):
    chunk = s.recv(4096)
    if not chunk:
        break
    answer += chunk
sys.stderr.write(answer.decode())
)";

class DesktopJourney : public AppJourney {
protected:
    // The folders of the extracted archives are the archives' names without extension.
    static bool extracted(const fs::path& folder) { return fs::is_directory(folder) && !fs::is_empty(folder); }

    void clickTab(Zolvane::SettingsWindow* window, Zolvane::SettingsViewTab tab) const {
        QTabBar* bar = window->tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Zolvane::rawValue(tab)).center());
        ASSERT_EQ(window->tabs()->currentIndex(), Zolvane::rawValue(tab));
    }
};

TEST_F(DesktopJourney, ThreeFilesDroppedOnTheDropWindowBecomeAZipBesideThemUnderAFreeName) {
    fs::create_directories(dir / "Docs");
    std::vector<fs::path> files;
    for (const char* name : {"agenda.txt", "budget.csv", "minutes.txt"}) {
        files.push_back(dir / "Docs" / name);
        TestSupport::writeFile(files.back(), std::string("content of ") + name);
    }
    ASSERT_NO_FATAL_FAILURE(launch());

    // The drop window from the File menu.
    commands->action(Command::quickCompress)->trigger();
    Zolvane::DropWindowController* dropWindow = delegate->dropWindowController();
    ASSERT_TRUE(waitUntil([&] { return dropWindow->panel() && dropWindow->panel()->isVisible(); }, kPatienceMs));
    Zolvane::DropWindowView* view = dropWindow->panel()->view();

    struct Round {
        const char* archive;
        std::vector<std::string> after;
    };
    const std::vector<Round> rounds = {
        {"Docs.zip", {"Docs.zip", "agenda.txt", "budget.csv", "minutes.txt"}},
        {"Docs 2.zip", {"Docs 2.zip", "Docs.zip", "agenda.txt", "budget.csv", "minutes.txt"}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.archive);
        ASSERT_TRUE(dropFiles(view, files, QPointF(view->width() / 2.0, 40)));
        const fs::path made = dir / "Docs" / round.archive;
        // Written under a hidden name and renamed: once it has its name it is whole.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(made) && tree(dir / "Docs") == round.after; }, kPatienceMs))
            << testing::PrintToString(tree(dir / "Docs"));
        EXPECT_EQ(ArchiveWindowTest::zipNames(made),
                  (std::vector<std::string>{"agenda.txt", "budget.csv", "minutes.txt"}));
        ASSERT_EQ(TestSupport::run({"7zz", "t", made.string()}).exitCode, 0);
        fs::create_directories(dir / "check");
        ASSERT_EQ(TestSupport::run({"7zz", "x", "-o" + (dir / "check").string(), made.string()}).exitCode, 0);
        EXPECT_EQ(TestSupport::readFile(dir / "check" / "budget.csv"), "content of budget.csv");
        fs::remove_all(dir / "check");
        // The finished job leaves the window's list.
        ASSERT_TRUE(waitUntil([&] { return view->visibleJobs().empty(); }, kPatienceMs));
    }
    EXPECT_EQ(countLogged("Drop window received 3 url(s)"), 2);
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << "the dropped files stay";
    EXPECT_TRUE(exits.empty());
}

TEST_F(DesktopJourney, TheHelpersExtractHereOnTwoArchivesRunsInTheRunningInstanceAndCannotBeReplayed) {
    const fs::path downloads = dir / "Downloads";
    fs::create_directories(downloads);
    const fs::path photos =
        ArchiveWindowTest::makeZip(downloads / "photos.zip", {{"beach.txt", "sand"}, {"hills.txt", "green"}});
    const fs::path report = ArchiveWindowTest::makeZip(downloads / "report.zip", {{"report/summary.txt", "all well"}});
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitForLog("applicationDidFinishLaunching done"));

    // The file manager runs the helper with its menu item and the selection.
    std::string helperSaid;
    ASSERT_EQ(runProgram(builtHelper(), {"extractHere", "--", photos.string(), report.string()}, downloads, &helperSaid),
              0)
        << helperSaid;
    ASSERT_TRUE(waitUntil([&] { return !desktop->revealed.empty(); }, kPatienceMs));
    // Both extracted beside their archives, smartly: a folder for the loose
    // entries, the archive's own folder as it is.
    EXPECT_EQ(tree(downloads), (std::vector<std::string>{"photos.zip", "photos/", "photos/beach.txt",
                                                         "photos/hills.txt", "report.zip", "report/",
                                                         "report/summary.txt"}));
    EXPECT_EQ(TestSupport::readFile(downloads / "report" / "summary.txt"), "all well");
    ASSERT_EQ(desktop->revealed.size(), 1u) << "one reveal for the request";
    EXPECT_EQ(desktop->revealed.front(), (std::vector<fs::path>{downloads / "photos", downloads / "report"}));
    EXPECT_EQ(countLogged("Url from the Finder extension"), 1) << "trusted as the helper, not by a token";
    EXPECT_EQ(countLogged("Routing Finder app-url action 'extractHere' for 2 file(s)"), 1);
    EXPECT_LE(windows().windowControllers().size(), 1u) << "no window for an Extract Here";
    EXPECT_TRUE(exits.empty()) << "a running instance keeps running";

    // The same message, sent again by another program of the user.
    ASSERT_EQ(received.size(), 1u);
    std::string answer;
    ASSERT_EQ(runProgram("/usr/bin/python3", {"-c", kReplay, server->path().string(), received.front().encoded()},
                         dir.path(), &answer),
              0);
    // The channel takes any well-formed message of the user; the application refuses the action.
    EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
    ASSERT_TRUE(waitForLog("Refused Finder action 'extractHere': not sent by Zolvane's Finder extension"));
    EXPECT_EQ(countLogged("Url from another sender"), 1);
    EXPECT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(tree(downloads).size(), 7u) << "nothing extracted again";
    EXPECT_TRUE(exits.empty());
}

TEST_F(DesktopJourney, AZipReadByTheXadEngineOnceTheSettingsSaySoAndTheCacheClearSparesItsFiles) {
    const fs::path zip = ArchiveWindowTest::makeZip(
        dir / "letters.zip", {{"letter.txt", "Dear reader,\nthank you."}, {"more/postscript.txt", "P.S. hello"}});
    ASSERT_NO_FATAL_FAILURE(launch({zip.string()}));
    Core::ArchiveState* state = waitForWindowOf(zip);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(waitForIdle(state, kPatienceMs));
    ASSERT_TRUE(state->hasArchive()) << state->openError().value_or("");
    ASSERT_TRUE(contentOf(state)->archiveView()->dropController()->canAdd()) << "7-Zip writes zips";

    // Settings > Archive formats: chosen by hand, zip read by XAD.
    Zolvane::SettingsWindow* settingsWindow = openSettings();
    ASSERT_NE(settingsWindow, nullptr);
    clickTab(settingsWindow, Zolvane::SettingsViewTab::formats);
    auto* formats = settingsWindow->findChild<Zolvane::FormatSettingsView*>();
    ASSERT_NE(formats, nullptr);
    auto* automatic = formats->findChild<QCheckBox*>("settings.automaticEngineSelection");
    ASSERT_NE(automatic, nullptr);
    if (automatic->isChecked()) QTest::mouseClick(automatic, Qt::LeftButton, {}, QPoint(4, automatic->height() / 2));
    ASSERT_FALSE(automatic->isChecked());
    QComboBox* engine = formats->engineMenu("zip");
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->isEnabled());
    const int xad = engine->findText(QStringLiteral("XAD (The Unarchiver)"));
    ASSERT_GE(xad, 0);
    engine->setFocus();
    for (int step = 0; step < engine->count() && engine->currentIndex() != xad; ++step)
        QTest::keyClick(engine, engine->currentIndex() < xad ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(engine->currentIndex(), xad);
    settingsWindow->close();

    // Reopened: a new window, the archive's closed, File > Open.
    QTest::keyClick(windowOf(state), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return windows().windowControllers().size() == 2; }, kPatienceMs));
    windowOf(state)->close();
    ASSERT_TRUE(waitUntil([&] { return windows().windowControllers().size() == 1; }, kPatienceMs));
    const auto reopenedAt = std::chrono::system_clock::now();
    questions->fileAnswers = {{zip}};
    commands->action(Command::open)->trigger();
    state = waitForWindowOf(zip);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(waitForIdle(state, kPatienceMs));
    ASSERT_TRUE(state->hasArchive()) << state->openError().value_or("");
    // XAD only reads: the window offers no add zone.
    EXPECT_FALSE(contentOf(state)->archiveView()->dropController()->canAdd());
    bool xadSelected = false;
    for (const auto& record : Platform::LogStore::readCurrentProcess(reopenedAt))
        if (record.message.starts_with("Engine selected") && record.message.find("\"engine\":\"xad\"") != std::string::npos)
            xadSelected = true;
    EXPECT_TRUE(xadSelected);

    // A preview puts the entry into this launch's cache folder.
    ASSERT_TRUE(ArchiveWindowTest::activate(windowOf(state)));
    clickRow(state, "letter.txt");
    QTest::keyClick(tableOf(state), Qt::Key_Space);
    Zolvane::PreviewPanel* preview = contentOf(state)->archiveView()->previewPanel();
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && preview->shownKind().has_value(); }, kPatienceMs));
    const fs::path previewed = preview->shownPath();
    ASSERT_EQ(TestSupport::readFile(previewed), "Dear reader,\nthank you.");

    // Settings > Advanced > Clear Cache, with the archive open and beside
    // it what another launch left and no process holds.
    const fs::path leftover =
        Core::CacheCleaner::folder() / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    fs::create_directories(leftover / "x");
    TestSupport::writeFile(leftover / "x" / "old.bin", "old");
    settingsWindow = openSettings();
    clickTab(settingsWindow, Zolvane::SettingsViewTab::advanced);
    auto* clear = settingsWindow->findChild<QPushButton*>("settings.clearCache");
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    ASSERT_TRUE(waitForLog("Cache cleared"));
    EXPECT_FALSE(fs::exists(leftover)) << "an earlier launch's folder goes";
    EXPECT_EQ(TestSupport::readFile(previewed), "Dear reader,\nthank you.") << "the open archive's file stays";
    EXPECT_TRUE(preview->isVisible());

    // The archive goes on working from its files: the next preview still shows.
    QTest::keyClick(tableOf(state), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !preview->isVisible(); }, kPatienceMs));
    doubleClickRow(state, "more");
    ASSERT_TRUE(waitUntil([&] { return rowOf(state, "postscript.txt") >= 0; }, kPatienceMs));
    clickRow(state, "postscript.txt");
    QTest::keyClick(tableOf(state), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && preview->shownPath().filename() == "postscript.txt"; },
                          kPatienceMs));
    EXPECT_EQ(TestSupport::readFile(preview->shownPath()), "P.S. hello");
    EXPECT_TRUE(exits.empty());
}

}  // namespace
