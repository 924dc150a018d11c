// The menu bar every archive window gets: its items, their shortcuts and the
// commands they reach, and the appearance submenu.
#include "ArchiveWindowTestSupport.h"

#include "App/AppMenus.h"
#include "Core/AppStorageKeys.h"
#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/Settings/SettingsWindow.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

using namespace ArchiveWindowTest;
using Command = Zolvane::AppCommands::Command;

namespace {

// Wires one set of commands to the fixture's manager, a drop window and recording callbacks, so a
// test can trigger a menu item or shortcut and then look at what it reached. Settings and quit end
// in lambdas here; quitting just raises a counter, which keeps the test process running.
class AppMenusTest : public WindowTest {
protected:
    AppMenusTest() {
        commands.windowManager = manager.get();
        commands.dropWindowController = &dropWindow;
        commands.openSettings = [this] {
            // The tab is recorded at the moment of the call, before the window exists or is
            // presented. That lets a test tell whether a command chose its tab before asking for
            // settings.
            settingsOpened.push_back(appState.selectedSettingsTab());
            if (!settings) settings = std::make_unique<Zolvane::SettingsWindow>(appState);
            settings->present();
        };
        commands.quit = [this] { ++quitRequests; };
        // The hook must be in place before a test opens its first window, since the menu bar is
        // attached as each window is created.
        manager->onWindowCreated = [this](Zolvane::ArchiveWindowController& controller) {
            controller.window()->setMenuBar(commands.makeMenuBar(controller.window()));
        };
    }

    Zolvane::ArchiveWindow* activeWindow() {
        manager->openNewArchiveWindow();
        // The manager appends new controllers, so the last one belongs to the window just opened.
        // A failed activation is reported but the window is still returned.
        auto* window = manager->windowControllers().back()->window();
        EXPECT_TRUE(activate(window));
        return window;
    }

    static QStringList titles(const QMenu* menu) {
        QStringList list;
        // Separators become a dash, so one list comparison checks the titles, their order and the
        // grouping.
        for (QAction* a : menu->actions()) list << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return list;
    }

