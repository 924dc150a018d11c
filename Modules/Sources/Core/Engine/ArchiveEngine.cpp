/*
 * Provides the lookups on an extraction result and the behaviour an engine inherits for operations
 * it does not override. The inherited extraction calls all end in the engine's own extractItems or
 * extractArchive, so an engine that implements just the pure virtual operations can still serve
 * single-item and progress requests.
 */
#include "Core/Engine/ArchiveEngine.h"

#include "Core/ArchiveError.h"

#include <string>

namespace Core {

std::vector<std::filesystem::path> ArchiveExtractionResult::urls() const {
    std::vector<std::filesystem::path> all;
    all.reserve(urlsByItemID_.size());
    for (const auto& [id, url] : urlsByItemID_) all.push_back(url);
    return all;
}

// Uses find because the map's own operator[] would insert a missing id and is not available on a
// const map.
std::optional<std::filesystem::path> ArchiveExtractionResult::operator[](const QUuid& id) const {
    auto found = urlsByItemID_.find(id);
    if (found == urlsByItemID_.end()) return std::nullopt;
    return found->second;
}

// Counts the URL map alone. If the sole requested item was recorded just as skipped, the map is
// empty and this throws with "got 0".
std::filesystem::path ArchiveExtractionResult::singleURL() const {
    if (urlsByItemID_.size() != 1) {
        throw ArchiveError::extractionFailed("Expected exactly one extracted item, got " +
                                             std::to_string(urlsByItemID_.size()));
    }
    return urlsByItemID_.begin()->second;
}

// shared_from_this needs a std::shared_ptr that already owns the engine; on an engine created on
// the stack it throws std::bad_weak_ptr.
std::shared_ptr<ArchiveEngine> ArchiveEngine::readingNames(std::optional<ArchiveNameEncoding>) {
    return shared_from_this();
}

std::shared_ptr<ArchiveEngine> ArchiveEngine::readingStreamWhole() { return shared_from_this(); }

std::shared_ptr<ArchiveEngine> ArchiveEngine::readingCompressedTar() { return nullptr; }

// The by-value parameters live in the coroutine frame, so they stay valid while the task is
// suspended. An exception from singleURL reaches whoever awaits the task.
QCoro::Task<std::filesystem::path> ArchiveEngine::extractItem(std::shared_ptr<ArchiveItem> item,
                                                              std::filesystem::path from, std::filesystem::path to,
                                                              ArchivePasswordResolver passwordResolver) {
    // Built outside the co_await expression: g++ 12 rejects braced lists there.
    std::vector<std::shared_ptr<ArchiveItem>> items;
    items.push_back(std::move(item));
    auto result = co_await extractItems(std::move(items), std::move(from), std::move(to), std::move(passwordResolver));
    co_return result.singleURL();
}

QCoro::Task<ArchiveExtractionResult> ArchiveEngine::extractItemsWithProgress(
    std::vector<std::shared_ptr<ArchiveItem>> items, std::filesystem::path from, std::filesystem::path to,
    ArchivePasswordResolver passwordResolver, ArchiveProgressCallback) {
    co_return co_await extractItems(std::move(items), std::move(from), std::move(to), std::move(passwordResolver));
}

QCoro::Task<void> ArchiveEngine::extractArchiveWithProgress(std::filesystem::path archive, std::filesystem::path to,
                                                            ArchivePasswordResolver passwordResolver,
                                                            ArchiveProgressCallback) {
    co_await extractArchive(std::move(archive), std::move(to), std::move(passwordResolver));
}

}  // namespace Core
