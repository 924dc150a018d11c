// The save panel over real archive windows: where it starts and what it
// proposes, renaming with the format, validation and the replace question,
// the options sheet, what a run remembers, and a save as an encrypted 7z.
#include "ArchiveWindowTestSupport.h"
#include "CoroWait.h"

#include "Core/AppStorageKeys.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

using namespace ArchiveWindowTest;
using Zolvane::ArchiveSaveDialog;
namespace Panel = Zolvane::ArchiveSavePanel;
using Format = Core::ArchiveSaveOptions::Format;

namespace {

// Two fields are needed because a cancelled panel also reports back, with no task. Without the
// flag, that could not be told from a callback that has not run yet.
struct Outcome {
    bool called = false;
    std::optional<Core::OperationTask> task;
};

// Drives the panel as a user would, over the windows and archives of the base fixture. A test
// opens an archive, calls run(), works on the returned dialog, and then waits for outcome->called
// before it looks at the task. A panel should be closed before the next run, because run() finds
// its dialog by searching the visible top-level windows.
class SavePanelTest : public WindowTest {
protected:
    // Runs the panel for the state (on its window unless `freeStanding`) and returns it once shown.
    ArchiveSaveDialog* run(Core::ArchiveState* state, bool freeStanding = false) {
        // A new record for each run. The callback keeps its own shared pointer to it, so a late
        // answer from an earlier panel cannot change the record of the current one.
        outcome = std::make_shared<Outcome>();
        QWidget* window = freeStanding ? nullptr : windowOf(state);
        Panel::runAndSave(*state, window, [o = outcome](std::optional<Core::OperationTask> task) {
            o->called = true;
            o->task = std::move(task);
        });
        ArchiveSaveDialog* panel = nullptr;
        // If no dialog appears in time, the pointer stays null and is returned as such, which is
        // why callers assert on it first.
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<ArchiveSaveDialog*>(w); d && d->isVisible()) panel = d;
            return panel != nullptr;
        });
        return panel;
    }

    Core::ArchiveState* open(const fs::path& archive) {
        Core::ArchiveState* state = manager->openArchiveWindow(archive);
        // These are EXPECT and not ASSERT because GoogleTest's fatal assertions return without a
        // value, which a function with a result cannot do.
        EXPECT_TRUE(waitForIdle(state));
        EXPECT_TRUE(state->hasArchive());
        return state;
    }

    // Serves the pickers in the panel itself. Those in the options sheet have other object names,
    // such as "saveOptions.format", and are looked up from the sheet.
    static Zolvane::OptionPicker* picker(ArchiveSaveDialog* panel, const char* name) {
        return panel->findChild<Zolvane::OptionPicker*>(QString::fromLatin1(name));
    }

    // Typing over the selection replaces the old name and raises the same signals as a user's
    // input. An empty name would type nothing and leave the old text in place.
    static void setName(ArchiveSaveDialog* panel, const QString& name) {
        panel->nameField()->selectAll();
        QTest::keyClicks(panel->nameField(), name);
    }

    // True if a format or the settings of either format have been stored; tests use it to show
    // that cancelling leaves no trace.
    static bool storedSaveOptions() {
        auto& d = Platform::UserDefaults::standard();
        return d.contains("saveOptionsFormat") || d.contains("saveOptionsSettings.7z") ||
               d.contains("saveOptionsSettings.zip");
    }

    std::shared_ptr<Outcome> outcome;
};

TEST(SavePanelNames, ProposalsAndExtensions) {
    // Just the last extension is dropped, so "backup.tar.gz" keeps its ".tar".
    EXPECT_EQ(Panel::proposedBaseName(std::string("backup.tar.gz")), "backup.tar");
    EXPECT_EQ(Panel::proposedBaseName(std::string("Photos.7z")), "Photos");
    EXPECT_EQ(Panel::proposedBaseName(std::nullopt), Zolvane::text("commonNewArchive"));

    // A 7z or zip extension, in upper or lower case, decides the format. No value in this table
    // means that the archive has no say and the remembered format is used.
    const std::pair<const char*, std::optional<Format>> presets[] = {
        {"F/Photos.7z", Format::sevenZ}, {"F/Old.ZIP", Format::zip}, {"F/Docs.rar", std::nullopt},
        {"F/backup.tar.gz", std::nullopt}};
    for (auto [path, format] : presets) {
        // Running both remembered formats shows which side wins: Photos.7z must give 7z even when
        // zip was remembered, while Docs.rar must follow either one.
        for (Format remembered : {Format::zip, Format::sevenZ})
            EXPECT_EQ(Panel::presetFormat(fs::path(path), remembered), format.value_or(remembered)) << path;
    }
    EXPECT_EQ(Panel::presetFormat(std::nullopt, Format::sevenZ), Format::sevenZ);

    // The extension is left alone if it already fits the format, ignoring case, and is otherwise
    // appended without removing another one. "Report.zip" saved as 7z thus becomes
    // "Report.zip.7z".
    const std::tuple<const char*, Format, const char*> names[] = {
        {"/d/Report", Format::sevenZ, "/d/Report.7z"},
        {"/d/Report.zip", Format::sevenZ, "/d/Report.zip.7z"},
        {"/d/Report.ZIP", Format::zip, "/d/Report.ZIP"},
        {"/d/Report.7z", Format::sevenZ, "/d/Report.7z"},
        {"/d/Report.7z", Format::zip, "/d/Report.7z.zip"},
        {"/d/backup.tar", Format::zip, "/d/backup.tar.zip"},
    };
    for (auto [chosen, format, expected] : names)
        EXPECT_EQ(Panel::withFormatExtension(chosen, format), fs::path(expected)) << chosen;
}

