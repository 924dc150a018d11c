// Journeys through an archive window of the running application: opened from
// the command line, browsed, searched, sorted and previewed; added to by a
// drop and saved; extracted whole and cancelled from the progress window.
#include "JourneyTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Features/ArchiveContentViewer/ArchiveContentToolbar.h"
#include "Features/ArchiveContentViewer/ArchiveDropController.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/BreadcrumbView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveContentViewer/PreviewPanel.h"
#include "Features/ExtractionProgress/ExtractionProgressRow.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"
#include "Features/PasswordWindow/PasswordView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>



namespace {

using namespace Journeys;
using ArchiveWindowTest::waitForIdle;
using ArchiveWindowTest::waitUntil;
using Item = Zolvane::ArchiveContentToolbarModel::Item;
using Column = Zolvane::ArchiveViewerColumn;

// The names of the pills of the window's breadcrumb bar, top folder first.
std::vector<std::string> pillNames(Zolvane::ContentView* content) {
    std::vector<std::string> names;
    for (auto* pill : content->breadcrumb()->pills()) names.push_back(pill->archiveItem()->name());
    return names;
}

class WindowJourney : public AppJourney {
protected:
    bool passwordSheetShown(const Core::ArchiveState* state) const {
        QDialog* sheet = contentOf(state)->passwordSheet();
        return sheet && sheet->isVisible();
    }
    // Clicks the header of a column as a user sorting by it does.
    void clickHeader(const Core::ArchiveState* state, Column column) const {
        QHeaderView* header = tableOf(state)->horizontalHeader();
        const int section = static_cast<int>(column);
        ASSERT_FALSE(header->isSectionHidden(section));
        const QPoint inSection(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                               header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inSection);
    }
    // Whether the entries shown come to be these, in this order (the ".."
    // row, shown or not as the settings say, left aside).
    bool rowsAre(const Core::ArchiveState* state, const std::vector<std::string>& names) const {
        return waitUntil(
            [&] {
                auto shown = rowNames(state);
                std::erase(shown, std::string());
                return shown == names;
            },
            kPatienceMs);
    }
};

TEST_F(WindowJourney, AZipOpenedFromTheCommandLineIsBrowsedSearchedSortedAndPreviewed) {
    const fs::path zip = ArchiveWindowTest::makeZip(
        dir / "handbook.zip", {{"Handbook/chapters/drafts/outline.txt", "1. arrive\n2. explore\n"},
                               {"Handbook/chapters/drafts/notes.txt", "scribbles"},
                               {"Handbook/chapters/one.txt", "Chapter one"},
                               {"Handbook/cover.txt", "Cover"},
                               {"readme.txt", "Read me first.\nThen the handbook."},
                               {"big.bin", std::string(40000, 'b')},
                               {"mid.dat", std::string(9000, 'm')}});

    // The words a desktop or a shell gives: the archive, relative to the working folder.
    ASSERT_NO_FATAL_FAILURE(launch({"handbook.zip"}));
    Core::ArchiveState* state = waitForWindowOf(zip);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(waitForIdle(state, kPatienceMs));
    ASSERT_TRUE(state->hasArchive()) << state->openError().value_or("");
    ASSERT_TRUE(ArchiveWindowTest::activate(windowOf(state)));
    EXPECT_EQ(windows().windowControllers().size(), 1u) << "the launch window took the archive";
    EXPECT_EQ(countLogged("Open-with: opening handbook.zip"), 1);
    Zolvane::ContentView* content = contentOf(state);
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(rowsAre(state, {"Handbook", "big.bin", "mid.dat", "readme.txt"}));
    EXPECT_EQ(pillNames(content), std::vector<std::string>{"handbook.zip"});

    // Two folders down by double-clicks, the bar following.
    doubleClickRow(state, "Handbook");
    ASSERT_TRUE(rowsAre(state, {"chapters", "cover.txt"}));
    doubleClickRow(state, "chapters");
    ASSERT_TRUE(rowsAre(state, {"drafts", "one.txt"}));
    ASSERT_TRUE(waitUntil([&] { return pillNames(content).size() == 3; }, kPatienceMs));
    EXPECT_EQ(pillNames(content), (std::vector<std::string>{"handbook.zip", "Handbook", "chapters"}));
    EXPECT_TRUE(content->breadcrumb()->pills().back()->isCurrent());

    // Back with the bar: one folder up, then the top.
    QTest::mouseClick(content->breadcrumb()->pills()[1], Qt::LeftButton);
    ASSERT_TRUE(rowsAre(state, {"chapters", "cover.txt"}));
    EXPECT_EQ(pillNames(content), (std::vector<std::string>{"handbook.zip", "Handbook"}));
    QTest::mouseClick(content->breadcrumb()->pills()[0], Qt::LeftButton);
    ASSERT_TRUE(rowsAre(state, {"Handbook", "big.bin", "mid.dat", "readme.txt"}));
    EXPECT_EQ(pillNames(content), std::vector<std::string>{"handbook.zip"});

    // Search from the toolbar's field: matches from every folder; cleared, the folder again.
    QLineEdit* search = content->searchField();
    ASSERT_NE(search, nullptr);
    search->setFocus();
    QTest::keyClicks(search, "note");
    ASSERT_TRUE(rowsAre(state, {"notes.txt"}));
    search->selectAll();
    QTest::keyClicks(search, ".txt");
    ASSERT_TRUE(rowsAre(state, {"cover.txt", "notes.txt", "one.txt", "outline.txt", "readme.txt"}));
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);
    ASSERT_TRUE(rowsAre(state, {"Handbook", "big.bin", "mid.dat", "readme.txt"}));

