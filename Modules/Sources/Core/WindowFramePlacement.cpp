#include "Core/WindowFramePlacement.h"

#include <algorithm>

namespace Core::WindowFramePlacement {

bool isUsable(const Rect& frame, const std::vector<Rect>& screens) {
    if (frame.width <= 0 || frame.height <= 0) return false;
    const double minWidth = std::min(300.0, frame.width / 2);
    const double minHeight = std::min(200.0, frame.height / 2);
    for (const Rect& s : screens) {
        const double w = std::min(frame.x + frame.width, s.x + s.width) - std::max(frame.x, s.x);
        const double h = std::min(frame.y + frame.height, s.y + s.height) - std::max(frame.y, s.y);
        // A frame must overlap one screen enough on its own; overlaps do not add up.
        if (w >= minWidth && h >= minHeight) return true;
    }
    return false;
}

}  // namespace Core::WindowFramePlacement
