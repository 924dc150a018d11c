/*
 * Turns Qt window events into a list of the application's visible top-level windows. The event
 * filter picks out the events that can change the list, and updateWindows then rebuilds it from
 * scratch, sorts it and compares it with the stored one. The callback runs only when they differ.
 * Events are observed, not consumed: the filter returns what the base class returns.
 */
#include "OrvelleKitQt/RelevantNotifications.h"

#include "lk/Logger.h"

#include <QApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include <algorithm>

namespace OrvelleKit {
namespace {

const lk::Logger log("app.Zolvane", "OrvelleKit");

// Gives false while no application object exists; that test comes first because the comparison
// dereferences the object.
bool onMainThread() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

AppWindow makeAppWindow(QWidget& window) {
    const QRect frame = window.frameGeometry();
    std::optional<std::string> identifier;
    if (!window.objectName().isEmpty())
        identifier = window.objectName().toStdString();
    else if (!window.windowRole().isEmpty())
        identifier = window.windowRole().toStdString();
    // Asking for winId makes Qt create the native window if the widget has none yet.
    return AppWindow(static_cast<std::int64_t>(window.winId()), window.windowTitle().toStdString(),
                     Rect{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())}.roundedToPoints(),
                     std::move(identifier));
}

RelevantNotifications::RelevantNotifications(QObject* parent) : QObject(parent) {
    if (!onMainThread()) log.fault("The window watcher was created off the main thread");
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

RelevantNotifications::~RelevantNotifications() {
    // The application object may already be gone when the watcher is destroyed.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool RelevantNotifications::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowTitleChange: {
        auto* window = qobject_cast<QWidget*>(watched);
        // The filter sees the events of every object in the application, and child widgets are
        // shown, moved and resized too; only windows count here.
        if (!window || !window->isWindow()) break;
        if (!onMainThread()) {
            log.fault("A window event reached the window watcher off the main thread");
            break;
        }
        // A window is still visible when its close event arrives, so it is named here to be left
        // out.
        updateWindows(event->type() == QEvent::Close ? window : nullptr);
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

void RelevantNotifications::updateWindows(QWidget* ignore) {
    std::vector<AppWindow> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window == ignore) continue;
        windows.push_back(makeAppWindow(*window));
    }
    // Qt promises no order for topLevelWidgets; without the sort, the same windows in another
    // order would count as a change.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const AppWindow& a, const AppWindow& b) { return a.windowNumber < b.windowNumber; });
    if (windows == lastWindows) return;
    // Stored before the callback runs, so a window event raised inside it is compared with the new
    // list.
    lastWindows = windows;
    if (onAppWindowsResized) onAppWindowsResized(lastWindows);
}

}  // namespace OrvelleKit
