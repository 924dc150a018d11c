// The archive window's toolbar: its items and their order, what is enabled
// when, the choosers of Add and the extract buttons, going home with pending
// edits, and the More menu.
#include "ArchiveWindowTestSupport.h"
#include "CoroWait.h"

#include "App/AppMenus.h"
#include "Core/AppStorageKeys.h"
#include "Core/ArchiveError.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveContentToolbar.h"
#include "Features/ArchiveContentViewer/ContentView.h"

#include <QCoro/QCoroTimer>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

using namespace ArchiveWindowTest;
using Zolvane::ArchiveContentToolbar;
using Item = Zolvane::ArchiveContentToolbarModel::Item;

namespace {

// A save held until the test lets it finish. The flag is shared with the
// saver, which may outlive the test's own copy by a few timer ticks.
struct HeldSave {
    std::shared_ptr<bool> released = std::make_shared<bool>(false);
    void release() { *released = true; }
    Core::ArchiveSaving saver() {
        return [released = released](Core::ArchiveSaveRequest request) -> QCoro::Task<Core::SavedArchive> {
            // A coroutine lambda's captures live in the closure, not in the coroutine's frame.
            // This local copy, made before the first suspension, keeps the flag alive if the
            // closure is destroyed while the save sleeps.
            auto flag = released;
            while (!*flag) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // Reports the requested target as saved without writing to it, so the file on disk
            // stays as it was.
            co_return Core::SavedArchive{request.target, std::nullopt};
        };
    }
};

// Adds the steps the toolbar tests share to the window fixture: opening an archive until it is
// idle, giving it pending edits, and counting the requests for the settings.
class ToolbarTest : public WindowTest {
protected:
    ToolbarTest() {
        // Counts the request instead of showing a settings window.
        manager->openSettings = [this] { ++settingsOpened; };
        // Set here so that the extraction tests do not depend on whatever value the setting would
        // otherwise have.
        Core::zolvaneShared().set(Core::Keys::smartExtraction, true);
    }

    ArchiveContentToolbar* toolbarOf(const Core::ArchiveState* state) const {
        // Null when the window holds no ContentView. The window itself must exist, as the result
        // of windowOf is used unchecked.
        auto* content = windowOf(state)->findChild<Zolvane::ContentView*>();
        return content ? content->toolbarItems() : nullptr;
    }

    // EXPECT is used because ASSERT returns without a value and would not compile here. After a
    // failed open the test therefore goes on with the returned state.
    Core::ArchiveState* open(const fs::path& archive) {
        Core::ArchiveState* state = manager->openArchiveWindow(archive);
        EXPECT_TRUE(waitForIdle(state));
        EXPECT_TRUE(state->hasArchive());
        return state;
    }

    Core::ArchiveState* emptyWindow() {
        manager->openNewArchiveWindow();
        // Takes the last controller as the new one, which relies on windows being appended in the
        // order they are made.
        return &manager->windowControllers().back()->archiveState();
    }

    // Null when no child has that name; a missing child list counts as an empty one. Callers pass
    // the result straight on, so the name has to exist.
    static Core::ArchiveState::ItemPtr child(const Core::ArchiveState* state, const std::string& name) {
        for (const auto& item : state->childItems().value_or(Core::ArchiveState::ItemList{}))
            if (item->name() == name) return item;
        return nullptr;
    }

    // Adds a file so the archive has pending edits.
    void edit(Core::ArchiveState* state, const std::string& name = "added.txt") {
        // The name doubles as the file's content. A failed ASSERT below leaves this helper, not
        // the test that called it.
        TestSupport::writeFile(dir / name, name);
        ASSERT_TRUE(TestSupport::wait(state->add(dir / name).value()));
        ASSERT_TRUE(state->hasPendingChanges());
    }

