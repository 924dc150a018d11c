#pragma once
// The middle of an archive window: the entry table while the state holds an
// archive, else the home view. It also hands two settings to the state as
// they change (never their values at start): "showParentRow" asks the table
// to reload, "showHiddenFiles" of the shared domain relists the folder.
// Files dropped on it are added or opened (ArchiveDropController), with the
// drop zones drawn over the table while a drag hovers; the preview panel
// shows the entry the state extracted for Quick Look.
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include <QPointer>
#include <QStackedWidget>

#include <optional>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveDropController;
class ArchiveDropOverlay;
class ArchiveTableView;
class PreviewPanel;

class ArchiveView : public QStackedWidget {
    Q_OBJECT
public:
    explicit ArchiveView(Core::ArchiveState* state, QWidget* parent = nullptr);
    // A fresh home view, with a fresh explorer, each time the window comes
    // back to holding no archive.
    explicit ArchiveView(const ArchiveWindowEnvironment& environment, QWidget* parent = nullptr);

    ArchiveTableView* table() const { return table_; }
    QWidget* home() const { return home_; }
    ArchiveDropController* dropController() const { return drop_; }
    ArchiveDropOverlay* dropOverlay() const { return overlay_; }
    PreviewPanel* previewPanel() const { return preview_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showContent();

    QPointer<Core::ArchiveState> state_;
    ArchiveTableView* table_;
    ArchiveWindowEnvironment environment_;
    QWidget* home_ = nullptr;
    ArchiveDropController* drop_;
    ArchiveDropOverlay* overlay_;
    PreviewPanel* preview_;
    bool showParentRow_;
    bool showHiddenFiles_;
};

}  // namespace Zolvane