    // Sorted by size: smallest first, a second click largest first.
    clickHeader(state, Column::uncompressedSize);
    ASSERT_TRUE(rowsAre(state, {"Handbook", "readme.txt", "mid.dat", "big.bin"}));
    clickHeader(state, Column::uncompressedSize);
    ASSERT_TRUE(rowsAre(state, {"big.bin", "mid.dat", "readme.txt", "Handbook"}));

    // Space on a text entry shows its text; Space again hides the preview.
    clickRow(state, "readme.txt");
    ASSERT_TRUE(waitUntil([&] { return state->selectedItems().size() == 1; }, kPatienceMs));
    QTest::keyClick(tableOf(state), Qt::Key_Space);
    Zolvane::PreviewPanel* preview = content->archiveView()->previewPanel();
    ASSERT_TRUE(waitUntil([&] { return preview->isVisible() && preview->shownKind().has_value(); }, kPatienceMs));
    EXPECT_EQ(preview->shownKind(), Zolvane::PreviewContent::Kind::text);
    EXPECT_EQ(preview->textView()->toPlainText(), QStringLiteral("Read me first.\nThen the handbook."));
    EXPECT_EQ(preview->shownPath().filename(), "readme.txt");
    // The entry was extracted for the preview into this launch's cache folder.
    const fs::path launchFolder = Core::CacheCleaner::launchFolder();
    EXPECT_EQ(preview->shownPath().string().rfind(launchFolder.string(), 0), 0u) << preview->shownPath();
    EXPECT_EQ(TestSupport::readFile(preview->shownPath()), "Read me first.\nThen the handbook.");
    QTest::keyClick(tableOf(state), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !preview->isVisible(); }, kPatienceMs));

    // Browsing changed nothing on disk.
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"handbook.zip"});
    EXPECT_TRUE(exits.empty());
}

std::string listing(const fs::path& archive) {
    return TestSupport::run({"7zz", "l", "-ba", "-slt", archive.string()}).out;
}

