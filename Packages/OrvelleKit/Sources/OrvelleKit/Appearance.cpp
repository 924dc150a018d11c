/*
 * Converts an appearance to and from the raw string used in JSON. Both directions rest on
 * rawValue, so the spelling is kept in one place.
 */
#include "OrvelleKit/Appearance.h"

namespace OrvelleKit {

std::string rawValue(Appearance appearance) {
    switch (appearance) {
    case Appearance::system: return "system";
    case Appearance::light: return "light";
    case Appearance::dark: return "dark";
    }
    return {};
}

std::optional<Appearance> appearanceFromRawValue(std::string_view raw) {
    // A new enumerator must be added to this list as well as to the switch, or its string is
    // rejected on decoding.
    for (Appearance a : {Appearance::system, Appearance::light, Appearance::dark})
        if (raw == rawValue(a)) return a;
    return std::nullopt;
}

nlohmann::json encode(Appearance value) { return rawValue(value); }

void decode(const Decoder& d, Appearance& out) {
    const std::string raw = d.string();
    auto a = appearanceFromRawValue(raw);
    if (!a) d.fail(DecodingError::Kind::dataCorrupted, "Cannot read an appearance from the invalid value \"" + raw + "\".");
    // fail() does not return, so `a` holds a value here.
    out = *a;
}

}  // namespace OrvelleKit
