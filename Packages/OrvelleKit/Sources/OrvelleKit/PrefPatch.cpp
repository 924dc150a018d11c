/*
 * Turns settings values into display text and into JSON, and reads the JSON back. Each direction
 * works by case: the variant's index selects the name when writing, and the name selects the type
 * to store when reading. Lists and maps hold further values, so displaying them recurses. Binary
 * data travels as Base64 text, and dates as a number of seconds.
 */
#include "OrvelleKit/PrefPatch.h"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace OrvelleKit {
namespace {

// In the order of the alternatives in Value::Storage, because encode looks names up by the
// variant's index. Reordering one without the other would label values with the wrong case.
constexpr std::array<std::string_view, 9> kCaseNames = {"string", "int",   "bool",       "double", "data",
                                                        "date",   "array", "dictionary", "null"};
constexpr std::size_t kDisplayLimit = 10;

// Shortest text that reads back as the same number; whole numbers keep ".0",
// magnitudes from 1e16 up or below 1e-4 use exponent notation.
std::string displayDouble(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Zero is handled before the magnitude test, which would otherwise send it to exponent
    // notation. Comparing with zero cannot show the sign, hence signbit.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buffer[64];
    const double magnitude = std::fabs(v);
    const bool exponent = magnitude >= 1e16 || magnitude < 1e-4;
    // Without a precision argument to_chars writes the shortest text that round-trips. 100 becomes
    // "100" and then gets ".0", while 1e16 becomes "1e+16". In the fixed range the text stays far
    // below 64 characters.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v,
                                   exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, end);
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string displayDate(const PrefPatch::Date& date) {
    // Rounds down, not towards zero, so half a second before 1970 shows as 23:59:59 on 31 December
    // 1969.
    const double seconds = std::floor(date.time_since_epoch().count());
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r returns null when the year does not fit into tm; such dates and non-finite ones
    // show as "?".
    if (!std::isfinite(seconds) || !gmtime_r(&t, &tm)) return "?";
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

std::string base64Encode(const PrefPatch::Data& bytes) {
    if (bytes.empty()) return {};
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 = 2 groups,
    // so 8 characters. EVP_EncodeBlock also writes a terminating zero, which falls on the string's
    // own terminator and is not counted in n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Strict standard alphabet with padding; EVP_DecodeBlock alone would accept
// surrounding whitespace and hide how much padding there was.
std::optional<PrefPatch::Data> base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Once padding has begun, no alphabet character is accepted, so "Zg=a" is rejected at its
        // last character.
        if (alphabet && padding == 0) continue;
        // An equals sign may stand only in the last two positions, which limits padding to 2.
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
            continue;
        }
        return std::nullopt;
    }
    if (text.empty()) return PrefPatch::Data{};
    // Sized for the full output, because EVP_DecodeBlock writes three bytes for every four
    // characters and counts padding as zero bytes. "Zg==" gives n = 3, and taking off the padding
    // of 2 leaves 1 byte.
    PrefPatch::Data out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

template <typename Map>
std::string joinedFirst(const Map& items, char open, char close) {
    std::string s(1, open);
    std::size_t count = 0;
    for (const auto& item : items) {
        // The ellipsis needs an eleventh item to exist; exactly ten items are shown without it.
        if (count == kDisplayLimit) {
            s += ", \u2026";
            break;
        }
        if (count > 0) s += ", ";
        s += item;
        ++count;
    }
    s += close;
    return s;
}

}  // namespace

// Throws if no random id can be made. Two patches built from the same key and value still compare
// unequal, since equality looks at the id.
PrefPatch::PrefPatch(std::string key, std::optional<Value> value)
    : id(Uuid::random()), key(std::move(key)), value(std::move(value)) {}

