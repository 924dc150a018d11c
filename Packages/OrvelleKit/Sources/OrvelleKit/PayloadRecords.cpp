/*
 * Maps the request and answer records to JSON objects with one key for each field. Frames and
 * action kinds go through their own encode and decode overloads, and optional fields through
 * encodeOptional and getOptional.
 */
#include "OrvelleKit/PayloadRecords.h"

namespace OrvelleKit {

nlohmann::json encode(const WindowResizeRequest& value) {
    return {{"windowNumber", encode(value.windowNumber)}, {"frame", encode(value.frame)}};
}

void decode(const Decoder& d, WindowResizeRequest& out) {
    out.windowNumber = d.member("windowNumber").int64();
    out.frame = d.member("frame").get<Rect>();
}

// Encoding uses this function and decoding uses elementActionKindFromRawValue, so a new kind needs
// the same text in both.
std::string rawValue(ElementAction::Kind kind) {
    switch (kind) {
    case ElementAction::Kind::focus: return "focus";
    }
    // Reached only by a value outside the enumerators; leaving out a default label lets compilers
    // warn about a kind without a branch.
    return {};
}

// The match is exact, so "Focus" gives nothing.
std::optional<ElementAction::Kind> elementActionKindFromRawValue(std::string_view raw) {
    if (raw == "focus") return ElementAction::Kind::focus;
    return std::nullopt;
}

nlohmann::json encode(ElementAction::Kind value) { return rawValue(value); }

void decode(const Decoder& d, ElementAction::Kind& out) {
    const std::string raw = d.string();
    auto kind = elementActionKindFromRawValue(raw);
    // The dereference below relies on fail not returning. The raw text was kept so that the
    // message can quote it.
    if (!kind) d.fail(DecodingError::Kind::dataCorrupted, "Cannot read an element action kind from the invalid value \"" + raw + "\".");
    out = *kind;
}

nlohmann::json encode(const ElementAction& value) {
    return {{"identifier", encode(value.identifier)}, {"kind", encode(value.kind)}};
}

void decode(const Decoder& d, ElementAction& out) {
    out.identifier = d.member("identifier").string();
    out.kind = d.member("kind").get<ElementAction::Kind>();
}

nlohmann::json encode(const ElementFrame& value) {
    // The double braces matter: a list of pairs that start with a string becomes a JSON object,
    // here with a single key.
    nlohmann::json object = {{"identifier", encode(value.identifier)}};
    encodeOptional(object, "x", value.x);
    encodeOptional(object, "y", value.y);
    encodeOptional(object, "width", value.width);
    encodeOptional(object, "height", value.height);
    return object;
}

void decode(const Decoder& d, ElementFrame& out) {
    out.identifier = d.member("identifier").string();
    // Nothing here ties the four coordinates together; each is read by itself.
    out.x = d.getOptional<double>("x");
    out.y = d.getOptional<double>("y");
    out.width = d.getOptional<double>("width");
    out.height = d.getOptional<double>("height");
}

nlohmann::json encode(const ElementActionResult& value) {
    nlohmann::json object = {
        {"identifier", encode(value.identifier)}, {"kind", encode(value.kind)}, {"performed", encode(value.performed)}};
    encodeOptional(object, "failure", value.failure);
    return object;
}

void decode(const Decoder& d, ElementActionResult& out) {
    out.identifier = d.member("identifier").string();
    out.kind = d.member("kind").get<ElementAction::Kind>();
    out.performed = d.member("performed").boolean();
    // Read whatever performed says; the two fields are not checked against each other.
    out.failure = d.getOptional<std::string>("failure");
}

}  // namespace OrvelleKit
