#pragma once
// The archive table's widget over ArchiveTableModel: fixed-height rows,
// hidden entries and ".." at half opacity, a header whose click sorts and
// whose context menu shows or hides the optional columns, and a double-click
// that opens the clicked row. Keys and the context menu call the state's
// operations (open, go up, preview, extract, remove); rows drag out as files
// (ArchiveDragMimeData).
#include "Features/ArchiveContentViewer/ArchiveTableModel.h"

#include <QCoro/QCoroTask>
#include <QTableView>

class QAction;

namespace Zolvane {

// What a key does in the table; `pass` leaves it to the standard handling.
enum class TableKeyAction { pass, togglePreview, remove, ignore, openSelected, openParent, moveSelection };

// The key table: Space toggles the preview; Backspace and Delete remove when
// the state allows it (else nothing); Ctrl+Down opens the first selected
// entry, Ctrl+Up goes up. While a preview shows, Up and Down with any
// modifiers only move the selection, so the preview steps through the list.
TableKeyAction tableKeyAction(int key, Qt::KeyboardModifiers modifiers, bool previewShown, bool canRemove);

class ArchiveTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;

    explicit ArchiveTableView(Core::ArchiveState* state, QWidget* parent = nullptr);

    ArchiveTableModel* tableModel() const { return model_; }
    // The header's context menu (built anew each time; the caller owns it).
    QMenu* makeHeaderMenu();
    // The rows' context menu for a click at `at` (viewport coordinates),
    // built anew each time; a click on a row outside the selection selects
    // that row alone first. The caller owns the menu.
    QMenu* makeContextMenu(const QPoint& at);
    // The delete command for the window's Edit menu, enabled while the state
    // may remove the selected entries.
    QAction* deleteAction() const { return deleteAction_; }

    // The table's actions, as the keys and the menus call them.
    void openSelected();
    void openParent();
    void openPreview();
    void deleteSelected();
    void contextOpen();
    void contextQuickLook();
    // Asks for a folder, then extracts the entries selected when the item
    // was chosen.
    QCoro::Task<void> contextExtract();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool canRemoveSelection() const;
    void updateDeleteAction();

    void applyColumnVisibility();
    void showSortIndicator();

    ArchiveTableModel* model_;
    QAction* deleteAction_;
};

}  // namespace Zolvane
