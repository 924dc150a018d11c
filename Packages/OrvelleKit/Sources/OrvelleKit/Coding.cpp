/*
 * Reads and writes JSON with errors that say where they happened. parseJSON turns text into a
 * document, and a Decoder then walks it: each step down returns a new Decoder whose path is one
 * key longer, and the scalar readers check the type before converting. A Decoder points into the
 * document and does not own it, so the document must outlive the Decoders made from it. In the
 * other direction the encode overloads build a document and dumpJSON turns it into text.
 */
#include "OrvelleKit/Coding.h"

#include <cmath>
#include <limits>

namespace OrvelleKit {
namespace {

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    default: return "data";
    }
}

}  // namespace

nlohmann::json encode(const std::string& value) { return value; }
nlohmann::json encode(std::int64_t value) { return value; }
nlohmann::json encode(bool value) { return value; }
nlohmann::json encode(double value) {
    // The JSON library would write a non-finite number as null, losing the value silently, so it
    // is stopped here.
    if (!std::isfinite(value)) throw EncodingError("Unable to encode the number " + std::to_string(value) + " in JSON.");
    return value;
}

void decode(const Decoder& d, std::string& out) { out = d.string(); }
void decode(const Decoder& d, std::int64_t& out) { out = d.int64(); }
void decode(const Decoder& d, double& out) { out = d.float64(); }
void decode(const Decoder& d, bool& out) { out = d.boolean(); }

// Copies the path before extending it, so siblings made from the same parent do not see each
// other's keys.
Decoder Decoder::child(CodingKey key, const nlohmann::json& value) const {
    CodingPath path = path_;
    path.push_back(std::move(key));
    return Decoder(value, std::move(path));
}

void Decoder::fail(DecodingError::Kind kind, std::string description) const {
    throw DecodingError(kind, path_, std::move(description));
}

void Decoder::typeMismatch(std::string_view expected) const {
    // Null counts as a missing value for scalars and arrays, but as a type mismatch where an
    // object is expected.
    if (value_->is_null() && expected != "an object")
        fail(DecodingError::Kind::valueNotFound, "Expected " + std::string(expected) + " but found null instead.");
    fail(DecodingError::Kind::typeMismatch,
         "Expected " + std::string(expected) + " but found " + describe(*value_) + " instead.");
}

void Decoder::expectObject() const {
    if (!value_->is_object()) typeMismatch("an object");
}

bool Decoder::contains(std::string_view key) const {
    expectObject();
    // A member that is present but null still counts as contained, unlike in optionalMember.
    return value_->find(key) != value_->end();
}

Decoder Decoder::member(std::string_view key) const {
    expectObject();
    auto it = value_->find(key);
    if (it == value_->end()) {
        // The path is extended by hand because there is no value to make a child from; the error
        // then names the absent member and not its parent.
        CodingPath path = path_;
        path.push_back(CodingKey::member(std::string(key)));
        throw DecodingError(DecodingError::Kind::keyNotFound, std::move(path),
                            "No value associated with key \"" + std::string(key) + "\".");
    }
    return child(CodingKey::member(std::string(key)), *it);
}

std::optional<Decoder> Decoder::optionalMember(std::string_view key) const {
    expectObject();
    auto it = value_->find(key);
    // Null and absent are treated alike, but a present value of the wrong type is still returned
    // and fails when it is read.
    if (it == value_->end() || it->is_null()) return std::nullopt;
    return child(CodingKey::member(std::string(key)), *it);
}

// Pairs come in the library's key order, which is sorted by name, not in the order of the text.
std::vector<std::pair<std::string, Decoder>> Decoder::members() const {
    expectObject();
    std::vector<std::pair<std::string, Decoder>> result;
    for (auto it = value_->begin(); it != value_->end(); ++it)
        result.emplace_back(it.key(), child(CodingKey::member(it.key()), it.value()));
    return result;
}

