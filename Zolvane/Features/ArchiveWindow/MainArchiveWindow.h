#pragma once
// Which archive window the commands act on. The desktop has no "main window"
// of its own, so it is the last archive window that had the focus and is
// still open; none once that one closes, until another takes the focus.
// Commands act on the active window when it is an archive window, else on
// that one (a password window or panel in front does not count).
#include <QObject>
#include <QPointer>

#include <vector>

class QWindow;

namespace Zolvane {

class ArchiveWindow;

class MainArchiveWindow : public QObject {
    Q_OBJECT
public:
    static MainArchiveWindow& shared();

    ArchiveWindow* window() const { return main_; }
    // The active window when it is an archive window, else window().
    static ArchiveWindow* front();

    // Called by every archive window when it is made and when it closes.
    void track(ArchiveWindow* window);
    void forget(ArchiveWindow* window);

signals:
    void changed(Zolvane::ArchiveWindow* window);

private:
    MainArchiveWindow();
    void focusWindowChanged(QWindow* focus);
    void setMain(ArchiveWindow* window);

    std::vector<ArchiveWindow*> windows_;
    QPointer<ArchiveWindow> main_;
};

}  // namespace Zolvane
