#pragma once
// The archive outline of a preview: a tree of the state's entries in four
// columns (name with icon, packed size, size, date modified). Folders expand
// in place; a file entry named like an archive expands too, by opening the
// nested archive through the state (a spinner shows in its name cell
// meanwhile). For looking only: no drag, no sorting, no context menu.
#include "ArchivePreviewUI/ArchiveOutlineModel.h"

#include <QTreeView>
#include <QWidget>

#include <memory>
#include <optional>

class QTimer;

namespace ArchivePreviewUI {

class ArchiveViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 22;

    explicit ArchiveViewController(QWidget* parent = nullptr);

    // Setting a state reloads the whole outline (expansion is lost; opens
    // still running keep their spinner entries).
    void setState(std::shared_ptr<Core::ArchiveState> state);
    const std::shared_ptr<Core::ArchiveState>& state() const { return model_->state(); }

    // The entries of the selected rows in row order; none when no row is
    // selected.
    std::optional<Core::ArchiveState::ItemList> selectedItems() const;

    QTreeView* outlineView() const { return outlineView_; }
    ArchiveOutlineModel* model() const { return model_; }

signals:
    // A nested open ended (tests and the screenshots wait for it).
    void nestedOpenEnded(const QUuid& entry, bool succeeded);

private:
    void expansionRequested(const QModelIndex& index);
    void openNestedArchive(const Core::ArchiveState::ItemPtr& entry);
    static QCoro::Task<void> runNestedOpen(QPointer<ArchiveViewController> self,
                                           std::shared_ptr<Core::ArchiveState> state,
                                           Core::ArchiveState::ItemPtr entry);
    void updateSpinnerTimer();

    ArchiveOutlineModel* model_;
    QTreeView* outlineView_;
    QTimer* spinnerTimer_;
};

}  // namespace ArchivePreviewUI
