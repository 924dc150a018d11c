#pragma once
// Small value types of the archive state model and the services it reaches
// through replaceable seams (loader, entry extraction), so that a host or a
// test can put its own in place.
#include "Core/ArchiveSupport/ArchiveLoader.h"
#include "Core/ArchiveSupport/FileStamp.h"
#include "Core/Async/AsyncStream.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Extraction/ExtractionCancelFlag.h"
#include "SevenZipKit/ArchiveUpdateItem.h"
#include "SevenZipKit/CompressionOptions.h"
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Engine/ArchiveNameEncoding.h"
#include "Core/Engine/ArchivePassword.h"
#include "Core/Engine/EngineStatus.h"
#include "Core/Formats/Catalog.h"
#include "Core/Models/ArchiveItem.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Core {

enum class ArchiveStateStatus { idle, processing, done };
std::string_view rawValue(ArchiveStateStatus status);
std::optional<ArchiveStateStatus> archiveStateStatus(std::string_view raw);

// The archive table's sort column; its raw value is what the sort setting holds.
enum class ArchiveSortOrder { name, compressedSize, uncompressedSize, modificationDate, posixPermissions };
std::string_view rawValue(ArchiveSortOrder order);
std::optional<ArchiveSortOrder> archiveSortOrder(std::string_view raw);

// What the state needs of the archive loader: one loader per open (and per
// nested archive), asked for its status stream, then loadEntries once, then
// buildTree when the engine delivered no tree.
class ArchiveStateLoader {
public:
    using LoadResult = ArchiveLoaderLoadResult;
    using TreeResult = ArchiveLoaderBuildTreeResult;

    virtual ~ArchiveStateLoader() = default;
    // The loader's status stream; the state reads it for as long as the load runs.
    virtual AsyncStream<EngineStatus> statusStream() = 0;
    virtual QCoro::Task<LoadResult> loadEntries(std::filesystem::path url) = 0;
    // Links the loaded entries under `root` (any item may serve as root).
    virtual QCoro::Task<TreeResult> buildTree(std::shared_ptr<ArchiveItem> root) = 0;
    // Stops the engine of the running load, if any.
    virtual QCoro::Task<void> cancel() = 0;
};

using ArchiveStateLoaderFactory = std::function<std::shared_ptr<ArchiveStateLoader>(
    const ArchiveTypeDetector& detector, std::shared_ptr<const ArchiveEngineSelectorProtocol> selector,
    ArchivePasswordResolver passwordResolver, FolderAccessResolver folderAccessResolver)>;

// One entry extracted to a new temporary folder so that it can be opened.
struct ExtractedEntry {
    std::filesystem::path url;      // the extracted file
    std::filesystem::path tempDir;  // the folder made for it
};

// What the model hands an entry extraction besides the entry: the flag that
// stops it (the engine's progress callback answers stop once it is set) and
// where it reports each temporary folder as soon as it has made it, so a
// cancelled or failed extraction leaves none behind unknown.
struct EntryExtractionControl {
    std::shared_ptr<ExtractionCancelFlag> cancel;
    std::function<void(const std::filesystem::path&)> onTempDirectory;
};

using EntryExtraction = std::function<QCoro::Task<ExtractedEntry>(
    std::shared_ptr<ArchiveItem> item, ArchiveItemMap entries,
    std::shared_ptr<const ArchiveEngineSelectorProtocol> selector, ArchivePasswordResolver passwordResolver,
    EntryExtractionControl control)>;

// What the state needs of an extractor: one per extraction, made with the
// engines to use, the password resolver and a callback for every temporary
// folder it makes. Its tasks run on the GUI thread; the progress callback is
// called on engine threads.
class ArchiveStateExtractor {
public:
    using TempDirectoryCallback = std::function<void(const std::filesystem::path&)>;
    using CancelCheck = std::function<bool()>;
    struct Single {
        std::filesystem::path url;      // the batch's first entry as extracted
        std::filesystem::path tempDir;  // the folder made for it
    };
    struct Multi {
        ArchiveExtractionResult::URLMap urlsByItemID;
        std::vector<std::filesystem::path> tempDirs;
    };

    virtual ~ArchiveStateExtractor() = default;
    // One batch into a new temporary folder (moved on into `to` when given).
    virtual QCoro::Task<Single> extract(ResolvedBatch batch, std::optional<std::filesystem::path> to,
                                        ArchiveProgressCallback onProgress) = 0;
    // Batch after batch, each into its own temporary folder and moved on into
    // `to` when given; `isCancelled` is asked before each batch.
    virtual QCoro::Task<Multi> extract(std::vector<ResolvedBatch> batches, std::optional<std::filesystem::path> to,
                                       ArchiveProgressCallback onProgress, CancelCheck isCancelled) = 0;
    // A whole archive file into `to`, or into a free-named container folder there.
    virtual QCoro::Task<void> extractAll(std::filesystem::path archive, std::string archiveTypeId,
                                         std::filesystem::path to, std::optional<std::string> containerName,
                                         ArchiveProgressCallback onProgress) = 0;
};

using ArchiveStateExtractorFactory = std::function<std::shared_ptr<ArchiveStateExtractor>(
    std::shared_ptr<const ArchiveEngineSelectorProtocol> selector, ArchivePasswordResolver passwordResolver,
    ArchiveStateExtractor::TempDirectoryCallback onTempDirectoryCreated)>;

// Everything one save hands to the archive writer.
struct ArchiveSaveRequest {
    std::optional<std::filesystem::path> source;
    std::optional<std::string> splitArchiveName;
    std::optional<FileStamp> sourceAsOpened;
    std::filesystem::path target;
    std::vector<SevenZipKit::ArchiveUpdateItem> items;
    SevenZipKit::CompressionOptions options;
    bool isSaveAs = false;
    std::optional<std::string> sourcePassword;
    std::optional<ArchiveNameEncoding> sourceNameEncoding;
    ArchivePasswordResolver passwordResolver;
    FolderAccessResolver folderAccessProvider;
    // Called on the GUI thread, throttled, only with a total above 0.
    std::function<void(std::uint64_t completed, std::uint64_t total, std::chrono::steady_clock::time_point at)>
        onProgress;
    // The write stops at its next progress report once this is set.
    std::shared_ptr<ExtractionCancelFlag> cancel;
    // A new archive that replaces nothing: written to the next free name when
    // the target is taken (SavedArchive::url tells which).
    bool withoutReplacing = false;
};

struct SavedArchive {
    std::filesystem::path url;  // the file to open afterwards
    std::optional<std::string> password;
};

using ArchiveSaving = std::function<QCoro::Task<SavedArchive>(ArchiveSaveRequest)>;

// The production loader, entry extraction, extractor and saver.
ArchiveStateLoaderFactory defaultLoaderFactory();
EntryExtraction defaultEntryExtraction();
ArchiveStateExtractorFactory defaultExtractorFactory();
ArchiveSaving defaultArchiveSaving();

}  // namespace Core
