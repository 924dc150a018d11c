#pragma once
// 128-bit identifiers, written in the canonical 8-4-4-4-12 form.
#include "OrvelleKit/Coding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace OrvelleKit {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) identifier.
    static Uuid random();
    // Accepts hexadecimal digits of either case; nothing for any other text.
    static std::optional<Uuid> fromString(std::string_view text);
    // Upper-case canonical text.
    std::string uuidString() const;

    bool operator==(const Uuid&) const = default;
};

nlohmann::json encode(const Uuid& value);
void decode(const Decoder& d, Uuid& out);

}  // namespace OrvelleKit
