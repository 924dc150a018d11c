#pragma once
// Groups a selection of entries into extraction batches: one per archive file
// (the open archive, or the temporary copy of a nested archive opened in
// place), with the engine kind that reads it and the entries to take from it.
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveEngineSelector.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace Core {

struct ResolvedBatch {
    std::filesystem::path archiveURL;
    ArchiveEngineType engineType;
    std::vector<std::shared_ptr<ArchiveItem>> items;
    // The archive is one compressed stream, shown as its one entry.
    bool singleStream = false;
};

class ArchiveBatchResolver {
public:
    // Folders bring all their descendants; a nested archive brings only its own
    // entry (extracted as a file from the archive around it). Each entry is
    // taken once, at its first visit in depth-first pre-order. The order of
    // the batches carries no meaning. Throws ArchiveError::extractionFailed
    // "Could not determine engine for extraction" when some entry's archive or
    // engine kind is unknown; nothing is returned then.
    std::vector<ResolvedBatch> resolveBatches(const std::vector<std::shared_ptr<ArchiveItem>>& selection,
                                              const ArchiveItemMap& entries,
                                              const ArchiveEngineSelectorProtocol& selector) const;
};

}  // namespace Core
