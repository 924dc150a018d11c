/*
 * Creates a single set of actions and places those same actions in the menu bar of every window
 * that asks for one, so titles, icons and shortcuts are defined once. A triggered action runs a
 * lambda that passes the work on to the archive commands, the window manager, the drop window, a
 * callback or the desktop. The manager pointers and callbacks are filled in after construction and
 * read only when an action fires, so their order of setup is free. Appearance submenus are made
 * per bar and agree with each other through the stored setting.
 */
#include "App/AppMenus.h"

#include "App/AppState.h"
#include "AppInfo.h"
#include "Core/Desktop/Desktop.h"
#include "Core/Questions/Questions.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/Debug/PreviewTestWindow.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QUrl>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "lifecycle");

// Both pointers are weak and held by value in the coroutine, because the commands or the manager
// may be destroyed while the chooser is open. They are therefore checked after the wait, not
// before it. An empty choice opens nothing.
QCoro::Task<void> chooseAndOpen(QPointer<AppCommands> commands, QPointer<ArchiveWindowManager> manager) {
    FileChooserSpec spec;
    spec.title = text("commonOpen");
    spec.allowsMultipleSelection = false;
    spec.canChooseDirectories = false;
    spec.parent = MainArchiveWindow::front();
    const auto files = co_await Questions::shared().chooseFiles(spec);
    if (files.empty() || !commands || !manager) co_return;
    manager->openArchiveWindow(files.front());
}

}  // namespace

AppCommands::AppCommands(AppState& appState, QObject* parent) : QObject(parent), appState_(appState) {
    const QString name = Bundle::displayName();
    add(Command::newArchive, text("commonNewArchive"), "doc.badge.plus", QKeySequence(QStringLiteral("Ctrl+N")),
        [this] { openCreateArchiveWindow(); });
    add(Command::newWindow, text("commonNewWindow", name), "plus.rectangle",
        QKeySequence(QStringLiteral("Ctrl+Shift+N")), [this] { openNewArchiveWindow(); });
    add(Command::quickCompress, text("commonQuickCompressWindow"), "shippingbox",
        QKeySequence(QStringLiteral("Ctrl+Alt+D")), [this] { showDropWindow(); });
    add(Command::open, text("commonOpen"), "arrow.up.right.square", {}, [this] { openArchiveUsingOpenPanel(); });
    add(Command::save, text("commonSave"), nullptr, QKeySequence(QStringLiteral("Ctrl+S")), [] { ArchiveCommands::save(); });
    add(Command::saveAs, text("commonSaveAs"), nullptr, QKeySequence(QStringLiteral("Ctrl+Shift+S")),
        [] { ArchiveCommands::saveAs(); });
    add(Command::closeWindow, text("Close Window"), nullptr, QKeySequence(QStringLiteral("Ctrl+W")),
        [this] { closeWindow(); });
    add(Command::quit, text("Quit"), nullptr, QKeySequence(QStringLiteral("Ctrl+Q")), [this] {
        if (quit) quit();
    });
    add(Command::find, text("commonFind"), "magnifyingglass", QKeySequence(QStringLiteral("Ctrl+F")),
        [] { ArchiveCommands::find(); });
    add(Command::settings, text("Settings…"), nullptr, QKeySequence(QStringLiteral("Ctrl+,")), [this] { showSettings(); });
    add(Command::help, text("{0} Help", name), nullptr, {}, [this] { openHelp(); });
    add(Command::support, text("Donate & Support…"), nullptr, {}, [this] { openSupport(); });
    add(Command::checkForUpdates, text("Check for Updates…"), nullptr, {}, [this] { checkForUpdates(); });
    add(Command::about, text("commonAbout", name), nullptr, {}, [this] { showAbout(); });
    // On macOS Qt uses these roles to move the items into the application menu. They must be set
    // after the add calls: operator[] would insert a null pointer for a command not yet added, and
    // the call through it would crash.
    actions_[Command::quit]->setMenuRole(QAction::QuitRole);
    actions_[Command::settings]->setMenuRole(QAction::PreferencesRole);
    actions_[Command::about]->setMenuRole(QAction::AboutRole);
}