    int settingsOpened = 0;
};

TEST_F(ToolbarTest, ItemsComeBeforeTheSearchFieldInOrder) {
    Core::ArchiveState* state = open(makeZip(dir / "a.zip", {{"a.txt", "a"}}));
    QToolBar* toolbar = windowOf(state)->toolbar();
    ASSERT_NE(toolbar, nullptr);
    QStringList names;
    // Separators and widgets without an object name are skipped, so unnamed spacers do not disturb
    // the comparison. The list is compared whole: an added, lost or moved named item fails.
    for (QAction* action : toolbar->actions())
        if (QWidget* w = toolbar->widgetForAction(action); w && !w->objectName().isEmpty()) names << w->objectName();
    EXPECT_EQ(names, (QStringList{"toolbar.home", "toolbar.back", "toolbar.add", "toolbar.delete", "toolbar.preview",
                                  "toolbar.extractSelected", "toolbar.extractArchive", "toolbar.donate", "toolbar.more",
                                  "archive.searchField"}));
    ArchiveContentToolbar* items = toolbarOf(state);
    EXPECT_EQ(items->action(Item::home)->toolTip(), Zolvane::text("Back to Home Explorer"));
    EXPECT_EQ(items->action(Item::add)->text(), Zolvane::text("commonAdd"));
    EXPECT_EQ(items->action(Item::add)->toolTip(), Zolvane::text("archiveContentViewerAddHint"));
    EXPECT_EQ(items->donateButton()->text(), Zolvane::text("Donate"));
    EXPECT_FALSE(items->donateButton()->isFlat()) << "a bordered button";
    EXPECT_EQ(items->moreButton()->popupMode(), QToolButton::InstantPopup);
    // Samples the middle of a 32 pixel heart: nearly opaque, strong in red and weak in green. The
    // wide bounds leave the gradient's exact colours free.
    const QImage heart = ArchiveContentToolbar::gradientHeart(32).toImage();
    const QColor middle = heart.pixelColor(16, 16);
    EXPECT_GT(middle.alpha(), 200);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 100);
}

