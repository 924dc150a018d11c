/*
 * Turns a format id into a ready engine: the store names the kind, the factory builds it, and
 * formats that are one compressed stream get the engine's whole-stream variant. Nothing is cached
 * here, so two calls in a row can give different kinds if the settings change between them.
 */
#include "Core/Engine/ArchiveEngineSelector.h"

#include "Core/Engine/Archive7ZipEngine.h"
#include "Core/Engine/ArchiveLz4Engine.h"
#include "Core/Engine/ArchiveXadEngine.h"
#include "lk/Logger.h"

#include <stdexcept>
#include <string>

namespace Core {
namespace {

const lk::Logger log("app.Zolvane", "engine");

// Both format lookups pass through here, so they log alike; a format without a kind logs nothing.
std::optional<ArchiveEngineType> chosen(const ArchiveEngineConfigStore& store, std::string_view formatId) {
    auto type = store.selectedEngine(formatId);
    if (type) log.debug("Using engine: " + std::string(caseName(*type)));
    return type;
}

}  // namespace

std::shared_ptr<ArchiveEngine> makeArchiveEngine(ArchiveEngineType type) {
    switch (type) {
    case ArchiveEngineType::xad: return std::make_shared<ArchiveXadEngine>();
    case ArchiveEngineType::sevenZip: return std::make_shared<Archive7ZipEngine>();
    case ArchiveEngineType::lz4: return std::make_shared<ArchiveLz4Engine>();
    }
    // Reached only by a value outside the enumerators. It throws because a null engine already
    // means that no kind serves the format.
    throw std::invalid_argument("Unknown engine kind");
}

ArchiveEngineSelector::ArchiveEngineSelector(const ArchiveTypeCatalogProtocol& /*catalog*/,
                                             std::shared_ptr<ArchiveEngineConfigStore> configStore,
                                             ArchiveEngineFactory makeEngine)
    : store_(std::move(configStore)), makeEngine_(std::move(makeEngine)) {}

std::shared_ptr<ArchiveEngine> ArchiveEngineSelector::engine(std::string_view formatId) const {
    auto type = chosen(*store_, formatId);
    if (!type) return nullptr;
    // A replaced factory may return null, hence the check before the engine is used.
    auto made = makeEngine_(*type);
    // A compressed file shows its one entry even when that entry is a tar.
    if (made && isSingleStream(formatId)) made = made->readingStreamWhole();
    return made;
}

// The kind alone doesn't tell whether the format is a single stream, so the engine is returned
// just as the factory made it.
std::shared_ptr<ArchiveEngine> ArchiveEngineSelector::engine(ArchiveEngineType type) const { return makeEngine_(type); }

std::optional<ArchiveEngineType> ArchiveEngineSelector::engineType(std::string_view formatId) const {
    return chosen(*store_, formatId);
}

bool ArchiveEngineSelector::allowsEngineFallback() const { return store_->isAutomatic(); }

}  // namespace Core