AppCommands::~AppCommands() = default;

// The action belongs to the commands object, so it does not go away with a window whose menus show
// it. A command must be added only once: a second call would replace the map entry while the first
// action lived on with the same shortcut.
QAction* AppCommands::add(Command command, const QString& title, const char* symbol, const QKeySequence& shortcut,
                          std::function<void()> run) {
    auto* action = new QAction(actionTitle(title), this);
    if (symbol) action->setIcon(Icons::symbol(symbol));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // As in an application-wide menu: the shortcut works whichever of our
        // windows is in front.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    actions_[command] = action;
    return action;
}

// Menus show the shared actions without owning them, so destroying a window removes its bar but
// leaves the actions to the other windows. A command placed here must have been added in the
// constructor, since action() throws for one that is missing.
QMenuBar* AppCommands::makeMenuBar(QWidget* window) {
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QStringLiteral("menuBar"));

    QMenu* file = bar->addMenu(actionTitle(text("File")));
    file->setObjectName(QStringLiteral("menu.file"));
    file->addAction(action(Command::newArchive));
    file->addAction(action(Command::newWindow));
    file->addAction(action(Command::quickCompress));
    file->addAction(action(Command::open));
    file->addSeparator();
    // addMenu does not take ownership, so the submenu is given the File menu as its parent and is
    // deleted with it.
    file->addMenu(new FilenameEncodingMenu(frontArchiveNames_, file));
    file->addSeparator();
    file->addAction(action(Command::save));
    file->addAction(action(Command::saveAs));
    file->addSeparator();
    file->addAction(action(Command::closeWindow));
    file->addAction(action(Command::quit));

    // The table is looked up once, while the bar is built, so the window must already contain it
    // by then. Otherwise the Edit menu has no delete entry.
    QMenu* edit = bar->addMenu(actionTitle(text("Edit")));
    edit->setObjectName(QStringLiteral("menu.edit"));
    edit->addAction(action(Command::find));
    // The window's own delete command, enabled while its selection may go.
    if (auto* table = window ? window->findChild<ArchiveTableView*>(QStringLiteral("archive.table")) : nullptr)
        edit->addAction(table->deleteAction());
    edit->addSeparator();
    edit->addAction(action(Command::settings));

    QMenu* view = bar->addMenu(actionTitle(text("View")));
    view->setObjectName(QStringLiteral("menu.view"));
    view->addMenu(new AppearanceMenu(view));

    QMenu* help = bar->addMenu(actionTitle(text("Help")));
    help->setObjectName(QStringLiteral("menu.help"));
    help->addAction(action(Command::help));
    help->addAction(action(Command::support));
    help->addSeparator();
    help->addAction(action(Command::checkForUpdates));
    help->addAction(action(Command::about));

#ifdef ZOLVANE_DEVELOPER_MENU
    // Developer builds only: tools for trying parts of the program by hand.
    QMenu* debug = bar->addMenu(actionTitle(text("Debug")));
    debug->setObjectName(QStringLiteral("menu.debug"));
    QAction* previewWindow = debug->addAction(actionTitle(text("Preview Test Window")));
    previewWindow->setObjectName(QStringLiteral("debug.previewTestWindow"));
    connect(previewWindow, &QAction::triggered, this, [] { showPreviewTestWindow(); });
#endif
    return bar;
}

// The returned task is not kept. QCoro starts it at once and lets it continue without its handle,
// so the caller is not blocked by the chooser.
void AppCommands::openArchiveUsingOpenPanel() {
    chooseAndOpen(QPointer<AppCommands>(this), QPointer<ArchiveWindowManager>(windowManager));
}

void AppCommands::openCreateArchiveWindow() {
    if (windowManager) windowManager->openCreateArchiveWindow({});
}

void AppCommands::openNewArchiveWindow() {
    if (windowManager) windowManager->openNewArchiveWindow();
}

void AppCommands::showDropWindow() {
    if (dropWindowController) dropWindowController->show();
}

