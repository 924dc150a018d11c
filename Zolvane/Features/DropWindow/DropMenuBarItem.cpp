/*
 * Shows or hides a tray item according to a stored setting. apply() compares the setting with
 * installed_ and calls install() or remove() only when they differ; it runs once at construction
 * and again when that setting's key is reported changed. Installing draws the icon, builds a menu
 * whose entries run the given actions, and hands both to the TrayHost. The system host wraps
 * QSystemTrayIcon and owns the menu for as long as the item is shown.
 */
#include "Features/DropWindow/DropMenuBarItem.h"

#include "App/AppMenus.h"
#include "Core/AppStorageKeys.h"
#include "Core/Desktop/Desktop.h"
#include "Core/State/ArchiveState.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

namespace Zolvane {

namespace {

const lk::Logger log("app.Zolvane", "dropwindow");

class SystemTray : public TrayHost {
public:
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void install(const QIcon& icon, const QString& toolTip, std::unique_ptr<QMenu> menu) override {
        // Drops an earlier item first, so that its tray icon never points to a menu already
        // replaced.
        remove();
        menu_ = std::move(menu);
        tray_ = std::make_unique<QSystemTrayIcon>(icon);
        tray_->setToolTip(toolTip);
        tray_->setContextMenu(menu_.get());
        QMenu* shown = menu_.get();
        // The menu is the connection's context, so the connection ends when the menu is destroyed.
        // Trigger is a plain click; the context-menu request is already served by setContextMenu.
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, shown,
                         [shown](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger) shown->popup(QCursor::pos());
                         });
        tray_->show();
    }
    void remove() override {
        // The icon goes before the menu because QSystemTrayIcon does not own its context menu. The
        // members are declared in the order that gives the destructor the same sequence.
        tray_.reset();
        menu_.reset();
    }
    QMenu* menu() const override { return tray_ ? menu_.get() : nullptr; }

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace

std::unique_ptr<TrayHost> TrayHost::system() { return std::make_unique<SystemTray>(); }

DropMenuBarItem::DropMenuBarItem(Actions actions, QObject* parent)
    : DropMenuBarItem(std::move(actions), TrayHost::system(), Platform::UserDefaults::standard(), parent) {}

// defaults is kept by reference and must outlive this item. actions_ and host_ have to be set
// before apply(), which may install at once and use both.
DropMenuBarItem::DropMenuBarItem(Actions actions, std::unique_ptr<TrayHost> host, Platform::UserDefaults& defaults,
                                 QObject* parent)
    : QObject(parent), actions_(std::move(actions)), host_(std::move(host)), defaults_(defaults) {
    apply();
    connect(&defaults_, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(Core::Keys::showMenuBarItem)) apply();
    });
}

DropMenuBarItem::~DropMenuBarItem() = default;

void DropMenuBarItem::apply() {
    const bool wanted = defaults_.boolValue(Core::Keys::showMenuBarItem);
    // A change signal that leaves the value as it was matches neither branch, so the item is not
    // rebuilt.
    if (installed_ && !wanted) remove();
    else if (!installed_ && wanted) install();
}

QIcon DropMenuBarItem::icon() {
    QSvgRenderer renderer(QStringLiteral(":/MenuBarIcon.svg"));
    if (!renderer.isValid()) return {};
    // A template image: the glyph's shape, in the colour the palette gives text.
    const QColor colour = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    // Two sizes, the second double the first, let QIcon choose the sharper one when more pixels
    // are wanted.
    for (int side : {18, 36}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.render(&p);
        // SourceIn keeps the alpha already drawn and replaces the colour: a glyph edge at half
        // opacity becomes the text colour at half opacity, and the empty background stays clear.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), colour);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

std::unique_ptr<QMenu> DropMenuBarItem::makeMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("menuBarItem.menu"));
    // Symbols in the menu's text colour, so they show on light and dark menus.
    const QColor ink = menu->palette().color(QPalette::Text);
    const qreal ratio = menu->devicePixelRatioF();
    auto entry = [&](const QString& title, const char* symbol, std::function<void()> run) {
        QAction* action = menu->addAction(QIcon(Icons::tintedSymbol(symbol, ink, 16, ratio)), title);
        // run is captured by value, as the entry helper is gone by the time the action fires. With
        // this item as context, the entries stop working once it is destroyed, even if a caller
        // still holds the menu. An action left empty does nothing.
        QObject::connect(action, &QAction::triggered, this, [run] {
            if (run) run();
        });
    };
    entry(text("commonNewWindow", {Bundle::displayName()}), "plus.rectangle", actions_.newWindow);
    entry(text("commonQuickCompressWindow"), "shippingbox", actions_.quickCompress);
    menu->addSeparator();
    entry(text("commonOpen"), "arrow.up.right.square", actions_.openArchive);
    menu->addSeparator();
    // Fixed, not translated; "&&" is a plain ampersand in a menu title.
    entry(QStringLiteral("Help && Support"), "questionmark.circle", [this] { openHelp(); });
    return menu;
}

void DropMenuBarItem::openHelp() {
    // Does nothing when no address is available.
    if (auto url = AppCommands::websiteUrl(QStringLiteral("support"))) Desktop::shared().open(*url);
}

void DropMenuBarItem::install() {
    // Availability affects only the log entry; the host is asked to install either way.
    const bool tray = host_->isAvailable();
    host_->install(icon(), text("commonQuickCompress"), makeMenu());
    installed_ = true;
    if (tray)
        log.notice("Menu bar item installed");
    else
        log.notice("Menu bar item installed", {{"tray", "none"}});
}

void DropMenuBarItem::remove() {
    host_->remove();
    installed_ = false;
    log.notice("Menu bar item removed");
}

}  // namespace Zolvane
