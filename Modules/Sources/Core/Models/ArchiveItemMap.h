#pragma once
// The entry table of an archive: item id -> item, with value semantics.
//
// An archive of a few hundred thousand entries passes its table from the
// engine to the loader, which keeps it and also hands it to its caller, and
// on to the archive state. Copies therefore share one table until one of
// them changes it; only then does that copy get a table of its own.
//
// Iterators only read, so finding and walking never copy a table. Entries
// change through operator[], insert_or_assign, emplace, insert or erase,
// which first give this copy its own table; as with an insertion into any
// hash map, such a change may invalidate the iterators taken before it. The
// items themselves are shared by all copies, as in a copied std map.
#include "Core/Models/ArchiveItem.h"

#include <QUuid>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Core {

class ArchiveItemMap {
public:
    using Map = std::unordered_map<QUuid, std::shared_ptr<ArchiveItem>, UuidHash>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    // Iterators only read, so that no lookup has to copy a shared table.
    using iterator = Map::const_iterator;
    using const_iterator = Map::const_iterator;

    ArchiveItemMap() = default;
    ArchiveItemMap(std::initializer_list<value_type> entries)
        : table_(entries.size() ? std::make_shared<Map>(entries) : nullptr) {}

    const_iterator begin() const { return table().begin(); }
    const_iterator end() const { return table().end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    size_type size() const { return table_ ? table_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator find(const QUuid& id) const { return table().find(id); }
    size_type count(const QUuid& id) const { return table().count(id); }
    bool contains(const QUuid& id) const { return table().contains(id); }
    const mapped_type& at(const QUuid& id) const { return table().at(id); }

    mapped_type& operator[](const QUuid& id) { return own()[id]; }
    template <typename Value>
    std::pair<const_iterator, bool> insert_or_assign(const QUuid& id, Value&& value) {
        return own().insert_or_assign(id, std::forward<Value>(value));
    }
    template <typename... Args>
    std::pair<const_iterator, bool> emplace(Args&&... args) {
        return own().emplace(std::forward<Args>(args)...);
    }
    template <typename... Args>
    std::pair<const_iterator, bool> try_emplace(const QUuid& id, Args&&... args) {
        return own().try_emplace(id, std::forward<Args>(args)...);
    }
    std::pair<const_iterator, bool> insert(const value_type& entry) { return own().insert(entry); }
    std::pair<const_iterator, bool> insert(value_type&& entry) { return own().insert(std::move(entry)); }
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        own().insert(first, last);
    }
    // Erasing an id the table does not hold changes nothing, so it copies nothing.
    size_type erase(const QUuid& id) { return contains(id) ? own().erase(id) : 0; }
    // The entry is found again by its id: the iterator may come from the
    // table this copy shared before it got its own. Returns the next entry.
    const_iterator erase(const_iterator position) {
        const QUuid id = position->first;
        Map& mine = own();
        const auto found = mine.find(id);
        return found == mine.end() ? mine.end() : mine.erase(found);
    }
    void clear() { table_.reset(); }
    void reserve(size_type count) { own().reserve(count); }

private:
    static const Map& emptyTable() {
        static const Map empty;
        return empty;
    }
    const Map& table() const { return table_ ? *table_ : emptyTable(); }
    Map& own() {
        if (!table_) {
            table_ = std::make_shared<Map>();
        } else if (table_.use_count() > 1) {
            table_ = std::make_shared<Map>(*table_);
        }
        return *table_;
    }

    std::shared_ptr<Map> table_;
};

}  // namespace Core
