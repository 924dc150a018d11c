/*
 * Converts values between the settings store and preference patches by visiting the variant on one
 * side and building the matching type on the other. Both directions call themselves for the
 * elements of lists and maps, and an element with no counterpart is left out while its container
 * is kept. At the top level the same case gives an empty optional.
 */
#include "OrvelleKitQt/PrefPatchDefaults.h"

#include <limits>

namespace OrvelleKit {

std::optional<PrefPatch::Value> fromAny(const Platform::DefaultsValue& value) {
    struct Visitor {
        std::optional<PrefPatch::Value> operator()(bool v) const { return PrefPatch::Value(v); }
        std::optional<PrefPatch::Value> operator()(std::int64_t v) const { return PrefPatch::Value(v); }
        // The largest count that converts is 9223372036854775807; one more gives nothing.
        std::optional<PrefPatch::Value> operator()(std::uint64_t v) const {
            // Reinterpreting would turn a large count negative; better no value than a wrong one.
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return PrefPatch::Value(static_cast<std::int64_t>(v));
        }
        std::optional<PrefPatch::Value> operator()(double v) const { return PrefPatch::Value(v); }
        std::optional<PrefPatch::Value> operator()(const std::string& v) const { return PrefPatch::Value(v); }
        std::optional<PrefPatch::Value> operator()(const Platform::DefaultsData& v) const { return PrefPatch::Value(v.bytes); }
        std::optional<PrefPatch::Value> operator()(const Platform::DefaultsArray& v) const {
            PrefPatch::Array array;
            // A dropped element leaves no gap: with a count that is too large in the middle, three
            // elements become two and the last moves from index 2 to index 1.
            for (const auto& element : v)
                if (auto converted = fromAny(element)) array.push_back(std::move(*converted));
            return PrefPatch::Value(std::move(array));
        }
        // A map whose elements are all dropped still converts, to an empty map.
        std::optional<PrefPatch::Value> operator()(const Platform::DefaultsDictionary& v) const {
            PrefPatch::Dictionary dictionary;
            for (const auto& [key, element] : v)
                if (auto converted = fromAny(element)) dictionary.emplace(key, std::move(*converted));
            return PrefPatch::Value(std::move(dictionary));
        }
    };
    return std::visit(Visitor{}, value.value);
}

// An absent input and one that cannot be converted give the same empty result, so a caller that
// must tell them apart has to test the input first.
std::optional<PrefPatch::Value> fromAny(const std::optional<Platform::DefaultsValue>& value) {
    if (!value) return std::nullopt;
    return fromAny(*value);
}

std::optional<Platform::DefaultsValue> toAny(const PrefPatch::Value& value) {
    using Result = std::optional<Platform::DefaultsValue>;
    struct Visitor {
        Result operator()(const std::string& v) const { return Platform::DefaultsValue(v); }
        Result operator()(std::int64_t v) const { return Platform::DefaultsValue(v); }
        Result operator()(bool v) const { return Platform::DefaultsValue(v); }
        Result operator()(double v) const { return Platform::DefaultsValue(v); }
        Result operator()(const PrefPatch::Data& v) const { return Platform::DefaultsValue(Platform::DefaultsData{v}); }
        // The date type is lost here: 12.5 seconds is stored as the double 12.5, and fromAny later
        // returns it as a double.
        Result operator()(const PrefPatch::Date& v) const { return Platform::DefaultsValue(v.time_since_epoch().count()); }
        Result operator()(const PrefPatch::Array& v) const {
            Platform::DefaultsArray array;
            for (const auto& element : v)
                if (auto converted = toAny(element)) array.push_back(std::move(*converted));
            return Platform::DefaultsValue(std::move(array));
        }
        Result operator()(const PrefPatch::Dictionary& v) const {
            Platform::DefaultsDictionary dictionary;
            for (const auto& [key, element] : v)
                if (auto converted = toAny(element)) dictionary.emplace(key, std::move(*converted));
            return Platform::DefaultsValue(std::move(dictionary));
        }
        // The list and map visitors skip this empty result, so [1, null] is stored as [1].
        Result operator()(const PrefPatch::Null&) const { return std::nullopt; }
    };
    return std::visit(Visitor{}, value.storage);
}

}  // namespace OrvelleKit