TEST_F(SavePanelTest, WhereItStartsAndWhatItProposes) {
    fs::create_directories(dir / "F");
    TestSupport::writeFile(dir / "F" / "a.txt", "a");
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-bd", (dir / "F" / "Photos.7z").string(), (dir / "F" / "a.txt").string()}).exitCode, 0);
    ASSERT_EQ(TestSupport::run({"tar", "-czf", (dir / "backup.tar.gz").string(), "-C", (dir / "F").string(), "a.txt"}).exitCode, 0);

    struct Case {
        const char* what;
        // A function rather than a ready state, so each window is opened when its case comes up
        // and not while the table is being built.
        std::function<Core::ArchiveState*()> state;
        std::optional<fs::path> folder;
        QString name;
        QString format;
    };
    const Case cases[] = {
        {"a 7z archive", [&] { return open(dir / "F" / "Photos.7z"); }, dir / "F", "Photos.7z", "7z"},
        {"neither 7z nor zip: the last format, zip at first", [&] { return open(dir / "backup.tar.gz"); }, dir.path(),
         "backup.tar.zip", "zip"},
        {"neither a file nor a name",
         [&] {
             manager->openNewArchiveWindow();
             // The new window's controller is taken from the end of the list.
             return &manager->windowControllers().back()->archiveState();
         },
         std::nullopt, Zolvane::text("commonNewArchive") + ".zip", "zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Core::ArchiveState* state = c.state();
        ArchiveSaveDialog* panel = run(state);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle(), Zolvane::text("commonNewArchive"));
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(panel->parentWidget(), windowOf(state));
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        // A new archive has no file and thus no expected folder, so the check is skipped for it.
        if (c.folder) {
            EXPECT_EQ(fs::path(panel->directory().absolutePath().toStdString()), *c.folder);
        }
        EXPECT_EQ(panel->fileName(), c.name);
        EXPECT_EQ(picker(panel, "saveFormatPicker")->currentText(), c.format);
        EXPECT_NE(picker(panel, "saveLevelPicker"), nullptr);
        EXPECT_NE(panel->findChild<QPushButton*>("saveOptionsButton"), nullptr);
        panel->reject();
        // Cancelling must still call back, with no task, so that the caller learns that the run is
        // over.
        ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
        EXPECT_FALSE(outcome->task.has_value());
    }
    EXPECT_FALSE(storedSaveOptions()) << "a cancelled run remembers nothing";
}

