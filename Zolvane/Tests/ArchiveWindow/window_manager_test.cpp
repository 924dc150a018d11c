// One window per archive, reuse of empty windows, the hooks, placement and the
// toolbar's display mode.
#include "ArchiveWindowTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Utilities/RecentArchives.h"
#include "CoroWait.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Platform/UserDefaults.h"

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QToolBar>

#include <unistd.h>

using namespace ArchiveWindowTest;
using Zolvane::ArchiveWindow;
using Zolvane::ArchiveWindowController;

namespace {

class WindowManagerTest : public WindowTest {};

TEST_F(WindowManagerTest, OneWindowPerArchiveComparedByTheFileNotTheSpelling) {
    // The two names differ only in case, so this test needs a file system that tells them apart.
    const auto lower = makeZip(dir / "a.zip", {{"one.txt", "1"}});
    const auto upper = makeZip(dir / "A.zip", {{"two.txt", "2"}});
    fs::create_symlink(lower, dir / "link.zip");
    // A hard link has a path of its own that resolves to itself, so resolving links is not enough
    // to match it with a.zip; the file's identity has to be compared.
    ASSERT_EQ(::link(lower.c_str(), (dir / "hard.zip").c_str()), 0);
    // The folder must exist for sub/../a.zip to lead to a file.
    fs::create_directories(dir / "sub");

    Core::ArchiveState* first = manager->showWindow(lower);
    ASSERT_TRUE(waitForIdle(first));
    // Kept to compare at the end: opening the archive again would give the state another task.
    const auto firstOpen = first->openTask();
    Core::ArchiveState* second = manager->showWindow(upper);
    ASSERT_TRUE(waitForIdle(second));
    EXPECT_NE(first, second) << "letter case names another archive";
    EXPECT_EQ(windowCount(), 2u);

    struct Case {
        const char* what;
        fs::path path;
        Core::ArchiveState* shows;
    };
    const Case cases[] = {
        {"the same path again", lower, first},
        {"a symbolic link to it", dir / "link.zip", first},
        {"a path through ..", dir / "sub" / ".." / "a.zip", first},
        {"a hard link to it", dir / "hard.zip", first},
        {"the other letter case", upper, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(manager->showWindow(c.path), c.shows);
        EXPECT_EQ(windowCount(), 2u);
        // Activation arrives through the event loop, so it is awaited. The second window was
        // opened last, which means the first case really has to move the focus.
        EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == windowOf(c.shows); }));
    }
    EXPECT_TRUE(first->openTask() == firstOpen) << "a focused window is not opened again";
    // Asking through links or through .. leaves the address the window was opened with.
    EXPECT_EQ(first->url(), lower);
}

TEST_F(WindowManagerTest, AnotherVolumeOfAShownSplitSetFocusesItsWindow) {
    std::string noise(3000, '\0');
    // Fills the file with a repeatable pattern of bytes from 0 to 250: index 0 gives 0, and index
    // 1 gives 7919 % 251 = 138.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + i / 13) % 251);
    TestSupport::writeFile(dir / "noise.bin", noise);
    // -mx0 stores without compressing, so 3000 bytes cut into volumes of 1024 bytes need at least
    // three files, and volumes .002 and .003 exist.
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-v1k", "-mx0", (dir / "set.7z").string(), (dir / "noise.bin").string()}).exitCode, 0);
    ASSERT_TRUE(fs::exists(dir / "set.7z.002"));

    Core::ArchiveState* shown = manager->openArchiveWindow(dir / "set.7z.001");
    ASSERT_TRUE(waitForIdle(shown));
    EXPECT_TRUE(shown->hasArchive());
    EXPECT_EQ(manager->showWindow(dir / "set.7z.002"), shown);
    EXPECT_EQ(manager->windowKey(dir / "set.7z.003"), manager->windowKey(dir / "set.7z.001"));
    // No other.7z.001 is ever written, so a key must also be available for a file that does not
    // exist, and it must keep differently named sets apart.
    EXPECT_NE(manager->windowKey(dir / "other.7z.001"), manager->windowKey(dir / "set.7z.001"));
    EXPECT_EQ(windowCount(), 1u);
}

