// Which rows the archive table shows and in which order: the current folder's
// children or the matches of a search, hidden entries left out unless shown,
// sorted by the column the user chose.
//
// Names compare as people expect (case-insensitively, digit runs by value) by
// ICU collation with an explicit locale: the C locale some machines run
// under has no numeric ordering. Each entry's sort key is computed once per
// sort, never per comparison.
#include "Core/State/ArchiveState.h"

#include "Core/AppStorageKeys.h"
#include "lk/Logger.h"

#include <QLocale>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

// The user's locale, or the root locale when the process runs under C/POSIX.
std::unique_ptr<icu::Collator> makeCollator() {
    std::string name = QLocale::system().name().toStdString();
    icu::Locale locale = (name.empty() || name == "C" || name == "POSIX") ? icu::Locale::getRoot()
                                                                          : icu::Locale(name.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    collator->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return collator;
}

// Collators are not safe to share between threads; the model lives on one.
const icu::Collator& collator() {
    thread_local std::unique_ptr<icu::Collator> instance = makeCollator();
    return *instance;
}

std::string sortKey(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    std::string key(unicode.length() * 4 + 16, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(key.data());
    int32_t needed = collator().getSortKey(unicode, bytes, static_cast<int32_t>(key.size()));
    if (needed > static_cast<int32_t>(key.size())) {
        key.resize(needed);
        bytes = reinterpret_cast<std::uint8_t*>(key.data());
        needed = collator().getSortKey(unicode, bytes, needed);
    }
    key.resize(needed > 0 ? needed - 1 : 0);  // drop the terminating zero
    return key;
}

const std::string& pathText(const ArchiveItem& item) { return item.virtualPath() ? *item.virtualPath() : item.name(); }

std::string idText(const ArchiveItem& item) {
    return item.id().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// Rows to be sorted with their precomputed keys; the path and id keys of the
// final tie-break are made only for rows that reach it, and then once.
class SortRows {
public:
    explicit SortRows(const ArchiveState::ItemList& list) : list_(list), pathKeys_(list.size()), ids_(list.size()) {}

    bool beforeByPath(std::size_t a, std::size_t b) {
        const std::string& ka = pathKey(a);
        const std::string& kb = pathKey(b);
        if (int c = ka.compare(kb); c != 0) return c < 0;
        return id(a) < id(b);
    }

private:
    const std::string& pathKey(std::size_t i) {
        if (!pathKeys_[i]) pathKeys_[i] = sortKey(pathText(*list_[i]));
        return *pathKeys_[i];
    }
    const std::string& id(std::size_t i) {
        if (!ids_[i]) ids_[i] = idText(*list_[i]);
        return *ids_[i];
    }

    const ArchiveState::ItemList& list_;
    std::vector<std::optional<std::string>> pathKeys_;
    std::vector<std::optional<std::string>> ids_;
};

ArchiveState::ItemList reorder(const ArchiveState::ItemList& list, const std::vector<std::size_t>& order) {
    ArchiveState::ItemList sorted;
    sorted.reserve(list.size());
    for (auto i : order) sorted.push_back(list[i]);
    return sorted;
}

std::vector<std::size_t> identity(std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

// Folders first, then names in the given direction, then the path tie-break.
ArchiveState::ItemList sortByName(const ArchiveState::ItemList& list, bool ascending) {
    SortRows rows(list);
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const auto& item : list) names.push_back(sortKey(item->name()));
    auto order = identity(list.size());
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        bool fa = list[a]->isFolder(), fb = list[b]->isFolder();
        if (fa != fb) return fa;
        if (int c = names[a].compare(names[b]); c != 0) return ascending ? c < 0 : c > 0;
        return rows.beforeByPath(a, b);
    });
    return reorder(list, order);
}

template <typename Value>
ArchiveState::ItemList sortByValue(const ArchiveState::ItemList& list, bool ascending,
                                   Value (*value)(const ArchiveItem&)) {
    SortRows rows(list);
    std::vector<Value> values;
    values.reserve(list.size());
    for (const auto& item : list) values.push_back(value(*item));
    auto order = identity(list.size());
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (values[a] != values[b]) return ascending ? values[a] < values[b] : values[b] < values[a];
        return rows.beforeByPath(a, b);
    });
    return reorder(list, order);
}

ArchiveState::ItemList sortByPath(const ArchiveState::ItemList& list) {
    SortRows rows(list);
    auto order = identity(list.size());
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows.beforeByPath(a, b); });
    return reorder(list, order);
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

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case-insensitive containment; plain ASCII on both sides needs no ICU.
bool asciiContains(const std::string& haystack, const std::string& lowerNeedle) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    return std::search(haystack.begin(), haystack.end(), lowerNeedle.begin(), lowerNeedle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != haystack.end();
}

icu::UnicodeString folded(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.foldCase();
    return unicode;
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
    const icu::UnicodeString needle = folded(searchText_);
    std::optional<std::string> asciiNeedle;
    if (isAscii(searchText_)) {
        std::string lower = searchText_;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        asciiNeedle = lower;
    }
    ItemList matches;
    for (const auto& [id, item] : entries_) {
        if (item->type() == ArchiveItemType::root) continue;
        const std::string& name = item->name();
        bool found = (asciiNeedle && isAscii(name)) ? asciiContains(name, *asciiNeedle)
                                                    : folded(name).indexOf(needle) >= 0;
        if (!found) continue;
        if (!showsHiddenFiles_ && isInHiddenPath(*item)) continue;
        matches.push_back(item);
    }
    if (storedString(*defaults, Keys::defaultOrderColumn)) return sortedForDisplay(std::move(matches));
    return sortByName(matches, true);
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
    if (int c = sortKey(pathText(a)).compare(sortKey(pathText(b))); c != 0) return c < 0;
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
