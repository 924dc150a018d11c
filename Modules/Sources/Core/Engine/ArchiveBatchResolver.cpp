/*
 * Turns a selection into extraction batches in two passes. The first flattens the selection into
 * one duplicate-free list, walking child ids through the entry map. The second traces each listed
 * item to the archive file that holds it and asks the selector for the engine type. Items with the
 * same archive path share a batch and keep their flattened order. Nothing is stored between calls,
 * and one item that cannot be placed fails the whole call.
 */
#include "Core/Engine/ArchiveBatchResolver.h"

#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"

#include <QSet>

#include <map>

namespace Core {
namespace {

const char* const undetermined = "Could not determine engine for extraction";

// Depth-first pre-order with an explicit stack: archive trees can be deeper
// than the call stack allows.
std::vector<std::shared_ptr<ArchiveItem>> expandDirectories(const std::vector<std::shared_ptr<ArchiveItem>>& items,
                                                            const ArchiveItemMap& entries) {
    std::vector<std::shared_ptr<ArchiveItem>> expanded;
    // Shared by all selected roots, so selecting a folder and also a file inside it yields that
    // file once. It also ends the walk if child links form a loop.
    QSet<QUuid> visited;
    std::vector<std::shared_ptr<ArchiveItem>> stack;
    for (const auto& selected : items) {
        stack.push_back(selected);
        while (!stack.empty()) {
            auto item = std::move(stack.back());
            stack.pop_back();
            if (!item || visited.contains(item->id())) continue;
            visited.insert(item->id());
            expanded.push_back(item);
            // A nested archive's children belong to another archive.
            if (item->archiveTypeId() || !item->children()) continue;
            const auto& children = *item->children();
            // The stack hands back the last push first, so children a, b are pushed as b, a and
            // come out as a, b. Ids the map does not hold are passed over.
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                if (auto found = entries.find(*child); found != entries.end()) stack.push_back(found->second);
            }
        }
    }
    return expanded;
}

}  // namespace

std::vector<ResolvedBatch> ArchiveBatchResolver::resolveBatches(const std::vector<std::shared_ptr<ArchiveItem>>& selection,
                                                                const ArchiveItemMap& entries,
                                                                const ArchiveEngineSelectorProtocol& selector) const {
    std::vector<ResolvedBatch> batches;
    // Holds positions in batches, not pointers, because push_back may move the elements.
    std::map<std::filesystem::path, std::size_t> batchByURL;
    const ArchiveSupportUtilities utilities;
    for (const auto& item : expandDirectories(selection, entries)) {
        // Starting at the parent puts a nested archive's own entry into the
        // archive that contains it.
        const ArchiveItem* start = item.get();
        if (item->parent()) {
            if (auto parent = entries.find(*item->parent()); parent != entries.end() && parent->second) {
                start = parent->second.get();
            }
        }
        auto handler = utilities.findHandlerAndUrl(*start, entries);
        if (!handler) throw ArchiveError::extractionFailed(undetermined);
        auto type = selector.engineType(handler->first);
        if (!type) throw ArchiveError::extractionFailed(undetermined);
        // The size before the push is the index a new batch will get: 0 for the first archive, 1
        // for the second. A path seen before keeps its stored index.
        auto [slot, added] = batchByURL.try_emplace(handler->second, batches.size());
        if (added) batches.push_back(ResolvedBatch{handler->second, *type, {}, selector.isSingleStream(handler->first)});
        auto& batch = batches[slot->second];
        batch.engineType = *type;
        batch.items.push_back(item);
    }
    return batches;
}

}  // namespace Core
