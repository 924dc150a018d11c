#pragma once
// The entry table of an archive: item id -> item, with value semantics.
//
// An archive of a few hundred thousand entries passes its table from the
// engine to the loader, which keeps it and also hands it to its caller, and
// on to the archive state. Copies therefore share one table until one of
// them changes it; only then does that copy get a table of its own.
//
// The entries lie in blocks in the order they were added, with an open
// addressing index beside them: a node per entry cost a heap block (and its
// lock) each and scattered a listing's walk across memory, and blocks grow
// without moving what they hold (one array would be copied whole, briefly
// twice its size, when the tree adds its few folders). Erasing moves the
// last entry into the erased one's place.
//
// Iterators only read, so finding and walking never copy a table. Entries
// change through operator[], insert_or_assign, emplace, insert or erase,
// which first give this copy its own table. Any change may invalidate the
// iterators and references taken before it, except that erasing through an
// iterator returns the one to go on walking with. The items themselves are
// shared by all copies, as in a copied std map.
#include "Core/Models/ArchiveItem.h"

#include <QUuid>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Core {

class ArchiveItemMap {
public:
    using key_type = QUuid;
    using mapped_type = std::shared_ptr<ArchiveItem>;
    using value_type = std::pair<QUuid, std::shared_ptr<ArchiveItem>>;
    using size_type = std::size_t;
    // Iterators only read, so that no lookup has to copy a shared table.
    using const_iterator = std::deque<value_type>::const_iterator;
    using iterator = const_iterator;

    ArchiveItemMap() = default;
    ArchiveItemMap(std::initializer_list<value_type> entries) {
        if (entries.size() == 0) return;
        reserve(entries.size());
        for (const auto& entry : entries) insert(entry);
    }

