#pragma once
// Drives the engines for every extraction: chosen entries, batch by batch, into
// fresh temporary folders (optionally moved on into a destination), and whole
// archives through a hidden staging folder inside the destination.
//
// Nothing in a destination is ever replaced. Every item moved there takes a
// free name, and the move itself refuses to replace (renameat2 with
// RENAME_NOREPLACE), taking the next free name when another program claimed
// the name in between. Across file systems the item is copied (links, modes
// and times kept, symbolic links never followed) under a hidden name, put in
// place the same way, and only then removed from its source.
//
// Threading: operations are tasks started and resumed on the caller's thread;
// an extractor is made fresh for each extraction and must outlive its tasks.
// The progress callback and the password resolver are called from engine
// threads; onTempDirectoryCreated on the caller's thread.
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveEngineSelector.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Core {

struct SingleExtractionResult {
    // The extracted item in the temporary folder (where it was before any move).
    std::filesystem::path url;
    std::filesystem::path tempDir;
};

struct MultiExtractionResult {
    // All batches merged; the first batch to report an item wins. Locations in
    // the temporary folders, before any move.
    ArchiveExtractionResult::URLMap urlsByItemID;
    // One per batch, in batch order.
    std::vector<std::filesystem::path> tempDirs;
};

class ArchiveExtractor {
public:
    using TempDirectoryCallback = std::function<void(const std::filesystem::path&)>;
    // Whether the operation running the extraction has been asked to stop.
    using CancelCheck = std::function<bool()>;

    // The prefix of the staging folder's name; a UUID follows.
    static constexpr const char* stagingPrefix = ".Zolvane-";

    ArchiveExtractor(std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector,
                     ArchivePasswordResolver passwordResolver, TempDirectoryCallback onTempDirectoryCreated = {});

    // One batch into a new temporary folder; with a destination, its first item
    // is then moved there under a free name. Throws ArchiveError
    // extractionFailed for an empty batch or when the engine reports nothing,
    // the engine's error unchanged, or a file-system error of the move.
    QCoro::Task<SingleExtractionResult> extract(ResolvedBatch batch, std::optional<std::filesystem::path> to,
                                                ArchiveProgressCallback onProgress = {});

    // Each batch into its own temporary folder, in order; with a destination,
    // each batch's top-level items are moved there under free names. Progress
    // is reported only when there is exactly one batch. `isCancelled` is asked
    // before each batch; when it answers true the operation throws
    // CancellationError (earlier batches stay extracted and moved).
    QCoro::Task<MultiExtractionResult> extract(std::vector<ResolvedBatch> batches,
                                               std::optional<std::filesystem::path> to,
                                               ArchiveProgressCallback onProgress = {}, CancelCheck isCancelled = {});

    // The whole archive into `to`: into a hidden staging folder there first,
    // which then becomes the container folder (named a free form of
    // `containerName`) or has its entries moved out one by one under free
    // names. The staging folder is gone afterwards on every path; on failure
    // `to` holds only what it held before plus entries completely moved in.
    QCoro::Task<void> extractAll(std::filesystem::path archive, std::string archiveTypeId, std::filesystem::path to,
                                 std::optional<std::string> containerName, ArchiveProgressCallback onProgress = {});

    // The entries of a folder in directory-stream order, "." and ".." left out,
    // hidden ones included; names that are not UTF-8 have the invalid bytes
    // replaced. Throws std::system_error (generic category) when the folder
    // cannot be opened or read.
    static std::vector<std::filesystem::path> allItems(const std::filesystem::path& folder);

private:
    struct BatchOutcome {
        ArchiveExtractionResult::URLMap urls;
        std::filesystem::path tempDir;
    };

    QCoro::Task<BatchOutcome> extractBatch(ResolvedBatch batch, ArchiveProgressCallback onProgress);
    static void moveExtractedItems(const ArchiveExtractionResult::URLMap& urls, const std::filesystem::path& to,
                                   const std::vector<std::shared_ptr<ArchiveItem>>& items);

    std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector_;
    ArchivePasswordResolver passwordResolver_;
    TempDirectoryCallback onTempDirectoryCreated_;
};

// Moves `source` into the folder `folder` under `name` (a plain name, no "/")
// made free there, never replacing anything (see above), and returns where it
// ended up. Throws
// std::filesystem::filesystem_error when the move or the copy fails; a failed
// copy leaves no partial output in `folder` and the source as it was.
std::filesystem::path moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& folder,
                                           const std::string& name, bool isDirectory);

}  // namespace Core
