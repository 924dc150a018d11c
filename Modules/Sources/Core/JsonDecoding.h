#pragma once
// The steps every strictly typed JSON decoder of the core shares: the dotted
// path of a value for its error, and reading a required or optional key.
// Templates over the JSON type, as decoders that keep key order use
// nlohmann's ordered flavour.
#include <string>
#include <string_view>

#include "Core/DecodingError.h"

namespace Core::JsonDecoding {

inline std::string keyPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

inline std::string indexPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// A required key: absent and null are both errors.
template <typename Json>
const Json& required(const Json& obj, const std::string& path, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        throw DecodingError(DecodingError::Kind::keyNotFound, path,
                            "No value associated with key \"" + std::string(key) + "\".");
    }
    if (it->is_null()) {
        throw DecodingError(DecodingError::Kind::valueNotFound, keyPath(path, key),
                            "Expected a value but found null instead.");
    }
    return *it;
}

// An optional key: absent and null both mean no value.
template <typename Json>
const Json* optional(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace Core::JsonDecoding
