#pragma once
// The window of one archive: default and minimum size, the edited marker in
// the title, the toolbar's display mode shared by every window through the
// "toolbarDisplayMode" setting, and the close, move and resize moments its
// controller decides on.
#include "Core/State/ArchiveState.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QToolBar;

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1120, defaultHeight = 680;
    static constexpr int minimumWidth = 880, minimumHeight = 520;

    explicit ArchiveWindow(QWidget* parent = nullptr);
    ~ArchiveWindow() override;

    // The model the window shows; set once by its controller.
    Core::ArchiveState* archiveState() const { return archiveState_; }
    void setArchiveState(Core::ArchiveState* state);

    // The window's one toolbar. Taking one applies the stored display mode
    // (when above 0); a later change of its mode other than back to the
    // default is stored for every window opened afterwards.
    QToolBar* toolbar() const { return toolbar_; }
    void setToolbar(QToolBar* toolbar);

    // The toolbar's menu: its display modes.
    QMenu* createPopupMenu() override;

    // Raw values of the display modes: 0 the default, 1 icon and label,
    // 2 icon only, 3 label only.
    static int displayModeRaw(Qt::ToolButtonStyle style);
    static Qt::ToolButtonStyle toolButtonStyle(int displayModeRaw);

    // The controller's answers and notes. Without a handler the window closes.
    std::function<bool()> shouldClose;
    std::function<void()> willClose;
    std::function<void()> frameChanged;

    // Closes without asking the controller (the user already answered).
    void closeApproved();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<Core::ArchiveState> archiveState_;
    QToolBar* toolbar_ = nullptr;
    QMetaObject::Connection displayModeObserver_;
    bool closeApproved_ = false;
    bool closed_ = false;
};

// Sets the window's title with the placeholder of the edited marker, so that
// setWindowModified shows it.
void setArchiveWindowTitle(QWidget* window, const QString& title);

}  // namespace Zolvane
