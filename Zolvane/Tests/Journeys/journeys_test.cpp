// Journeys through the application: each starts from files on disk, goes
// through the windows with keys and clicks as a person would, and checks the
// archives and folders left behind.
#include "ArchiveWindowTestSupport.h"

#include "App/AppMenus.h"
#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Features/ArchiveContentViewer/ArchiveContentToolbar.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Features/PasswordWindow/PasswordFieldView.h"
#include "Features/PasswordWindow/PasswordView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>

using namespace ArchiveWindowTest;
using Format = Core::ArchiveSaveOptions::Format;
using Item = Zolvane::ArchiveContentToolbarModel::Item;

namespace {

// Drives real archive windows with simulated keys and clicks, then judges the outcome with the 7zz
// tool and by reading the disk. The fixture hangs a menu bar on each window the manager reports,
// so shortcuts typed into a window reach the application's commands. Its static helpers find the
// password question among the visible widgets and answer it. Saving and extracting go on after the
// click that starts them, so each step waits for its result before the next one relies on it.
class Journey : public WindowTest {
protected:
    // The callback has to be set before a test opens its first window, since a window created
    // earlier would get no menu bar and ignore Ctrl+Shift+S. It captures this fixture and uses its
    // commands member, which is already built when the constructor body runs.
    Journey() {
        commands.windowManager = manager.get();
        manager->onWindowCreated = [this](Zolvane::ArchiveWindowController& controller) {
            controller.window()->setMenuBar(commands.makeMenuBar(controller.window()));
        };
    }

    // The password question on screen now (a sheet or its own window), or none.
    static Zolvane::PasswordView* passwordQuestion() {
        // Visibility decides, because a dismissed view can still exist as a hidden widget.
        // findChildren looks only below each top-level widget, so a view that is itself top-level
        // would not be found.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (auto* view : top->findChildren<Zolvane::PasswordView*>())
                if (view->isVisible()) return view;
        return nullptr;
    }

    // The condition stores each lookup in view, so when the wait gives up the result is null and
    // callers must check it.
    static Zolvane::PasswordView* waitForPasswordQuestion() {
        Zolvane::PasswordView* view = nullptr;
        waitUntil([&] { return (view = passwordQuestion()) != nullptr; });
        return view;
    }

    static void answer(Zolvane::PasswordView* view, const QString& password) {
        QLineEdit* field = view->fieldView()->field();
        // Selecting first makes the typed text replace whatever an earlier attempt left in the
        // field.
        field->selectAll();
        QTest::keyClicks(field, password);
        QTest::mouseClick(view->okButton(), Qt::LeftButton);
    }

    // With -slt each entry gets its own "Path = ..." line, which the test searches for. The exit
    // code is dropped, so a failed listing shows up only as missing paths.
    static std::string listing7z(const fs::path& archive, const std::string& password) {
        return TestSupport::run({"7zz", "l", "-ba", "-slt", "-p" + password, archive.string()}).out;
    }

    Zolvane::ArchiveContentToolbar* toolbarOf(const Core::ArchiveState* state) const {
        auto* content = windowOf(state)->findChild<Zolvane::ContentView*>();
        return content ? content->toolbarItems() : nullptr;
    }

    // Every file and folder under `root`, relative to it.
    static std::vector<std::string> tree(const fs::path& root) {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            found.push_back(entry.path().lexically_relative(root).generic_string());
        // Directory iteration has no set order; sorting lets two snapshots be compared with ==.
        std::sort(found.begin(), found.end());
        return found;
    }

