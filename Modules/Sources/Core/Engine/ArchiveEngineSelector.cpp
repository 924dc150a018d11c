#include "Core/Engine/ArchiveEngineSelector.h"

#include "Core/Engine/ArchiveXadEngine.h"
#include "lk/Logger.h"

#include <stdexcept>
#include <string>

namespace Core {
namespace {

const lk::Logger log("app.Zolvane", "engine");

std::optional<ArchiveEngineType> chosen(const ArchiveEngineConfigStore& store, std::string_view formatId) {
    auto type = store.selectedEngine(formatId);
    if (type) log.debug("Using engine: " + std::string(caseName(*type)));
    return type;
}

}  // namespace

std::shared_ptr<ArchiveEngine> makeArchiveEngine(ArchiveEngineType type) {
    switch (type) {
    case ArchiveEngineType::xad: return std::make_shared<ArchiveXadEngine>();
    case ArchiveEngineType::sevenZip:
    case ArchiveEngineType::lz4:
        break;
    }
    throw std::logic_error("No engine of kind " + std::string(caseName(type)) + " in this build");
}

ArchiveEngineSelector::ArchiveEngineSelector(const ArchiveTypeCatalogProtocol& /*catalog*/,
                                             std::shared_ptr<ArchiveEngineConfigStore> configStore,
                                             ArchiveEngineFactory makeEngine)
    : store_(std::move(configStore)), makeEngine_(std::move(makeEngine)) {}

std::shared_ptr<ArchiveEngine> ArchiveEngineSelector::engine(std::string_view formatId) const {
    auto type = chosen(*store_, formatId);
    if (!type) return nullptr;
    return makeEngine_(*type);
}

std::shared_ptr<ArchiveEngine> ArchiveEngineSelector::engine(ArchiveEngineType type) const { return makeEngine_(type); }

std::optional<ArchiveEngineType> ArchiveEngineSelector::engineType(std::string_view formatId) const {
    return chosen(*store_, formatId);
}

bool ArchiveEngineSelector::allowsEngineFallback() const { return store_->isAutomatic(); }

}  // namespace Core
