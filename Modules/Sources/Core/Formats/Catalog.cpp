/*
 * Turns the text of a catalog document into nested value records, stopping at the first value that
 * does not fit. CatalogDto::parse builds the JSON tree and passes it to CatalogDto::decode, which
 * descends through the decode function of each nested record. Each of these checks that its value
 * is an object, then pairs a key lookup with a reader that checks the JSON type and converts. The
 * path string grows on the way down, so an error names its place, such as
 * formats[2].rules[0].policy. Nothing is shared between calls, and a throw discards the partly
 * filled records.
 */
#include "Core/Formats/Catalog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Core/DecodingError.h"
#include "Core/JsonDecoding.h"

namespace Core {

namespace {

using json = nlohmann::json;
using Kind = DecodingError::Kind;
using JsonDecoding::indexPath;
using JsonDecoding::keyPath;
using JsonDecoding::optional;
using JsonDecoding::required;

// Numbers are quoted with their value because they can fail on range or fraction as well as on
// type: 1.5 becomes "the number 1.5". The last return serves nlohmann's remaining kinds, binary
// and discarded.
std::string describe(const json& v) {
    if (v.is_number()) return "the number " + v.dump();
    if (v.is_null()) return "null";
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "a boolean";
    return v.type_name();
}

// Being noreturn lets a reader such as readInteger end in this call without returning a value.
[[noreturn]] void mismatch(const std::string& path, std::string_view expected, const json& found) {
    throw DecodingError(Kind::typeMismatch, path,
                        "Expected " + std::string(expected) + " but found " + describe(found) + " instead.");
}

// Returns the reference it was given, so the result lives only as long as `j`.
const json& object(const json& j, const std::string& path) {
    if (!j.is_object()) mismatch(path, "an object", j);
    return j;
}

std::string readString(const json& v, const std::string& path) {
    if (!v.is_string()) mismatch(path, "a string", v);
    return v.get<std::string>();
}

bool readBool(const json& v, const std::string& path) {
    if (!v.is_boolean()) mismatch(path, "a boolean", v);
    return v.get<bool>();
}

// A whole number in the signed 64-bit range. A float that is whole (1.0,
// 1e2) reads as that integer; anything else fails.
std::int64_t readInteger(const json& v, const std::string& path) {
    // This test must come before is_number_integer, which is also true for unsigned values.
    // nlohmann parses non-negative integers as unsigned, so without the range check
    // 9223372036854775808 would turn negative in the cast.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            mismatch(path, "an integer in the signed 64-bit range", v);
        }
        return static_cast<std::int64_t>(u);
    }
    // Parsed negative integers land here and already fit. An integer too large for 64 bits is
    // parsed as a float and is judged below.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 is exact as a double, whereas 2^63 - 1 would round up to it. Hence the lower bound
        // is inclusive and the upper one exclusive; a cast from outside that range would be
        // undefined.
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (std::isfinite(d) && std::trunc(d) == d && d >= -limit && d < limit) return static_cast<std::int64_t>(d);
        mismatch(path, "an integer in the signed 64-bit range", v);
    }
    mismatch(path, "an integer", v);
}

// The element type is whatever `read` returns; the call inside decltype is never run. An empty
// array gives an empty vector, and the first element that fails ends the whole read with its index
// in the path, as in tests[3].
template <typename Read>
auto array(const json& v, const std::string& path, Read read) {
    if (!v.is_array()) mismatch(path, "an array", v);
    std::vector<decltype(read(v, path))> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(read(v[i], indexPath(path, i)));
    return out;
}

std::vector<std::string> readStrings(const json& v, const std::string& path) { return array(v, path, readString); }

// A value that is not a string throws, but bad hex inside the string does not: "50 4B zz" yields
// two bytes.
std::vector<std::uint8_t> readHexBytes(const json& v, const std::string& path) {
    return RuleTestDto::hexToBytes(readString(v, path));
}

