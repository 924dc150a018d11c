/*
 * Creates identifiers from OpenSSL's random bytes and converts them to and from text. The JSON
 * functions use that same text form, so letter case is not kept: lower-case input is written back
 * in upper case.
 */
#include "OrvelleKit/Uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace OrvelleKit {

Uuid Uuid::random() {
    Uuid u;
    if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1)
        throw std::runtime_error("The system's random source failed.");
    // Sets the high half of this byte to 4, the version: 0xAB becomes 0x4B.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10, the variant: 0xFF becomes 0xBF.
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = nibble(text[i]);
        // Stays in range because each group has an even number of digits: pairs never straddle a
        // hyphen position, and the last one is at 34 and 35.
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte positions, not text positions: four bytes make the first eight digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 0x0F]);
    }
    return s;
}

nlohmann::json encode(const Uuid& value) { return value.uuidString(); }

void decode(const Decoder& d, Uuid& out) {
    const std::string text = d.string();
    auto u = Uuid::fromString(text);
    if (!u) d.fail(DecodingError::Kind::dataCorrupted, "Attempted to read a UUID from the invalid text \"" + text + "\".");
    out = *u;
}

}  // namespace OrvelleKit
