#pragma once
// Rectangles of window and element frames, in the coordinates window frames
// use, and the hashing helper the value records share.
#include "OrvelleKit/Coding.h"

#include <cstddef>
#include <functional>

namespace OrvelleKit {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The same area with a non-negative width and height.
    Rect standardized() const;
    // The standardised rectangle with every number rounded to the nearest
    // whole number, halves away from zero.
    Rect roundedToPoints() const;
    // Compares as areas: both sides are standardised first.
    bool operator==(const Rect& other) const;
};

// Hash of the standardised rectangle; negative zero hashes like zero.
std::size_t hashValue(const Rect& rect);

inline void hashCombine(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Written as [[x, y], [width, height]].
nlohmann::json encode(const Rect& rect);
void decode(const Decoder& d, Rect& out);

}  // namespace OrvelleKit
