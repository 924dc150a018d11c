#pragma once
// One user-defaults entry and the value it has or should get, as the harness
// sends it in both directions.
#include "OrvelleKit/Coding.h"
#include "OrvelleKit/Uuid.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace OrvelleKit {

struct PrefPatch {
    // A typed mirror of a settings value. The JSON case names are "string",
    // "int", "bool", "double", "data", "date", "array", "dictionary", "null".
    struct Value;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    using Data = std::vector<std::uint8_t>;
    // A point in time; written as seconds since 1970-01-01 00:00:00 UTC.
    using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;
    struct Null {
        bool operator==(const Null&) const = default;
    };

    struct Value {
        using Storage = std::variant<std::string, std::int64_t, bool, double, Data, Date, Array, Dictionary, Null>;
        Storage storage;

        Value() : storage(Null{}) {}
        Value(std::string v) : storage(std::move(v)) {}
        Value(const char* v) : storage(std::string(v)) {}
        Value(std::int64_t v) : storage(v) {}
        Value(int v) : storage(static_cast<std::int64_t>(v)) {}
        Value(bool v) : storage(v) {}
        Value(double v) : storage(v) {}
        Value(Data v) : storage(std::move(v)) {}
        Value(Date v) : storage(v) {}
        Value(Array v) : storage(std::move(v)) {}
        Value(Dictionary v) : storage(std::move(v)) {}
        Value(Null v) : storage(v) {}

        template <typename T>
        bool is() const { return std::holds_alternative<T>(storage); }
        template <typename T>
        const T* get() const { return std::get_if<T>(&storage); }

        // Same case and equal payloads; a NaN double never equals itself.
        bool operator==(const Value&) const = default;

        // One line for people: at most 10 elements of a list or map, maps in
        // ascending key order, "∅" for null.
        std::string displayString() const;
    };

    Uuid id;
    std::string key;
    std::optional<Value> value;

    // Every new patch gets a fresh random id.
    PrefPatch(std::string key, std::optional<Value> value);

    // Patches are identified by their id alone.
    bool operator==(const PrefPatch& other) const { return id == other.id; }

private:
    PrefPatch() = default;
    friend class Decoder;
};

nlohmann::json encode(const PrefPatch::Value& value);
void decode(const Decoder& d, PrefPatch::Value& out);
nlohmann::json encode(const PrefPatch& value);
void decode(const Decoder& d, PrefPatch& out);

}  // namespace OrvelleKit
