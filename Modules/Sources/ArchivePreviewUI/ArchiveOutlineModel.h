#pragma once
// The entries of a preview's archive state as a read-only tree: the root's
// listed children at the top, folders below, and file entries named like an
// archive shown as expandable until their nested archive is opened. Rows come
// in the order the state lists them; nothing is sorted.
//
// A view asks for rows one by one, so each item's listing is computed once
// and kept until the state, its hidden-files choice or that item's nested
// archive changes (a fresh listing per call made 100,000 rows quadratic).
#include "Core/State/ArchiveState.h"

#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

namespace ArchivePreviewUI {

class ArchiveOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    using ItemPtr = Core::ArchiveState::ItemPtr;
    using ItemList = Core::ArchiveState::ItemList;
    // Whether the row of an item is in its opening condition (spinner).
    static constexpr int loadingRole = Qt::UserRole + 1;
    static constexpr int hiddenRole = Qt::UserRole + 2;

    explicit ArchiveOutlineModel(QObject* parent = nullptr);

    // Replaces the whole tree; expansion is lost.
    void setState(std::shared_ptr<Core::ArchiveState> state);
    const std::shared_ptr<Core::ArchiveState>& state() const { return state_; }

    // The listed children (absent item: the root's); computed at most once
    // per revision.
    const ItemList& resolvedChildren(const Core::ArchiveItem* item) const;
    bool isUnopenedArchive(const Core::ArchiveItem& item) const;

    ItemPtr itemAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Core::ArchiveItem& item, int column = 0) const;

    // The spinner condition of entries whose nested archive is being opened.
    void setLoading(const QUuid& id, bool loading);
    bool isLoading(const QUuid& id) const { return loadingItems_.count(id) != 0; }
    const std::set<QUuid>& loadingItems() const { return loadingItems_; }
    // After a nested open: the entry's listing is read again and its new
    // rows announced.
    void refreshItem(const Core::ArchiveItem& item);

    // How many listings were computed (benchmarks check the caching).
    std::int64_t listingsComputed() const { return listingsComputed_; }

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Listing {
        ItemList items;
        // Row of each item, filled on the first parent() lookup.
        mutable std::unordered_map<const Core::ArchiveItem*, int> rows;
    };
    const Listing& listing(const Core::ArchiveItem* item) const;
    Core::ArchiveItem* itemPointer(const QModelIndex& index) const;
    // The parent whose listing holds the item (nullptr: top level).
    const Core::ArchiveItem* listedParent(const Core::ArchiveItem& item) const;
    void hiddenFilesMayHaveChanged();

    std::shared_ptr<Core::ArchiveState> state_;
    std::set<QUuid> loadingItems_;
    mutable std::optional<Listing> topLevel_;
    mutable std::unordered_map<const Core::ArchiveItem*, Listing> listings_;
    mutable std::int64_t listingsComputed_ = 0;
    mutable std::unordered_map<QByteArray, bool> looksLikeArchiveBySuffix_;
    bool showsHiddenFiles_ = false;
    QMetaObject::Connection stateConnection_;
};

}  // namespace ArchivePreviewUI