TEST_F(WindowJourney, TwoFilesDroppedOnTheAddZoneOfA7zAreSavedWhereTheyWereDropped) {
    fs::create_directories(dir / "make" / "Project" / "docs");
    fs::create_directories(dir / "make" / "Project" / "src");
    TestSupport::writeFile(dir / "make" / "Project" / "docs" / "guide.txt", "the guide");
    TestSupport::writeFile(dir / "make" / "Project" / "src" / "main.c", "int main() { return 0; }\n");
    const fs::path archive = dir / "project.7z";
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-t7z", archive.string(), "Project"}, dir / "make").exitCode, 0);
    fs::remove_all(dir / "make");
    // Bits the user chose for the archive, which a save must not reset.
    fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    fs::create_directories(dir / "incoming");
    const fs::path notes = dir / "incoming" / "notes.txt";
    const fs::path todo = dir / "incoming" / "todo.txt";
    TestSupport::writeFile(notes, "notes of the meeting");
    TestSupport::writeFile(todo, "- write the report\n");

    ASSERT_NO_FATAL_FAILURE(launch({archive.string()}));
    Core::ArchiveState* state = waitForWindowOf(archive);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(waitForIdle(state, kPatienceMs));
    ASSERT_TRUE(state->hasArchive()) << state->openError().value_or("");
    ASSERT_TRUE(ArchiveWindowTest::activate(windowOf(state)));
    ASSERT_TRUE(rowsAre(state, {"Project"}));
    doubleClickRow(state, "Project");
    ASSERT_TRUE(rowsAre(state, {"docs", "src"}));
    doubleClickRow(state, "docs");
    ASSERT_TRUE(rowsAre(state, {"guide.txt"}));

    // Dropped on the upper half: the add zone of the folder shown.
    Zolvane::ArchiveView* view = contentOf(state)->archiveView();
    ASSERT_TRUE(view->dropController()->canAdd());
    ASSERT_TRUE(dropFiles(view, {notes, todo}, QPointF(view->width() / 2.0, view->height() / 4.0)));
    ASSERT_TRUE(rowsAre(state, {"guide.txt", "notes.txt", "todo.txt"}));
    ASSERT_TRUE(waitUntil([&] { return state->hasPendingChanges() && !state->isBusy(); }, kPatienceMs));
    EXPECT_EQ(listing(archive).find("notes.txt"), std::string::npos) << "nothing written before Save";

    // Save from the File menu's shortcut.
    QTest::keyClick(windowOf(state), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !state->isSaving() && !state->hasPendingChanges(); }, kPatienceMs));
    ASSERT_FALSE(state->saveError()) << *state->saveError();
    ASSERT_EQ(TestSupport::run({"7zz", "t", archive.string()}).exitCode, 0);
    const std::string saved = listing(archive);
    for (const char* path : {"Path = Project/docs/guide.txt", "Path = Project/docs/notes.txt",
                             "Path = Project/docs/todo.txt", "Path = Project/src/main.c"})
        EXPECT_NE(saved.find(path), std::string::npos) << path << "\n" << saved;
    fs::create_directories(dir / "check");
    ASSERT_EQ(TestSupport::run({"7zz", "x", "-o" + (dir / "check").string(), archive.string()}).exitCode, 0);
    EXPECT_EQ(TestSupport::readFile(dir / "check" / "Project" / "docs" / "notes.txt"), "notes of the meeting");
    EXPECT_EQ(TestSupport::readFile(dir / "check" / "Project" / "docs" / "todo.txt"), "- write the report\n");
    EXPECT_EQ(permissionsOf(archive), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing beside the archive: no temporary file of the save is left.
    fs::remove_all(dir / "check");
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"incoming/", "incoming/notes.txt", "incoming/todo.txt",
                                                          "project.7z"}));

    // Closed, then opened again from File > Open in a new window: the files are there.
    QTest::keyClick(windowOf(state), Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return windows().windowControllers().size() == 2; }, kPatienceMs));
    windowOf(state)->close();
    ASSERT_TRUE(waitUntil([&] { return windows().windowControllers().size() == 1; }, kPatienceMs));
    questions->fileAnswers = {{archive}};
    commands->action(Zolvane::AppCommands::Command::open)->trigger();
    Core::ArchiveState* reopened = waitForWindowOf(archive);
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(waitForIdle(reopened, kPatienceMs));
    ASSERT_TRUE(rowsAre(reopened, {"Project"}));
    doubleClickRow(reopened, "Project");
    ASSERT_TRUE(rowsAre(reopened, {"docs", "src"}));
    doubleClickRow(reopened, "docs");
    ASSERT_TRUE(rowsAre(reopened, {"guide.txt", "notes.txt", "todo.txt"}));
    EXPECT_TRUE(exits.empty());
}