TEST_F(WindowManagerTest, EmptyWindowsAreReusedNewArchivesNever) {
    const auto a = makeZip(dir / "a.zip", {{"a.txt", "a"}});
    const auto b = makeZip(dir / "b.zip", {{"b.txt", "b"}});
    TestSupport::writeFile(dir / "note.txt", "note");

    manager->openNewArchiveWindow();
    // The only window so far, still without an archive. Its state is remembered by address to
    // recognise the window when it is reused.
    Core::ArchiveState* empty = &manager->windowControllers().front()->archiveState();
    // Creating an archive does not take over the empty window: the count is two further down, and
    // the empty one is still free for a.zip.
    Core::ArchiveState* created = manager->openCreateArchiveWindow({dir / "note.txt"});
    ASSERT_TRUE(waitForIdle(created));
    EXPECT_TRUE(created->hasArchive());
    EXPECT_FALSE(created->url());
    EXPECT_TRUE(created->hasPendingChanges());

    EXPECT_EQ(manager->showWindow(a), empty) << "the empty window shows the archive";
    EXPECT_EQ(windowCount(), 2u);
    ASSERT_TRUE(waitForIdle(empty));
    Core::ArchiveState* third = manager->showWindow(b);
    EXPECT_NE(third, created) << "a new, unsaved archive is never replaced";
    EXPECT_EQ(windowCount(), 3u);
    // An unsaved archive has no address, so neither its likely file name nor the file it was made
    // from finds its window.
    EXPECT_EQ(manager->focusWindow(dir / "New Archive"), nullptr);
    EXPECT_EQ(manager->focusWindow(dir / "note.txt"), nullptr);

    // With every window holding an archive, asking for an empty one makes one;
    // then that one is brought forward.
    manager->openArchiveWindow();
    EXPECT_EQ(windowCount(), 4u);
    manager->openArchiveWindow();
    EXPECT_EQ(windowCount(), 4u);
    manager->openLaunchArchiveWindow();
    EXPECT_EQ(windowCount(), 4u) << "a launch window only when none is open";
}

TEST_F(WindowManagerTest, ADroppedFileOpensAsArchiveOrStartsOne) {
    const auto a = makeZip(dir / "a.zip", {{"a.txt", "a"}});
    TestSupport::writeFile(dir / "photo.jpg", "not an archive");
    manager->openDroppedInNewWindow(a);
    manager->openDroppedInNewWindow(dir / "photo.jpg");
    ASSERT_EQ(windowCount(), 2u);
    // The controllers are listed in the order their windows were opened, so index 0 is the zip and
    // index 1 the archive started from the photo.
    auto& opened = manager->windowControllers()[0]->archiveState();
    auto& created = manager->windowControllers()[1]->archiveState();
    // Checked without waiting: the address is known as soon as the window opens, before loading
    // has to be finished.
    EXPECT_EQ(opened.url(), a);
    ASSERT_TRUE(waitForIdle(&created));
    EXPECT_FALSE(created.url());
    EXPECT_TRUE(created.hasPendingChanges());
    EXPECT_EQ(Zolvane::RecentArchives::urls().size(), 1u) << "only the archive is a recent one";
}

TEST_F(WindowManagerTest, HooksRunOnceAndStatesReachTheirHost) {
    int firstOpened = 0, lastClosed = 0;
    manager->onFirstWindowOpened = [&] { ++firstOpened; };
    manager->onLastWindowClosed = [&] { ++lastClosed; };
    EXPECT_FALSE(manager->hasOpenedWindow());
    manager->openNewArchiveWindow();
    manager->openNewArchiveWindow();
    EXPECT_TRUE(manager->hasOpenedWindow());
    EXPECT_EQ(firstOpened, 1);

    auto* state = &manager->windowControllers().front()->archiveState();
    // x.txt is never created; the test only follows the request from the state to the recording
    // desktop.
    state->openFileExternally(dir / "x.txt");
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(Zolvane::Desktop::pathFromFileUrl(desktop->opened[0]), dir / "x.txt");
    EXPECT_FALSE(state->focusWindowHolding(dir / "nothing.zip"));

    manager->windowControllers().front()->window()->close();
    EXPECT_EQ(lastClosed, 0);
    EXPECT_EQ(windowCount(), 1u);
    // Closing removed the first controller from the list, so front() is now the other window, and
    // this close is the one that runs the hook.
    manager->windowControllers().front()->window()->close();
    EXPECT_EQ(lastClosed, 1);
    EXPECT_EQ(windowCount(), 0u);
    // Opening a window after all were closed does not count as a first one again: the hook runs
    // once per manager.
    manager->openNewArchiveWindow();
    EXPECT_EQ(firstOpened, 1);
    EXPECT_TRUE(manager->hasOpenedWindow());
}