TEST_F(SavePanelTest, AFormatChangeRenamesTheTypedName) {
    Core::ArchiveState* state = open(makeZip(dir / "doc.zip", {{"a.txt", "a"}}));
    ArchiveSaveDialog* panel = run(state);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileName(), "doc.zip");
    // Typed without an extension. The first change of format adds ".7z" and the next swaps it for
    // ".zip". This differs from withFormatExtension(), which would make "Report.7z.zip" of the
    // same name.
    setName(panel, "Report");
    auto* format = picker(panel, "saveFormatPicker");
    format->choose(static_cast<std::uint64_t>(Format::sevenZ));
    EXPECT_EQ(panel->fileName(), "Report.7z");
    EXPECT_TRUE(panel->nameFilters().value(0).contains("*.7z"));
    format->choose(static_cast<std::uint64_t>(Format::zip));
    EXPECT_EQ(panel->fileName(), "Report.zip");

    // The options sheet edits the same options: its format renames too, and the row follows.
    QTest::mouseClick(panel->optionsButton(), Qt::LeftButton);
    QDialog* sheet = panel->optionsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), panel);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->findChild<Zolvane::ArchiveSaveOptionsView*>()->width(), 420);
    sheet->findChild<Zolvane::OptionPicker*>("saveOptions.format")->choose(static_cast<std::uint64_t>(Format::sevenZ));
    EXPECT_EQ(panel->fileName(), "Report.7z");
    // The panel's own picker was not touched; it moves because both pickers are bound to the same
    // options.
    EXPECT_EQ(format->currentText(), "7z");

    // Done is refused while the password fields disagree.
    auto* done = sheet->findChild<QPushButton*>("saveOptionsDoneButton");
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->isDefault());
    // After this the password is "one" and the confirmation is still empty, which already counts
    // as a mismatch and must disable Done.
    QTest::keyClicks(sheet->findChild<QLineEdit*>("saveOptions.password"), "one");
    EXPECT_FALSE(done->isEnabled());
    QTest::keyClicks(sheet->findChild<QLineEdit*>("saveOptions.passwordVerify"), "one");
    EXPECT_TRUE(done->isEnabled());
    QTest::mouseClick(done, Qt::LeftButton);
    // The sheet may take a few turns of the event loop to go away; optionsSheet() is null once it
    // has.
    EXPECT_TRUE(waitUntil([&] { return !panel->optionsSheet(); }));
    EXPECT_EQ(panel->options().password(), "one") << "closing the sheet keeps every change";
    panel->reject();
    ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
    EXPECT_FALSE(storedSaveOptions());
}

TEST_F(SavePanelTest, APasswordProblemKeepsThePanelOpen) {
    Core::ArchiveState* state = open(makeZip(dir / "doc.zip", {{"a.txt", "a"}}));
    ArchiveSaveDialog* panel = run(state);
    ASSERT_NE(panel, nullptr);
    setName(panel, "Out");
    // Set on the options directly, because the sheet's Done button would refuse a mismatch. This
    // checks the panel's own validation when it is accepted.
    panel->options().setPassword("secret");
    panel->options().setPasswordConfirmation("secrets");
    panel->accept();
    ASSERT_TRUE(waitUntil([&] { return questions->alerts.size() == 1; }));
    EXPECT_EQ(questions->alerts[0].title, Zolvane::text("errorPasswordMismatch"));
    EXPECT_EQ(questions->alerts[0].message, Zolvane::text("archiveContentViewerChangeThePasswordUnderOptions"));
    // Lets pending events run, so a panel that was about to close or save would have done so
    // before the checks below.
    TestSupport::spin();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(outcome->called);
    EXPECT_EQ(panel->fileName(), "Out");
    EXPECT_EQ(panel->options().password(), "secret");
    EXPECT_FALSE(fs::exists(dir / "Out.zip"));
    panel->reject();
    ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
}

TEST_F(SavePanelTest, TheFormatsExtensionIsAppendedAndReplacingIsAsked) {
    Core::ArchiveState* state = open(makeZip(dir / "doc.zip", {{"a.txt", "a"}}));
    // The file in the way has the final name, not the typed one, so the question appears only if
    // the extension is added before the check for an existing file.
    TestSupport::writeFile(dir / "Report.zip.7z", "mine");
    ArchiveSaveDialog* panel = run(state);
    ASSERT_NE(panel, nullptr);
    picker(panel, "saveFormatPicker")->choose(static_cast<std::uint64_t>(Format::sevenZ));
    // Typed after the format is chosen, since a change of format rewrites the name and would have
    // replaced the ".zip" wanted here.
    setName(panel, "Report.zip");

    // The question names the final file; Cancel keeps the panel and the file.
    questions->alertAnswers = {0};
    panel->accept();
    ASSERT_TRUE(waitUntil([&] { return questions->alerts.size() == 1; }));
    EXPECT_EQ(questions->alerts[0].title, Zolvane::text("archiveSaveReplacePrompt", "Report.zip.7z"));
    TestSupport::spin();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(TestSupport::readFile(dir / "Report.zip.7z"), "mine");

    // Replace saves over it.
    questions->alertAnswers = {1};
    panel->accept();
    ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
    ASSERT_TRUE(outcome->task.has_value());
    // The callback hands over a task that may still be running, so the file and the error are read
    // after it has finished.
    TestSupport::wait(outcome->task->wait());
    EXPECT_FALSE(state->saveError()) << *state->saveError();
    EXPECT_NE(TestSupport::readFile(dir / "Report.zip.7z"), "mine");
    // Different contents alone would not prove a good save, so 7zz also tests the archive.
    EXPECT_EQ(TestSupport::run({"7zz", "t", (dir / "Report.zip.7z").string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir / "Report.zip")) << "nothing is written under the typed name";
}

TEST_F(SavePanelTest, WithoutAWindowThePanelStandsAlone) {
    Core::ArchiveState* state = open(makeZip(dir / "doc.zip", {{"a.txt", "a"}}));
    ArchiveSaveDialog* panel = run(state, true);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), nullptr);
    EXPECT_TRUE(panel->isWindow());
    // Closes the window instead of calling reject(); this way out must report back without a task
    // as well.
    panel->close();
    ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
    EXPECT_FALSE(outcome->task.has_value());
}

