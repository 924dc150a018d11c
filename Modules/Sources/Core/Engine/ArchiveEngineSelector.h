#pragma once
// Choosing and making an engine per archive format.
//
// Selectors are small values that may be copied to and used on any thread;
// every engine they hand out is a new object that nobody else holds.
#include "Core/Engine/ArchiveEngine.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineType.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace Core {

class ArchiveEngineSelectorProtocol {
public:
    virtual ~ArchiveEngineSelectorProtocol() = default;
    // A new engine for the format; nullptr when no engine kind serves it.
    virtual std::shared_ptr<ArchiveEngine> engine(std::string_view formatId) const = 0;
    // A new engine of that kind.
    virtual std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType type) const = 0;
    virtual std::optional<ArchiveEngineType> engineType(std::string_view formatId) const = 0;
    // Whether the loader may try the format's other engines after a failed open.
    virtual bool allowsEngineFallback() const { return false; }
    // Whether the format is one compressed stream, shown as its one entry
    // (engines for it are to read it with readingStreamWhole()).
    virtual bool isSingleStream(std::string_view /*formatId*/) const { return false; }
};

// Makes a new engine of a kind.
using ArchiveEngineFactory = std::function<std::shared_ptr<ArchiveEngine>(ArchiveEngineType)>;

// The engine objects of this system: XAD and 7-Zip engines with no chosen
// filename encoding, the LZ4 engine.
std::shared_ptr<ArchiveEngine> makeArchiveEngine(ArchiveEngineType type);

// Chooses by the user's engine settings, read at every call, so a change in
// the settings window affects the next engine chosen anywhere.
class ArchiveEngineSelector final : public ArchiveEngineSelectorProtocol {
public:
    // The catalog is reached through the store; `makeEngine` is replaceable so
    // the choice can be checked without real engines.
    ArchiveEngineSelector(const ArchiveTypeCatalogProtocol& catalog,
                          std::shared_ptr<ArchiveEngineConfigStore> configStore,
                          ArchiveEngineFactory makeEngine = makeArchiveEngine);

    const std::shared_ptr<ArchiveEngineConfigStore>& archiveEngineConfigStore() const { return store_; }

    // Logs "Using engine: <case name>" at debug level when a kind is found.
    std::shared_ptr<ArchiveEngine> engine(std::string_view formatId) const override;
    std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType type) const override;
    // Logs as engine(formatId) does.
    std::optional<ArchiveEngineType> engineType(std::string_view formatId) const override;
    // The store's automatic flag, read on each use.
    bool allowsEngineFallback() const override;
    bool isSingleStream(std::string_view formatId) const override { return store_->isSingleStream(formatId); }

private:
    std::shared_ptr<ArchiveEngineConfigStore> store_;
    ArchiveEngineFactory makeEngine_;
};

}  // namespace Core