    Zolvane::AppCommands commands{appState};
    // The callback is a coroutine that finishes at once with true, so nothing is asked of a user.
    Core::DropCompressor compressor{appState.catalog(), appState.engineSelector(),
                                    [](std::filesystem::path) -> QCoro::Task<bool> { co_return true; }};
    Core::ArchiveSaveOptions quickCompressOptions{Platform::UserDefaults::standard(),
                                                  Core::ArchiveSaveOptions::Storage::quickCompress};
    Zolvane::DropWindowController dropWindow{&compressor, &quickCompressOptions};
    std::unique_ptr<Zolvane::SettingsWindow> settings;
    std::vector<Zolvane::SettingsViewTab> settingsOpened;
    int quitRequests = 0;
};

TEST_F(AppMenusTest, MenusHoldTheCommandsInOrder) {
    auto* window = activeWindow();
    QMenuBar* bar = window->menuBar();
    // Looks the menu up by position, so the order of the menus in the bar is part of what is
    // tested.
    const auto menu = [&](int i) { return bar->actions()[i]->menu(); };
#ifdef ZOLVANE_DEVELOPER_MENU
    // Developer builds end with the Debug menu.
    ASSERT_EQ(bar->actions().size(), 5);
    // The Debug menu comes last, at index 4, so indexes 0 to 3 mean the same menus in both kinds
    // of build.
    EXPECT_EQ(titles(menu(4)), QStringList{Zolvane::text("Preview Test Window")});
#else
    ASSERT_EQ(bar->actions().size(), 4);
#endif
    using Zolvane::text;
    EXPECT_EQ(titles(menu(0)), (QStringList{text("commonNewArchive"), text("commonNewWindow", "Zolvane"),
                                            text("commonQuickCompressWindow"), text("commonOpen"), "-",
                                            text("archiveFilenameEncoding"), "-", text("commonSave"),
                                            text("commonSaveAs"), "-", text("Close Window"), text("Quit")}));
    EXPECT_EQ(titles(menu(1)), (QStringList{text("commonFind"), text("commonDelete"), "-", text("Settings…")}));
    // The window's own delete command: nothing is selected, so it is off.
    auto* table = window->findChild<Zolvane::ArchiveTableView*>(QStringLiteral("archive.table"));
    ASSERT_TRUE(table);
    // Compares the action objects themselves, not their titles. The Edit item is the table's own
    // action, so it turns on and off with the table and needs no syncing.
    EXPECT_EQ(menu(1)->actions()[1], table->deleteAction());
    EXPECT_FALSE(table->deleteAction()->isEnabled());
    EXPECT_EQ(titles(menu(2)), (QStringList{text("settingAppearance")}));
    // A doubled ampersand is how Qt menus spell a literal one; a single one would mark the next
    // character as the mnemonic.
    EXPECT_EQ(titles(menu(3)), (QStringList{QStringLiteral("Zolvane Help"),
                                            QStringLiteral("Donate && Support…"), "-",
                                            text("Check for Updates…"), QStringLiteral("About Zolvane")}));

    struct Shortcut {
        Command command;
        const char* keys;
    };
    const Shortcut shortcuts[] = {
        {Command::newArchive, "Ctrl+N"}, {Command::newWindow, "Ctrl+Shift+N"}, {Command::quickCompress, "Ctrl+Alt+D"},
        {Command::open, ""},             {Command::save, "Ctrl+S"},            {Command::saveAs, "Ctrl+Shift+S"},
        {Command::closeWindow, "Ctrl+W"}, {Command::quit, "Ctrl+Q"},           {Command::find, "Ctrl+F"},
        {Command::settings, "Ctrl+,"},   {Command::help, ""},                  {Command::about, ""},
    };
    // Both sides are compared as key sequences, so the spelling of the text doesn't matter. The
    // text is printed on failure to show which row broke.
    for (const auto& s : shortcuts)
        EXPECT_EQ(commands.action(s.command)->shortcut(), QKeySequence(QString::fromLatin1(s.keys))) << s.keys;
}

TEST_F(AppMenusTest, EachShortcutReachesItsCommand) {
    auto* window = activeWindow();
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool()> happened;
    };
    const auto windows = [this] { return windowCount(); };
    // The cases run in order and build on each other. With one window at the start, Ctrl+N must
    // bring the count to 2 and Ctrl+Shift+N to 3, so moving or removing a window case means
    // adjusting the later expected counts.
    const std::size_t start = windows();
    const Case cases[] = {
        {"Ctrl+N: a new archive", Qt::Key_N, Qt::ControlModifier,
         [&] {
             auto& s = manager->windowControllers().back()->archiveState();
             // An archive with no location is what tells a new archive from an opened one, and
             // from the empty window of the next case, which has no archive at all.
             return windows() == start + 1 && s.hasArchive() && !s.url();
         }},
        {"Ctrl+Shift+N: an empty window", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier,
         [&] { return windows() == start + 2 && !manager->windowControllers().back()->archiveState().hasArchive(); }},
        {"Ctrl+Alt+D: the drop window", Qt::Key_D, Qt::ControlModifier | Qt::AltModifier,
         [&] { return dropWindow.panel() && dropWindow.panel()->isVisible(); }},
        {"Ctrl+,: settings", Qt::Key_Comma, Qt::ControlModifier, [&] { return settingsOpened.size() == 1; }},
        {"Ctrl+Q: quit", Qt::Key_Q, Qt::ControlModifier, [&] { return quitRequests == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier command may have brought its own window forward, so the original is activated
        // again before each key press.
        ASSERT_TRUE(activate(window));
        QTest::keyClick(window, static_cast<Qt::Key>(c.key), c.modifiers);
        // A failed case is reported without stopping, so the remaining shortcuts are still tried.
        EXPECT_TRUE(waitUntil(c.happened, 3000));
    }
    // Ctrl+W closes the window in front.
    ASSERT_TRUE(activate(window));
    // Counted afresh, because the cases above have added windows.
    const std::size_t before = windows();
    QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    // Read without waiting: the controller has to leave the manager's list during the key press
    // itself. The loop below then checks that it was this window that went, not another one.
    EXPECT_EQ(windows(), before - 1);
    for (auto* controller : manager->windowControllers()) EXPECT_NE(controller->window(), window);
}

TEST_F(AppMenusTest, AboutSelectsItsTabBeforeOpeningSettings) {
    activeWindow();
    commands.action(Command::settings)->trigger();
    // Stops here if settings didn't open exactly once, since the element read next would not exist
    // otherwise.
    ASSERT_EQ(settingsOpened.size(), 1u);
    EXPECT_EQ(settingsOpened[0], Zolvane::SettingsViewTab::general);
    commands.action(Command::about)->trigger();
    ASSERT_EQ(settingsOpened.size(), 2u);
    // The recorded tab is already About when the open callback runs. Opening first and selecting
    // afterwards would record general a second time. The same settings window is reused, so its
    // shown tab must change too.
    EXPECT_EQ(settingsOpened[1], Zolvane::SettingsViewTab::about);
    EXPECT_EQ(settings->shownTab(), Zolvane::text("settingsAbout"));
}

TEST_F(AppMenusTest, WebCommandsOpenNothingWithoutASiteAndUpdatesAreChecked) {
    activeWindow();
    // The rest relies on this: with an address set, Help and Support would have something to open
    // and the empty record below would be wrong.
    ASSERT_TRUE(Zolvane::AppCommands::websiteAddress().isEmpty());
    commands.action(Command::help)->trigger();
    commands.action(Command::support)->trigger();
    EXPECT_TRUE(desktop->opened.empty());

    // Tests name no update site, so a manual check answers at once that it
    // could not connect, in the update panel.
    struct Panel : Zolvane::UpdatePanel {
        void show() override { ++shows; }
        void close() override {}
        int shows = 0;
    };
    // Counts how often it is shown in place of a real panel. It is shared with the update manager,
    // so the test can still read the count after handing it over.
    auto panel = std::make_shared<Panel>();
    auto& updates = Zolvane::UpdateManager::shared();
    updates.setPanel(panel);
    commands.action(Command::checkForUpdates)->trigger();
    EXPECT_EQ(panel->shows, 1) << "a manual check answers";
    EXPECT_EQ(Zolvane::describe(updates.state()), "failed: Could not connect to update servers.");
    // The update manager is shared by the whole process, so its failed state and this panel are
    // cleared before the next test uses it.
    updates.dismiss();
    updates.setPanel(nullptr);
}

TEST_F(AppMenusTest, OpenAsksForOneFileAndOpensIt) {
    activeWindow();
    const auto archive = makeZip(dir / "a.zip", {{"a.txt", "a"}});
    // Answers are used in order: the first trigger gets an empty list, which means cancelled, and
    // the second gets the archive.
    questions->fileAnswers = {{}, {archive}};
    commands.action(Command::open)->trigger();
    ASSERT_TRUE(waitUntil([&] { return questions->fileChoosers.size() == 1; }));
    EXPECT_FALSE(questions->fileChoosers[0].allowsMultipleSelection);
    EXPECT_FALSE(questions->fileChoosers[0].canChooseDirectories);
    // A window opened by mistake would need the event loop to appear, so the loop gets a moment
    // before the count is checked.
    QTest::qWait(10);
    EXPECT_EQ(windowCount(), 1u) << "cancelled: nothing opens";
    commands.action(Command::open)->trigger();
    // The first window was empty, so the archive is loaded into it and the count stays at 1
    // instead of going to 2.
    ASSERT_TRUE(waitUntil([&] { return manager->windowControllers().front()->archiveState().url() == archive; }))
        << "the empty window shows it";
    EXPECT_EQ(windowCount(), 1u);
}

TEST_F(AppMenusTest, AppearanceMenuShowsAndStoresTheSetting) {
    auto* window = activeWindow();
    auto* menu = window->menuBar()->findChild<Zolvane::AppearanceMenu*>();
    ASSERT_TRUE(menu);
    auto& defaults = Platform::UserDefaults::standard();
    struct Case {
        std::optional<std::string> stored;
        Core::AppAppearance checked;
    };
    // A missing value and an unknown word such as sepia both fall back to the system appearance,
    // while light and dark check their own items.
    const Case cases[] = {
        {std::nullopt, Core::AppAppearance::system},
        {"sepia", Core::AppAppearance::system},
        {"", Core::AppAppearance::system},
        {"light", Core::AppAppearance::light},
        {"dark", Core::AppAppearance::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)"));
        if (c.stored)
            defaults.set(Core::Keys::appAppearance, *c.stored);
        else
            defaults.remove(Core::Keys::appAppearance);
        // Checked right after the write with no wait, so the menu has to follow the stored setting
        // directly.
        EXPECT_TRUE(menu->action(c.checked)->isChecked());
    }

    // The last case left dark stored. Going back to an unknown value makes picking dark below a
    // real change, so the symbols are redrawn and the stored word must be replaced.
    defaults.set(Core::Keys::appAppearance, std::string("sepia"));
    // Renders the icon afresh on each call, so the pictures from before and after the switch can
    // be compared pixel by pixel.
    const auto symbolImage = [&] { return commands.action(Command::newArchive)->icon().pixmap(16).toImage(); };
    const QImage lightSymbol = symbolImage();
    menu->action(Core::AppAppearance::dark)->trigger();
    EXPECT_NE(symbolImage(), lightSymbol) << "symbols are drawn in the new palette's colours";
    EXPECT_EQ(defaults.string(Core::Keys::appAppearance), "dark");
    EXPECT_EQ(Zolvane::AppTheme::appliedAppearance(), Core::AppAppearance::dark);
    EXPECT_TRUE(Zolvane::AppTheme::isDark());
    // The applied theme is static, not part of the fixture, so the dark one would otherwise carry
    // over into later tests.
    Zolvane::AppTheme::applyAppearance(Core::AppAppearance::light);
}

}  // namespace

#ifdef ZOLVANE_DEVELOPER_MENU
TEST_F(AppMenusTest, TheDebugMenuOpensThePreviewTestWindowOnce) {
    auto* window = activeWindow();
    auto* item = window->menuBar()->findChild<QAction*>(QStringLiteral("debug.previewTestWindow"));
    ASSERT_TRUE(item);
    // Looks for visible top-level widgets by object name on each call, so a hidden leftover isn't
    // counted and a second window would be.
    auto previewWindows = [] {
        QList<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("preview.window") && w->isVisible()) found << w;
        return found;
    };
    item->trigger();
    ASSERT_EQ(previewWindows().size(), 1);
    item->trigger();
    ASSERT_EQ(previewWindows().size(), 1) << "the one window comes forward again";
    previewWindows().front()->close();
    // Runs any deletion the close has queued, so the list is read after the window is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(previewWindows().isEmpty());
}
#endif