std::string PrefPatch::Value::displayString() const {
    struct Visitor {
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(double v) const { return displayDouble(v); }
        std::string operator()(const Data& v) const { return std::to_string(v.size()) + " bytes"; }
        std::string operator()(const Date& v) const { return displayDate(v); }
        std::string operator()(const Array& v) const {
            std::vector<std::string> parts;
            // Collects up to eleven parts, one above the limit, so that joinedFirst can tell that
            // more follow. Later elements are never formatted, which bounds the work for long
            // lists.
            for (std::size_t i = 0; i < v.size() && i <= kDisplayLimit; ++i) parts.push_back(v[i].displayString());
            return joinedFirst(parts, '[', ']');
        }
        std::string operator()(const Dictionary& v) const {
            // std::map already iterates in ascending key order.
            std::vector<std::string> parts;
            for (const auto& [key, value] : v) {
                // Stops after eleven entries, for the same reason as in the list case.
                if (parts.size() > kDisplayLimit) break;
                parts.push_back(key + ": " + value.displayString());
            }
            return joinedFirst(parts, '{', '}');
        }
        std::string operator()(const Null&) const { return "\u2205"; }
    };
    return std::visit(Visitor{}, storage);
}

nlohmann::json encode(const PrefPatch::Value& value) {
    struct Visitor {
        nlohmann::json operator()(const std::string& v) const { return encode(v); }
        nlohmann::json operator()(std::int64_t v) const { return encode(v); }
        nlohmann::json operator()(bool v) const { return encode(v); }
        nlohmann::json operator()(double v) const { return encode(v); }
        nlohmann::json operator()(const PrefPatch::Data& v) const { return base64Encode(v); }
        nlohmann::json operator()(const PrefPatch::Date& v) const { return encode(v.time_since_epoch().count()); }
        nlohmann::json operator()(const PrefPatch::Array& v) const { return encode(v); }
        nlohmann::json operator()(const PrefPatch::Dictionary& v) const { return encode(v); }
        nlohmann::json operator()(const PrefPatch::Null&) const { return nullptr; }
    };
    const std::string_view name = kCaseNames[value.storage.index()];
    nlohmann::json payload = nlohmann::json::object();
    // Null is written as {"null": {}} without "_0", whereas the integer 5 gives {"int": {"_0":
    // 5}}.
    if (!value.is<PrefPatch::Null>()) payload["_0"] = std::visit(Visitor{}, value.storage);
    nlohmann::json object = nlohmann::json::object();
    object[std::string(name)] = std::move(payload);
    return object;
}

void decode(const Decoder& d, PrefPatch::Value& out) {
    const auto [name, body] = d.singleCase(kCaseNames);
    body.expectObject();
    // Must come before "_0" is read, because a null case carries no payload.
    if (name == "null") {
        out = PrefPatch::Null{};
        return;
    }
    const Decoder payload = body.member("_0");
    if (name == "string") {
        // Here and below, the static type of the result chooses the Value constructor and with it
        // the stored case.
        out = payload.string();
    } else if (name == "int") {
        out = payload.int64();
    } else if (name == "bool") {
        out = payload.boolean();
    } else if (name == "double") {
        out = payload.float64();
    } else if (name == "data") {
        auto bytes = base64Decode(payload.string());
        // Reported through the payload's decoder rather than d. The dereference below relies on
        // fail not returning.
        if (!bytes) payload.fail(DecodingError::Kind::dataCorrupted, "The data is not valid Base64 text.");
        out = std::move(*bytes);
    } else if (name == "date") {
        out = PrefPatch::Date(std::chrono::duration<double>(payload.float64()));
    } else if (name == "array") {
        out = payload.get<PrefPatch::Array>();
    } else {
        // Takes "dictionary" as the one name left, which relies on singleCase returning only names
        // from kCaseNames.
        out = payload.get<PrefPatch::Dictionary>();
    }
}

nlohmann::json encode(const PrefPatch& value) {
    nlohmann::json object = {{"id", encode(value.id)}, {"key", encode(value.key)}};
    encodeOptional(object, "value", value.value);
    return object;
}

void decode(const Decoder& d, PrefPatch& out) {
    // Replaces any id already in the patch with the sender's, so a decoded patch compares equal to
    // the one that was encoded.
    out.id = d.member("id").get<Uuid>();
    out.key = d.member("key").string();
    out.value = d.getOptional<PrefPatch::Value>("value");
}

}  // namespace OrvelleKit