// Brings a window into the state of each table row, then compares the items in the model and on
// their actions, so that a model change which does not reach the widgets is noticed.
TEST_F(ToolbarTest, EnabledMatrix) {
    fs::create_directories(dir / "t");
    TestSupport::writeFile(dir / "t" / "x.txt", "x");
    // Needs a tar program on the machine. The row that opens this archive confirms that it cannot
    // be edited.
    ASSERT_EQ(TestSupport::run({"tar", "-czf", (dir / "ro.tar.gz").string(), "-C", (dir / "t").string(), "x.txt"}).exitCode, 0);
    TestSupport::writeFile(dir / "new.txt", "new");
    // Good for one row: once released, the flag stays set, and a second save through it would
    // finish without being held.
    HeldSave held;

    // Back has two meanings and its tooltip tells which applies: at the root it goes home, below
    // the root it goes to the enclosing folder.
    const QString home = Zolvane::text("Back to Home"), up = Zolvane::text("archiveBrowseEnclosingFolder");
    struct Case {
        const char* what;
        // A function rather than a ready state, so that a row's window is made when its turn
        // comes.
        std::function<Core::ArchiveState*()> make;
        // home, back, add, delete, preview, extractSelected, extractArchive, archiveInfo
        std::array<bool, 8> enabled;
        QString backHelp;
    };
    const Case cases[] = {
        {"no archive", [&] { return emptyWindow(); }, {1, 1, 0, 0, 0, 0, 0, 0}, home},
        {"root", [&] { return open(makeZip(dir / "root.zip", {{"a.txt", "a"}, {"d/b.txt", "b"}})); },
         {1, 1, 1, 0, 0, 0, 1, 1}, home},
        {"subfolder",
         [&] {
             auto* s = open(makeZip(dir / "sub.zip", {{"a.txt", "a"}, {"d/b.txt", "b"}}));
             s->open(child(s, "d"));
             // The folder is not taken as open on return from open(); being able to go up shows
             // that the state has left the root.
             EXPECT_TRUE(waitUntil([&] { return s->canGoUp(); }));
             return s;
         },
         {1, 1, 1, 0, 0, 0, 1, 1}, up},
        {"selection",
         [&] {
             auto* s = open(makeZip(dir / "sel.zip", {{"a.txt", "a"}, {"d/b.txt", "b"}}));
             s->setSelectedItems({child(s, "a.txt")});
             return s;
         },
         {1, 1, 1, 1, 1, 1, 1, 1}, home},
        {"read-only with a selection",
         [&] {
             auto* s = open(dir / "ro.tar.gz");
             EXPECT_FALSE(s->canBeEdited());
             // Selects whatever the archive holds. Delete stays off because the archive cannot be
             // edited, while preview and extraction, which only read, are on.
             s->setSelectedItems(s->childItems().value_or(Core::ArchiveState::ItemList{}));
             return s;
         },
         {1, 1, 0, 0, 1, 1, 1, 1}, home},
        {"never written",
         [&] {
             // This archive is still being created. Adding and extracting the whole already work,
             // but the archive info, which shows a file's properties, is off.
             auto* s = manager->openCreateArchiveWindow({dir / "new.txt"});
             EXPECT_TRUE(waitForIdle(s));
             return s;
         },
         {1, 1, 1, 0, 0, 0, 1, 0}, home},
        {"saving",
         [&] {
             auto* s = open(makeZip(dir / "saving.zip", {{"a.txt", "a"}}));
             // The order matters: the edit gives save() something to write, and the held saver
             // must be in place before save() starts. While it runs, leaving and changing the
             // archive are off, and reading from it stays on.
             edit(s);
             s->setSelectedItems({child(s, "a.txt")});
             s->saveArchive = held.saver();
             EXPECT_TRUE(s->save());
             EXPECT_TRUE(s->isSaving());
             return s;
         },
         {0, 0, 0, 0, 1, 1, 1, 1}, home},
    };
    // Same order as the columns of `enabled`, since the loop below pairs the two by index.
    const Item items[] = {Item::home,    Item::back,           Item::add,           Item::remove,
                          Item::preview, Item::extractSelected, Item::extractArchive, Item::archiveInfo};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Core::ArchiveState* state = c.make();
        ArchiveContentToolbar* toolbar = toolbarOf(state);
        ASSERT_NE(toolbar, nullptr);
        for (std::size_t i = 0; i < std::size(items); ++i) {
            EXPECT_EQ(toolbar->model().isEnabled(items[i]), c.enabled[i]) << "item " << i;
            EXPECT_EQ(toolbar->action(items[i])->isEnabled(), c.enabled[i]) << "widget of item " << i;
        }
        // Donate and More have no column because they stay enabled in each row.
        EXPECT_TRUE(toolbar->action(Item::donate)->isEnabled());
        EXPECT_TRUE(toolbar->action(Item::more)->isEnabled());
        EXPECT_EQ(toolbar->action(Item::back)->toolTip(), c.backHelp);
        // The first column is Home, which is off just in the saving row. That row goes on to
        // release its save and wait for the end, so no save is left running when the test
        // finishes.
        if (c.enabled[0]) continue;
        held.release();
        EXPECT_TRUE(waitForIdle(state));
    }
}

