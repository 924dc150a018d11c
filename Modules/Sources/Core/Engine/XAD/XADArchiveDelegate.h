#pragma once
// What the XAD engine answers when the archive layer asks during opening and
// extraction: the password, whether to stop, and progress. The layer calls it
// on the worker thread of the blocking call while the engine reads the stop
// flag and advances the progress base between entries on its own thread, so
// the password, the base and the stop flag live under one lock. The progress
// callback is always called without holding it.
//
// Private to the XAD engine.
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveNameEncoding.h"
#include "XADMaster/XADDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Core {

class XADArchiveDelegate : public XAD::Delegate {
public:
    // `usesGlobalCounters`: pass on the layer's whole-archive byte count
    // (whole extraction); otherwise pass on the bytes of the entry in progress
    // added to the bytes of the entries already finished, against `totalBytes`.
    // `cancelled`: the engine's stop flag (may be null); once set, reading
    // and extraction stop and wasStopped() answers true.
    XADArchiveDelegate(ArchiveProgressCallback onProgress, std::int64_t totalBytes, bool usesGlobalCounters,
                       std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);

    std::optional<std::string> currentPassword() const;
    void setPassword(std::string password);
    bool wasStopped() const;
    // A negative amount counts as 0.
    void advanceBase(std::int64_t amount);
    // Reports the progress reached between two entries and gives the
    // callback's answer (false also sets the stop flag).
    bool reportBetweenEntries();

    // The encoding the user chose for legacy names (absent: detect), for an
    // archive that lists names of unknown encoding only while it extracts.
    void setChosenNameEncoding(std::optional<ArchiveNameEncoding> encoding) { chosenNameEncoding_ = encoding; }

    void archiveNeedsPassword(XAD::Archive& archive) override;
    void archiveNeedsNameEncoding(XAD::Archive& archive) override;
    bool archiveReadingShouldStop() override;
    bool archiveExtractionShouldStop(XAD::Archive& archive) override;
    void extractionProgressForEntry(XAD::Archive& archive, int index, std::int64_t bytes, std::int64_t of) override;
    void extractionProgressBytes(XAD::Archive& archive, std::int64_t bytes, std::int64_t of) override;

private:
    void relay(std::int64_t completed, std::int64_t total);

    mutable std::mutex lock_;
    std::optional<std::string> password_;
    const ArchiveProgressCallback onProgress_;
    const std::int64_t totalBytes_;
    const bool usesGlobalCounters_;
    std::int64_t baseBytes_ = 0;
    bool stopped_ = false;
    const std::shared_ptr<const std::atomic<bool>> cancelled_;
    std::optional<ArchiveNameEncoding> chosenNameEncoding_;  // set before the archive is used
};

}  // namespace Core
