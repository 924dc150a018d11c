/*
 * Remembers which archive window commands fall back on, fed by the application's focus changes. A
 * focus change is matched against the windows that track has listed and forget has not yet
 * dropped, and setMain stores the match and announces it. front asks Qt for the active window
 * first and uses the remembered one only when that is no visible archive window.
 */
#include "Features/ArchiveWindow/MainArchiveWindow.h"

#include "Features/ArchiveWindow/ArchiveWindow.h"

#include <QApplication>
#include <QWindow>

#include <algorithm>

namespace Zolvane {

MainArchiveWindow& MainArchiveWindow::shared() {
    static MainArchiveWindow* instance = new MainArchiveWindow;  // lives as long as the process
    return *instance;
}

// Listens only if a QGuiApplication already exists when shared() is first called; later calls do
// not try again.
MainArchiveWindow::MainArchiveWindow() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, &MainArchiveWindow::focusWindowChanged);
}

ArchiveWindow* MainArchiveWindow::front() {
    if (auto* active = qobject_cast<ArchiveWindow*>(QApplication::activeWindow()); active && active->isVisible())
        return active;
    return shared().window();
}

void MainArchiveWindow::track(ArchiveWindow* window) {
    if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
}

void MainArchiveWindow::forget(ArchiveWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    // The QPointer would turn null by itself once the window is destroyed, but without emitting
    // changed.
    if (main_ == window) setMain(nullptr);
}

void MainArchiveWindow::focusWindowChanged(QWindow* focus) {
    if (!focus) return;
    for (ArchiveWindow* window : windows_) {
        // windowHandle() is null until the native window exists; focus is not null here, so such a
        // window cannot match.
        if (window->windowHandle() == focus) {
            setMain(window);
            return;
        }
    }
    // Another of our windows (a panel, the password window) leaves the main window as it is.
}

void MainArchiveWindow::setMain(ArchiveWindow* window) {
    if (main_ == window) return;
    main_ = window;
    emit changed(window);
}

}  // namespace Zolvane
