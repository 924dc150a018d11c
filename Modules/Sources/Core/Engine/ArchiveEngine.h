#pragma once
// The one interface every archive engine offers. Callers never name an engine
// class: an engine selector hands them a std::shared_ptr<ArchiveEngine>.
//
// Threading: an engine's operations are tasks started and resumed on the
// caller's thread (the GUI thread), so an engine is a serialised object
// without locks: its own state changes only between the points where an
// operation waits. Blocking library work goes through runBlocking; the
// progress callback is called on that worker thread, so it must be
// thread-safe and quick (thin it out with a ProgressThrottle). The caller
// keeps the engine alive until its tasks have finished.
//
// Status streams: see EngineStatus.h. An engine keeps the feeding end of its
// newest stream (an AsyncStreamFeed<EngineStatus>); streams made earlier get
// nothing further.
//
// Cancellation: cancel() may come from any thread. The 7-Zip and XAD engines
// then stop their library's reading (open and listing included) and their
// extraction, ask for no further password, and end the running and any
// later operation with CancellationError; the LZ4 engine's single frame has
// no such points. A running extraction also stops when its progress
// callback answers false.
#include "Core/Async/AsyncStream.h"
#include "Core/Engine/ArchiveNameEncoding.h"
#include "Core/Engine/ArchivePassword.h"
#include "Core/Engine/EngineStatus.h"
#include "Core/Models/ArchiveItem.h"
#include "Core/Models/ArchiveItemMap.h"

#include <QCoro/QCoroTask>
#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Core {

// Completed and total work in bytes as the engine's library counts them;
// answers true to go on, false to ask the engine to stop. Called on worker
// threads.
using ArchiveProgressCallback = std::function<bool(std::int64_t completed, std::int64_t total)>;

// An engine's listing.
struct ArchiveEngineLoadResult {
    // Every listed entry, flat, by id.
    ArchiveItemMap items;
    // The items already carry the parent links of the format's own tree; when
    // false the loader builds the tree from their paths.
    bool hasTree = false;
    // Total uncompressed bytes of the entries as the engine knows them.
    std::int64_t uncompressedSize = 0;
    // An entry is encrypted or the archive needed a password to open.
    bool isEncrypted = false;
    // The legacy encoding the names were decoded with; absent when none was needed.
    std::optional<ArchiveNameEncoding> nameEncoding;
};

// The file or folder an extraction produced for each item.
class ArchiveExtractionResult {
public:
    using URLMap = std::unordered_map<QUuid, std::filesystem::path, UuidHash>;

    using IDSet = std::unordered_set<QUuid, UuidHash>;

    ArchiveExtractionResult() = default;
    explicit ArchiveExtractionResult(URLMap urlsByItemID, IDSet skippedItemIDs = {})
        : urlsByItemID_(std::move(urlsByItemID)), skippedItemIDs_(std::move(skippedItemIDs)) {}

    const URLMap& urlsByItemID() const { return urlsByItemID_; }
    // Items the engine left out on purpose and by rule (devices, FIFOs,
    // sockets; entries whose path leads out of the destination): nothing was
    // written for them, and that is no failure.
    const IDSet& skippedItemIDs() const { return skippedItemIDs_; }
    // All URLs, in map order.
    std::vector<std::filesystem::path> urls() const;
    std::optional<std::filesystem::path> operator[](const ArchiveItem& item) const { return (*this)[item.id()]; }
    std::optional<std::filesystem::path> operator[](const QUuid& id) const;
    // The URL when the map holds exactly one entry; otherwise fails with
    // ArchiveError::extractionFailed "Expected exactly one extracted item, got <n>".
    std::filesystem::path singleURL() const;

private:
    URLMap urlsByItemID_;
    IDSet skippedItemIDs_;
};

class ArchiveEngine : public std::enable_shared_from_this<ArchiveEngine> {
public:
    virtual ~ArchiveEngine() = default;

    // A new status stream beginning with idle; it replaces the engine's
    // previous stream.
    virtual AsyncStream<EngineStatus> statusStream() = 0;

    // Asks the engine to give up its current work.
    virtual void cancel() = 0;

    // An engine of the same kind that decodes legacy names with `encoding`
    // (absent: detect). Default: this very engine.
    virtual std::shared_ptr<ArchiveEngine> readingNames(std::optional<ArchiveNameEncoding> encoding);
    // An engine that reads a compressed file (gzip, lzip...) as its one
    // decompressed entry even when that entry is an archive, as a format of
    // the compressed kind is shown. This engine when it always does.
    virtual std::shared_ptr<ArchiveEngine> readingStreamWhole();
    // An engine that lists a compressed tar (tar.gz, tar.xz...) straight from
    // the compressed file, decompressing it once, and refuses any other file
    // as an invalid archive; null when this engine cannot (the default).
    virtual std::shared_ptr<ArchiveEngine> readingCompressedTar();

    // Lists the archive, asking for passwords through the resolver when needed.
    virtual QCoro::Task<ArchiveEngineLoadResult> loadArchive(std::filesystem::path url,
                                                             ArchivePasswordResolver passwordResolver) = 0;

    // Extracts exactly `items` (folders come with all their descendants) from
    // the archive into the folder `to`.
    virtual QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                              std::filesystem::path from, std::filesystem::path to,
                                                              ArchivePasswordResolver passwordResolver) = 0;

    // One item. Default: extractItems with that item, then singleURL.
    virtual QCoro::Task<std::filesystem::path> extractItem(std::shared_ptr<ArchiveItem> item, std::filesystem::path from,
                                                           std::filesystem::path to,
                                                           ArchivePasswordResolver passwordResolver);

    // The whole archive into the folder `to`.
    virtual QCoro::Task<void> extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                             ArchivePasswordResolver passwordResolver) = 0;

    // As extractItems, reporting progress through `onProgress` (may be empty).
    // Default: extractItems; the callback is never called.
    virtual QCoro::Task<ArchiveExtractionResult> extractItemsWithProgress(
        std::vector<std::shared_ptr<ArchiveItem>> items, std::filesystem::path from, std::filesystem::path to,
        ArchivePasswordResolver passwordResolver, ArchiveProgressCallback onProgress);

    // As extractArchive, reporting progress. Default: extractArchive; the
    // callback is never called.
    virtual QCoro::Task<void> extractArchiveWithProgress(std::filesystem::path archive, std::filesystem::path to,
                                                         ArchivePasswordResolver passwordResolver,
                                                         ArchiveProgressCallback onProgress);
};

}  // namespace Core
