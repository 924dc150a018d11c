// Save, Save As, Find and the filename encoding submenu, reached through the
// menu bar's shortcuts on the front archive window.
#include "ArchiveWindowTestSupport.h"

#include "App/AppMenus.h"
#include "Features/ArchiveWindow/ArchiveCommands.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Features/PasswordWindow/PasswordWindow.h"
#include "CoroWait.h"

#include <QApplication>
#include <QCollator>
#include <QLineEdit>
#include <QMenuBar>

#include <chrono>

using namespace ArchiveWindowTest;
using Core::ArchiveNameEncoding;

namespace {

// Runs the password question as a coroutine and raises the flag once it has ended, however it was
// answered. The request is taken by value so that it lives in the coroutine across the wait; the
// flag is a plain pointer, so the caller's variable must outlive the question.
QCoro::Task<void> askPassword(Core::ArchivePasswordRequest request, bool* answered) {
    co_await Zolvane::PasswordWindow::ask(std::move(request));
    *answered = true;
}

class ArchiveCommandsTest : public WindowTest {
protected:
    ArchiveCommandsTest() {
        commands.windowManager = manager.get();
        // Set before any archive is opened, because the tests send shortcuts to windows that get
        // their menu bar here.
        manager->onWindowCreated = [this](Zolvane::ArchiveWindowController& controller) {
            controller.window()->setMenuBar(commands.makeMenuBar(controller.window()));
        };
    }

    // Returns with the archive loaded and its window active. Both matter: the commands act on the
    // front window, and some are off while the state is busy.
    Core::ArchiveState* openActive(const fs::path& archive) {
        Core::ArchiveState* state = manager->openArchiveWindow(archive);
        EXPECT_TRUE(waitForIdle(state));
        EXPECT_TRUE(activate(windowOf(state)));
        return state;
    }

    Zolvane::FilenameEncodingMenu* encodingMenu(const Core::ArchiveState* state) const {
        return windowOf(state)->menuBar()->findChild<Zolvane::FilenameEncodingMenu*>();
    }

    Zolvane::AppCommands commands{appState};
};

TEST_F(ArchiveCommandsTest, SaveWritesOnlyChangesAndAsksWhereForNewArchives) {
    const auto archive = makeZip(dir / "a.zip", {{"a.txt", "a"}});
    // Kept to show that saving without changes leaves the file untouched, even if the same bytes
    // would have been written.
    const auto before = fs::last_write_time(archive);
    Core::ArchiveState* state = openActive(archive);
    auto* window = windowOf(state);

    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    // A panel or save started by mistake gets time to show up before its absence is checked.
    QTest::qWait(20);
    EXPECT_FALSE(state->isSaving());
    EXPECT_EQ(savePanel(), nullptr) << "nothing to save";
    EXPECT_EQ(fs::last_write_time(archive), before);

    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    Zolvane::ArchiveSaveDialog* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr) << "Save As needs no changes";
    EXPECT_EQ(panel->parentWidget(), window);
    answerSavePanel(panel, std::nullopt);
    // The next check for a missing panel would find this one if it were still visible.
    ASSERT_TRUE(waitUntil([] { return savePanel() == nullptr; }));

    // With a change, Ctrl+S writes in place.
    TestSupport::writeFile(dir / "b.txt", "b");
    ASSERT_TRUE(TestSupport::wait(state->add(dir / "b.txt").value()));
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    // Checked before the event loop runs again: the key press itself must start the save. That
    // also means the Save As shortcut below arrives while the save is still running.
    EXPECT_TRUE(state->isSaving());
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::qWait(20);
    EXPECT_EQ(savePanel(), nullptr) << "nothing while a save runs";
    ASSERT_TRUE(waitForIdle(state));
    // The names are read back from disk by Python, so this checks the written file and not the
    // state's own view of it.
    EXPECT_EQ(zipNames(archive), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_FALSE(state->hasPendingChanges());

    // A new archive is never written in place: Ctrl+S asks where.
    fs::create_directories(dir / "out");
    Core::ArchiveState* created = manager->openCreateArchiveWindow({dir / "b.txt"});
    ASSERT_TRUE(waitForIdle(created));
    ASSERT_TRUE(activate(windowOf(created)));
    QTest::keyClick(windowOf(created), Qt::Key_S, Qt::ControlModifier);
    panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->fileName(), "New Archive.zip");
    answerSavePanel(panel, dir / "out" / "New Archive.zip");
    // The file can appear before the save has finished, so the test also waits for idle before it
    // reads the new location.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "out" / "New Archive.zip"); }));
    ASSERT_TRUE(waitForIdle(created));
    EXPECT_EQ(created->url(), dir / "out" / "New Archive.zip");
}

