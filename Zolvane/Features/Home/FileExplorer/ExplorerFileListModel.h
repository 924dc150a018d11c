#pragma once
// The explorer model's filtered, sorted entries as table rows for the file
// list: name, date, size and kind. Rows are the model's `filteredIndices`, so
// nothing is copied per row and a new listing, filter or sort is one reset.
// Dragging rows carries the files' URLs.
#include "Features/Home/FileExplorer/FileItem.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace Zolvane {

class FileExplorerState;

class ExplorerFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, dateColumn, sizeColumn, kindColumn, columnCount_ };

    explicit ExplorerFileListModel(FileExplorerState* state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // The entry of a row; null for a row that is not there.
    const FileItem* item(int row) const;
    // The row showing the entry with that URL, or -1.
    int row(const std::filesystem::path& url) const;

private:
    QPointer<FileExplorerState> state_;
};

}  // namespace Zolvane
