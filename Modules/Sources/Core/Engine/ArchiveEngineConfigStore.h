#pragma once
// The user's engine choice per archive format, checked against the format
// catalog and kept in the settings shared with the helper processes.
//
// Stored form (read by the settings window and the preview helper as well):
//   "archiveEngineConfigs"     data: compact UTF-8 JSON array of
//                              {"formatId": <catalog format id>,
//                               "engineId": <engine kind's display name>}
//   "automaticEngineSelection" bool: every format uses the catalog default
//
// Threading: the settings window changes the store on the GUI thread while a
// loader reads it on a worker, so the in-memory state is guarded by a lock.
// Changes are expected from one thread at a time; the settings file is written
// outside the lock, so a slot reacting to the change signal may read the store.
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Platform/UserDefaults.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Core {

class ArchiveEngineConfigStore {
public:
    static constexpr const char* configsKey = "archiveEngineConfigs";
    static constexpr const char* automaticKey = "automaticEngineSelection";

    // Reads the stored settings. A fresh store (no flag stored) writes the
    // automatic flag it settled on.
    ArchiveEngineConfigStore(std::shared_ptr<const ArchiveTypeCatalogProtocol> catalog, Platform::UserDefaults& defaults);

    ArchiveEngineConfigStore(const ArchiveEngineConfigStore&) = delete;
    ArchiveEngineConfigStore& operator=(const ArchiveEngineConfigStore&) = delete;

    // The catalog default while automatic, else the user's choice for the
    // format, else the catalog default. Absent for a format without engines.
    std::optional<ArchiveEngineType> selectedEngine(std::string_view formatId) const;
    // The catalog's engine list for the format.
    std::vector<EngineDto> engineOptions(std::string_view formatId) const;
    // The catalog's answer: whether the format is one compressed stream.
    bool isSingleStream(std::string_view formatId) const { return catalog_ && catalog_->isSingleStream(formatId); }
    // Records and stores the choice when the catalog lists that engine for the
    // format; otherwise does nothing.
    void setSelectedEngine(ArchiveEngineType type, std::string_view formatId);

    bool isAutomatic() const;
    // Stores the flag when it changes; the overrides are kept either way.
    void setAutomatic(bool automatic);

    // A copy of the user's choices (kept even while automatic).
    std::map<std::string, ArchiveEngineType> overrides() const;

    const Platform::UserDefaults& defaults() const { return defaults_; }

    // Copies the engine settings from the application's own settings into the
    // shared ones, once: nothing happens when both are the same store, the
    // target already holds "archiveEngineConfigs" or the source holds none.
    static void migrateToSharedDefaults(Platform::UserDefaults& from, Platform::UserDefaults& to);

private:
    void load();
    void save(const std::map<std::string, ArchiveEngineType>& overrides);
    bool allows(std::string_view formatId, ArchiveEngineType type) const;

    std::shared_ptr<const ArchiveTypeCatalogProtocol> catalog_;
    Platform::UserDefaults& defaults_;

    mutable std::mutex mutex_;
    std::map<std::string, ArchiveEngineType> overrides_;
    bool isAutomatic_ = true;
};

}  // namespace Core
