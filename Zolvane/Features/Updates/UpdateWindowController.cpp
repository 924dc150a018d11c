/*
 * Creates the update window on the first show(), then reuses it, centring and raising it each
 * time, while close() merely hides it. The window holds an UpdateModalView bound to the manager,
 * and the controller deletes the window, and the view with it, in its destructor.
 */
#include "Features/Updates/UpdateWindowController.h"

#include "Features/Updates/UpdateManager.h"
#include "Features/Updates/UpdateModalView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace Zolvane {

namespace {

// Frameless, so it moves by dragging anywhere on its background.
class UpdatePanelWindow : public QWidget {
public:
    UpdatePanelWindow()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setObjectName(QStringLiteral("update.window"));
        setAttribute(Qt::WA_TranslucentBackground);
        // Closing the window must not destroy it, because the controller keeps showing the same
        // one.
        setAttribute(Qt::WA_DeleteOnClose, false);
        setProperty("excludedFromWindowsMenu", true);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Keeps the pointer's offset from the window's corner. Pressed at (500, 300) with the
        // window at (400, 250), the offset is (100, 50); moving to (520, 310) then puts the window
        // at (420, 260).
        if (event->button() == Qt::LeftButton) dragFrom_ = event->globalPosition().toPoint() - pos();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragFrom_);
    }

private:
    QPoint dragFrom_;
};

}  // namespace

UpdateWindowController& UpdateWindowController::shared() {
    // Created on first use and never deleted, so pointers from sharedPanel() stay valid until the
    // process ends.
    static auto* controller = new UpdateWindowController();
    return *controller;
}

std::shared_ptr<UpdatePanel> UpdateWindowController::sharedPanel() {
    // The controller lives for the whole run; the pointer owns nothing.
    return std::shared_ptr<UpdatePanel>(&shared(), [](UpdatePanel*) {});
}

UpdateWindowController::UpdateWindowController(UpdateManager& manager) : manager_(&manager) {}

UpdateWindowController::~UpdateWindowController() { delete window_.data(); }

void UpdateWindowController::show() {
    if (!window_) {
        if (!manager_) manager_ = &UpdateManager::shared();
        auto* window = new UpdatePanelWindow;
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new UpdateModalView(*manager_, window);
        layout->addWidget(view_);
        // The window takes its size from the view, so the view must already have its final size
        // when its constructor returns.
        window->setFixedSize(view_->size());
        window_ = window;
    }
    // Runs on every show(), so a position the user dragged the window to is not kept. Without a
    // primary screen the window stays where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void UpdateWindowController::close() {
    if (window_) window_->hide();
}

}  // namespace Zolvane