    const_iterator begin() const { return table().entries.begin(); }
    const_iterator end() const { return table().entries.end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    size_type size() const { return table_ ? table_->entries.size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator find(const QUuid& id) const {
        const Table& mine = table();
        const std::size_t at = mine.find(id);
        return at == npos ? mine.entries.end() : mine.entries.begin() + std::ptrdiff_t(at);
    }
    size_type count(const QUuid& id) const { return contains(id) ? 1 : 0; }
    bool contains(const QUuid& id) const { return table().find(id) != npos; }
    const mapped_type& at(const QUuid& id) const {
        const Table& mine = table();
        const std::size_t found = mine.find(id);
        if (found == npos) throw std::out_of_range("ArchiveItemMap::at: no such id");
        return mine.entries[found].second;
    }

    mapped_type& operator[](const QUuid& id) {
        Table& mine = own();
        std::size_t free;
        std::size_t at = mine.find(id, &free);
        if (at == npos) at = mine.append(value_type(id, nullptr), free);
        return mine.entries[at].second;
    }
    template <typename Value>
    std::pair<const_iterator, bool> insert_or_assign(const QUuid& id, Value&& value) {
        Table& mine = own();
        std::size_t free;
        const std::size_t found = mine.find(id, &free);
        if (found != npos) {
            mine.entries[found].second = std::forward<Value>(value);
            return {mine.iteratorAt(found), false};
        }
        return {mine.iteratorAt(mine.append(value_type(id, std::forward<Value>(value)), free)), true};
    }
    template <typename... Args>
    std::pair<const_iterator, bool> emplace(Args&&... args) {
        return insert(value_type(std::forward<Args>(args)...));
    }
    template <typename... Args>
    std::pair<const_iterator, bool> try_emplace(const QUuid& id, Args&&... args) {
        Table& mine = own();
        std::size_t free;
        const std::size_t found = mine.find(id, &free);
        if (found != npos) return {mine.iteratorAt(found), false};
        return {mine.iteratorAt(mine.append(value_type(id, mapped_type(std::forward<Args>(args)...)), free)), true};
    }
    std::pair<const_iterator, bool> insert(const value_type& entry) { return insert(value_type(entry)); }
    std::pair<const_iterator, bool> insert(value_type&& entry) {
        Table& mine = own();
        std::size_t free;
        const std::size_t found = mine.find(entry.first, &free);
        if (found != npos) return {mine.iteratorAt(found), false};
        return {mine.iteratorAt(mine.append(std::move(entry), free)), true};
    }
    template <typename InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) insert(value_type(*first));
    }
    // Erasing an id the table does not hold changes nothing, so it copies nothing.
    size_type erase(const QUuid& id) {
        if (!contains(id)) return 0;
        Table& mine = own();
        mine.eraseAt(mine.find(id));
        return 1;
    }
    // The entry is found again by its id: the iterator may come from the
    // table this copy shared before it got its own. Returns the iterator to
    // go on walking with: the entry that took the erased one's place.
    const_iterator erase(const_iterator position) {
        const QUuid id = position->first;
        Table& mine = own();
        const std::size_t found = mine.find(id);
        if (found == npos) return mine.entries.end();
        mine.eraseAt(found);
        return mine.iteratorAt(found);
    }
    void clear() { table_.reset(); }
    void reserve(size_type count) { own().reserve(count); }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    struct Table {
        std::deque<value_type> entries;
        // Open addressing with linear probing. A slot is 0 when empty, else
        // the top 32 bits of the entry's mixed hash (which start with its
        // home slot) above the entry's position plus one.
        std::vector<std::uint64_t> lookup;
        unsigned shift = 64;  // 64 - log2(lookup.size())

        static std::uint64_t mixed(const QUuid& id) {
            return std::uint64_t(UuidHash{}(id)) * 0x9e3779b97f4a7c15ULL;
        }
        std::size_t mask() const { return lookup.size() - 1; }
        std::size_t home(std::uint64_t slot) const { return std::size_t((slot >> 32) >> (shift - 32)); }
        static std::size_t position(std::uint64_t slot) { return std::size_t(slot & 0xffffffffULL) - 1; }

        const_iterator iteratorAt(std::size_t at) const { return entries.begin() + std::ptrdiff_t(at); }

        // The entry's position, or npos; then `free` (when given) is the
        // empty slot the search ended at, where the id would go.
        std::size_t find(const QUuid& id, std::size_t* free = nullptr) const {
            if (free) *free = npos;
            if (lookup.empty()) return npos;
            const std::uint64_t h = mixed(id);
            const std::uint64_t tag = h >> 32;
            for (std::size_t at = std::size_t(h >> shift);; at = (at + 1) & mask()) {
                const std::uint64_t slot = lookup[at];
                if (slot == 0) {
                    if (free) *free = at;
                    return npos;
                }
                if ((slot >> 32) == tag && entries[position(slot)].first == id) return position(slot);
            }
        }
        // The slot that holds the entry at `at`.
        std::size_t slotOf(std::size_t at) const {
            std::size_t s = std::size_t(mixed(entries[at].first) >> shift);
            while (lookup[s] == 0 || position(lookup[s]) != at) s = (s + 1) & mask();
            return s;
        }
        // Puts the entry at `at` into the index: into slot `free` when its
        // search already ended there, else at the end of its probe run.
        void place(std::size_t at, std::size_t free = npos) {
            const std::uint64_t h = mixed(entries[at].first);
            std::size_t s = free;
            if (s == npos) {
                s = std::size_t(h >> shift);
                while (lookup[s] != 0) s = (s + 1) & mask();
            }
            lookup[s] = (h >> 32) << 32 | std::uint64_t(at + 1);
        }
        // Keeps the load at most four fifths: linear probing slows sharply beyond.
        void reserve(std::size_t count) {
            std::size_t wanted = 16;
            while (wanted / 5 * 4 < count) wanted *= 2;
            if (wanted <= lookup.size()) return;
            lookup.assign(wanted, 0);
            shift = 64 - unsigned(std::countr_zero(wanted));
            for (std::size_t at = 0; at < entries.size(); ++at) place(at);
        }
        // Adds an entry whose id is not in the table; `free` is where its
        // search ended, if known, which saves searching again.
        std::size_t append(value_type entry, std::size_t free = npos) {
            // A slot holds the position in 32 bits and the home slot in the
            // other 32, so the index must stay within 2^32 slots.
            if (entries.size() >= (std::size_t(1) << 31)) throw std::length_error("ArchiveItemMap is full");
            if (lookup.empty() || (entries.size() + 1) > lookup.size() / 5 * 4) {
                reserve(std::max<std::size_t>(16, entries.size() * 2));
                free = npos;
            }
            entries.push_back(std::move(entry));
            place(entries.size() - 1, free);
            return entries.size() - 1;
        }
        void eraseAt(std::size_t at) {
            // Backward-shift deletion: later entries of the probe run move up
            // so that no lookup meets a hole before its entry.
            std::size_t hole = slotOf(at);
            for (std::size_t next = (hole + 1) & mask(); lookup[next] != 0; next = (next + 1) & mask()) {
                const std::size_t want = home(lookup[next]);
                // Moves only when its home does not lie cyclically in (hole, next].
                const bool stays = hole <= next ? (hole < want && want <= next) : (hole < want || want <= next);
                if (stays) continue;
                lookup[hole] = lookup[next];
                hole = next;
            }
            lookup[hole] = 0;
            const std::size_t last = entries.size() - 1;
            if (at != last) {
                const std::size_t lastSlot = slotOf(last);
                entries[at] = std::move(entries[last]);
                lookup[lastSlot] = (lookup[lastSlot] & ~0xffffffffULL) | std::uint64_t(at + 1);
            }
            entries.pop_back();
        }
    };

    static const Table& emptyTable() {
        static const Table empty;
        return empty;
    }
    const Table& table() const { return table_ ? *table_ : emptyTable(); }
    Table& own() {
        if (!table_) {
            table_ = std::make_shared<Table>();
        } else if (table_.use_count() > 1) {
            table_ = std::make_shared<Table>(*table_);
        }
        return *table_;
    }

    std::shared_ptr<Table> table_;
};

}  // namespace Core
