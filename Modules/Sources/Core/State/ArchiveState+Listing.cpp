// Which rows the archive table shows and in which order: the current folder's
// children or the matches of a search, hidden entries left out unless shown,
// sorted by the column the user chose.
//
// Names compare as people expect (case-insensitively, digit runs by value) by
// their collation keys (NaturalSortKey.h), which the open makes once per
// entry off the GUI thread; a sort or search only compares bytes. Entries
// that have no keys yet (made by an add) get them on first use.
#include "Core/State/ArchiveState.h"

#include "Core/AppStorageKeys.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Models/EntryKeys.h"
#include "Core/Models/NaturalSortKey.h"
#include "lk/Logger.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

std::string idText(const ArchiveItem& item) {
    return item.id().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Rows to be sorted, with their keys gathered side by side so that a
// comparison does not chase each item's memory. The final tie-break is the
// path keys, then the ids, whose text is made only for rows that reach it,
// and then once.
// A collation key for sorting: its first sixteen bytes as two numbers beside
// the rest, so that most comparisons decide without reading the key's own
// memory, a cache miss per key in a large listing.
struct PackedKey {
    std::uint64_t high = 0, low = 0;
    std::string_view rest;

    explicit PackedKey(std::string_view key) {
        const std::size_t head = std::min<std::size_t>(key.size(), 16);
        for (std::size_t i = 0; i < head; ++i) {
            const std::uint64_t byte = static_cast<unsigned char>(key[i]);
            if (i < 8) high |= byte << (56 - 8 * i);
            else low |= byte << (56 - 8 * (i - 8));
        }
        rest = key.substr(head);
    }

    // Negative, zero or positive as the keys' byte order. Keys hold no zero
    // byte, so a shorter key's padding orders it first, as it should.
    int compare(const PackedKey& other) const {
        if (high != other.high) return high < other.high ? -1 : 1;
        if (low != other.low) return low < other.low ? -1 : 1;
        return rest.compare(other.rest);
    }
};

template <typename Value>
class SortRows {
public:
    struct Row {
        PackedKey path;
        Value value;
    };

    SortRows(const ArchiveState::ItemList& list, Value (*value)(const ArchiveItem&)) : list_(list), ids_(list.size()) {
        rows_.reserve(list.size());
        for (const auto& item : list) rows_.push_back(Row{PackedKey(item->pathKey()), value(*item)});
    }

    const Row& operator[](std::size_t i) const { return rows_[i]; }

    bool beforeByPath(std::size_t a, std::size_t b) {
        if (int c = rows_[a].path.compare(rows_[b].path); c != 0) return c < 0;
        return id(a) < id(b);
    }

    // The list in the order of the comparison `before` of two row positions.
    template <typename Before>
    ArchiveState::ItemList sorted(Before before) {
        std::vector<std::uint32_t> order(list_.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), before);
        ArchiveState::ItemList result;
        result.reserve(list_.size());
        for (auto i : order) result.push_back(list_[i]);
        return result;
    }

private:
    const std::string& id(std::size_t i) {
        if (!ids_[i]) ids_[i] = idText(*list_[i]);
        return *ids_[i];
    }

    const ArchiveState::ItemList& list_;
    std::vector<Row> rows_;
    std::vector<std::optional<std::string>> ids_;
};

struct NameValue {
    PackedKey key;
    bool folder;
};
NameValue nameOf(const ArchiveItem& item) { return NameValue{PackedKey(item.nameKey()), item.isFolder()}; }
bool nothingOf(const ArchiveItem&) { return false; }

// Folders first, then names in the given direction, then the path tie-break.
ArchiveState::ItemList sortByName(const ArchiveState::ItemList& list, bool ascending) {
    SortRows<NameValue> rows(list, &nameOf);
    return rows.sorted([&](std::uint32_t a, std::uint32_t b) {
        const NameValue& na = rows[a].value;
        const NameValue& nb = rows[b].value;
        if (na.folder != nb.folder) return na.folder;
        if (int c = na.key.compare(nb.key); c != 0) return ascending ? c < 0 : c > 0;
        return rows.beforeByPath(a, b);
    });
}

template <typename Value>
ArchiveState::ItemList sortByValue(const ArchiveState::ItemList& list, bool ascending,
                                   Value (*value)(const ArchiveItem&)) {
    SortRows<Value> rows(list, value);
    return rows.sorted([&](std::uint32_t a, std::uint32_t b) {
        const Value& va = rows[a].value;
        const Value& vb = rows[b].value;
        if (va != vb) return ascending ? va < vb : vb < va;
        return rows.beforeByPath(a, b);
    });
}

ArchiveState::ItemList sortByPath(const ArchiveState::ItemList& list) {
    SortRows<bool> rows(list, &nothingOf);
    return rows.sorted([&](std::uint32_t a, std::uint32_t b) { return rows.beforeByPath(a, b); });
}

ArchiveItem::Date dateOf(const ArchiveItem& item) {
    return item.modificationDate().value_or(ArchiveItem::Date::min());
}
std::int64_t compressedOf(const ArchiveItem& item) { return item.compressedSize(); }
std::int64_t uncompressedOf(const ArchiveItem& item) { return item.uncompressedSize(); }
std::int64_t permissionsOf(const ArchiveItem& item) { return item.posixPermissions().value_or(0); }

std::optional<std::string> storedString(const Platform::UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value || !value->is<std::string>()) return std::nullopt;
    return *value->get<std::string>();
}

}  // namespace