TEST_F(ToolbarTest, AddAsksForFilesAndFoldersAndAddsThemInOrder) {
    Core::ArchiveState* state = open(makeZip(dir / "a.zip", {{"a.txt", "a"}}));
    ArchiveContentToolbar* toolbar = toolbarOf(state);
    TestSupport::writeFile(dir / "one.txt", "1");
    TestSupport::writeFile(dir / "two.txt", "2");
    fs::create_directories(dir / "folder");
    TestSupport::writeFile(dir / "folder" / "inner.txt", "i");

    // Cancelled: nothing changes.
    questions->fileAnswers = {{}};
    // The script holds one empty list, which is what a cancelled chooser returns.
    toolbar->action(Item::add)->trigger();
    ASSERT_TRUE(waitUntil([&] { return questions->fileChoosers.size() == 1; }));
    // The chooser is recorded before its answer reaches the toolbar. Without this turn of the
    // event loop the checks for "no change" could pass too early.
    TestSupport::spin();
    EXPECT_FALSE(state->hasPendingChanges());
    EXPECT_FALSE(state->isBusy());
    // Refers into the recorder's vector, which may move its elements when the next chooser is
    // recorded, so it must not be used after the second trigger.
    const auto& spec = questions->fileChoosers[0];
    EXPECT_EQ(spec.prompt, Zolvane::text("commonAdd"));
    EXPECT_TRUE(spec.allowsMultipleSelection);
    EXPECT_TRUE(spec.canChooseDirectories);
    EXPECT_EQ(spec.parent, nullptr) << "the panel stands on its own";

    questions->fileAnswers = {{dir / "two.txt", dir / "folder", dir / "one.txt"}};
    toolbar->action(Item::add)->trigger();
    // Both conditions are needed: edits may already be pending while later files of the same
    // choice are still being added.
    ASSERT_TRUE(waitUntil([&] { return state->hasPendingChanges() && !state->isBusy(); }));
    std::vector<std::string> order;
    for (const auto& change : state->diff()) {
        std::string path;
        if (auto* f = std::get_if<SevenZipKit::ArchiveUpdateItem::AddFile>(&change.value())) path = f->archivePath;
        if (auto* d = std::get_if<SevenZipKit::ArchiveUpdateItem::AddDirectory>(&change.value())) path = d->archivePath;
        // A folder can give several changes, so paths are cut to their first part and noted once:
        // "folder/inner.txt" gives "folder", and "two.txt", having no slash, stays whole. Other
        // kinds of change leave the path empty and are skipped.
        const std::string top = path.substr(0, path.find('/'));
        if (!top.empty() && std::find(order.begin(), order.end(), top) == order.end()) order.push_back(top);
    }
    // The order chosen is deliberately not alphabetical, so a sorted result would fail.
    EXPECT_EQ(order, (std::vector<std::string>{"two.txt", "folder", "one.txt"}));
}

TEST_F(ToolbarTest, ExtractButtonsAskForAFolder) {
    Core::ArchiveState* state = open(makeZip(dir / "a.zip", {{"a.txt", "a"}, {"b.txt", "b"}}));
    ArchiveContentToolbar* toolbar = toolbarOf(state);
    fs::create_directories(dir / "sel");
    fs::create_directories(dir / "all");

    // The selection taken is the one current when the folder is chosen.
    questions->holdUnscripted = true;
    state->setSelectedItems({child(state, "a.txt")});
    toolbar->action(Item::extractSelected)->trigger();
    ASSERT_TRUE(waitUntil([&] { return questions->folderChoosers.size() == 1; }));
    // The question is recorded before its callback is parked; answerFolder would return false
    // without this turn of the event loop.
    TestSupport::spin();
    EXPECT_EQ(questions->folderChoosers[0].parent, windowOf(state));
    // Changes the selection while the chooser is still open, so b.txt must come out and a.txt must
    // not.
    state->setSelectedItems({child(state, "b.txt")});
    ASSERT_TRUE(questions->answerFolder(dir / "sel"));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "sel" / "b.txt") && !state->isBusy(); }));
    // An absent file cannot be waited for, so the event loop runs a little longer to give a
    // wrongly extracted a.txt time to appear.
    TestSupport::spin(50);
    EXPECT_FALSE(fs::exists(dir / "sel" / "a.txt"));

    // A cancelled chooser does nothing.
    questions->holdUnscripted = false;
    questions->folderAnswers = {std::nullopt};
    toolbar->action(Item::extractArchive)->trigger();
    ASSERT_TRUE(waitUntil([&] { return questions->folderChoosers.size() == 2; }));
    TestSupport::spin();
    EXPECT_TRUE(fs::is_empty(dir / "all"));

    questions->folderAnswers = {dir / "all"};
    toolbar->action(Item::extractArchive)->trigger();
    // Accepts both layouts, a folder named after the archive or the files directly in the chosen
    // one, as this test is about the button and not the layout.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir / "all" / "a" / "b.txt") || fs::exists(dir / "all" / "b.txt"); }));
    // The file may exist before the extraction is over, so the test also waits for the state to
    // become idle.
    ASSERT_TRUE(waitUntil([&] { return !state->isBusy(); }));
}

