/*
 * Sorts the caller's edits by kind into removals, new paths and additions, then walks the source
 * indices once to decide what happens to each entry. Edits are read in full before any source
 * entry is judged, so a removal takes effect wherever it stands in the list.
 */
#include "SevenZipKit/ResolvedItem.h"

#include <unordered_map>
#include <unordered_set>

namespace SevenZipKit {

// bridgeOperation() casts the variant's index straight to SZUpdateOp, so reordering the
// alternatives would send the bridge the wrong operation. These checks turn that into a build
// error.
static_assert(std::variant_size_v<ResolvedItem::Value> == 5);
static_assert(std::is_same_v<std::variant_alternative_t<SZ_OP_KEEP, ResolvedItem::Value>, ResolvedItem::Keep>);
static_assert(std::is_same_v<std::variant_alternative_t<SZ_OP_SET_PROPERTIES, ResolvedItem::Value>, ResolvedItem::Move>);
static_assert(std::is_same_v<std::variant_alternative_t<SZ_OP_ADD_FILE, ResolvedItem::Value>, ResolvedItem::AddFile>);
static_assert(std::is_same_v<std::variant_alternative_t<SZ_OP_ADD_DATA, ResolvedItem::Value>, ResolvedItem::AddData>);
static_assert(
    std::is_same_v<std::variant_alternative_t<SZ_OP_ADD_DIRECTORY, ResolvedItem::Value>, ResolvedItem::AddDirectory>);

ResolvedEdits resolveEdits(const std::vector<ArchiveUpdateItem>& edits, std::optional<std::uint32_t> sourceCount,
                           const std::function<std::int32_t(std::uint32_t)>& sidecarTarget) {
    ResolvedEdits out;
    std::unordered_set<std::uint32_t> removed;
    std::unordered_map<std::uint32_t, std::string> newPaths;
    for (const ArchiveUpdateItem& edit : edits) {
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, ArchiveUpdateItem::Remove>) removed.insert(e.sourceIndex);
                else if constexpr (std::is_same_v<T, ArchiveUpdateItem::Move>) newPaths[e.sourceIndex] = e.newPath;
                else out.added.emplace_back(e);
            },
            edit.value());
    }
    // With no source, removals and moves have nothing to act on and are dropped; only additions
    // count.
    if (!sourceCount) return out;
    // With 4 entries, a removal of 1 and moves of 1 and 2, kept becomes Keep 0, Move 2, Keep 3. An
    // edit whose index is at or past the count matches nothing.
    for (std::uint32_t i = 0; i < *sourceCount; ++i) {
        if (removed.count(i)) continue;
        if (sidecarTarget) {
            const std::int32_t target = sidecarTarget(i);
            // The sign is tested before the cast, since -1 would otherwise become a huge index.
            if (target >= 0 && removed.count(static_cast<std::uint32_t>(target))) continue;
        }
        if (auto it = newPaths.find(i); it != newPaths.end()) out.kept.emplace_back(ResolvedItem::Move{i, it->second});
        else out.kept.emplace_back(ResolvedItem::Keep{i});
    }
    return out;
}

std::int64_t bridgeModificationTime(const std::optional<Date>& date) {
    if (!date) return -1;
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

}  // namespace SevenZipKit
