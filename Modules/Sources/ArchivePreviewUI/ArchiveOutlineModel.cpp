/*
 * Presents an archive state's entries to Qt views as a tree. Each index carries a raw entry
 * pointer, from which the row, parent and data lookups start, and listing() supplies the children,
 * computing them on first request and keeping them. The caches are mutable because Qt's const
 * methods fill them. A new state or a changed hidden-files choice drops all listings within a
 * model reset, while refreshItem replaces the listing of one entry and announces the rows removed
 * and inserted.
 */
#include "ArchivePreviewUI/ArchiveOutlineModel.h"

#include "ArchivePreviewUI/ArchiveViewerColumn.h"
#include "ArchivePreviewUI/PreviewLog.h"
#include "ArchivePreviewUI/SystemHelper.h"

#include <QApplication>
#include <QPalette>

namespace ArchivePreviewUI {

ArchiveOutlineModel::ArchiveOutlineModel(QObject* parent) : QAbstractItemModel(parent) {}

// Accepts null, which leaves an empty tree. The reset brackets the whole change because existing
// indexes hold pointers to entries of the old state.
void ArchiveOutlineModel::setState(std::shared_ptr<Core::ArchiveState> state) {
    beginResetModel();
    // Others may still hold the old state, and its signals would otherwise keep reaching this
    // model.
    QObject::disconnect(stateConnection_);
    state_ = std::move(state);
    topLevel_.reset();
    listings_.clear();
    // The answers came from the old state's own test, so they go with it.
    looksLikeArchiveBySuffix_.clear();
    showsHiddenFiles_ = state_ && state_->showsHiddenFiles();
    // The state announces a change of its hidden-files choice only through
    // its re-listed folder.
    if (state_)
        stateConnection_ = connect(state_.get(), &Core::ArchiveState::childItemsChanged, this,
                                   &ArchiveOutlineModel::hiddenFilesMayHaveChanged);
    endResetModel();
}

void ArchiveOutlineModel::hiddenFilesMayHaveChanged() {
    // The signal also comes for other changes of the folder. Comparing with the remembered choice
    // avoids a reset, which would collapse the view, when the choice is the same.
    if (!state_ || state_->showsHiddenFiles() == showsHiddenFiles_) return;
    beginResetModel();
    showsHiddenFiles_ = state_->showsHiddenFiles();
    // The answers kept by suffix stay, as they do not depend on which files are shown.
    topLevel_.reset();
    listings_.clear();
    endResetModel();
}

// Null means the top level. The returned reference stays good while other listings are added,
// since unordered_map does not move its elements, but it ends when that listing is erased or the
// caches are cleared.
const ArchiveOutlineModel::Listing& ArchiveOutlineModel::listing(const Core::ArchiveItem* item) const {
    auto compute = [&](const Core::ArchiveItem* of) {
        ++listingsComputed_;
        Listing out;
        if (!state_) return out;
        if (of) {
            out.items = state_->listedChildren(*of);
        } else if (state_->root()) {
            out.items = state_->listedChildren(*state_->root());
        }
        return out;
    };
    if (!item) {
        // The optional tells "not computed yet" from "computed and empty", so an empty top level
        // is not read again.
        if (!topLevel_) topLevel_ = compute(nullptr);
        return *topLevel_;
    }
    auto found = listings_.find(item);
    if (found == listings_.end()) found = listings_.emplace(item, compute(item)).first;
    return found->second;
}

const ArchiveOutlineModel::ItemList& ArchiveOutlineModel::resolvedChildren(const Core::ArchiveItem* item) const {
    return listing(item).items;
}

bool ArchiveOutlineModel::isUnopenedArchive(const Core::ArchiveItem& item) const {
    // Once the nested archive is opened, the entry has a child list and no longer counts as
    // unopened.
    if (!state_ || item.type() != Core::ArchiveItemType::file || item.children()) return false;
    // Whether a name looks like an archive depends on its extensions alone
    // (compound ones included), so the answer is kept per everything from the
    // name's first dot on: a tree view asks for every row as it lays out, and
    // the state's test is far too slow for 100,000 rows.
    const std::string name = std::filesystem::path(item.name()).filename().string();
    const auto dot = name.find('.');
    if (dot == std::string::npos) return false;
    // "Photos.TAR.GZ" is kept under ".tar.gz", so all names with that ending share one answer.
    // "my.backup.zip" gets its own key, ".backup.zip".
    QByteArray suffix = QByteArray::fromStdString(name.substr(dot)).toLower();
    if (auto known = looksLikeArchiveBySuffix_.find(suffix); known != looksLikeArchiveBySuffix_.end())
        return known->second;
    // On a miss the state is asked about the full name; only the key is shortened.
    const bool answer = state_->looksLikeArchive(name);
    looksLikeArchiveBySuffix_.emplace(std::move(suffix), answer);
    return answer;
}

// The cast relies on the index coming from this model. An invalid index gives null, which
// listing() takes as the top level.
Core::ArchiveItem* ArchiveOutlineModel::itemPointer(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Core::ArchiveItem*>(index.internalPointer()) : nullptr;
}

// Goes through the entry's id to turn the index's raw pointer into the state's own ItemPtr. The
// result is null if the state no longer has that id.
ArchiveOutlineModel::ItemPtr ArchiveOutlineModel::itemAt(const QModelIndex& index) const {
    const Core::ArchiveItem* item = itemPointer(index);
    if (!item || !state_) return nullptr;
    const auto& entries = state_->entries();
    auto found = entries.find(item->id());
    return found == entries.end() ? nullptr : found->second;
}

// The root has no row of its own, so its children report null, as does an entry whose parent is
// not among the state's entries.
const Core::ArchiveItem* ArchiveOutlineModel::listedParent(const Core::ArchiveItem& item) const {
    const auto parentId = item.parent();
    if (!parentId || !state_) return nullptr;
    if (state_->root() && *parentId == state_->root()->id()) return nullptr;
    const auto& entries = state_->entries();
    auto found = entries.find(*parentId);
    return found == entries.end() ? nullptr : found->second.get();
}

// Gives an invalid index if the entry is not listed, for example because it is hidden. The lookup
// goes by address, so a copy of an entry with the same id is not found.
QModelIndex ArchiveOutlineModel::indexOf(const Core::ArchiveItem& item, int column) const {
    if (!state_) return {};
    const Listing& siblings = listing(listedParent(item));
    // The first lookup among these siblings walks them all once; later ones are single hash
    // lookups. Without the map, asking for the parent of every row would scan the list each time.
    if (siblings.rows.empty())
        for (int row = 0; row < static_cast<int>(siblings.items.size()); ++row)
            siblings.rows.emplace(siblings.items[static_cast<std::size_t>(row)].get(), row);
    auto found = siblings.rows.find(&item);
    if (found == siblings.rows.end()) return {};
    return createIndex(found->second, column, const_cast<Core::ArchiveItem*>(found->first));
}

void ArchiveOutlineModel::setLoading(const QUuid& id, bool loading) {
    // Insert and erase report whether the set changed, so repeating a call announces nothing. The
    // id is recorded even if no row for it exists yet.
    if (loading ? !loadingItems_.insert(id).second : loadingItems_.erase(id) == 0) return;
    if (!state_) return;
    auto found = state_->entries().find(id);
    if (found == state_->entries().end()) return;
    const QModelIndex first = indexOf(*found->second, 0);
    if (first.isValid()) emit dataChanged(first, first.siblingAtColumn(archiveViewerColumnCount - 1));
}

// Swaps the entry's child rows in the order Qt requires, each change between its begin and end
// call. With 3 old and 5 new rows, 0 to 2 are removed and then 0 to 4 inserted. Entries without a
// row of their own are ignored.
void ArchiveOutlineModel::refreshItem(const Core::ArchiveItem& item) {
    const QModelIndex at = indexOf(item, 0);
    if (!at.isValid()) return;
    // Looked up after indexOf, which may add a listing and so invalidate iterators into the map.
    // The old count comes from the cache because that is what views were told; an entry never
    // listed has no rows to remove.
    auto cached = listings_.find(&item);
    const int before = cached == listings_.end() ? 0 : static_cast<int>(cached->second.items.size());
    if (before > 0) {
        beginRemoveRows(at, 0, before - 1);
        listings_.erase(cached);
        endRemoveRows();
    } else if (cached != listings_.end()) {
        listings_.erase(cached);
    }
    ++listingsComputed_;
    // Read before the insertion is announced, since beginInsertRows needs the last row number.
    ItemList fresh = state_->listedChildren(item);
    if (!fresh.empty()) {
        beginInsertRows(at, 0, static_cast<int>(fresh.size()) - 1);
        listings_[&item] = Listing{std::move(fresh), {}};
        endInsertRows();
    } else {
        // Keeps the empty result, so the next request does not compute it again.
        listings_[&item] = Listing{};
    }
    // The entry's own row is announced too. The index taken at the start still holds, as only rows
    // below it changed.
    emit dataChanged(at, at.siblingAtColumn(archiveViewerColumnCount - 1));
}

QModelIndex ArchiveOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= archiveViewerColumnCount) return {};
    const Listing& rows = listing(itemPointer(parent));
    if (row >= static_cast<int>(rows.items.size())) return {};
    return createIndex(row, column, rows.items[static_cast<std::size_t>(row)].get());
}