    Zolvane::AppCommands commands{appState};
};

TEST_F(Journey, NewArchiveOfAFolderSavedAsAnEncrypted7zOpensOnlyWithItsPassword) {
    const std::string password = "c0rrect-h0rse";
    fs::create_directories(dir / "Trip" / "day1");
    TestSupport::writeFile(dir / "Trip" / "notes.txt", "ferry at nine");
    TestSupport::writeFile(dir / "Trip" / "day1" / "route.txt", "north along the coast");

    // New Archive with the folder in it.
    Core::ArchiveState* created = manager->openCreateArchiveWindow({dir / "Trip"});
    ASSERT_TRUE(waitForIdle(created));
    // Menu shortcuts work only in the active window, so the Ctrl+Shift+S below depends on this.
    ASSERT_TRUE(activate(windowOf(created)));

    // Save As: 7z, a password through the options sheet, a name.
    QTest::keyClick(windowOf(created), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    Zolvane::ArchiveSaveDialog* panel = waitForSavePanel();
    ASSERT_NE(panel, nullptr);
    panel->findChild<Zolvane::OptionPicker*>("saveFormatPicker")->choose(static_cast<std::uint64_t>(Format::sevenZ));
    QTest::mouseClick(panel->optionsButton(), Qt::LeftButton);
    // Read straight after the click without waiting, so the click itself must have opened the
    // sheet.
    QDialog* sheet = panel->optionsSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QLineEdit*>("saveOptions.password"), QString::fromStdString(password));
    QTest::keyClicks(sheet->findChild<QLineEdit*>("saveOptions.passwordVerify"), QString::fromStdString(password));
    auto* encryptNames = sheet->findChild<QCheckBox*>("saveOptions.encryptNames");
    ASSERT_NE(encryptNames, nullptr);
    // By default the click would land in the middle of the widget, which can lie beyond the box
    // and its label. Four pixels from the left edge, at half height, hits the box itself.
    QTest::mouseClick(encryptNames, Qt::LeftButton, {}, QPoint(4, encryptNames->height() / 2));
    // The box must really be on: a 7z with only its data encrypted lists its names without the
    // password, and the listing with a wrong one below would then succeed.
    ASSERT_TRUE(encryptNames->isChecked());
    QTest::mouseClick(sheet->findChild<QPushButton*>("saveOptionsDoneButton"), Qt::LeftButton);
    const fs::path saved = dir / "Trip.7z";
    answerSavePanel(panel, saved);
    // Both conditions are needed: the file may appear while the save is still running, and
    // isSaving() may be false before it has begun.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(saved) && !created->isSaving(); }));
    ASSERT_TRUE(waitForIdle(created));
    ASSERT_FALSE(created->saveError()) << *created->saveError();

    // On disk: the folder's files, readable (even their names) only with the password.
    EXPECT_NE(TestSupport::run({"7zz", "l", "-pwrong", saved.string()}).exitCode, 0);
    EXPECT_NE(TestSupport::run({"7zz", "t", "-pwrong", saved.string()}).exitCode, 0);
    ASSERT_EQ(TestSupport::run({"7zz", "t", "-p" + password, saved.string()}).exitCode, 0);
    const std::string listing = listing7z(saved, password);
    EXPECT_NE(listing.find("Path = Trip/notes.txt"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Path = Trip/day1/route.txt"), std::string::npos) << listing;
    fs::create_directories(dir / "check");
    // The x command keeps folders, so the file lands in check/Trip/day1, apart from the source
    // folder Trip.
    ASSERT_EQ(TestSupport::run({"7zz", "x", "-p" + password, "-o" + (dir / "check").string(), saved.string()}).exitCode, 0);
    EXPECT_EQ(TestSupport::readFile(dir / "check" / "Trip" / "day1" / "route.txt"), "north along the coast");

    // Reopened: the password is asked, a wrong one is asked again, the right one lists.
    windowOf(created)->close();
    // The password lookup searches every window, so the old one has to be gone before the archive
    // is reopened.
    ASSERT_TRUE(waitUntil([&] { return windowCount() == 0; }));
    Core::ArchiveState* reopened = manager->openArchiveWindow(saved);
    Zolvane::PasswordView* question = waitForPasswordQuestion();
    ASSERT_NE(question, nullptr) << "reopening asks for the password";
    answer(question, QStringLiteral("wrong"));
    question = waitForPasswordQuestion();
    ASSERT_NE(question, nullptr) << "a wrong password is asked again";
    answer(question, QString::fromStdString(password));
    ASSERT_TRUE(waitForIdle(reopened));
    ASSERT_TRUE(reopened->hasArchive());
    std::vector<std::string> names;
    for (const auto& [id, item] : reopened->entries()) names.push_back(item->name());
    // Folders are entries too, so Trip and day1 are expected beside the two files; order and extra
    // entries are not checked.
    for (const char* name : {"Trip", "day1", "notes.txt", "route.txt"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(Journey, AHostileZipExtractedFromItsWindowKeepsEveryEntryInsideTheDestination) {
    Core::zolvaneShared().set(Core::Keys::smartExtraction, false);
    // The destination sits two levels down so that an entry climbing out of it still lands under
    // dir, where the snapshots would show it.
    fs::create_directories(dir / "work" / "dest");
    const fs::path archive =
        makeZip(dir / "work" / "gift.zip", {{"readme.txt", "hello"}, {"../escaped.txt", "gotcha"}});
    // Taken once the archive and the empty destination exist, so that both belong to the expected
    // state.
    const auto before = tree(dir.path());

    Core::ArchiveState* state = manager->openArchiveWindow(archive);
    ASSERT_TRUE(waitForIdle(state));
    ASSERT_TRUE(state->hasArchive());
    ASSERT_TRUE(activate(windowOf(state)));
    Zolvane::ArchiveContentToolbar* toolbar = toolbarOf(state);
    ASSERT_NE(toolbar, nullptr);

    // The answer must be waiting before the action is triggered, as the folder may be asked for at
    // once.
    questions->folderAnswers = {dir / "work" / "dest"};
    toolbar->action(Item::extractArchive)->trigger();
    ASSERT_TRUE(waitUntil([&] { return questions->folderChoosers.size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "work" / "dest" / "readme.txt") && !state->isBusy(); }));
    // Two waits give the event loop 100 ms more, so a late write would still be seen by the
    // checks.
    QTest::qWait(50);
    QTest::qWait(50);

    // Outside the destination nothing changed; inside, at most the harmless entry.
    std::vector<std::string> outside;
    // rfind at position 0 tests for a prefix. "work/dest/readme.txt" is left out, while
    // "work/dest" itself lacks the final slash and stays, matching its place in the first
    // snapshot.
    for (const auto& path : tree(dir.path()))
        if (path.rfind("work/dest/", 0) != 0) outside.push_back(path);
    EXPECT_EQ(outside, before);
    // Climbing from work/dest would give work/escaped.txt; climbing from the archive's own folder,
    // work, would give escaped.txt directly under dir.
    EXPECT_FALSE(fs::exists(dir / "work" / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    // The climbing entry is written inside, its ".." dropped.
    EXPECT_EQ(TestSupport::readFile(dir / "work" / "dest" / "escaped.txt"), "gotcha");
    EXPECT_EQ(TestSupport::readFile(dir / "work" / "dest" / "readme.txt"), "hello");
    EXPECT_TRUE(state->hasArchive()) << "the archive stays open";
}

}  // namespace
