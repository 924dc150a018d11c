#pragma once
// Conversions between preference patch values and the settings store's
// typed values.
#include "OrvelleKit/PrefPatch.h"
#include "Platform/UserDefaults.h"

#include <optional>

namespace OrvelleKit {

// Booleans stay booleans and integers integers; an unsigned number above the
// signed 64-bit range has no patch value and gives nothing (inside a list or
// map the element is left out).
std::optional<PrefPatch::Value> fromAny(const Platform::DefaultsValue& value);
std::optional<PrefPatch::Value> fromAny(const std::optional<Platform::DefaultsValue>& value);

// Nothing for `null`, which also vanishes from lists and maps. The store has
// no date type: a date becomes its seconds since 1970 as a double.
std::optional<Platform::DefaultsValue> toAny(const PrefPatch::Value& value);

}  // namespace OrvelleKit