std::vector<Decoder> Decoder::elements() const {
    if (!value_->is_array()) typeMismatch("an array");
    std::vector<Decoder> result;
    result.reserve(value_->size());
    for (std::size_t i = 0; i < value_->size(); ++i) result.push_back(child(CodingKey::index(static_cast<int>(i)), (*value_)[i]));
    return result;
}

Decoder Decoder::element(std::size_t i) const {
    if (!value_->is_array()) typeMismatch("an array");
    // Asking for element 2 of a two-element array fails with a path ending in "Index 2" and a
    // message saying the array ended after 2 elements.
    if (i >= value_->size()) {
        CodingPath path = path_;
        path.push_back(CodingKey::index(static_cast<int>(i)));
        throw DecodingError(DecodingError::Kind::valueNotFound, std::move(path),
                            "Expected a value but the array ended after " + std::to_string(value_->size()) + " elements.");
    }
    return child(CodingKey::index(static_cast<int>(i)), (*value_)[i]);
}

std::string Decoder::string() const {
    if (!value_->is_string()) typeMismatch("a string");
    return value_->get<std::string>();
}

std::int64_t Decoder::int64() const {
    switch (value_->type()) {
    case nlohmann::json::value_t::number_integer: return value_->get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = value_->get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned, so ordinary positive numbers come
        // through here. 9223372036854775807 passes; one more would turn negative in the cast and
        // is refused.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(DecodingError::Kind::dataCorrupted, "The number " + value_->dump() + " does not fit a signed 64-bit integer.");
        return static_cast<std::int64_t>(u);
    }
    case nlohmann::json::value_t::number_float: {
        // A float is accepted when it has no fractional part: 3.0 gives 3, while 2.5 is refused.
        // The range test must come before the cast, which is undefined for values that do not fit.
        const double f = value_->get<double>();
        // 2^63 itself is out of range; -2^63 is the smallest value.
        if (std::isfinite(f) && f == std::trunc(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0)
            return static_cast<std::int64_t>(f);
        fail(DecodingError::Kind::dataCorrupted, "The number " + value_->dump() + " does not fit a signed 64-bit integer.");
    }
    default: typeMismatch("a whole number");
    }
}

double Decoder::float64() const {
    if (!value_->is_number()) typeMismatch("a number");
    // Integers are accepted too, but above 2^53 they may be rounded: 9007199254740993 reads as
    // 9007199254740992.
    const double f = value_->get<double>();
    if (!std::isfinite(f)) fail(DecodingError::Kind::dataCorrupted, "The number " + value_->dump() + " does not fit a 64-bit float.");
    return f;
}

bool Decoder::boolean() const {
    if (!value_->is_boolean()) typeMismatch("a boolean");
    return value_->get<bool>();
}

// Counts the members whose names are listed. With the cases "a" and "b", {"a": {}, "note": 1}
// returns "a", while {"a": {}, "b": {}} counts two and fails.
std::pair<std::string, Decoder> Decoder::singleCase(std::span<const std::string_view> caseNames) const {
    expectObject();
    std::optional<std::pair<std::string, Decoder>> found;
    int count = 0;
    for (auto it = value_->begin(); it != value_->end(); ++it) {
        for (auto name : caseNames) {
            if (it.key() == name) {
                ++count;
                found.emplace(it.key(), child(CodingKey::member(it.key()), it.value()));
                // Stops at the first matching name, so a member is counted once even if the list
                // repeats a name.
                break;
            }
        }
    }
    if (count != 1) fail(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    // A count of exactly one means `found` was filled, so the dereference is valid.
    return *found;
}

std::string dumpJSON(const nlohmann::json& document) {
    try {
        // By default dump() throws type_error on a string that is not UTF-8; it is rethrown as
        // this module's own error type.
        return document.dump();
    } catch (const nlohmann::json::type_error& e) {
        throw EncodingError(std::string("The value cannot be written as JSON: ") + e.what());
    }
}

nlohmann::json parseJSON(std::string_view text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The path is empty because parsing failed before there was a document to walk.
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, std::string("The given data was not valid JSON: ") + e.what());
    }
}

}  // namespace OrvelleKit