TEST_F(WindowManagerTest, PlacementCascadesRestoresUsableFramesAndCentresTheRest) {
    auto& defaults = Platform::UserDefaults::standard();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The default and cascaded positions depend on the screen's size, so the test stops here on
    // any other screen.
    ASSERT_EQ(area.size(), QSize(1920, 1200));
    const auto frameOfNewWindow = [&] {
        // A new manager has no earlier window to cascade from, so its first window shows what the
        // stored frame alone leads to.
        manager = std::make_unique<Zolvane::ArchiveWindowManager>(appState, nullptr, nullptr, [] {});
        manager->openNewArchiveWindow();
        return manager->windowControllers().back()->window()->geometry();
    };

    struct Case {
        const char* what;
        std::optional<Platform::DefaultsArray> stored;
        std::optional<QRect> expected;  // none: centred
    };
    // A small frame keeps its corner and grows to the minimum: 500 by 300 at (40, 50) becomes 880
    // by 520 at (40, 50). A frame that is off screen or lacks four numbers counts as nothing
    // remembered.
    const Case cases[] = {
        {"nothing remembered", std::nullopt, std::nullopt},
        {"a remembered frame on the screen", Platform::DefaultsArray{100, 120, 1000, 600}, QRect(100, 120, 1000, 600)},
        {"a frame below the minimum grows", Platform::DefaultsArray{40, 50, 500, 300}, QRect(40, 50, 880, 520)},
        {"a frame off every screen", Platform::DefaultsArray{5000, 5000, 1120, 680}, std::nullopt},
        {"not a frame", Platform::DefaultsArray{1, 2, 3}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set or removed in every round, so no case sees a frame left by the one before.
        if (c.stored)
            defaults.set(ArchiveWindowController::frameAutosaveName, *c.stored);
        else
            defaults.remove(ArchiveWindowController::frameAutosaveName);
        const QRect frame = frameOfNewWindow();
        if (c.expected) {
            EXPECT_EQ(frame, *c.expected);
        } else {
            EXPECT_EQ(frame.size(), QSize(1120, 680));
            // Integer centres can be off by a pixel on each axis, hence the tolerance of two.
            EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2);
        }
    }

    // A second window cascades from the first; moving one remembers its frame.
    defaults.remove(ArchiveWindowController::frameAutosaveName);
    const QRect first = frameOfNewWindow();
    manager->openNewArchiveWindow();
    const QRect second = manager->windowControllers().back()->window()->geometry();
    EXPECT_EQ(second, first.translated(24, 24));
    auto* moved = manager->windowControllers().back()->window();
    moved->move(300, 200);
    // The frame is not expected to be stored at once after a move, so the test allows up to three
    // seconds.
    EXPECT_TRUE(waitUntil([&] { return ArchiveWindowController::rememberedFrame() == moved->geometry(); }, 3000));
    EXPECT_EQ(moved->geometry().size(), QSize(1120, 680));
    EXPECT_EQ(ArchiveWindowController::rememberedFrame(), moved->geometry());
}