void AppCommands::showSettings() {
    if (openSettings) openSettings();
}

void AppCommands::showAbout() {
    // The tab is selected before the window is asked for, so that settings opens on About.
    appState_.setSelectedSettingsTab(SettingsViewTab::about);
    showSettings();
}

QString AppCommands::websiteAddress() { return QString::fromUtf8(AppInfo::kWebsite); }

std::optional<QUrl> AppCommands::websiteUrl(const QString& fragment) { return websiteUrl(websiteAddress(), fragment); }

// With the fragment "support" the result ends in "#support"; an empty fragment leaves the address
// unchanged. A missing address is only a notice in the log, while an unusable one is an error.
std::optional<QUrl> AppCommands::websiteUrl(const QString& address, const QString& fragment) {
    if (address.isEmpty()) {
        log.notice("No web site address in this build; nothing to open");
        return std::nullopt;
    }
    QUrl url(address, QUrl::StrictMode);
    // Only our own site over https: anything else handed to the desktop could
    // start another program.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        log.error("The web site address is not an https URL", {{"address", address.toStdString()}});
        return std::nullopt;
    }
    if (!fragment.isEmpty()) url.setFragment(fragment);
    return url;
}

void AppCommands::openWebsite(const QString& fragment) {
    if (const auto url = websiteUrl(fragment)) Desktop::shared().open(*url);
}

void AppCommands::openHelp() { openWebsite({}); }

void AppCommands::openSupport() { openWebsite(QStringLiteral("support")); }

void AppCommands::checkForUpdates() { UpdateManager::shared().checkForUpdates(true); }

// The active window can be any window of the program, not just an archive. Qt reports none when
// the program lacks the focus, and then the front archive window is closed instead, if there is
// one. Both go through close(), which a window may refuse in its close event.
void AppCommands::closeWindow() {
    if (QWidget* window = QApplication::activeWindow()) {
        window->close();
        return;
    }
    if (ArchiveWindow* window = MainArchiveWindow::front()) window->close();
}

AppearanceMenu::AppearanceMenu(QWidget* parent) : QMenu(text("settingAppearance"), parent) {
    setObjectName(QStringLiteral("menu.appearance"));
    setIcon(Icons::symbol("circle.lefthalf.filled"));
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    const std::pair<Core::AppAppearance, const char*> entries[] = {
        {Core::AppAppearance::system, "settingAppearanceSystem"},
        {Core::AppAppearance::light, "settingAppearanceLight"},
        {Core::AppAppearance::dark, "settingAppearanceDark"},
    };
    for (auto [appearance, key] : entries) {
        QAction* item = addAction(actionTitle(text(key)));
        item->setCheckable(true);
        item->setActionGroup(group);
        // The appearance is copied into the lambda, as the loop variable is gone when the user
        // picks an entry. The triggered signal does not fire for setChecked, so refresh() can move
        // the check mark without storing the setting again.
        connect(item, &QAction::triggered, this, [appearance = appearance] {
            Platform::UserDefaults::standard().set(Core::Keys::appAppearance, std::string(Core::rawValue(appearance)));
            AppTheme::applyAppearance(appearance);
        });
        actions_[appearance] = item;
    }
    // The value signal brings in a choice made in another window's menu, and the setting is also
    // read again each time this menu is about to show.
    connect(this, &QMenu::aboutToShow, this, &AppearanceMenu::refresh);
    connect(&Platform::UserDefaults::standard(), &Platform::UserDefaults::valueChanged, this,
            [this](const QString& key) {
                if (key == QLatin1String(Core::Keys::appAppearance)) refresh();
            });
    refresh();
}

// The exclusive group unchecks the previous item. Every appearance that can be read from the
// setting needs an entry in the constructor's table, since at() throws for one without an item.
void AppearanceMenu::refresh() {
    const auto raw = Platform::UserDefaults::standard().string(Core::Keys::appAppearance).value_or("");
    const auto appearance = Core::appAppearanceFromRaw(raw).value_or(Core::AppAppearance::system);
    actions_.at(appearance)->setChecked(true);
}

}  // namespace Zolvane
