#pragma once
// Turning an engine's flat listing into a tree by the entries' paths: every
// entry gets a parent, folders the archive does not list become virtual
// folder items, and directory entries that stand for the root itself, "." or
// ".." are dropped.
//
// Parents are found through a register keyed by normalised path, so the work
// grows linearly with the number of entries.
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/EngineStatus.h"
#include "Core/Models/ArchiveItem.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Core::EntryTree {

// "/" followed by the path's non-empty pieces other than "." and "..",
// joined with "/". A ".." is dropped, not resolved: "a/../b" gives "/a/b".
// Backslashes are ordinary characters.
std::string normalizePath(std::string_view path);

// The part of a normalised path before its last "/"; "/" for a top-level
// path or "/" itself.
std::string_view parentPath(std::string_view normalized);

// Links the entries of `entries` under `root` (which may or may not be one of
// them) and adds the virtual folders it makes to `entries`. Entries whose
// parent is already set keep it. `report` receives a buildingTree status
// once before the work and then, with the share done in percent, for the
// first and every thousandth entry placed by its path.
void build(ArchiveItemMap& entries, const std::shared_ptr<ArchiveItem>& root,
           const std::function<void(EngineStatus)>& report);

}  // namespace Core::EntryTree
