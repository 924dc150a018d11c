/*
 * Treats a rectangle as the area it covers, so one drawn from the opposite corner counts as the
 * same. Comparison, hashing and rounding work on the standardised form, while JSON keeps the
 * fields as stored, negative sizes included.
 */
#include "OrvelleKit/Geometry.h"

#include <cmath>

namespace OrvelleKit {

Rect Rect::standardized() const {
    Rect r = *this;
    if (r.width < 0) {
        // The origin must move before the sign is flipped: x 10 with width -4 becomes x 6 with
        // width 4.
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

Rect Rect::roundedToPoints() const {
    // The origin is taken from the standardised rectangle too, so a negative
    // size cannot move the area.
    const Rect s = standardized();
    // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return {std::round(s.x), std::round(s.y), std::round(s.width), std::round(s.height)};
}

bool Rect::operator==(const Rect& other) const {
    const Rect a = standardized();
    const Rect b = other.standardized();
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::size_t hashValue(const Rect& rect) {
    const Rect s = rect.standardized();
    std::size_t seed = 0;
    // Adding zero turns -0.0 into +0.0, which compare equal.
    for (double v : {s.x, s.y, s.width, s.height}) hashCombine(seed, std::hash<double>{}(v + 0.0));
    return seed;
}

nlohmann::json encode(const Rect& rect) {
    return nlohmann::json::array({nlohmann::json::array({encode(rect.x), encode(rect.y)}),
                                  nlohmann::json::array({encode(rect.width), encode(rect.height)})});
}

void decode(const Decoder& d, Rect& out) {
    // Expects [[x, y], [width, height]]; a shorter array fails, and extra elements are ignored.
    const Decoder origin = d.element(0);
    const Decoder size = d.element(1);
    out.x = origin.element(0).float64();
    out.y = origin.element(1).float64();
    out.width = size.element(0).float64();
    out.height = size.element(1).float64();
}

}  // namespace OrvelleKit
