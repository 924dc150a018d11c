// Closing archive windows: the unsaved-changes question and its keys, saving
// before closing, and windows whose save is running.
#include "ArchiveWindowTestSupport.h"

#include "Core/ArchiveError.h"
#include "Core/Questions/Questions.h"
#include "Core/Utilities/Text.h"
#include "CoroWait.h"

#include <QCoro/QCoroTimer>
#include <QMessageBox>

using namespace ArchiveWindowTest;

namespace {

// Each test calls close() on the real window and judges the outcome by whether a controller is
// still found for the state, by the alerts the scripted questions recorded, or by what the zip on
// disk holds.
class WindowCloseTest : public WindowTest {
protected:
    // A window showing a zip with one pending addition.
    Core::ArchiveState* editedArchive(const std::string& name) {
        const auto archive = makeZip(dir / name, {{"kept.txt", "kept"}});
        TestSupport::writeFile(dir / "added.txt", "added");
        Core::ArchiveState* state = manager->openArchiveWindow(archive);
        // These checks use EXPECT because a failing ASSERT returns without a value, which does not
        // compile in a function that returns a pointer. A failed step is reported, and the state
        // is returned anyway.
        EXPECT_TRUE(waitForIdle(state));
        EXPECT_TRUE(state->canBeEdited());
        // The addition is awaited to its end, so callers get a state whose change is already
        // pending. The zip on disk still holds only kept.txt.
        EXPECT_TRUE(TestSupport::wait(state->add(dir / "added.txt").value()));
        EXPECT_TRUE(state->hasPendingChanges());
        return state;
    }

    // Open means that a controller is still found for the state; whether the window is visible
    // plays no part.
    bool isOpen(const Core::ArchiveState* state) const { return controllerOf(state) != nullptr; }
};

TEST_F(WindowCloseTest, UnchangedOrUneditableWindowsCloseWithoutAsking) {
    const auto zip = makeZip(dir / "clean.zip", {{"a.txt", "a"}});
    fs::create_directories(dir / "t");
    TestSupport::writeFile(dir / "t" / "x.txt", "x");
    // With -C, tar enters the folder t first, so the archive holds x.txt at its root and no path
    // from the temporary folder.
    ASSERT_EQ(TestSupport::run({"tar", "-czf", (dir / "plain.tar.gz").string(), "-C", (dir / "t").string(), "x.txt"}).exitCode, 0);
    TestSupport::writeFile(dir / "added.txt", "added");
    struct Case {
        fs::path archive;
        bool edited;  // an archive that cannot be edited still collects additions
    };
    // Each case has a different reason to close silently: the zip has no pending changes, while
    // the tar.gz has one but cannot be edited.
    for (const auto& c : {Case{zip, false}, Case{dir / "plain.tar.gz", true}}) {
        SCOPED_TRACE(c.archive.filename().string());
        Core::ArchiveState* state = manager->openArchiveWindow(c.archive);
        ASSERT_TRUE(waitForIdle(state));
        EXPECT_TRUE(state->hasArchive());
        if (c.edited) {
            EXPECT_FALSE(state->canBeEdited());
            TestSupport::wait(state->add(dir / "added.txt").value());
            EXPECT_TRUE(state->hasPendingChanges());
        }
        // No event loop runs between the close and the check, so the window must be gone by the
        // time close() returns.
        windowOf(state)->close();
        EXPECT_FALSE(isOpen(state));
    }
    EXPECT_TRUE(questions->alerts.empty());
}

TEST_F(WindowCloseTest, TheQuestionAnswersByKey) {
    // The production dialogs, answered with the keyboard.
    Zolvane::Questions::setShared(nullptr);
    struct Case {
        const char* what;
        std::function<void(QMessageBox*)> answer;
        // Closing and saving are listed apart because Ctrl+D closes the window without saving.
        bool closes;
        bool saved;
    };
    const Case cases[] = {
        {"Return saves and closes", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, true, true},
        {"Escape cancels", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false, false},
        {"Ctrl+D discards", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_D, Qt::ControlModifier); }, true, false},
        {"closing the question cancels", [](QMessageBox* box) { box->close(); }, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The two cancelling cases leave their window open, so every case gets a zip of its own,
        // edited1.zip to edited4.zip.
        const std::string name = "edited" + std::to_string(++n) + ".zip";
        Core::ArchiveState* state = editedArchive(name);
        // Read after the addition but before the question, these bytes are what a cancelled or
        // discarded close must leave behind.
        const std::string before = TestSupport::readFile(dir / name);
        Zolvane::ArchiveWindow* window = windowOf(state);
        ASSERT_TRUE(activate(window));
        window->close();
        ASSERT_TRUE(isOpen(state)) << "the window waits for the answer";
        QMessageBox* box = nullptr;
        // The dialog is built while the event loop runs and may exist before it is shown, so each
        // poll looks it up again and also asks for visibility.
        ASSERT_TRUE(waitUntil([&] {
            box = window->findChild<QMessageBox*>();
            return box && box->isVisible();
        }));
        EXPECT_EQ(box->text(), Zolvane::text("archiveSaveUnsavedChangesPrompt", QString::fromStdString(name)));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // Qt matches shortcuts in the active window, so the box has to be active before Ctrl+D can
        // reach its button.
        ASSERT_TRUE(activate(box));
        c.answer(box);
        if (c.closes) {
            ASSERT_TRUE(waitUntil([&] { return !isOpen(state); }));
        } else {
            // A cancelled close gives no signal to wait for. The loop runs for 50 ms so that a
            // late, mistaken close would have time to show.
            QTest::qWait(50);
            EXPECT_TRUE(isOpen(state));
            EXPECT_TRUE(state->hasPendingChanges());
        }
        const auto names = zipNames(dir / name);
        EXPECT_EQ(std::count(names.begin(), names.end(), "added.txt"), c.saved ? 1 : 0);
        if (!c.saved) {
            EXPECT_EQ(TestSupport::readFile(dir / name), before) << "the archive is untouched";
        }
    }
}