// Points at column 0, the only column that has children here. Finding the parent's row uses the
// listing one level further up.
QModelIndex ArchiveOutlineModel::parent(const QModelIndex& child) const {
    const Core::ArchiveItem* item = itemPointer(child);
    if (!item) return {};
    const Core::ArchiveItem* parentItem = listedParent(*item);
    return parentItem ? indexOf(*parentItem, 0) : QModelIndex();
}

// Follows the Qt convention that only the first column has children; otherwise each row would
// repeat its subtree under every column.
int ArchiveOutlineModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(listing(itemPointer(parent)).items.size());
}

int ArchiveOutlineModel::columnCount(const QModelIndex&) const { return archiveViewerColumnCount; }

bool ArchiveOutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return rowCount(parent) > 0;
    if (parent.column() != 0) return false;
    const Core::ArchiveItem* item = itemPointer(parent);
    // A tree view asks this of every row when it lays out, so an entry
    // without a child list answers without a listing of its own.
    const auto& children = item->children();
    // An unopened archive answers true although its rowCount is 0, which lets a view offer to
    // expand it.
    if (!children || children->empty()) return isUnopenedArchive(*item);
    // Asks the listing rather than the child list, so a folder holding only hidden entries shows
    // no expander while these are not shown.
    return !listing(item).items.empty() || isUnopenedArchive(*item);
}

