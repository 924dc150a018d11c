#pragma once
// The archive table's widget over ArchiveTableModel: fixed-height rows,
// hidden entries and ".." at half opacity, a header whose click sorts and
// whose context menu shows or hides the optional columns, and a double-click
// that opens the clicked row.
#include "Features/ArchiveContentViewer/ArchiveTableModel.h"

#include <QTableView>

namespace Zolvane {

class ArchiveTableView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 22;

    explicit ArchiveTableView(Core::ArchiveState* state, QWidget* parent = nullptr);

    ArchiveTableModel* tableModel() const { return model_; }
    // The header's context menu (built anew each time; the caller owns it).
    QMenu* makeHeaderMenu();

private:
    void applyColumnVisibility();
    void showSortIndicator();

    ArchiveTableModel* model_;
};

}  // namespace Zolvane