TEST_F(WindowCloseTest, ANewArchiveAsksWhereBeforeClosing) {
    TestSupport::writeFile(dir / "note.txt", "note");
    fs::create_directories(dir / "out");
    Core::ArchiveState* state = manager->openCreateArchiveWindow({dir / "note.txt"});
    ASSERT_TRUE(waitForIdle(state));
    const QWidget* window = windowOf(state);

    // Save, then no place chosen: the window stays.
    questions->alertAnswers = {0, 0};
    windowOf(state)->close();
    Zolvane::ArchiveSaveDialog* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    // An empty answer stands for leaving the panel without choosing a place, which has to cancel
    // the close along with the save.
    answerSavePanel(panel, std::nullopt);
    QTest::qWait(20);
    EXPECT_TRUE(isOpen(state));

    // Save, then a place: written there, then closed.
    windowOf(state)->close();
    panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), window) << "the panel belongs to the window";
    const auto written = dir / "out" / "New Archive.zip";
    answerSavePanel(panel, written);
    ASSERT_TRUE(waitUntil([&] { return !isOpen(state); }));
    ASSERT_TRUE(fs::exists(written));
    EXPECT_EQ(zipNames(written), std::vector<std::string>{"note.txt"});
}

// A save held until the test lets it finish, succeeding or failing.
struct HeldSave {
    bool release = false;
    bool fail = false;
    int calls = 0;
    // The returned function keeps a pointer to this HeldSave, so the object must outlive every
    // save started through it.
    Core::ArchiveSaving saver() {
        return [this](Core::ArchiveSaveRequest request) -> QCoro::Task<Core::SavedArchive> {
            // Counted at the start, before the wait, so a save that is still held already shows up
            // in calls.
            ++calls;
            while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            if (fail) throw Core::ArchiveError::saveRefused("The disk is full.");
            // Reports success for the requested target without writing a file, so tests using this
            // saver can judge the windows and the model but not the zip.
            co_return Core::SavedArchive{request.target, std::nullopt};
        };
    }
};

TEST_F(WindowCloseTest, AWindowClosedWhileSavingClosesOnlyOnceTheSaveSucceeded) {
    // The save error's alert waits for an answer, so the error can be seen.
    questions->holdUnscripted = true;
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing save" : "successful save");
        Core::ArchiveState* state = editedArchive(fails ? "fails.zip" : "succeeds.zip");
        HeldSave held;
        held.fail = fails;
        state->saveArchive = held.saver();
        ASSERT_TRUE(state->save());
        ASSERT_TRUE(state->isSaving());

        windowOf(state)->close();
        ASSERT_TRUE(isOpen(state)) << "a window whose save runs stays";
        // Asking a second time must not get past the running save either, nor start another one;
        // the call count is checked below.
        windowOf(state)->close();
        ASSERT_TRUE(isOpen(state));
        EXPECT_TRUE(questions->alerts.empty()) << "a running save is not questioned";
        EXPECT_TRUE(state->hasArchive()) << "the model is not cleaned under its save";

        // The saver looks at this flag about every 5 ms, so the save ends only once the event loop
        // runs again.
        held.release = true;
        ASSERT_TRUE(waitForIdle(state));
        QTest::qWait(20);
        EXPECT_EQ(held.calls, 1);
        if (fails) {
            EXPECT_TRUE(isOpen(state));
            EXPECT_TRUE(state->hasPendingChanges());
            EXPECT_TRUE(state->saveError());
            // The window tells why, and the error goes with the alert.
            ASSERT_TRUE(waitUntil([&] { return questions->answerAlert(0); }));
            // One alert in all: although changes are still pending after the failure, the earlier
            // close requests do not bring up the unsaved-changes question.
            ASSERT_EQ(questions->alerts.size(), 1u);
            EXPECT_EQ(questions->alerts[0].title, Zolvane::text("errorSaveFailed"));
            EXPECT_EQ(questions->alerts[0].message, QStringLiteral("The disk is full."));
            ASSERT_TRUE(waitUntil([&] { return !state->saveError(); }));
        } else {
            EXPECT_FALSE(isOpen(state));
        }
    }
}

TEST_F(WindowCloseTest, SaveInTheQuestionThatFailsKeepsTheWindowAndItsEdits) {
    Core::ArchiveState* state = editedArchive("keep.zip");
    HeldSave held;
    // Released from the start, the save fails as soon as it is called instead of being held.
    held.release = true;
    held.fail = true;
    state->saveArchive = held.saver();
    questions->alertAnswers = {0};
    windowOf(state)->close();
    // isSaving() is also false before the save has begun, so the call count is needed to tell
    // finished from not yet started.
    ASSERT_TRUE(waitUntil([&] { return held.calls == 1 && !state->isSaving(); }));
    QTest::qWait(20);
    EXPECT_TRUE(isOpen(state));
    EXPECT_TRUE(state->hasPendingChanges());
    // The question, then the save error's alert.
    ASSERT_EQ(questions->alerts.size(), 2u);
    EXPECT_EQ(questions->alerts[1].title, Zolvane::text("errorSaveFailed"));
    // This order gives the scripted answers their meaning: 0 saves, 1 cancels and 2 discards.
    const auto& buttons = questions->alerts[0].buttons;
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].title, Zolvane::text("commonSave"));
    EXPECT_EQ(buttons[1].role, Zolvane::AlertButton::Role::cancel);
    EXPECT_EQ(buttons[2].key, QKeySequence(QStringLiteral("Ctrl+D")));
}

}  // namespace
