#pragma once
// What an entry table needs beyond the engine's listing for the archive
// table: every folder's path inside the archive, and each entry's sort and
// search keys (ArchiveItem::nameKey and friends), made once per entry.
#include "Core/Models/ArchiveItemMap.h"

#include <cstddef>
#include <string>

namespace Core {

// The path an entry is stored under. A folder the archive implies without
// storing it (many zip writers store no folder entries) has the path its
// parents and its name give, so that what is added inside it lands there.
// The root's path is "/"; other paths have no leading or trailing "/" added.
std::string archivePath(const ArchiveItem& item, const ArchiveItemMap& entries);

// Makes the keys of one entry; the path key is that of archivePath.
void makeEntryKeys(ArchiveItem& item, const ArchiveItemMap& entries);

// Makes the keys of the entries at positions [first, last) of the table that
// have none. Only reads the other entries, so disjoint ranges of one table
// may be done on several threads at once, as long as nothing changes it.
void makeEntryKeys(const ArchiveItemMap& entries, std::size_t first, std::size_t last);

}  // namespace Core