// Field helpers: read a required key of `obj` with a reader.
template <typename Read>
auto readField(const json& obj, const std::string& path, std::string_view key, Read read) {
    // The lookup gets the record's path and the reader the path extended by the key. An absent key
    // is therefore reported at the record, a null or wrongly typed value at the key itself.
    return read(required(obj, path, key), keyPath(path, key));
}

// Only an absent or null key gives nullopt; a value of the wrong type still throws from `read`.
// The return type calls `read` on `obj` merely to name its result.
template <typename Read>
auto optionalField(const json& obj, const std::string& path, std::string_view key, Read read)
    -> std::optional<decltype(read(obj, path))> {
    if (const json* v = optional(obj, key)) return read(*v, keyPath(path, key));
    return std::nullopt;
}

// Reads one piece as a byte: an optional sign, then hex digits in either case. The number of
// digits is free as long as the value fits, so "004B" gives 0x4B and "100" gives nothing.
std::optional<std::uint8_t> hexPiece(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    // Catches a lone sign as well as an empty piece.
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
        // Checking after each digit keeps `value` at 255 or less before the next multiplication,
        // so it peaks at 255 * 16 + 15 = 4095 and cannot overflow however long the piece is.
        if (value > 0xFF) return std::nullopt;
    }
    // "-0" still reads as zero; a minus before anything else has no byte value.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// Only the space character separates pieces; a tab stays inside its piece and makes it unreadable.
std::vector<std::uint8_t> RuleTestDto::hexToBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t start = 0;
    // For "50 4B" the pieces are [0,2) and [3,5), after which `start` is 6, past the size of 5,
    // and the loop ends. Empty text passes once and adds nothing.
    while (start <= text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        // Leading, trailing or doubled spaces give an empty range here and are skipped.
        if (end > start) {
            if (auto byte = hexPiece(text.substr(start, end - start))) bytes.push_back(*byte);
        }
        start = end + 1;
    }
    return bytes;
}

// Fields are read in the order written, so the first bad one decides which error is reported. Any
// string is accepted as the type.
RuleTestDto RuleTestDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    RuleTestDto dto;
    dto.type = readField(o, path, "type", readString);
    dto.offset = readField(o, path, "offset", readInteger);
    dto.bytes = readField(o, path, "bytes", readHexBytes);
    return dto;
}

RuleGroupDto RuleGroupDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    RuleGroupDto dto;
    auto policy = readField(o, path, "policy", readString);
    // The match is exact and case-sensitive. "Any" throws dataCorrupted rather than typeMismatch,
    // because the JSON type was right and only the value was not.
    if (policy == "any") {
        dto.policy = Policy::any;
    } else if (policy == "all") {
        dto.policy = Policy::all;
    } else {
        throw DecodingError(Kind::dataCorrupted, keyPath(path, "policy"),
                            "Cannot initialize Policy from invalid String value " + policy + ".");
    }
    // The lambda fits `array`, which needs an element reader as well, to the two-argument shape
    // that readField calls.
    dto.tests = readField(o, path, "tests", [](const json& v, const std::string& p) { return array(v, p, RuleTestDto::decode); });
    return dto;
}

// A linear, case-sensitive search; an empty list has no capability.
bool EngineDto::hasCapability(std::string_view name) const {
    return std::find(capabilities.begin(), capabilities.end(), name) != capabilities.end();
}

bool EngineDto::canEdit() const { return hasCapability("edit"); }

EngineDto EngineDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    EngineDto dto;
    dto.id = readField(o, path, "id", readString);
    dto.capabilities = readField(o, path, "capabilities", readStrings);
    // Keeps three states: true, false, and no value when the key is absent or null.
    dto.default_ = optionalField(o, path, "default", readBool);
    return dto;
}

// Every key is required, though its array may be empty. Errors in nested rules carry the full
// path, such as formats[0].rules[1].tests[2].offset.
ArchiveTypeDto ArchiveTypeDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    ArchiveTypeDto dto;
    dto.id = readField(o, path, "id", readString);
    dto.name = readField(o, path, "name", readString);
    dto.kind = readField(o, path, "kind", readString);
    dto.uti = readField(o, path, "uti", readStrings);
    dto.extensions = readField(o, path, "extensions", readStrings);
    dto.mime = readField(o, path, "mime", readStrings);
    dto.rules = readField(o, path, "rules", [](const json& v, const std::string& p) { return array(v, p, RuleGroupDto::decode); });
    dto.engines = readField(o, path, "engines", [](const json& v, const std::string& p) { return array(v, p, EngineDto::decode); });
    return dto;
}

