#include "Core/Engine/ArchiveEngineType.h"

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

}  // namespace Core
