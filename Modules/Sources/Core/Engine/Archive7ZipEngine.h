#pragma once
// The engine over the 7-Zip library: every format SevenZipArchive opens lists
// and extracts through it. It adds password attempts through the caller's
// resolver, ArchiveItems with parent links for formats the library reports as
// trees, re-decoding of names stored in legacy code pages, and the bridge
// from engine progress to library progress.
//
// Every operation opens the archive anew and releases it when it ends; one
// ArchivePasswordAttempts counter serves the opening and the extraction that
// follows. Opening, listing and extraction are blocking library calls and run
// through runBlocking; the listing is one such call however many entries
// there are.
#include "Core/Engine/ArchiveEngine.h"

#include "SevenZipKit/SevenZipArchive.h"

#include <atomic>
#include <memory>
#include <optional>

namespace Core {

class Archive7ZipEngine : public ArchiveEngine {
public:
    // `nameEncoding`: the filename encoding the user chose; absent = detect.
    explicit Archive7ZipEngine(std::optional<ArchiveNameEncoding> nameEncoding = std::nullopt)
        : nameEncoding_(nameEncoding) {}

    const std::optional<ArchiveNameEncoding>& nameEncoding() const { return nameEncoding_; }

    AsyncStream<EngineStatus> statusStream() override;
    // Stops the running and any later work of this engine: the library's open
    // callbacks answer abort, reading the entries stops between pieces, no
    // further password is asked for, and extraction callbacks answer stop.
    // The work then ends with CancellationError. Any thread.
    void cancel() override { cancelled_->store(true); }
    // Always a new engine, even for the same or no encoding.
    std::shared_ptr<ArchiveEngine> readingNames(std::optional<ArchiveNameEncoding> encoding) override;

    QCoro::Task<ArchiveEngineLoadResult> loadArchive(std::filesystem::path url,
                                                     ArchivePasswordResolver passwordResolver) override;
    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                      std::filesystem::path from, std::filesystem::path to,
                                                      ArchivePasswordResolver passwordResolver) override;
    QCoro::Task<void> extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                     ArchivePasswordResolver passwordResolver) override;
    // Only items with an entry index are extracted (virtual folders have
    // none); all of them in one library call, in ascending index order. An
    // empty list fails with "No items to extract". A callback answering false
    // ends the call with CancellationError.
    QCoro::Task<ArchiveExtractionResult> extractItemsWithProgress(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                                  std::filesystem::path from, std::filesystem::path to,
                                                                  ArchivePasswordResolver passwordResolver,
                                                                  ArchiveProgressCallback onProgress) override;
    QCoro::Task<void> extractArchiveWithProgress(std::filesystem::path archive, std::filesystem::path to,
                                                 ArchivePasswordResolver passwordResolver,
                                                 ArchiveProgressCallback onProgress) override;

    // Re-decodes the names of an open archive that may be stored in a legacy
    // code page (with `chosen`, or a detected encoding) and puts them into the
    // archive for its later listings and extractions. Returns the encoding
    // applied; absent when no name needed one. Blocking: run it through
    // runBlocking. The archive saver uses it on the source archive.
    static std::optional<ArchiveNameEncoding> readNames(SevenZipKit::SevenZipArchive& archive,
                                                        std::optional<ArchiveNameEncoding> chosen);

    // The library's progress callback for an engine callback: counts of 2^63
    // and above reach the engine callback as INT64_MAX. Empty in, empty out.
    static SevenZipKit::SevenZipArchive::Progress bridgeProgress(ArchiveProgressCallback callback);

private:
    std::optional<ArchiveNameEncoding> nameEncoding_;
    AsyncStreamFeed<EngineStatus> status_;
    // Shared with the work on the library's threads, which may outlast a call.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace Core