// Component ids are read as plain strings and are not looked up among the document's formats.
CompositionTypeDto CompositionTypeDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    CompositionTypeDto dto;
    dto.id = readField(o, path, "id", readString);
    dto.name = readField(o, path, "name", readString);
    dto.uti = readField(o, path, "uti", readStrings);
    dto.extensions = readField(o, path, "extensions", readStrings);
    dto.components = readField(o, path, "components", readStrings);
    return dto;
}

SplitEndRecordDto SplitEndRecordDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    SplitEndRecordDto dto;
    dto.bytes = readField(o, path, "bytes", readHexBytes);
    dto.length = readField(o, path, "length", readInteger);
    return dto;
}

SplitSignatureDto SplitSignatureDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    SplitSignatureDto dto;
    dto.offset = readField(o, path, "offset", readInteger);
    dto.bytes = readField(o, path, "bytes", readHexBytes);
    return dto;
}

// `match` is taken as any string; its value is not checked during decoding.
SplitFieldDto SplitFieldDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    SplitFieldDto dto;
    dto.offset = readField(o, path, "offset", readInteger);
    dto.length = readField(o, path, "length", readInteger);
    dto.match = readField(o, path, "match", readString);
    return dto;
}

SplitMarkerDto SplitMarkerDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    SplitMarkerDto dto;
    dto.with = optionalField(o, path, "with", SplitSignatureDto::decode);
    dto.field = readField(o, path, "field", SplitFieldDto::decode);
    return dto;
}

// Both strings are stored unparsed, so a malformed expression does not fail here.
FirstVolumeDto FirstVolumeDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    FirstVolumeDto dto;
    dto.pattern = readField(o, path, "pattern", readString);
    dto.replacement = readField(o, path, "replacement", readString);
    return dto;
}

SplitTypeDto SplitTypeDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    SplitTypeDto dto;
    dto.id = readField(o, path, "id", readString);
    dto.name = readField(o, path, "name", readString);
    dto.format = readField(o, path, "format", readString);
    dto.scheme = readField(o, path, "scheme", readString);
    dto.pattern = readField(o, path, "pattern", readString);
    dto.endRecord = optionalField(o, path, "endRecord", SplitEndRecordDto::decode);
    // An absent key leaves this without a value, while an empty array gives a present but empty
    // list.
    dto.markers = optionalField(o, path, "markers",
                                [](const json& v, const std::string& p) { return array(v, p, SplitMarkerDto::decode); });
    dto.firstVolume = readField(o, path, "firstVolume", FirstVolumeDto::decode);
    dto.label = readField(o, path, "label", readString);
    return dto;
}

// The root path is empty, so keyPath yields "formats" with no leading dot.
CatalogDto CatalogDto::decode(const json& j, const std::string& path) {
    const auto& o = object(j, path);
    CatalogDto dto;
    dto.formats = readField(o, path, "formats", [](const json& v, const std::string& p) { return array(v, p, ArchiveTypeDto::decode); });
    dto.compounds = readField(o, path, "compounds",
                          [](const json& v, const std::string& p) { return array(v, p, CompositionTypeDto::decode); });
    dto.splits = readField(o, path, "splits", [](const json& v, const std::string& p) { return array(v, p, SplitTypeDto::decode); });
    return dto;
}

// Only the parsing is inside the try block; errors from `decode` pass through with their own kind
// and path. A syntax error gets an empty path, as there is no value to name yet.
CatalogDto CatalogDto::parse(std::string_view document) {
    json j;
    try {
        j = json::parse(document);
    } catch (const json::parse_error& e) {
        throw DecodingError(Kind::dataCorrupted, {}, std::string("The given data was not valid JSON. ") + e.what());
    }
    return decode(j);
}

}  // namespace Core
