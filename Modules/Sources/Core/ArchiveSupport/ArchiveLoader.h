#pragma once
// Opens one archive file into what the archive state shows: the detected
// format, a root item, the flat entry table and the facts that come with it.
//
// On the way it checks that the file still exists, detects the format,
// unpacks the outer compression layer of a compound format (a compressed tar)
// into a temporary folder, redirects a split set to its first volume after
// asking for access to its folder, chooses the engine (trying the format's
// other engines when the chosen one cannot read the file and the selector
// allows it), and reports its progress on a status stream into which it also
// relays the running engine's own statuses.
//
// One loader serves one open: statusStream(), loadEntries() once, then
// buildTree() when the engine delivered no tree. Its tasks run on the
// caller's thread (the GUI thread) and the caller keeps the loader alive
// until they have finished. The loader never changes the archive file, and
// never deletes the temporary folder it made (the cache cleanup does).
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/Async/AsyncStream.h"
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveEngineSelector.h"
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

namespace Core {

// Asks the user for access to the folder that holds the given file; true when
// it was granted.
using FolderAccessResolver = std::function<QCoro::Task<bool>(std::filesystem::path)>;

// What opening an archive file yields.
struct ArchiveLoaderLoadResult {
    // The detected format; for a compound format the inner one.
    ArchiveTypeDto type;
    // The compound format, absent for a plain archive.
    std::optional<CompositionTypeDto> compositionType;
    std::shared_ptr<ArchiveItem> root;
    // The engine's entries: the same items the loader keeps.
    ArchiveItemMap entries;
    // Always absent: failures are thrown.
    std::optional<std::string> error;
    // For a compound format, the folder holding the unpacked inner archive.
    std::optional<std::filesystem::path> tempDirectory;
    std::optional<std::int64_t> uncompressedSize;
    // The engine already linked the entries into parents and children.
    bool hasTree = false;
    bool isEncrypted = false;
    // The legacy filename encoding the names were read with.
    std::optional<ArchiveNameEncoding> nameEncoding;
    // The engine kind that read the archive: the fallback's kind after a
    // fallback, else the selector's kind for the format (absent when it names none).
    std::optional<ArchiveEngineType> engineType;
    // For a split set, the first volume: the file actually read.
    std::optional<std::filesystem::path> firstVolumeURL;
};

struct ArchiveLoaderBuildTreeResult {
    // Always absent.
    std::optional<std::string> error;
    // The loader's entries, virtual folders included.
    ArchiveItemMap entries;
};

class ArchiveLoader {
public:
    ArchiveLoader(const ArchiveTypeDetector& archiveTypeDetector,
                  std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector,
                  ArchivePasswordResolver passwordResolver, FolderAccessResolver folderAccessResolver);
    ~ArchiveLoader();
    ArchiveLoader(const ArchiveLoader&) = delete;
    ArchiveLoader& operator=(const ArchiveLoader&) = delete;

    // The loader's status stream, made on the first call and beginning with
    // idle; later calls hand out the same stream again (one reader at a
    // time). Statuses sent before the first call are lost. Never finished by
    // the loader.
    AsyncStream<EngineStatus> statusStream();

    // Opens the archive file (for a split set any of its volumes). Throws the
    // loader's own ArchiveErrors and passes every error of the engines, the
    // selector and the resolvers on unchanged. Call it once.
    QCoro::Task<ArchiveLoaderLoadResult> loadEntries(std::filesystem::path url);

    // Asks the engine in use to give up its work.
    QCoro::Task<void> cancel();

    // Links the loaded entries under `root` by their paths (see EntryTree.h)
    // and returns the entry table with the virtual folders it made.
    QCoro::Task<ArchiveLoaderBuildTreeResult> buildTree(std::shared_ptr<ArchiveItem> root);

    // The entry table of the last successful load, until buildTree hands it over.
    const ArchiveItemMap& entries() const { return entries_; }
    // The engine stored last: the chosen one, or the fallback that read the archive.
    const std::shared_ptr<ArchiveEngine>& engine() const { return engine_; }

private:
    class Forwarding;
    struct ReadResult {
        ArchiveEngineLoadResult listing;
        std::optional<ArchiveEngineType> engineType;
    };

    void yield(EngineStatus status);
    Forwarding forwardStatus(std::shared_ptr<ArchiveEngine> engine);
    bool engineDeclares(std::string_view capability, const ArchiveTypeDto& type) const;
    QCoro::Task<ReadResult> loadArchiveWithFallback(std::filesystem::path url, ArchiveTypeDto type,
                                                    std::shared_ptr<ArchiveEngine> selected);

    ArchiveTypeDetector archiveTypeDetector_;
    std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector_;
    ArchivePasswordResolver passwordResolver_;
    FolderAccessResolver folderAccessResolver_;
    ArchiveItemMap entries_;
    std::shared_ptr<ArchiveEngine> engine_;
    // Shared with the relaying tasks, which hold it weakly.
    std::shared_ptr<AsyncStreamFeed<EngineStatus>> statusFeed_;
    std::optional<AsyncStream<EngineStatus>> status_;
};

// The engine's class name without its namespace ("ArchiveXadEngine").
std::string engineTypeName(const ArchiveEngine& engine);

}  // namespace Core
