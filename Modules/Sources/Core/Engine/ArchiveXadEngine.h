#pragma once
// The engine that reads archives through the archive layer in XADMaster/
// (RAR, LHA, CAB, ISO, cpio, XAR, tar, Zip and the rest of what it reads).
//
// Each operation opens the archive afresh with a new password count and lets
// it go when it ends; nothing is kept between operations. The engine writes
// no log records: failures reach the caller as thrown errors (ArchiveError,
// or CancellationError when a progress callback or cancel() stopped it).
#include "Core/Engine/ArchiveEngine.h"

#include <atomic>
#include <memory>
#include <optional>

namespace Core {

class XADArchiveDelegate;
class XADArchiveWithPasswordSupport;

class ArchiveXadEngine : public ArchiveEngine {
public:
    // `nameEncoding`: the legacy filename encoding the user chose; absent
    // means detect it.
    // `wholeStream`: a compressed file is read as its one decompressed entry,
    // even when it holds an archive.
    // `compressedTarOnly`: listing refuses anything but a tar inside a
    // compression layer (readingCompressedTar).
    explicit ArchiveXadEngine(std::optional<ArchiveNameEncoding> nameEncoding = std::nullopt, bool wholeStream = false,
                              bool compressedTarOnly = false);

    const std::optional<ArchiveNameEncoding>& nameEncoding() const { return nameEncoding_; }

    AsyncStream<EngineStatus> statusStream() override;
    // Stops the running and any later work of this engine: the archive
    // layer's reads fail from the next block on, extraction stops, no further
    // password is asked for, and the work ends with CancellationError. Any
    // thread.
    void cancel() override { cancelled_->store(true); }
    // A new engine with that encoding; this one is left as it is.
    std::shared_ptr<ArchiveEngine> readingNames(std::optional<ArchiveNameEncoding> encoding) override;
    std::shared_ptr<ArchiveEngine> readingStreamWhole() override;
    std::shared_ptr<ArchiveEngine> readingCompressedTar() override;

    // Sends done on the status stream when the listing has finished.
    QCoro::Task<ArchiveEngineLoadResult> loadArchive(std::filesystem::path url,
                                                     ArchivePasswordResolver passwordResolver) override;

    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                      std::filesystem::path from, std::filesystem::path to,
                                                      ArchivePasswordResolver passwordResolver) override;
    QCoro::Task<void> extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                     ArchivePasswordResolver passwordResolver) override;

    // Extracts exactly the given items, parents before what they hold, each
    // at the destination joined with its in-archive path; an item whose path
    // leads out of the destination (or is empty) is passed over. Afterwards
    // new folders get the archive's dates and folders that were already there
    // keep theirs unless something new landed directly inside.
    QCoro::Task<ArchiveExtractionResult> extractItemsWithProgress(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                                  std::filesystem::path from,
                                                                  std::filesystem::path to,
                                                                  ArchivePasswordResolver passwordResolver,
                                                                  ArchiveProgressCallback onProgress) override;
    // A tar is listed by the extraction as it goes (one read of the file);
    // progress then counts the file's bytes read until every entry is known.
    QCoro::Task<void> extractArchiveWithProgress(std::filesystem::path archive, std::filesystem::path to,
                                                 ArchivePasswordResolver passwordResolver,
                                                 ArchiveProgressCallback onProgress) override;

private:
    struct Opened {
        std::shared_ptr<XADArchiveWithPasswordSupport> archive;
        std::optional<ArchiveNameEncoding> encoding;
    };

    QCoro::Task<Opened> open(std::filesystem::path url, ArchivePasswordResolver passwordResolver,
                             std::shared_ptr<XADArchiveDelegate> delegate, bool onePass = false);
    void emitStatus(EngineStatus status) { statusFeed_.yield(std::move(status)); }

    const std::optional<ArchiveNameEncoding> nameEncoding_;
    const bool wholeStream_;
    const bool compressedTarOnly_;
    AsyncStreamFeed<EngineStatus> statusFeed_;
    // Shared with the delegates, which the layer asks on worker threads.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace Core
