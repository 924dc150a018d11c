/*
 * Carries answers and progress between the archive layer and the engine. Two stop sources meet in
 * wasStopped(): the shared atomic flag, and stopped_, which relay() sets when the progress
 * callback answers false and which nothing here clears. Layer progress reaches relay() through one
 * of the two extraction callbacks, picked by usesGlobalCounters_; reportBetweenEntries() feeds it
 * as well.
 */
#include "Core/Engine/XAD/XADArchiveDelegate.h"

#include "Core/Engine/XAD/XADArchiveWithPasswordSupport.h"
#include "XADMaster/XADArchive.h"

#include <algorithm>

namespace Core {

XADArchiveDelegate::XADArchiveDelegate(ArchiveProgressCallback onProgress, std::int64_t totalBytes,
                                       bool usesGlobalCounters, std::shared_ptr<const std::atomic<bool>> cancelled)
    : onProgress_(std::move(onProgress)),
      totalBytes_(totalBytes),
      usesGlobalCounters_(usesGlobalCounters),
      cancelled_(std::move(cancelled)) {}

std::optional<std::string> XADArchiveDelegate::currentPassword() const {
    std::lock_guard guard(lock_);
    return password_;
}

void XADArchiveDelegate::setPassword(std::string password) {
    std::lock_guard guard(lock_);
    password_ = std::move(password);
}

bool XADArchiveDelegate::wasStopped() const {
    if (cancelled_ && cancelled_->load(std::memory_order_relaxed)) return true;
    std::lock_guard guard(lock_);
    return stopped_;
}

// Reads heed the engine's flag alone; a progress callback that answered false takes effect through
// archiveExtractionShouldStop().
bool XADArchiveDelegate::archiveReadingShouldStop() {
    return cancelled_ && cancelled_->load(std::memory_order_relaxed);
}

void XADArchiveDelegate::advanceBase(std::int64_t amount) {
    std::lock_guard guard(lock_);
    baseBytes_ += std::max<std::int64_t>(amount, 0);
}

bool XADArchiveDelegate::reportBetweenEntries() {
    // Copied out under a scoped lock, because relay() runs the callback unlocked and may then lock
    // the same non-recursive mutex.
    std::int64_t base = 0;
    {
        std::lock_guard guard(lock_);
        base = baseBytes_;
    }
    relay(base, totalBytes_);
    return !wasStopped();
}

void XADArchiveDelegate::relay(std::int64_t completed, std::int64_t total) {
    if (!onProgress_ || onProgress_(completed, total)) return;
    std::lock_guard guard(lock_);
    stopped_ = true;
}

void XADArchiveDelegate::archiveNeedsPassword(XAD::Archive& archive) {
    if (auto password = currentPassword()) archive.setPassword(*password);
}

void XADArchiveDelegate::archiveNeedsNameEncoding(XAD::Archive& archive) {
    XADArchiveWithPasswordSupport::settleNameEncoding(archive, chosenNameEncoding_);
}

bool XADArchiveDelegate::archiveExtractionShouldStop(XAD::Archive&) { return wasStopped(); }

void XADArchiveDelegate::extractionProgressForEntry(XAD::Archive&, int, std::int64_t bytes, std::int64_t) {
    if (usesGlobalCounters_) return;
    std::int64_t base = 0;
    {
        std::lock_guard guard(lock_);
        base = baseBytes_;
    }
    // With 300 bytes finished earlier and 50 of this entry done, 350 is reported against
    // totalBytes_.
    relay(base + bytes, totalBytes_);
}

void XADArchiveDelegate::extractionProgressBytes(XAD::Archive&, std::int64_t bytes, std::int64_t of) {
    if (!usesGlobalCounters_) return;
    relay(bytes, of);
}

}  // namespace Core
