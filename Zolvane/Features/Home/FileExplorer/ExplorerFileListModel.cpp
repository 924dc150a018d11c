/*
 * Presents the explorer state's filtered entries to Qt's item views without storing any of them. A
 * row number is looked up in the filtered index list, and the number found there selects the
 * entry, so data, dragging and row lookups go through the same two steps. When the state announces
 * a new filtered list, the model resets and views must find their rows again.
 */
#include "Features/Home/FileExplorer/ExplorerFileListModel.h"

#include "Core/Desktop/Desktop.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QMimeData>

namespace Zolvane {

ExplorerFileListModel::ExplorerFileListModel(FileExplorerState* state, QObject* parent)
    : QAbstractTableModel(parent), state_(state) {
    connect(state, &FileExplorerState::filteredItemsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int ExplorerFileListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    if (parent.isValid() || !state_) return 0;
    return static_cast<int>(state_->filteredIndices().size());
}

int ExplorerFileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

const FileItem* ExplorerFileListModel::item(int row) const {
    if (!state_ || row < 0) return nullptr;
    const auto& rows = state_->filteredIndices();
    if (static_cast<std::size_t>(row) >= rows.size()) return nullptr;
    // With filtered indices {4, 1}, row 0 is items()[4] and row 1 is items()[1]. The pointer
    // reaches into the state's own list, so use it at once and do not keep it across a change of
    // listing.
    return &state_->items()[rows[static_cast<std::size_t>(row)]];
}

int ExplorerFileListModel::row(const std::filesystem::path& url) const {
    if (!state_) return -1;
    const auto& rows = state_->filteredIndices();
    // A linear search over the shown rows only, so an entry hidden by the filter yields -1 even
    // though the folder holds it.
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (state_->items()[rows[r]].url == url) return static_cast<int>(r);
    return -1;
}

QVariant ExplorerFileListModel::data(const QModelIndex& index, int role) const {
    const FileItem* entry = item(index.row());
    if (!entry) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case nameColumn: return entry->name;
        case dateColumn: return entry->formattedDate();
        case sizeColumn: return entry->formattedSize();
        case kindColumn: return entry->kindDescription();
        }
    } else if (role == Qt::DecorationRole && index.column() == nameColumn) {
        return entry->icon();
    } else if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (index.column() == sizeColumn ? Qt::AlignRight : Qt::AlignLeft));
    }
    return {};
}

QVariant ExplorerFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const ExplorerSortColumn columns[] = {ExplorerSortColumn::name, ExplorerSortColumn::date,
                                                 ExplorerSortColumn::size, ExplorerSortColumn::kind};
    return section >= 0 && section < columnCount_ ? rawValue(columns[section]) : QVariant();
}

Qt::ItemFlags ExplorerFileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ExplorerFileListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

Qt::DropActions ExplorerFileListModel::supportedDragActions() const { return Qt::CopyAction; }

QMimeData* ExplorerFileListModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    for (const QModelIndex& index : indexes) {
        // Row selection hands over one index per column, four for each row; taking the name column
        // alone adds each file's URL once.
        if (index.column() != nameColumn) continue;
        if (const FileItem* entry = item(index.row())) urls.append(Desktop::fileUrl(entry->url));
    }
    // Without data the view starts no drag.
    if (urls.isEmpty()) return nullptr;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

}  // namespace Zolvane
