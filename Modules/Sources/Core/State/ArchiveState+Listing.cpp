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

// The order of the identifiers' text form (uppercase hexadecimal with hyphens
// at fixed places) is the order of their fields read as big-endian numbers.
bool idTextBefore(const QUuid& a, const QUuid& b) {
    auto high = [](const QUuid& id) {
        return std::uint64_t(id.data1) << 32 | std::uint64_t(id.data2) << 16 | std::uint64_t(id.data3);
    };
    auto low = [](const QUuid& id) {
        std::uint64_t value = 0;
        for (unsigned char byte : id.data4) value = value << 8 | byte;
        return value;
    };
    if (high(a) != high(b)) return high(a) < high(b);
    return low(a) < low(b);
}

// The first sixteen bytes of a collation key as two big-endian numbers; keys
// hold no zero byte, so a shorter key's zero padding orders it first, as it
// should.
std::pair<std::uint64_t, std::uint64_t> keyHead(std::string_view key) {
    std::uint64_t high = 0, low = 0;
    const std::size_t head = std::min<std::size_t>(key.size(), 16);
    for (std::size_t i = 0; i < head; ++i) {
        const std::uint64_t byte = static_cast<unsigned char>(key[i]);
        if (i < 8) high |= byte << (56 - 8 * i);
        else low |= byte << (56 - 8 * (i - 8));
    }
    return {high, low};
}

std::string_view keyRest(std::string_view key) { return key.size() > 16 ? key.substr(16) : std::string_view(); }

// How many leading bytes all the path keys share: the children of one folder
// all begin with their folder's path, which would leave the heads equal.
std::size_t sharedPathKeyBytes(const ArchiveState::ItemList& list) {
    if (list.empty()) return 0;
    std::string_view shared = list.front()->pathKey();
    for (const auto& item : list) {
        const std::string_view key = item->pathKey();
        std::size_t n = 0;
        const std::size_t most = std::min(shared.size(), key.size());
        while (n < most && shared[n] == key[n]) ++n;
        shared = shared.substr(0, n);
        if (shared.empty()) break;
    }
    return shared.size();
}

// A path key without the bytes all keys of the list share.
std::string_view pathPart(const ArchiveItem& item, std::size_t shared) { return item.pathKey().substr(shared); }

// Sorting rows by three numbers and their position, side by side in one
// array, so that nearly every comparison decides without reaching into an
// item or its keys (a cache miss each in a large listing). Rows whose numbers
// are equal go to `tieBreak`, which sees their positions in the list.
struct SortRow {
    std::uint64_t first, second, third;
    std::uint32_t position;
};

template <typename TieBreak>
ArchiveState::ItemList sortRows(const ArchiveState::ItemList& list, std::vector<SortRow> rows, TieBreak tieBreak) {
    std::sort(rows.begin(), rows.end(), [&](const SortRow& x, const SortRow& y) {
        if (x.first != y.first) return x.first < y.first;
        if (x.second != y.second) return x.second < y.second;
        if (x.third != y.third) return x.third < y.third;
        return tieBreak(x.position, y.position);
    });
    ArchiveState::ItemList sorted;
    sorted.reserve(list.size());
    for (const auto& row : rows) sorted.push_back(list[row.position]);
    return sorted;
}

// isBeforeByPath beyond the shared bytes and the head of the path keys.
bool restBeforeByPath(const ArchiveItem& a, const ArchiveItem& b, std::size_t shared) {
    if (int c = keyRest(pathPart(a, shared)).compare(keyRest(pathPart(b, shared))); c != 0) return c < 0;
    return idTextBefore(a.id(), b.id());
}

// Folders first, then names in the given direction, then the path tie-break.
ArchiveState::ItemList sortByName(const ArchiveState::ItemList& list, bool ascending) {
    std::vector<SortRow> rows;
    rows.reserve(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        auto [high, low] = keyHead(list[i]->nameKey());
        if (!ascending) high = ~high, low = ~low;
        rows.push_back(SortRow{list[i]->isFolder() ? 0u : 1u, high, low, i});
    }
    return sortRows(list, std::move(rows), [&](std::uint32_t a, std::uint32_t b) {
        const ArchiveItem& ia = *list[a];
        const ArchiveItem& ib = *list[b];
        if (int c = keyRest(ia.nameKey()).compare(keyRest(ib.nameKey())); c != 0) return ascending ? c < 0 : c > 0;
        if (int c = ia.pathKey().compare(ib.pathKey()); c != 0) return c < 0;
        return idTextBefore(ia.id(), ib.id());
    });
}

// Values in the given direction, then the path tie-break, whose head is kept
// beside the value: a column of few values (permissions) ties often.
template <typename Value>
ArchiveState::ItemList sortByValue(const ArchiveState::ItemList& list, bool ascending,
                                   Value (*value)(const ArchiveItem&)) {
    const std::size_t shared = sharedPathKeyBytes(list);
    std::vector<SortRow> rows;
    rows.reserve(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        // Signed to unsigned with the order kept.
        std::uint64_t number = static_cast<std::uint64_t>(value(*list[i])) ^ (std::uint64_t(1) << 63);
        if (!ascending) number = ~number;
        const auto [high, low] = keyHead(pathPart(*list[i], shared));
        rows.push_back(SortRow{number, high, low, i});
    }
    return sortRows(list, std::move(rows),
                    [&](std::uint32_t a, std::uint32_t b) { return restBeforeByPath(*list[a], *list[b], shared); });
}

ArchiveState::ItemList sortByPath(const ArchiveState::ItemList& list) {
    const std::size_t shared = sharedPathKeyBytes(list);
    std::vector<SortRow> rows;
    rows.reserve(list.size());
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        const auto [high, low] = keyHead(pathPart(*list[i], shared));
        rows.push_back(SortRow{high, low, 0, i});
    }
    return sortRows(list, std::move(rows),
                    [&](std::uint32_t a, std::uint32_t b) { return restBeforeByPath(*list[a], *list[b], shared); });
}

std::int64_t dateOf(const ArchiveItem& item) {
    return item.modificationDate().value_or(ArchiveItem::Date::min()).time_since_epoch().count();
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
    return idTextBefore(a.id(), b.id());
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