TEST_F(ArchiveCommandsTest, CommandsActOnTheArchiveWindowWhileAnotherWindowIsInFront) {
    Core::ArchiveState* state = openActive(makeZip(dir / "a.zip", {{"a.txt", "a"}}));
    auto* window = windowOf(state);

    Core::ArchivePasswordRequest request{dir / "locked.zip", 1, std::nullopt};
    bool answered = false;
    // The task is held in a variable for the whole test, because the question is still open while
    // the keys are sent.
    auto asking = askPassword(request, &answered);
    QWidget* passwordWindow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The question gives back no window, so it is looked up by object name among the visible
        // top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(Zolvane::PasswordWindow::kObjectName) && w->isVisible())
                passwordWindow = w;
        return passwordWindow != nullptr;
    }));
    ASSERT_TRUE(activate(passwordWindow));
    // The password window is active now, yet the front archive is still the one behind it.
    EXPECT_EQ(Zolvane::ArchiveCommands::frontArchiveState(), state);

    // The shortcut goes to the password window, which is not an archive window. The panel must
    // still belong to the archive window, as its parent shows.
    QTest::keyClick(passwordWindow, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    Zolvane::ArchiveSaveDialog* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), window);
    answerSavePanel(panel, std::nullopt);

    // Closing ends the question. Waiting for that is required, since the coroutine writes to a
    // local variable of this test.
    passwordWindow->close();
    ASSERT_TRUE(waitUntil([&] { return answered; }));
}

TEST_F(ArchiveCommandsTest, FindPutsTheFocusInTheSearchField) {
    Core::ArchiveState* state = openActive(makeZip(dir / "a.zip", {{"a.txt", "a"}}));
    auto* window = windowOf(state);
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("archive.searchField"));
    ASSERT_TRUE(field);
    // Takes the focus away from the field first, so that finding it there later is the shortcut's
    // doing.
    window->setFocus();
    EXPECT_FALSE(field->hasFocus());
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    // Without a search field the command does nothing.
    window->setToolbar(nullptr);
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
}

TEST_F(ArchiveCommandsTest, EncodingMenuIsOfferedForLegacyNamesOnly) {
    // In code page 437 the é is the single byte 0x82, stored without the UTF-8 flag, so a reader
    // has to settle on an encoding for the name.
    Core::ArchiveState* legacy = openActive(makeZip(dir / "dos.zip", {{"café.txt", "x"}}, true));
    auto* menu = encodingMenu(legacy);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(legacy->nameEncoding());
    EXPECT_TRUE(commands.frontArchiveNames().canChoose());
    EXPECT_TRUE(menu->menuAction()->isEnabled());
    // The item for no chosen encoding is checked as long as the user hasn't picked one.
    EXPECT_TRUE(menu->action(std::nullopt)->isChecked());

    // Picking Shift_JIS reads the names again and checks it.
    menu->action(ArchiveNameEncoding::shiftJIS)->trigger();
    // Read straight after the trigger, before the event loop can finish the new reading of the
    // names.
    EXPECT_FALSE(commands.frontArchiveNames().canChoose()) << "off while busy";
    ASSERT_TRUE(waitForIdle(legacy));
    EXPECT_EQ(legacy->chosenNameEncoding(), ArchiveNameEncoding::shiftJIS);
    EXPECT_TRUE(menu->action(ArchiveNameEncoding::shiftJIS)->isChecked());
    EXPECT_TRUE(menu->menuAction()->isEnabled());
    menu->action(std::nullopt)->trigger();
    ASSERT_TRUE(waitForIdle(legacy));
    // Going back clears the choice altogether instead of storing the detected encoding as if it
    // had been picked.
    EXPECT_FALSE(legacy->chosenNameEncoding());
    EXPECT_TRUE(menu->action(std::nullopt)->isChecked());

    // Pending edits turn it off until they are saved.
    TestSupport::writeFile(dir / "b.txt", "b");
    ASSERT_TRUE(TestSupport::wait(legacy->add(dir / "b.txt").value()));
    EXPECT_FALSE(menu->menuAction()->isEnabled());

    // UTF-8 names: off, whichever engine read them; it follows the front window.
    Core::ArchiveState* utf8 = openActive(makeZip(dir / "utf8.zip", {{"café.txt", "x"}}));
    EXPECT_EQ(commands.frontArchiveNames().state(), utf8);
    EXPECT_FALSE(commands.frontArchiveNames().canChoose());
    EXPECT_FALSE(encodingMenu(utf8)->menuAction()->isEnabled());

    // Once the main window closes, nothing is followed.
    windowOf(utf8)->close();
    // The first archive's window is still open at this point, but the names don't fall back to it
    // when the followed window closes.
    EXPECT_EQ(commands.frontArchiveNames().state(), nullptr);
    EXPECT_FALSE(commands.frontArchiveNames().canChoose());
}

TEST(FilenameEncodingMenu, EncodingsAreInTheNaturalOrderOfTheirNames) {
    const auto& list = Zolvane::FilenameEncodingMenu::encodings();
    ASSERT_EQ(list.size(), ArchiveNameEncoding::count);
    QCollator collator{QLocale(QLocale::English)};
    // Numeric mode compares runs of digits as numbers, so a name ending in 2 sorts before one
    // ending in 10.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Guards the order check: if the names were declared in sorted order already, a list that was
    // never sorted would pass too.
    bool differsFromDeclaration = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != ArchiveNameEncoding::allCases()[i]) differsFromDeclaration = true;
        // The first name has none before it to compare with.
        if (i == 0) continue;
        const auto a = list[i - 1].localizedName(), b = list[i].localizedName();
        // Equal names are allowed. The length is passed along with the data, so the text needn't
        // end in a null character.
        EXPECT_LE(collator.compare(QString::fromUtf8(a.data(), a.size()), QString::fromUtf8(b.data(), b.size())), 0)
            << a << " / " << b;
    }
    EXPECT_TRUE(differsFromDeclaration);
}

}  // namespace
