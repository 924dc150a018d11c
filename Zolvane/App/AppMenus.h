#pragma once
// The application's commands and the menu bar every archive window gets.
//
// The commands are one set of actions shared by every window's menu bar, so a
// shortcut is known once and works from any of the application's windows
// (a panel or the password window in front included); each command acts on
// the active archive window, else on the main one.
//
//   File: New Archive, New Window, Quick Compress, Open…, Filename Encoding ▸,
//         Save, Save As…, Close Window, Quit
//   Edit: Find, Settings…      View: Appearance ▸
//   Help: Help, Donate & Support…, Check for Updates…, About
#include "Features/ArchiveWindow/ArchiveCommands.h"

#include "Core/AppStorageKeys.h"

#include <QMenu>
#include <QObject>

#include <QUrl>

#include <functional>
#include <optional>
#include <map>

class QAction;
class QMenuBar;

namespace Zolvane {

class AppState;
class ArchiveWindowManager;
class DropWindowController;

class AppCommands : public QObject {
    Q_OBJECT
public:
    enum class Command {
        newArchive,
        newWindow,
        quickCompress,
        open,
        save,
        saveAs,
        closeWindow,
        quit,
        find,
        settings,
        help,
        support,
        checkForUpdates,
        about,
    };

    explicit AppCommands(AppState& appState, QObject* parent = nullptr);
    ~AppCommands() override;

    // What the commands reach; each does nothing while its object is missing.
    ArchiveWindowManager* windowManager = nullptr;
    DropWindowController* dropWindowController = nullptr;
    // Shows the settings window on the selected tab.
    std::function<void()> openSettings;
    // Asks the application to quit.
    std::function<void()> quit;

    QAction* action(Command command) const { return actions_.at(command); }
    FrontArchiveNames& frontArchiveNames() { return frontArchiveNames_; }

    // The menu bar of one archive window.
    QMenuBar* makeMenuBar(QWidget* window);

    // Shows the Open chooser; the chosen file opens by the one-window rule.
    void openArchiveUsingOpenPanel();
    void openCreateArchiveWindow();
    void openNewArchiveWindow();
    void showDropWindow();
    void showSettings();
    // Settings on the About tab, also when the window shows another tab.
    void showAbout();
    // The web site, and its support section ("#support"). Nothing opens while
    // the build has no site address, or one that is not a URL.
    void openHelp();
    void openSupport();
    void checkForUpdates();
    void closeWindow();

    // The web address the build was made with (empty: none).
    static QString websiteAddress();
    // That address with the fragment ("support": the support page); none when
    // the build has no address or one that is not an https URL.
    static std::optional<QUrl> websiteUrl(const QString& fragment);
    static std::optional<QUrl> websiteUrl(const QString& address, const QString& fragment);

private:
    QAction* add(Command command, const QString& title, const char* symbol, const QKeySequence& shortcut,
                 std::function<void()> run);
    void openWebsite(const QString& fragment);

    AppState& appState_;
    FrontArchiveNames frontArchiveNames_;
    std::map<Command, QAction*> actions_;
};

// The appearance submenu: System, Light, Dark; the stored setting checked
// (anything else reads as System). A choice is stored and applied at once.
class AppearanceMenu : public QMenu {
    Q_OBJECT
public:
    explicit AppearanceMenu(QWidget* parent = nullptr);

    QAction* action(Core::AppAppearance appearance) const { return actions_.at(appearance); }

private:
    void refresh();

    std::map<Core::AppAppearance, QAction*> actions_;
};

}  // namespace Zolvane
