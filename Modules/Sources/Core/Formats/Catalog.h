#pragma once
// The value records of the format catalog document and their strictly typed
// decoders. Keys are read exactly as written; a required key that is absent,
// null or of another JSON type fails the whole document with a DecodingError
// naming the value's path. Keys a record does not list are ignored.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Core {

struct RuleTestDto {
    std::string type;  // "end_signature": tested against the file's tail; anything else: its head
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;

    // Space-separated hex bytes ("50 4B 03 04"); unreadable pieces are dropped.
    static std::vector<std::uint8_t> hexToBytes(std::string_view text);
    static RuleTestDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct RuleGroupDto {
    enum class Policy { any, all };
    Policy policy = Policy::any;
    std::vector<RuleTestDto> tests;

    static RuleGroupDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct EngineDto {
    std::string id;  // an engine kind's configuration id
    std::vector<std::string> capabilities;
    std::optional<bool> default_;  // key "default"

    // Whether the engine can edit archives of this format.
    bool canEdit() const;
    bool hasCapability(std::string_view name) const;
    static EngineDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct ArchiveTypeDto {
    std::string id;
    std::string name;
    std::string kind;
    std::vector<std::string> uti;
    std::vector<std::string> extensions;
    std::vector<std::string> mime;
    std::vector<RuleGroupDto> rules;
    std::vector<EngineDto> engines;

    static ArchiveTypeDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct CompositionTypeDto {
    std::string id;
    std::string name;
    std::vector<std::string> uti;
    std::vector<std::string> extensions;
    std::vector<std::string> components;  // format ids; the first is the one reported

    static CompositionTypeDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct SplitEndRecordDto {
    std::vector<std::uint8_t> bytes;
    std::int64_t length = 0;

    static SplitEndRecordDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct SplitSignatureDto {
    std::int64_t offset = 0;
    std::vector<std::uint8_t> bytes;

    static SplitSignatureDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct SplitFieldDto {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string match;  // "nonzeroBelowMax" or "aboveOne"

    static SplitFieldDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct SplitMarkerDto {
    std::optional<SplitSignatureDto> with;
    SplitFieldDto field;

    static SplitMarkerDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct FirstVolumeDto {
    std::string pattern;      // ICU regular expression, case-insensitive
    std::string replacement;  // ICU replacement template ($0, $1, ...)

    static FirstVolumeDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct SplitTypeDto {
    std::string id;
    std::string name;
    std::string format;
    std::string scheme;
    std::string pattern;  // ICU regular expression searched in the lower-cased file name
    std::optional<SplitEndRecordDto> endRecord;
    std::optional<std::vector<SplitMarkerDto>> markers;
    FirstVolumeDto firstVolume;
    std::string label;

    static SplitTypeDto decode(const nlohmann::json& j, const std::string& path = {});
};

struct CatalogDto {
    std::vector<ArchiveTypeDto> formats;
    std::vector<CompositionTypeDto> compounds;
    std::vector<SplitTypeDto> splits;

    static CatalogDto decode(const nlohmann::json& j, const std::string& path = {});
    // Parses the document text, then decodes it; malformed JSON is a
    // DecodingError too.
    static CatalogDto parse(std::string_view document);
};

}  // namespace Core