// Each axis steps by 24 and wraps by itself. From x 790, 814 + 1120 = 1934 passes the right edge
// at 1920, so x returns to 0 while y goes on to 124. From y 500, 524 + 680 = 1204 passes the
// bottom at 30 + 1170 = 1200, so y returns to 30. The size never changes, even when it exceeds the
// area.
TEST(WindowPlacement, CascadeWrapsInTheAvailableArea) {
    const QRect area(0, 30, 1920, 1170);
    struct Case {
        QRect from, expected;
    };
    const Case cases[] = {
        {QRect(100, 100, 1120, 680), QRect(124, 124, 1120, 680)},
        {QRect(790, 100, 1120, 680), QRect(0, 124, 1120, 680)},    // right edge passed
        {QRect(100, 500, 1120, 680), QRect(124, 30, 1120, 680)},   // bottom edge passed
        {QRect(800, 500, 1120, 680), QRect(0, 30, 1120, 680)},     // both
        {QRect(0, 30, 2000, 1300), QRect(0, 30, 2000, 1300)},      // larger than the area
    };
    for (const auto& c : cases) EXPECT_EQ(ArchiveWindowController::cascadeFrame(c.from, area), c.expected) << c.from.x();
}

TEST_F(WindowManagerTest, ToolbarDisplayModeIsSharedButTheDefaultIsNeverStored) {
    auto& defaults = Platform::UserDefaults::standard();
    // Each call adds a window and leaves the earlier ones open, so tool bars returned before stay
    // valid.
    const auto toolbarOfNewWindow = [&] {
        manager->openNewArchiveWindow();
        return manager->windowControllers().back()->window()->toolbar();
    };
    QToolBar* plain = toolbarOfNewWindow();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->toolButtonStyle(), Qt::ToolButtonFollowStyle);
    // Opening a window with the default style must not write the setting either.
    EXPECT_FALSE(defaults.contains(Core::Keys::toolbarDisplayMode));

    // Written straight to the settings, so only a window opened afterwards is expected to pick it
    // up: 2 gives icons only.
    defaults.set(Core::Keys::toolbarDisplayMode, 2);
    QToolBar* iconOnly = toolbarOfNewWindow();
    EXPECT_EQ(iconOnly->toolButtonStyle(), Qt::ToolButtonIconOnly);

    // The tool bar itself changes back, but the stored 2 stays and would still apply to the next
    // window.
    iconOnly->setToolButtonStyle(Qt::ToolButtonFollowStyle);
    EXPECT_EQ(defaults.integer(Core::Keys::toolbarDisplayMode), 2) << "back to the default writes nothing";

    // The toolbar's menu offers the modes; a choice is stored.
    std::unique_ptr<QMenu> menu(manager->windowControllers().back()->window()->createPopupMenu());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 3);
    // The third entry, at index 2, is text only and is stored as 3. The menu belongs to the last
    // window, so iconOnly is the tool bar that changes.
    menu->actions()[2]->trigger();
    EXPECT_EQ(iconOnly->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(defaults.integer(Core::Keys::toolbarDisplayMode), 3);
    EXPECT_EQ(toolbarOfNewWindow()->toolButtonStyle(), Qt::ToolButtonTextOnly);
}

TEST_F(WindowManagerTest, EditedMarkerAndTitleFollowTheArchive) {
    const auto a = makeZip(dir / "a.zip", {{"a.txt", "a"}});
    TestSupport::writeFile(dir / "more.txt", "more");
    manager->openNewArchiveWindow();
    ArchiveWindow* window = manager->windowControllers().back()->window();
    // [*] is Qt's placeholder for the modified marker. windowTitle() returns it unreplaced, so it
    // appears in each expected title.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Zolvane[*]"));
    // The empty window is reused, which is why the window pointer taken above can be checked for
    // the archive's title.
    Core::ArchiveState* state = manager->showWindow(a);
    ASSERT_TRUE(waitForIdle(state));
    // The folder follows the name, as the subtitle would on its own line.
    const QString folder = QString::fromStdString(a.parent_path().string()) + QLatin1Char('/');
    EXPECT_EQ(window->windowTitle(), QStringLiteral("a.zip[*] \u2014 ") + folder);
    EXPECT_FALSE(window->isWindowModified());
    ASSERT_TRUE(TestSupport::wait(state->add(dir / "more.txt").value()));
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("a.zip[*] \u2014 Edited \u2022 ") + folder);
    EXPECT_EQ(window->objectName(), QStringLiteral("archive.window"));
    // The same size that a remembered frame below the minimum grows to in the placement test.
    EXPECT_EQ(window->minimumSize(), QSize(880, 520));
}

}  // namespace
