/*
 * Converts both message types to and from one-key JSON objects. The variant's index links the
 * parts: encoding and caseName use it to pick a name from a table, while decoding finds a name's
 * position in the same table and builds the alternative with that index.
 */
#include "OrvelleKit/Messages.h"

#include <array>

namespace OrvelleKit {
namespace {

// Each name must stand at the position its struct has in Case, so elementFrame is seventh in both.
// The assertions below compare only the counts; swapping two names would still compile but would
// change what goes over the wire.
constexpr std::array<std::string_view, 8> kClientCases = {
    "ack", "error", "environment", "info", "windows", "defaults", "elementFrame", "elementActionResult"};
constexpr std::array<std::string_view, 12> kServerCases = {
    "ack",           "error",           "windowAsKeyRequest", "windowResizeRequest",
    "appearanceChangeRequest", "userDefaultsPatch", "languageChangeRequest", "requestDefaults",
    "relaunchRequest", "elementFrameRequest", "elementActionRequest", "setLaunchParameters"};

static_assert(kClientCases.size() == std::variant_size_v<OrvelleClientMessage::Case>);
static_assert(kServerCases.size() == std::variant_size_v<OrvelleServerMessage::Case>);

// Tells cases with a payload from empty ones such as requestDefaults at compile time, so the code
// reading or writing "_0" is left out for the latter.
template <typename C>
concept HasPayload = requires(C c) { c.payload; };

template <typename Variant, std::size_t N>
nlohmann::json encodeCase(const Variant& value, const std::array<std::string_view, N>& names) {
    nlohmann::json body = nlohmann::json::object();
    std::visit(
        [&body](const auto& c) {
            if constexpr (HasPayload<std::decay_t<decltype(c)>>) body["_0"] = encode(c.payload);
        },
        value);
    nlohmann::json object = nlohmann::json::object();
    object[std::string(names[value.index()])] = std::move(body);
    return object;
}

// Turns the run-time index into a type by recursion: index 2 passes over I = 0 and I = 1 and
// builds the alternative at I = 2.
template <typename Variant, std::size_t I = 0>
Variant decodeAlternative(std::size_t index, const Decoder& body) {
    if constexpr (I < std::variant_size_v<Variant>) {
        if (index == I) {
            using C = std::variant_alternative_t<I, Variant>;
            C c{};
            // Members of the case object other than "_0" are ignored.
            if constexpr (HasPayload<C>) c.payload = body.member("_0").template get<decltype(c.payload)>();
            return Variant(std::in_place_index<I>, std::move(c));
        }
        return decodeAlternative<Variant, I + 1>(index, body);
    } else {
        // Also ends the template recursion, since variant_alternative_t cannot be formed for an
        // index past the last case.
        body.fail(DecodingError::Kind::dataCorrupted, "Unknown case.");
    }
}

template <typename Variant, std::size_t N>
Variant decodeCase(const Decoder& d, const std::array<std::string_view, N>& names) {
    const auto [name, body] = d.singleCase(names);
    body.expectObject();
    std::size_t index = 0;
    while (names[index] != name) ++index;
    return decodeAlternative<Variant>(index, body);
}

}  // namespace

std::string OrvelleClientMessage::caseName() const { return std::string(kClientCases[value.index()]); }
std::string OrvelleServerMessage::caseName() const { return std::string(kServerCases[value.index()]); }

nlohmann::json encode(const OrvelleClientMessage& message) { return encodeCase(message.value, kClientCases); }
void decode(const Decoder& d, OrvelleClientMessage& out) {
    out.value = decodeCase<OrvelleClientMessage::Case>(d, kClientCases);
}

nlohmann::json encode(const OrvelleServerMessage& message) { return encodeCase(message.value, kServerCases); }
void decode(const Decoder& d, OrvelleServerMessage& out) {
    out.value = decodeCase<OrvelleServerMessage::Case>(d, kServerCases);
}

}  // namespace OrvelleKit
