/*
 * Keeps one engine choice per archive format plus an automatic switch, and mirrors both into a
 * defaults store. Construction loads them; afterwards lookups are answered from memory, falling
 * back to the catalog's default. Setters change the members under the mutex and write to the
 * defaults once it is released. Since the constructor does the reading, migration between two
 * defaults stores has to run before a store is built on the destination if that store is to see
 * the copied values.
 */
#include "Core/Engine/ArchiveEngineConfigStore.h"

#include "lk/Logger.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace Core {
namespace {

const lk::Logger log("app.Zolvane", "engine");

using json = nlohmann::json;

// One stored choice. Decoding needs both keys, as texts, and an engine id that
// is a display name; anything else fails the whole array.
struct PersistedEngineConfig {
    std::string formatId;
    ArchiveEngineType engineId;
};

// A braced list whose elements are all pairs starting with a string becomes a JSON object, not an
// array. The library finds this function and from_json by argument type, so both must stay in the
// struct's namespace.
void to_json(json& j, const PersistedEngineConfig& c) { j = json{{"formatId", c.formatId}, {"engineId", c.engineId}}; }

void from_json(const json& j, PersistedEngineConfig& c) {
    c.formatId = j.at("formatId").get<std::string>();
    c.engineId = j.at("engineId").get<ArchiveEngineType>();
}

std::optional<std::vector<PersistedEngineConfig>> decodeConfigs(const Platform::DefaultsData& data) {
    // Malformed text, a key missing in at() and a wrong type in get() all throw classes derived
    // from json::exception, so one handler covers them.
    try {
        const auto document = json::parse(data.bytes.begin(), data.bytes.end());
        if (!document.is_array()) return std::nullopt;
        return document.get<std::vector<PersistedEngineConfig>>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

ArchiveEngineConfigStore::ArchiveEngineConfigStore(std::shared_ptr<const ArchiveTypeCatalogProtocol> catalog,
                                                   Platform::UserDefaults& defaults)
    : catalog_(std::move(catalog)), defaults_(defaults) {
    load();
}

// Options are matched by id, so a format with an empty option list allows no engine.
bool ArchiveEngineConfigStore::allows(std::string_view formatId, ArchiveEngineType type) const {
    for (const auto& option : catalog_->engineOptions(formatId)) {
        if (option.id == configId(type)) return true;
    }
    return false;
}

std::optional<ArchiveEngineType> ArchiveEngineConfigStore::selectedEngine(std::string_view formatId) const {
    {
        std::lock_guard guard(mutex_);
        // In automatic mode the overrides are kept but not consulted, so switching it off brings
        // the earlier choices back.
        if (!isAutomatic_) {
            if (auto it = overrides_.find(std::string(formatId)); it != overrides_.end()) return it->second;
        }
    }
    return catalog_->defaultEngine(formatId);
}

std::vector<EngineDto> ArchiveEngineConfigStore::engineOptions(std::string_view formatId) const {
    return catalog_->engineOptions(formatId);
}

// A type the catalog does not offer for the format is ignored without notice, in memory and in the
// defaults. The automatic switch is left alone, so while it is on the new choice is stored but
// selectedEngine does not return it.
void ArchiveEngineConfigStore::setSelectedEngine(ArchiveEngineType type, std::string_view formatId) {
    if (!allows(formatId, type)) return;
    std::map<std::string, ArchiveEngineType> snapshot;
    {
        std::lock_guard guard(mutex_);
        overrides_[std::string(formatId)] = type;
        // The copy lets save encode and write without holding the mutex.
        snapshot = overrides_;
    }
    save(snapshot);
}

bool ArchiveEngineConfigStore::isAutomatic() const {
    std::lock_guard guard(mutex_);
    return isAutomatic_;
}

void ArchiveEngineConfigStore::setAutomatic(bool automatic) {
    {
        std::lock_guard guard(mutex_);
        // An unchanged value returns here and causes no write.
        if (isAutomatic_ == automatic) return;
        isAutomatic_ = automatic;
    }
    defaults_.set(automaticKey, automatic);
}

std::map<std::string, ArchiveEngineType> ArchiveEngineConfigStore::overrides() const {
    std::lock_guard guard(mutex_);
    return overrides_;
}

void ArchiveEngineConfigStore::load() {
    if (auto data = defaults_.data(configsKey)) {
        // A value that does not decode is ignored whole, without a record: the
        // store then runs on the catalog defaults.
        if (auto configs = decodeConfigs(*data)) {
            std::map<std::string, ArchiveEngineType> loaded;
            // If a format occurs twice, the later valid entry replaces the earlier one.
            for (const auto& config : *configs) {
                // Choices the catalog no longer offers are dropped here and
                // vanish from the stored value at the next save.
                if (allows(config.formatId, config.engineId)) loaded[config.formatId] = config.engineId;
            }
            std::lock_guard guard(mutex_);
            overrides_ = std::move(loaded);
        }
    }
    // The guard above has gone out of scope by here, which matters because setAutomatic locks the
    // mutex itself.
    if (defaults_.contains(automaticKey)) {
        setAutomatic(defaults_.boolValue(automaticKey));
    } else {
        bool automatic;
        {
            std::lock_guard guard(mutex_);
            // With no stored switch, the loaded choices decide: one surviving override gives
            // false, so it takes effect; none gives true. Writing the result makes later loads
            // take the branch above.
            automatic = overrides_.empty();
            isAutomatic_ = automatic;
        }
        defaults_.set(automaticKey, automatic);
    }
}

void ArchiveEngineConfigStore::save(const std::map<std::string, ArchiveEngineType>& overrides) {
    std::vector<PersistedEngineConfig> configs;
    configs.reserve(overrides.size());
    for (const auto& [formatId, type] : overrides) configs.push_back({formatId, type});
    std::string encoded;
    try {
        // Parentheses matter: braces could wrap the array in another one. dump throws on text that
        // is not valid UTF-8; the stored value then stays as it was, while the choice in memory
        // remains.
        encoded = json(configs).dump();
    } catch (const json::exception& e) {
        std::printf("Failed to save archive engine overrides: %s\n", e.what());
        std::fflush(stdout);
        return;
    }
    defaults_.set(configsKey, Platform::DefaultsData{{encoded.begin(), encoded.end()}});
}

void ArchiveEngineConfigStore::migrateToSharedDefaults(Platform::UserDefaults& from, Platform::UserDefaults& to) {
    if (&from == &to) return;
    // Existing choices in the destination win, which also makes a repeated call do nothing.
    if (to.contains(configsKey)) return;
    auto configs = from.object(configsKey);
    // Without stored choices in the source, the automatic switch is not copied either.
    if (!configs) return;
    to.set(configsKey, *configs);
    if (auto automatic = from.object(automaticKey)) to.set(automaticKey, *automatic);
    log.notice("Migrated the engine settings into the app group");
}

}  // namespace Core
