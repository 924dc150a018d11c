/*
 * Builds an entry's path by climbing its parent ids through the table, and turns names and paths
 * into the byte keys used for sorting and searching. The range form passes each entry that has no
 * keys to the single-entry form, which calls archivePath when the entry stores no path. A derived
 * path goes only into the key and is not written back to the entry.
 */
#include "Core/Models/EntryKeys.h"

#include "Core/Models/NaturalSortKey.h"

#include <string_view>
#include <vector>

namespace Core {

namespace {

std::string_view trimmedSlashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string archivePath(const ArchiveItem& item, const ArchiveItemMap& entries) {
    if (item.virtualPath()) return *item.virtualPath();
    if (item.type() == ArchiveItemType::root) return "/";
    // Names up to the nearest ancestor with a stored path; bounded by the
    // table's size, so a damaged tree with a cycle still ends.
    std::vector<std::string_view> names{item.name()};
    std::string_view base;
    const ArchiveItem* current = &item;
    for (std::size_t steps = 0; steps <= entries.size() && current->parent(); ++steps) {
        auto parent = entries.find(*current->parent());
        if (parent == entries.end()) break;
        current = parent->second.get();
        if (current->type() == ArchiveItemType::root) break;
        if (current->virtualPath()) {
            base = trimmedSlashes(*current->virtualPath());
            break;
        }
        names.push_back(current->name());
    }
    // Names were gathered from the item upwards, so they are joined in reverse: "c" in "b" in a
    // folder stored as "/a/" gives base "a", names {c, b} and the path "a/b/c".
    std::string path(base);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += '/';
        path += *name;
    }
    return path;
}

void makeEntryKeys(ArchiveItem& item, const ArchiveItemMap& entries) {
    const std::string nameKey = naturalSortKey(item.name());
    const std::string pathKey =
        item.virtualPath() ? naturalSortKey(*item.virtualPath()) : naturalSortKey(archivePath(item, entries));
    item.setKeys(nameKey, pathKey, searchFolded(item.name()));
}

void makeEntryKeys(const ArchiveItemMap& entries, std::size_t first, std::size_t last) {
    // `first` must not exceed the table's size, while a `last` beyond it just stops at the end.
    auto it = entries.begin() + std::ptrdiff_t(first);
    for (std::size_t i = first; i < last && it != entries.end(); ++i, ++it) {
        if (!it->second->hasKeys()) makeEntryKeys(*it->second, entries);
    }
}

}  // namespace Core