TEST_F(SavePanelTest, SavesAsAnEncrypted7zAndRemembersOnlyTheOptions) {
    // Distinctive enough that finding it in a stored file below could not be a coincidence.
    const std::string password = "Tr0ub4dor&3-unique";
    Core::ArchiveState* state = open(makeZip(dir / "fixture.zip", {{"notes.txt", "private notes"}, {"sub/b.txt", "bee"}}));
    ArchiveSaveDialog* panel = run(state);
    ASSERT_NE(panel, nullptr);
    picker(panel, "saveFormatPicker")->choose(static_cast<std::uint64_t>(Format::sevenZ));
    // Chosen after the format, so that level 9 is set while 7z is active; settings are stored
    // under a key for each format.
    picker(panel, "saveLevelPicker")->choose(9u);
    QTest::mouseClick(panel->optionsButton(), Qt::LeftButton);
    QDialog* sheet = panel->optionsSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QLineEdit*>("saveOptions.password"), QString::fromStdString(password));
    QTest::keyClicks(sheet->findChild<QLineEdit*>("saveOptions.passwordVerify"), QString::fromStdString(password));
    QTest::mouseClick(sheet->findChild<QPushButton*>("saveOptionsDoneButton"), Qt::LeftButton);
    setName(panel, "Locked");
    // Return in the name field must accept the panel, and this is the one test that saves by that
    // route rather than through accept().
    QTest::keyClick(panel->nameField(), Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
    ASSERT_TRUE(outcome->task.has_value());
    TestSupport::wait(outcome->task->wait());
    ASSERT_FALSE(state->saveError()) << *state->saveError();
    const fs::path saved = dir / "Locked.7z";
    ASSERT_TRUE(fs::exists(saved));

    // It opens with that password only.
    EXPECT_NE(TestSupport::run({"7zz", "t", "-p", saved.string()}).exitCode, 0);
    EXPECT_NE(TestSupport::run({"7zz", "t", "-pwrong", saved.string()}).exitCode, 0);
    EXPECT_EQ(TestSupport::run({"7zz", "t", "-p" + password, saved.string()}).exitCode, 0);
    fs::create_directories(dir / "out");
    // Extracting and reading a file back shows that the contents survived, beyond the archive
    // merely passing its test.
    ASSERT_EQ(TestSupport::run({"7zz", "x", "-p" + password, "-o" + (dir / "out").string(), saved.string()}).exitCode, 0);
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "notes.txt"), "private notes");

    // The options are remembered, the password nowhere.
    auto& defaults = Platform::UserDefaults::standard();
    EXPECT_EQ(defaults.string(Core::Keys::saveOptionsFormat), "7z");
    EXPECT_TRUE(defaults.contains("saveOptionsSettings.7z"));
    for (const char* folder : {"config", "state"}) {
        // Searches the raw contents of the regular files at any depth in both folders, so the
        // password would be found under whatever key or file name it was written.
        for (const auto& entry : fs::recursive_directory_iterator(AppTest::scratchRoot() / folder)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(TestSupport::readFile(entry.path()).find(password), std::string::npos) << entry.path();
        }
    }

    // The next panel for an archive neither 7z nor zip starts at 7z, at the remembered level.
    fs::create_directories(dir / "t");
    TestSupport::writeFile(dir / "t" / "x.txt", "x");
    ASSERT_EQ(TestSupport::run({"tar", "-czf", (dir / "other.tar.gz").string(), "-C", (dir / "t").string(), "x.txt"}).exitCode, 0);
    // The archive's extension decides nothing here, so the remembered 7z applies: "other.tar.gz"
    // loses ".gz" and gains ".7z". run() also replaces the outcome, so the wait at the end
    // concerns this panel.
    ArchiveSaveDialog* next = run(open(dir / "other.tar.gz"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->fileName(), "other.tar.7z");
    EXPECT_EQ(picker(next, "saveFormatPicker")->currentText(), "7z");
    EXPECT_EQ(next->options().level(), 9u);
    // The sheet is not opened for this panel, so an empty password shows that nothing was carried
    // over from the encrypted save.
    EXPECT_EQ(next->options().password(), "");
    next->reject();
    ASSERT_TRUE(waitUntil([&] { return outcome->called; }));
}

}  // namespace
