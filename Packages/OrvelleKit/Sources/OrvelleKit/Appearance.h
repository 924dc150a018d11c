#pragma once
// The appearance the driver asks the application to switch to.
#include "OrvelleKit/Coding.h"

#include <optional>
#include <string>
#include <string_view>

namespace OrvelleKit {

enum class Appearance { system, light, dark };

std::string rawValue(Appearance appearance);
// Exact, case-sensitive match of the raw string.
std::optional<Appearance> appearanceFromRawValue(std::string_view raw);

nlohmann::json encode(Appearance value);
void decode(const Decoder& d, Appearance& out);

}  // namespace OrvelleKit
