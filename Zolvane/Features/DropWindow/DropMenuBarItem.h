#pragma once
// The optional tray item of quick compression: a menu with a new window, the
// drop window, opening an archive and the support page. It is installed while
// "showMenuBarItem" is on and removed while it is off, following every change
// of the setting. Where the desktop has no tray the item is installed anyway
// (Qt shows it once a tray appears); the drop window stays reachable from the
// File menu and the desktop file's action.
#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

// Where the item lives: the system tray, or a test's stand-in.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool isAvailable() const = 0;
    // Shows the item with its icon, tool tip and menu (the host keeps the menu).
    virtual void install(const QIcon& icon, const QString& toolTip, std::unique_ptr<QMenu> menu) = 0;
    virtual void remove() = 0;
    // The menu of the installed item; null while none is installed.
    virtual QMenu* menu() const = 0;

    // A QSystemTrayIcon; a left click pops the same menu.
    static std::unique_ptr<TrayHost> system();
};

class DropMenuBarItem : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> quickCompress;
        std::function<void()> openArchive;
        std::function<void()> newWindow;
    };

    explicit DropMenuBarItem(Actions actions, QObject* parent = nullptr);
    DropMenuBarItem(Actions actions, std::unique_ptr<TrayHost> host, Platform::UserDefaults& defaults,
                    QObject* parent = nullptr);
    ~DropMenuBarItem() override;

    bool isInstalled() const { return installed_; }
    TrayHost& host() const { return *host_; }

    // "MenuBarIcon" drawn in the palette's text colour; null when missing.
    static QIcon icon();
    // The menu as installed: four commands, two separators.
    std::unique_ptr<QMenu> makeMenu();
    void openHelp();

private:
    void apply();
    void install();
    void remove();

    Actions actions_;
    std::unique_ptr<TrayHost> host_;
    Platform::UserDefaults& defaults_;
    bool installed_ = false;
};

}  // namespace Zolvane
