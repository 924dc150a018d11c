#pragma once
// The rows and cells of the archive table, and everything the table does
// that is more than drawing: the ".." row, which optional columns show, the
// sort chosen by a header click, the selection mirrored into the archive
// state, and the reload the state asks for through isReloadNeeded.
//
// Rows are a snapshot of ArchiveState::childItems taken at each reset, so the
// view never sees the list change between two resets. The reload runs on the
// next turn of the event loop after the state asks for it: reset, then the
// entries that were selected are selected again at their new rows, in one
// select() of merged ranges.
#include "Core/State/ArchiveState.h"

#include <QAbstractTableModel>
#include <QItemSelection>
#include <QPointer>

#include <array>
#include <optional>
#include <set>
#include <string_view>

class QItemSelectionModel;

namespace Zolvane {

// The five columns; each identifier is also the sort order's raw value.
enum class ArchiveViewerColumn { name, compressedSize, uncompressedSize, modificationDate, posixPermissions };

inline constexpr std::array<ArchiveViewerColumn, 5> allArchiveViewerColumns{
    ArchiveViewerColumn::name, ArchiveViewerColumn::compressedSize, ArchiveViewerColumn::uncompressedSize,
    ArchiveViewerColumn::modificationDate, ArchiveViewerColumn::posixPermissions};

std::string_view identifier(ArchiveViewerColumn column);
std::optional<ArchiveViewerColumn> archiveViewerColumn(std::string_view identifier);
// The setting that shows an optional column; none for "name".
const char* visibilitySetting(ArchiveViewerColumn column);

class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // True for the ".." row and entries hidden by name: drawn at half opacity.
    static constexpr int DimmedRole = Qt::UserRole + 1;

    explicit ArchiveTableModel(Core::ArchiveState* state, QObject* parent = nullptr);

    Core::ArchiveState* state() const { return state_; }
    // The selection the view shows; its changes reach the state.
    QItemSelectionModel* selectionModel() const { return selection_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Dragging rows out: an ArchiveDragMimeData of the dragged entries, with
    // neither ".." nor the root nor entries of unknown type; none when nothing
    // is left.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    bool showsParentRow() const { return parentRow_; }
    // The entry of a table row; null for the ".." row and rows outside.
    Core::ArchiveState::ItemPtr item(int row) const;

    // Whether the setting of an optional column is on ("name" always is).
    static bool isColumnShown(ArchiveViewerColumn column);
    // Writes the column's setting; "name" cannot be hidden.
    static void setColumnShown(ArchiveViewerColumn column, bool shown);

    // The sort the header shows: the stored column and direction.
    ArchiveViewerColumn sortColumn() const;
    bool isSortAscending() const;
    // A header click: the same column again reverses the direction, another
    // column sorts ascending. Stores both for every window, re-sorts the
    // state's rows and asks for a reload.
    void sortBy(ArchiveViewerColumn column);

    // A double-click: ".." goes up, an entry is opened; a row below 0 (the
    // header, the space below the rows) does nothing.
    void activate(int row);

    // Runs a pending reload now (tests and the benchmark; normally it runs on
    // the next event-loop turn).
    void reloadNow();

    // How often an entry had no cached icon and the per-extension lookup was
    // asked, and for how many distinct extensions.
    std::size_t iconLookups() const { return iconLookups_; }
    std::size_t distinctIconExtensions() const { return iconExtensions_.size(); }

signals:
    // An optional column's setting changed.
    void columnVisibilityChanged(ArchiveViewerColumn column, bool shown);
    // The stored sort changed (a header click, or another window's).
    void sortChanged();
    // A reload ran (after the reset and the restored selection).
    void reloaded();

private:
    void scheduleReload();
    void reload();
    // The state's current rows, without telling the view.
    void takeRows();
    void selectionChanged();
    QVariant icon(const Core::ArchiveItem& item) const;
    QString cellText(ArchiveViewerColumn column, const Core::ArchiveItem* item) const;

    QPointer<Core::ArchiveState> state_;
    QItemSelectionModel* selection_;
    Core::ArchiveState::ItemList rows_;
    bool parentRow_ = false;
    bool reloadScheduled_ = false;
    mutable std::size_t iconLookups_ = 0;
    mutable std::set<QString> iconExtensions_;
};

}  // namespace Zolvane
