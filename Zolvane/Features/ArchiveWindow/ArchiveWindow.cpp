/*
 * Three optional callbacks link the window to its controller: a close event asks shouldClose and,
 * once accepted, runs willClose, while moves and resizes of a visible window run frameChanged. The
 * window registers with MainArchiveWindow on construction, and asks to be forgotten both on an
 * accepted close and on destruction. A change of toolbar style, from the popup menu or elsewhere,
 * reaches one observer that writes the setting, which setToolbar reads for the next window.
 */
#include "Features/ArchiveWindow/ArchiveWindow.h"

#include "Core/AppStorageKeys.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Platform/UserDefaults.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QMenu>
#include <QToolBar>

namespace Zolvane {

ArchiveWindow::ArchiveWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("archive.window"));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    MainArchiveWindow::shared().track(this);
}

ArchiveWindow::~ArchiveWindow() { MainArchiveWindow::shared().forget(this); }

void ArchiveWindow::setArchiveState(Core::ArchiveState* state) { archiveState_ = state; }

// The mapping loses a detail: both text-and-icon styles give 1, so text beside the icon comes back
// from toolButtonStyle as text under the icon.
int ArchiveWindow::displayModeRaw(Qt::ToolButtonStyle style) {
    switch (style) {
    case Qt::ToolButtonTextUnderIcon:
    case Qt::ToolButtonTextBesideIcon: return 1;
    case Qt::ToolButtonIconOnly: return 2;
    case Qt::ToolButtonTextOnly: return 3;
    case Qt::ToolButtonFollowStyle: return 0;
    }
    return 0;
}

Qt::ToolButtonStyle ArchiveWindow::toolButtonStyle(int displayModeRaw) {
    switch (displayModeRaw) {
    case 1: return Qt::ToolButtonTextUnderIcon;
    case 2: return Qt::ToolButtonIconOnly;
    case 3: return Qt::ToolButtonTextOnly;
    default: return Qt::ToolButtonFollowStyle;
    }
}

void ArchiveWindow::setToolbar(QToolBar* toolbar) {
    if (toolbar_ == toolbar) return;
    QObject::disconnect(displayModeObserver_);
    if (toolbar_) {
        removeToolBar(toolbar_);
        toolbar_->deleteLater();
    }
    toolbar_ = toolbar;
    if (!toolbar_) return;
    toolbar_->setMovable(false);
    toolbar_->setContextMenuPolicy(Qt::DefaultContextMenu);
    addToolBar(Qt::TopToolBarArea, toolbar_);
    auto& defaults = Platform::UserDefaults::standard();
    const auto stored = defaults.integer(Core::Keys::toolbarDisplayMode);
    // Applied before the observer is connected, so reading the setting does not write it again. A
    // stored value above 3 ends in the default style.
    toolbar_->setToolButtonStyle(stored > 0 ? toolButtonStyle(static_cast<int>(stored)) : Qt::ToolButtonFollowStyle);
    displayModeObserver_ = connect(toolbar_, &QToolBar::toolButtonStyleChanged, this, [](Qt::ToolButtonStyle style) {
        const int raw = displayModeRaw(style);
        // The default is what a window shows with no setting; it is never stored.
        if (raw != 0) Platform::UserDefaults::standard().set(Core::Keys::toolbarDisplayMode, raw);
    });
    publishAccessibilityIdentifiers(this);
}

QMenu* ArchiveWindow::createPopupMenu() {
    if (!toolbar_) return nullptr;
    auto* menu = new QMenu(this);
    auto* group = new QActionGroup(menu);
    const std::pair<int, const char*> modes[] = {{1, "Icon and Text"}, {2, "Icon Only"}, {3, "Text Only"}};
    // With the default style this is 0, which matches no item, so the menu opens with nothing
    // checked.
    const int current = displayModeRaw(toolbar_->toolButtonStyle());
    for (auto [raw, title] : modes) {
        QAction* action = menu->addAction(actionTitle(text(title)));
        action->setCheckable(true);
        action->setChecked(raw == current);
        action->setActionGroup(group);
        // The menu may outlive the toolbar, hence the guarded pointer. Setting the style fires the
        // observer from setToolbar, and that is what stores the choice.
        QPointer<QToolBar> bar = toolbar_;
        connect(action, &QAction::triggered, menu, [bar, raw = raw] {
            if (bar) bar->setToolButtonStyle(toolButtonStyle(raw));
        });
    }
    return menu;
}

void ArchiveWindow::closeApproved() {
    closeApproved_ = true;
    close();
}

void ArchiveWindow::closeEvent(QCloseEvent* event) {
    // closed_ is never reset: later close events are accepted without a question and without a
    // second willClose.
    if (closed_) {
        event->accept();
        return;
    }
    if (!closeApproved_ && shouldClose && !shouldClose()) {
        closeApproved_ = false;
        event->ignore();
        return;
    }
    closeApproved_ = false;
    // Set before the handlers run, so that a close triggered from inside willClose takes the early
    // return above.
    closed_ = true;
    event->accept();
    QMainWindow::closeEvent(event);
    MainArchiveWindow::shared().forget(this);
    if (willClose) willClose();
}

void ArchiveWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // Geometry set while the window is still hidden is not reported.
    if (isVisible() && frameChanged) frameChanged();
}

void ArchiveWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible() && frameChanged) frameChanged();
}

void setArchiveWindowTitle(QWidget* window, const QString& title) {
    if (!window) return;
    window->setWindowTitle(title + QStringLiteral("[*]"));
}

}  // namespace Zolvane
