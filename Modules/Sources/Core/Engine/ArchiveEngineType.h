#pragma once
// The kinds of archive engine. The configuration id is how a kind is stored in
// settings and named in the format catalog.
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace Core {

enum class ArchiveEngineType { xad, sevenZip, lz4 };

inline constexpr std::array<ArchiveEngineType, 3> allArchiveEngineTypes{
    ArchiveEngineType::xad, ArchiveEngineType::sevenZip, ArchiveEngineType::lz4};

// "xad", "7zip" or "lz4": the id of the kind in the format catalog.
std::string_view configId(ArchiveEngineType type);

// The kind's raw value, shown in the settings window and stored as the engine
// id of the per-format engine settings: "XAD (The Unarchiver)", "7-Zip" or
// "LZ4". Stored settings depend on these texts; never change them.
std::string_view displayName(ArchiveEngineType type);

// The case's own name ("xad", "7zip", "lz4"), as written in log records.
std::string_view caseName(ArchiveEngineType type);

// The version of the library that really does the kind's work in this build:
// the archive library behind the XAD layer, the 7-Zip format library and
// liblz4 (as its header names it). "—" (an em dash) when the library reports none.
std::string libraryVersion(ArchiveEngineType type);

// The kind whose configuration id equals `id` once lower-cased; nothing for any
// other text.
std::optional<ArchiveEngineType> archiveEngineTypeFromConfigId(std::string_view id);

// The kind whose display name equals `name` exactly (case-sensitive).
std::optional<ArchiveEngineType> archiveEngineTypeFromDisplayName(std::string_view name);

// JSON form: the display name. Decoding any other value throws
// nlohmann::json::exception.
void to_json(nlohmann::json& j, ArchiveEngineType type);
void from_json(const nlohmann::json& j, ArchiveEngineType& type);

}  // namespace Core