TEST_F(WindowJourney, ExtractAllOfALargeArchiveCancelledInTheProgressWindowLeavesNothingBehind) {
    Core::zolvaneShared().set(Core::Keys::smartExtraction, false);
    // 96 MB of noise in 48 members, stored: as large packed as unpacked. It
    // passes in well under the progress window's delay, so one member in the
    // middle is encrypted with a password the user does not know: the run
    // waits for it, a moment to cancel that does not hang on the machine's speed.
    fs::create_directories(dir / "make");
    TestSupport::python(R"(
import os, sys
for i in range(48):
    with open(os.path.join(sys.argv[1], "part%02d.bin" % i), "wb") as f:
        f.write(os.urandom(2 * 1024 * 1024))
)",
                        {(dir / "make").string()});
    const fs::path archive = dir / "noise.zip";
    auto members = [](int from, int to) {
        std::vector<std::string> names;
        for (int i = from; i < to; ++i) names.push_back((i < 10 ? "part0" : "part") + std::to_string(i) + ".bin");
        return names;
    };
    for (const auto& [first, end, password] : {std::tuple{0, 24, ""}, {24, 25, "-psecret"}, {25, 48, ""}}) {
        std::vector<std::string> command{"7zz", "a", "-tzip", "-mx0"};
        if (*password) command.push_back(password);
        command.push_back(archive.string());
        for (auto& name : members(first, end)) command.push_back(name);
        ASSERT_EQ(TestSupport::run(command, dir / "make").exitCode, 0);
    }
    fs::remove_all(dir / "make");
    const fs::path destination = dir / "out";
    fs::create_directories(destination);

    ASSERT_NO_FATAL_FAILURE(launch({archive.string()}));
    Core::ArchiveState* state = waitForWindowOf(archive);
    ASSERT_NE(state, nullptr);
    // Opening asks once for the encrypted entry's password; the user does not know it yet.
    ASSERT_TRUE(waitUntil([&] { return passwordSheetShown(state); }, kPatienceMs));
    QTest::mouseClick(contentOf(state)->passwordView()->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle(state, kPatienceMs));
    ASSERT_TRUE(state->hasArchive()) << state->openError().value_or("");
    ASSERT_TRUE(ArchiveWindowTest::activate(windowOf(state)));

    // Extract from the toolbar, into the folder chosen.
    questions->folderAnswers = {destination};
    auto* toolbar = contentOf(state)->toolbarItems();
    ASSERT_NE(toolbar, nullptr);
    toolbar->action(Item::extractArchive)->trigger();

    // Under way: the password is asked again, and the progress window shows the running job.
    Zolvane::ExtractionProgressWindowController* progress = delegate->extractionProgressWindowController();
    auto& center = Core::ExtractionProgressCenter::shared();
    Zolvane::ExtractionProgressRow* row = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return countLogged("Password requested") == 2 && passwordSheetShown(state); }, kPatienceMs));
    ASSERT_TRUE(waitUntil(
        [&] {
            auto rows = progress->view()->rows();
            row = rows.empty() ? nullptr : rows.front();
            return progress->window()->isVisible() && row;
        },
        kPatienceMs));
    ASSERT_EQ(center.jobs().size(), 1u);
    const Core::ExtractionJob& job = center.jobs().front();
    ASSERT_FALSE(job.isFinished());
    EXPECT_FALSE(tree(destination).empty()) << "the run's hidden staging folder";

    // Cancel in the progress window: the job ends, its question goes with it.
    auto* cancel = row->findChild<QToolButton*>("progressRow.cancel");
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return center.jobs().front().isFinished(); }, kPatienceMs));
    EXPECT_EQ(center.jobs().front().state, Core::ExtractionJob::State::cancelled());
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }, kPatienceMs));
    EXPECT_TRUE(waitUntil([&] { return !passwordSheetShown(state); }, kPatienceMs));

    // The window says so; nothing of the run is in the destination; the archive stays open.
    auto* outcome = row->findChild<QLabel*>("progressRow.stateIcon");
    ASSERT_NE(outcome, nullptr);
    ASSERT_TRUE(waitUntil([&] { return outcome->isVisible(); }, kPatienceMs));
    EXPECT_EQ(outcome->property("symbol").toString(), QStringLiteral("slash.circle"));
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(progress->window()->isVisible()) << "a cancelled job stays in view";
    EXPECT_EQ(tree(destination), std::vector<std::string>{});
    EXPECT_TRUE(state->hasArchive());
    EXPECT_FALSE(state->error()) << *state->error();
    EXPECT_EQ(windows().windowControllers().size(), 1u);
    EXPECT_GE(rowOf(state, "part47.bin"), 0);
    EXPECT_TRUE(exits.empty());
}

}  // namespace
