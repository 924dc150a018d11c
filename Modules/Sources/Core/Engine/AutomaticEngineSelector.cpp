/*
 * Answers engine lookups from a pin map first and from the base selector otherwise. A pin replaces
 * just the step from format id to engine kind: the base still supplies the engine for the pinned
 * kind, and readingNames() then turns it into one that uses the stored filename encoding.
 */
#include "Core/Engine/AutomaticEngineSelector.h"

namespace Core {

AutomaticEngineSelector::AutomaticEngineSelector(std::shared_ptr<const ArchiveEngineSelectorProtocol> base,
                                                 std::map<std::string, ArchiveEngineType, std::less<>> pinned,
                                                 std::optional<ArchiveNameEncoding> nameEncoding)
    : base_(std::move(base)), pinned_(std::move(pinned)), nameEncoding_(nameEncoding) {}

std::shared_ptr<ArchiveEngine> AutomaticEngineSelector::readingNames(std::shared_ptr<ArchiveEngine> engine) const {
    // A base without an engine for the request yields null, which is passed on for the caller to
    // check.
    if (!engine) return nullptr;
    return engine->readingNames(nameEncoding_);
}

std::shared_ptr<ArchiveEngine> AutomaticEngineSelector::engine(std::string_view formatId) const {
    if (auto pin = pinned_.find(formatId); pin != pinned_.end()) return readingNames(base_->engine(pin->second));
    return readingNames(base_->engine(formatId));
}

// An explicit kind bypasses the pins, which are keyed by format id.
std::shared_ptr<ArchiveEngine> AutomaticEngineSelector::engine(ArchiveEngineType type) const {
    return readingNames(base_->engine(type));
}

std::optional<ArchiveEngineType> AutomaticEngineSelector::engineType(std::string_view formatId) const {
    if (auto pin = pinned_.find(formatId); pin != pinned_.end()) return pin->second;
    return base_->engineType(formatId);
}

bool AutomaticEngineSelector::allowsEngineFallback() const { return base_->allowsEngineFallback(); }

}  // namespace Core