TEST_F(ToolbarTest, GoingHomeAsksAboutPendingEdits) {
    // The values are the button indexes of the alert and go straight into alertAnswers, so they
    // must follow the order of its buttons.
    enum Answer { save = 0, cancel = 1, discard = 2 };
    struct Case {
        const char* what;
        bool back;  // Back at the root instead of Home
        Answer answer;
        bool home;  // the window shows the home view afterwards
    };
    const Case cases[] = {
        {"cancel keeps the edits", false, cancel, false},
        {"discard goes home", false, discard, true},
        {"back at the root asks as well", true, discard, true},
        {"save goes home once saved", false, save, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh archive for each case, h1.zip to h4.zip, so that no edit or open window of an
        // earlier case is met again.
        const auto archive = makeZip(dir / ("h" + std::to_string(++n) + ".zip"), {{"a.txt", "a"}});
        Core::ArchiveState* state = open(archive);
        edit(state);
        // Made anew for each case, because a released flag cannot be set back.
        HeldSave held;
        state->saveArchive = held.saver();
        // Cleared so that the count of one below means this case's alert.
        questions->alerts.clear();
        questions->alertAnswers = {c.answer};
        ArchiveContentToolbar* toolbar = toolbarOf(state);
        toolbar->action(c.back ? Item::back : Item::home)->trigger();
        ASSERT_TRUE(waitUntil([&] { return questions->alerts.size() == 1; }));
        EXPECT_EQ(questions->alerts[0].title,
                  Zolvane::text("archiveSaveUnsavedChangesPrompt", archive.filename().string()));
        TestSupport::spin();
        if (c.answer == save) {
            EXPECT_TRUE(state->isSaving());
            EXPECT_TRUE(state->hasArchive()) << "home waits for the save";
            EXPECT_FALSE(toolbar->action(Item::home)->isEnabled());
            // Goes through the model because a disabled QAction ignores trigger(); the model
            // itself must refuse while the save runs.
            toolbar->model().home();
            TestSupport::spin();
            EXPECT_EQ(questions->alerts.size(), 1u) << "nothing while the save runs";
            held.release();
            ASSERT_TRUE(waitUntil([&] { return !state->hasArchive(); }));
        }
        EXPECT_EQ(!state->hasArchive(), c.home);
        // Edits survive in the cancel case alone. After discard or a finished save the window is
        // home and holds no pending change.
        EXPECT_EQ(state->hasPendingChanges(), !c.home && c.answer == cancel);
        // Repeats the release of the save branch without effect; in the other cases it lets a save
        // started by mistake end, so that the wait below cannot hang on it.
        held.release();
        EXPECT_TRUE(waitForIdle(state));
    }

    // Without edits, and below the root, nothing is asked.
    questions->alerts.clear();
    Core::ArchiveState* state = open(makeZip(dir / "plain.zip", {{"d/b.txt", "b"}}));
    state->open(child(state, "d"));
    ASSERT_TRUE(waitUntil([&] { return state->canGoUp(); }));
    // The first Back leaves the folder d and stays in the archive; the second, now at the root,
    // goes home. Both are checked without a wait, so with nothing to ask they must act within
    // trigger().
    toolbarOf(state)->action(Item::back)->trigger();
    EXPECT_FALSE(state->canGoUp());
    EXPECT_TRUE(state->hasArchive());
    toolbarOf(state)->action(Item::back)->trigger();
    EXPECT_FALSE(state->hasArchive());
    EXPECT_TRUE(questions->alerts.empty());
}

TEST_F(ToolbarTest, TheMoreMenu) {
    Core::ArchiveState* state = open(makeZip(dir / "a.zip", {{"a.txt", "a"}}));
    ArchiveContentToolbar* toolbar = toolbarOf(state);
    QMenu* menu = toolbar->moreMenu();
    QStringList entries;
    // Separators become "-", so the grouping is compared along with the texts. The doubled
    // ampersand in the first entry is Qt's way to write a literal one.
    for (QAction* a : menu->actions()) entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries, (QStringList{"Donate && Support", "-", Zolvane::text("commonQuickCompressWindow"), "-",
                                    Zolvane::text("commonSettings"), Zolvane::text("settingAppearance"), "-",
                                    Zolvane::text("archiveContentViewerArchiveInfo"), "-",
                                    Zolvane::text("commonAbout", Zolvane::Bundle::displayName())}));
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) {
            EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
        }
    // Looks entries up by object name, which does not change with the language as their texts do.
    auto entry = [&](const char* name) { return menu->findChild<QAction*>(QString::fromLatin1(name)); };

    // Settings opens on the general tab, About on the about tab, whatever was shown last.
    appState.setSelectedSettingsTab(Zolvane::SettingsViewTab::formats);
    entry("toolbar.more.settings")->trigger();
    EXPECT_EQ(appState.selectedSettingsTab(), Zolvane::SettingsViewTab::general);
    EXPECT_EQ(settingsOpened, 1);
    entry("toolbar.more.about")->trigger();
    EXPECT_EQ(appState.selectedSettingsTab(), Zolvane::SettingsViewTab::about);
    EXPECT_EQ(settingsOpened, 2);
    // Comes from the about tab this time, so an entry that merely kept the last tab would be
    // caught.
    entry("toolbar.more.settings")->trigger();
    EXPECT_EQ(appState.selectedSettingsTab(), Zolvane::SettingsViewTab::general);

    entry("toolbar.more.quickCompress")->trigger();
    EXPECT_EQ(quickCompressShown, 1);

    // The archive's properties, from the file manager.
    ASSERT_TRUE(entry("toolbar.more.archiveInfo")->isEnabled());
    entry("toolbar.more.archiveInfo")->trigger();
    ASSERT_EQ(desktop->infoShown.size(), 1u);
    // One request with one path: the archive's own file, not an item inside it.
    EXPECT_EQ(desktop->infoShown[0], std::vector<fs::path>{*state->url()});

    // This build has no support address: donating opens nothing.
    ASSERT_TRUE(Zolvane::AppCommands::websiteAddress().isEmpty());
    // The button and the menu entry are separate ways to the same command, so both are tried
    // before the check.
    toolbar->donateButton()->click();
    entry("toolbar.more.support")->trigger();
    EXPECT_TRUE(desktop->opened.empty());
}

TEST(SupportAddress, OnlyHttpsIsOpened) {
    using Zolvane::AppCommands;
    const std::pair<const char*, const char*> cases[] = {
        {"https://zolvane.example/", "https://zolvane.example/#support"},
        {"", nullptr},
        {"http://zolvane.example/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://", nullptr},
        {"not a url", nullptr},
    };
    for (auto [address, expected] : cases) {
        const auto url = AppCommands::websiteUrl(QString::fromUtf8(address), QStringLiteral("support"));
        EXPECT_EQ(url.has_value(), expected != nullptr) << address;
        if (url && expected) {
            // Compared just when both exist; a mismatch in existence has already been reported
            // above.
            EXPECT_EQ(url->toString(), QString::fromUtf8(expected));
        }
    }
}

}  // namespace
