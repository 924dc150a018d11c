#pragma once
// Watches the application's windows and reports the sorted list of visible
// windows whenever it changes.
#include "OrvelleKit/EnvironmentSnapshot.h"

#include <QObject>

#include <functional>
#include <vector>

class QWidget;

namespace OrvelleKit {

// The record of one top-level window. Its number is the native window id; its
// identifier is the window's object name (the automation identifier on this
// platform), else its window role (the restoration identifier), else absent.
AppWindow makeAppWindow(QWidget& window);

// An application-wide event filter: showing, hiding, closing, moving,
// resizing or retitling a window recomputes the list, and the callback runs
// only when the list differs from the last one. Main thread only.
class RelevantNotifications : public QObject {
    Q_OBJECT
public:
    explicit RelevantNotifications(QObject* parent = nullptr);
    ~RelevantNotifications() override;

    std::function<void(const std::vector<AppWindow>&)> onAppWindowsResized;

    // Recomputes the list, leaving out `ignore` (a window about to close).
    void updateWindows(QWidget* ignore = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<AppWindow> lastWindows;
};

}  // namespace OrvelleKit
