#pragma once
// Small value types of the archive state model and the services it reaches
// through replaceable seams (loader, entry extraction), so that a host or a
// test can put its own in place.
#include "Core/ArchiveSupport/FileStamp.h"
#include "Core/Async/AsyncStream.h"
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Engine/ArchiveNameEncoding.h"
#include "Core/Engine/ArchivePassword.h"
#include "Core/Engine/EngineStatus.h"
#include "Core/Formats/Catalog.h"
#include "Core/Models/ArchiveItem.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Core {

class ArchiveTypeDetector;
class ArchiveEngineSelectorProtocol;

enum class ArchiveStateStatus { idle, processing, done };
std::string_view rawValue(ArchiveStateStatus status);
std::optional<ArchiveStateStatus> archiveStateStatus(std::string_view raw);

// The archive table's sort column; its raw value is what the sort setting holds.
enum class ArchiveSortOrder { name, compressedSize, uncompressedSize, modificationDate, posixPermissions };
std::string_view rawValue(ArchiveSortOrder order);
std::optional<ArchiveSortOrder> archiveSortOrder(std::string_view raw);

// Answers whether access to a folder was granted.
using FolderAccessResolver = std::function<QCoro::Task<bool>(std::filesystem::path)>;

// What the state needs of the archive loader: one loader per open (and per
// nested archive), asked for its status stream, then loadEntries once, then
// buildTree when the engine delivered no tree.
class ArchiveStateLoader {
public:
    struct LoadResult {
        ArchiveTypeDto type;
        std::optional<CompositionTypeDto> compositionType;
        std::shared_ptr<ArchiveItem> root;
        ArchiveItemMap entries;
        std::optional<std::string> error;
        std::optional<std::filesystem::path> tempDirectory;
        std::optional<std::int64_t> uncompressedSize;
        bool hasTree = false;
        bool isEncrypted = false;
        std::optional<ArchiveNameEncoding> nameEncoding;
        std::optional<ArchiveEngineType> engineType;
        std::optional<std::filesystem::path> firstVolumeURL;
    };
    struct TreeResult {
        std::optional<std::string> error;
        ArchiveItemMap entries;
    };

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

using EntryExtraction = std::function<QCoro::Task<ExtractedEntry>(
    std::shared_ptr<ArchiveItem> item, ArchiveItemMap entries,
    std::shared_ptr<const ArchiveEngineSelectorProtocol> selector, ArchivePasswordResolver passwordResolver)>;

// The production loader and entry extraction (the archive loader, the batch
// resolver and the extractor).
ArchiveStateLoaderFactory defaultLoaderFactory();
EntryExtraction defaultEntryExtraction();

}  // namespace Core
