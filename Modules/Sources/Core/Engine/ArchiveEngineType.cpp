/*
 * Ties each engine kind to its fixed texts and back, and reports library versions. The reverse
 * lookups loop over allArchiveEngineTypes and compare with the forward functions, so each text is
 * written in one place. A new kind needs a case in the switches and an entry in that array, or it
 * can't be found from its text. JSON uses the display name, not the configuration id.
 */
#include "Core/Engine/ArchiveEngineType.h"

#include "SevenZipBridge/sevenzip_bridge.h"
#include "XADMaster/XADArchive.h"

#include <lz4.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace Core {

std::string_view configId(ArchiveEngineType type) {
    switch (type) {
    case ArchiveEngineType::xad: return "xad";
    case ArchiveEngineType::sevenZip: return "7zip";
    case ArchiveEngineType::lz4: return "lz4";
    }
    return "";
}

std::optional<ArchiveEngineType> archiveEngineTypeFromConfigId(std::string_view id) {
    // Full Unicode lower-casing, so ids typed in any case compare as stored.
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    for (auto type : allArchiveEngineTypes) {
        if (lowered == configId(type)) return type;
    }
    return std::nullopt;
}

std::string_view displayName(ArchiveEngineType type) {
    switch (type) {
    case ArchiveEngineType::xad: return "XAD (The Unarchiver)";
    case ArchiveEngineType::sevenZip: return "7-Zip";
    case ArchiveEngineType::lz4: return "LZ4";
    }
    return "";
}

std::string_view caseName(ArchiveEngineType type) {
    // The case names coincide with the configuration ids.
    return configId(type);
}

std::string libraryVersion(ArchiveEngineType type) {
    const char* version = nullptr;
    // Declared outside the switch because version points into it until the return copies the text.
    std::string xad;
    switch (type) {
    case ArchiveEngineType::xad:
        xad = XAD::versionString();
        version = xad.c_str();
        break;
    case ArchiveEngineType::sevenZip: version = sz_version(); break;
    case ArchiveEngineType::lz4: version = LZ4_VERSION_STRING; break;
    }
    if (version == nullptr || *version == '\0') return "\u2014";
    return version;
}

std::optional<ArchiveEngineType> archiveEngineTypeFromDisplayName(std::string_view name) {
    for (auto type : allArchiveEngineTypes) {
        if (name == displayName(type)) return type;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, ArchiveEngineType type) { j = std::string(displayName(type)); }

// A value that isn't a string already throws in get, an unknown name throws below. The target is
// assigned last, so it keeps its old value in both cases.
void from_json(const nlohmann::json& j, ArchiveEngineType& type) {
    const auto found = archiveEngineTypeFromDisplayName(j.get<std::string>());
    if (!found) throw nlohmann::json::other_error::create(501, "Cannot initialize ArchiveEngineType from invalid value " + j.dump(), &j);
    type = *found;
}

}  // namespace Core
