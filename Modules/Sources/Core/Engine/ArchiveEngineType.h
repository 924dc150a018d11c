#pragma once
// The kinds of archive engine. The configuration id is how a kind is stored in
// settings and named in the format catalog.
#include <array>
#include <optional>
#include <string_view>

namespace Core {

enum class ArchiveEngineType { xad, sevenZip, lz4 };

inline constexpr std::array<ArchiveEngineType, 3> allArchiveEngineTypes{
    ArchiveEngineType::xad, ArchiveEngineType::sevenZip, ArchiveEngineType::lz4};

// "xad", "7zip" or "lz4"; also the kind's raw value.
std::string_view configId(ArchiveEngineType type);

// The kind whose configuration id equals `id` once lower-cased; nothing for any
// other text.
std::optional<ArchiveEngineType> archiveEngineTypeFromConfigId(std::string_view id);

}  // namespace Core
