#pragma once
// JSON coding for the harness's messages and records. Decoding walks the
// parsed document with a Decoder that remembers where it is, so every failure
// names the exact member that broke it; encoding builds a document and only
// turns it into text once everything was representable.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace OrvelleKit {

// One step of a coding path: an object member's name, or an array position
// (then `intValue` is set and `stringValue` reads "Index N").
struct CodingKey {
    std::string stringValue;
    std::optional<int> intValue;

    static CodingKey member(std::string name) { return {std::move(name), std::nullopt}; }
    static CodingKey index(int i) { return {"Index " + std::to_string(i), i}; }
    bool operator==(const CodingKey&) const = default;
};
using CodingPath = std::vector<CodingKey>;

class DecodingError : public std::exception {
public:
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

    DecodingError(Kind kind, CodingPath codingPath, std::string description)
        : kind_(kind), codingPath_(std::move(codingPath)), description_(std::move(description)) {}

    Kind kind() const { return kind_; }
    // For a missing member the path ends with that member's name.
    const CodingPath& codingPath() const { return codingPath_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    CodingPath codingPath_;
    std::string description_;
};

// A value the JSON text cannot carry (a non-finite number, a string that is
// not UTF-8). Nothing is written then.
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string description) : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

class Decoder;

// Every coded type offers `nlohmann::json encode(const T&)` and
// `void decode(const Decoder&, T&)` in this namespace.
nlohmann::json encode(const std::string& value);
nlohmann::json encode(std::int64_t value);
nlohmann::json encode(double value);  // throws EncodingError when not finite
nlohmann::json encode(bool value);
template <typename T>
nlohmann::json encode(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& v : values) array.push_back(encode(v));
    return array;
}
template <typename T>
nlohmann::json encode(const std::map<std::string, T>& values) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, v] : values) object[key] = encode(v);
    return object;
}

// Walks a parsed document. Nulls where a value is required are "value not
// found"; anything of the wrong JSON type is a type mismatch.
class Decoder {
public:
    explicit Decoder(const nlohmann::json& value, CodingPath path = {}) : value_(&value), path_(std::move(path)) {}

    const nlohmann::json& json() const { return *value_; }
    const CodingPath& codingPath() const { return path_; }
    bool isNull() const { return value_->is_null(); }

    // Objects.
    void expectObject() const;
    bool contains(std::string_view key) const;
    // A required member: missing is "key not found".
    Decoder member(std::string_view key) const;
    // An optional member: missing or null gives nothing.
    std::optional<Decoder> optionalMember(std::string_view key) const;
    std::vector<std::pair<std::string, Decoder>> members() const;

    // Arrays.
    std::vector<Decoder> elements() const;
    // The element at `i` of an array that must be at least that long.
    Decoder element(std::size_t i) const;

    // Scalars.
    std::string string() const;
    std::int64_t int64() const;  // whole numbers within range only
    double float64() const;
    bool boolean() const;

    // Reads the value as T through the `decode` overload for T.
    template <typename T>
    T get() const {
        T value;
        decode(*this, value);
        return value;
    }
    template <typename T>
    std::optional<T> getOptional(std::string_view key) const {
        auto m = optionalMember(key);
        if (!m) return std::nullopt;
        return m->get<T>();
    }

    [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const;
    [[noreturn]] void typeMismatch(std::string_view expected) const;

    // Tagged unions are written {"case": {...}}: returns the one member whose
    // name is a case name, ignoring the others; none or several fail as a
    // type mismatch for the whole union.
    std::pair<std::string, Decoder> singleCase(std::span<const std::string_view> caseNames) const;

private:
    Decoder child(CodingKey key, const nlohmann::json& value) const;

    const nlohmann::json* value_;
    CodingPath path_;
};

void decode(const Decoder& d, std::string& out);
void decode(const Decoder& d, std::int64_t& out);
void decode(const Decoder& d, double& out);
void decode(const Decoder& d, bool& out);
template <typename T>
void decode(const Decoder& d, std::vector<T>& out) {
    out.clear();
    for (const auto& e : d.elements()) out.push_back(e.template get<T>());
}
template <typename T>
void decode(const Decoder& d, std::map<std::string, T>& out) {
    out.clear();
    for (const auto& [key, m] : d.members()) out.emplace(key, m.template get<T>());
}

// Text for a finished document; throws EncodingError for text that is not UTF-8.
std::string dumpJSON(const nlohmann::json& document);
// Parses text; invalid JSON is "data corrupted" at the top.
nlohmann::json parseJSON(std::string_view text);

template <typename T>
std::string encodeJSON(const T& value) {
    return dumpJSON(encode(value));
}
template <typename T>
T decodeJSON(std::string_view text) {
    const nlohmann::json document = parseJSON(text);
    return Decoder(document).get<T>();
}

// Optional fields are left out of the object when absent.
template <typename T>
void encodeOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = encode(*value);
}

}  // namespace OrvelleKit
