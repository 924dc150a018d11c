#pragma once
// The engine for files holding one LZ4 frame stream: it lists the single file
// inside and decodes it. Listing never reads the file, so anything routed here
// lists as one entry and fails only when extracted. No passwords, no progress,
// no cancellation, no name encodings.
//
// Decoding streams through liblz4's frame decoder in fixed-size chunks into a
// temporary file in the destination folder, which is renamed into place only
// when the whole stream decoded and was written; an existing file is never
// replaced. Memory stays bounded by the frame's block size, whatever the
// decoded size.
#include "Core/Engine/ArchiveEngine.h"

#include <string>
#include <string_view>

namespace Core {

class ArchiveLz4Engine : public ArchiveEngine {
public:
    // The name of the decoded file: the archive's file name without its last
    // extension ("x.tar.lz4" -> "x.tar"). A name left empty, "." or ".." gets
    // the whole file name plus ".out" instead, so the output never names the
    // destination folder or its parent.
    static std::string outputName(const std::string& archiveFileName);

    AsyncStream<EngineStatus> statusStream() override;
    void cancel() override {}

    QCoro::Task<ArchiveEngineLoadResult> loadArchive(std::filesystem::path url,
                                                     ArchivePasswordResolver passwordResolver) override;

    // Decodes the whole file whatever items are asked for, and reports the
    // output under the first item's id (a new id when the list is empty).
    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                      std::filesystem::path from, std::filesystem::path to,
                                                      ArchivePasswordResolver passwordResolver) override;

    QCoro::Task<void> extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                     ArchivePasswordResolver passwordResolver) override;

private:
    AsyncStreamFeed<EngineStatus> status_;
};

}  // namespace Core