QVariant ArchiveOutlineModel::data(const QModelIndex& index, int role) const {
    const Core::ArchiveItem* item = itemPointer(index);
    if (!item) return {};
    const auto column = static_cast<ArchiveViewerColumn>(index.column());
    // Both custom roles are answered before the column is looked at, so they work on any cell of
    // the row.
    if (role == loadingRole) return isLoading(item->id());
    if (role == hiddenRole) return item->isHidden();
    auto& helper = SystemHelper::shared();
    switch (column) {
    case ArchiveViewerColumn::name:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return QString::fromStdString(item->name());
        // While the entry is loading it gets no icon, and the call falls through to the empty
        // value.
        if (role == Qt::DecorationRole && !isLoading(item->id()))
            return item->isFolder() ? helper.folderIcon() : helper.iconForFileName(QString::fromStdString(item->name()));
        break;
    case ArchiveViewerColumn::compressedSize:
    case ArchiveViewerColumn::uncompressedSize:
        if (role == Qt::DisplayRole) {
            // Folders show a blank size rather than a number.
            if (item->type() == Core::ArchiveItemType::directory) return QString();
            return helper.format(column == ArchiveViewerColumn::compressedSize ? item->compressedSize()
                                                                              : item->uncompressedSize());
        }
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case ArchiveViewerColumn::modificationDate:
        if (role == Qt::DisplayRole) {
            const auto date = item->modificationDate();
            return date ? helper.formatDate(*date) : QString();
        }
        break;
    }
    return {};
}

QVariant ArchiveOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // A section outside the four columns matches no case and gets the empty value below.
    switch (static_cast<ArchiveViewerColumn>(section)) {
    case ArchiveViewerColumn::name: return localized("Name");
    case ArchiveViewerColumn::compressedSize: return localized("Packed Size");
    case ArchiveViewerColumn::uncompressedSize: return localized("Size");
    case ArchiveViewerColumn::modificationDate: return localized("Date Modified");
    }
    return {};
}

Qt::ItemFlags ArchiveOutlineModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace ArchivePreviewUI
