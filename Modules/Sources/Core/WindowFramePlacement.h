#pragma once
// Whether a window frame saved in an earlier run can be restored on the
// screens that exist now.
#include <vector>

namespace Core {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

namespace WindowFramePlacement {
// `screens` are the visible frames of the connected screens, in the system's order.
bool isUsable(const Rect& frame, const std::vector<Rect>& screens);
}

}  // namespace Core