void ArchiveState::loadChildren() {
    if (!selectedItem_) return;
    if (!searchText_.empty()) {
        setChildItems(searchResults());
        return;
    }
    ItemList children = listedChildren(*selectedItem_);
    if (storedString(*defaults, Keys::defaultOrderColumn)) {
        setChildItems(sortedForDisplay(std::move(children)));
    } else {
        setChildItems(std::move(children));
    }
}

ArchiveState::ItemList ArchiveState::listedChildren(const ArchiveItem& item) const {
    ItemList list;
    if (!item.children()) return list;
    list.reserve(item.children()->size());
    for (const auto& id : *item.children()) {
        auto found = entries_.find(id);
        if (found == entries_.end()) continue;
        if (!showsHiddenFiles_ && found->second->isHidden()) continue;
        list.push_back(found->second);
    }
    return list;
}

void ArchiveState::search(const std::string& text) {
    if (text == searchText_) return;
    setSearchText(text);
    setSelectedItems({});
    setIsReloadNeeded(true);
    loadChildren();
}

void ArchiveState::clearSearch() {
    if (!searchText_.empty()) setSearchText("");
}

ArchiveState::ItemList ArchiveState::searchResults() const {
    const std::string needle = searchFolded(searchText_);
    ItemList matches;
    for (const auto& [id, item] : entries_) {
        if (item->type() == ArchiveItemType::root) continue;
        if (!item->hasKeys()) makeEntryKeys(*item, entries_);
        if (item->foldedName().find(needle) == std::string_view::npos) continue;
        if (!showsHiddenFiles_ && isInHiddenPath(*item)) continue;
        matches.push_back(item);
    }
    if (storedString(*defaults, Keys::defaultOrderColumn)) return sortedForDisplay(std::move(matches));
    return sortByName(matches, true);
}

QCoro::Task<void> ArchiveState::makeKeysInBackground(ArchiveItemMap entries) {
    // A few workers on disjoint ranges: a large listing's keys cost about a
    // microsecond per name and path.
    constexpr std::size_t smallestShare = 8192;
    const std::size_t count = entries.size();
    const std::size_t workers = std::clamp<std::size_t>(count / smallestShare, 1, 8);
    std::vector<QCoro::Task<void>> running;
    std::vector<std::function<void()>> works;
    works.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        const std::size_t first = count * w / workers, last = count * (w + 1) / workers;
        works.emplace_back([entries, first, last] { makeEntryKeys(entries, first, last); });
    }
    // Started together, then awaited one by one.
    for (auto& work : works) running.push_back(runBlocking(work));
    for (auto& task : running) co_await task;
}

void ArchiveState::makeMissingKeys(const ItemList& items) const {
    for (const auto& item : items)
        if (!item->hasKeys()) makeEntryKeys(*item, entries_);
}

bool ArchiveState::isInHiddenPath(const ArchiveItem& item) const {
    if (item.type() == ArchiveItemType::root || (root_ && item.id() == root_->id())) return false;
    const ArchiveItem* current = &item;
    // Bounded by the table's size, so a damaged tree with a cycle still ends.
    for (std::size_t steps = 0; steps <= entries_.size(); ++steps) {
        if (current->isHidden()) return true;
        if (!current->parent()) return false;
        auto parent = entries_.find(*current->parent());
        if (parent == entries_.end() || parent->second->type() == ArchiveItemType::root) return false;
        current = parent->second.get();
    }
    return false;
}

ArchiveState::ItemList ArchiveState::sortedForDisplay(ItemList list) const {
    makeMissingKeys(list);
    auto column = storedString(*defaults, Keys::defaultOrderColumn);
    bool ascending = defaults->boolValue(Keys::defaultOrderColumnAscending);
    auto order = column ? archiveSortOrder(*column) : std::nullopt;
    if (!order) return sortByPath(list);
    switch (*order) {
    case ArchiveSortOrder::name: return sortByName(list, ascending);
    case ArchiveSortOrder::modificationDate: return sortByValue(list, ascending, &dateOf);
    case ArchiveSortOrder::uncompressedSize: return sortByValue(list, ascending, &uncompressedOf);
    case ArchiveSortOrder::compressedSize: return sortByValue(list, ascending, &compressedOf);
    case ArchiveSortOrder::posixPermissions: return sortByValue(list, ascending, &permissionsOf);
    }
    return sortByPath(list);
}

bool ArchiveState::isBeforeByPath(const ArchiveItem& a, const ArchiveItem& b) const {
    if (!a.hasKeys()) makeEntryKeys(const_cast<ArchiveItem&>(a), entries_);
    if (!b.hasKeys()) makeEntryKeys(const_cast<ArchiveItem&>(b), entries_);
    if (int c = a.pathKey().compare(b.pathKey()); c != 0) return c < 0;
    return idText(a) < idText(b);
}

bool ArchiveState::canGoUp() const { return selectedItem_ && selectedItem_->type() != ArchiveItemType::root; }

bool ArchiveState::showsParentRow() const {
    return searchText_.empty() && canGoUp() && defaults->boolValue(Keys::showParentRow);
}

void ArchiveState::setShowsHiddenFiles(bool shown) {
    if (shown == showsHiddenFiles_) return;
    showsHiddenFiles_ = shown;
    log.info("Hidden files shown changed", {{"shown", shown ? "true" : "false"}});
    setSelectedItems({});
    loadChildren();
    setIsReloadNeeded(true);
}

}  // namespace Core
