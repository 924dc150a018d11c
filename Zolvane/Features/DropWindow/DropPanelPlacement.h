#pragma once
// Where the drop panel goes: centred when it would be on no screen, and, when
// its content grows or shrinks in place, kept at its top edge and pulled left
// to stay on the screen. Pure: frames and screens' available areas in, frame
// out (Qt's y grows downward, so keeping the top edge is keeping y).
#include <QRect>

#include <optional>
#include <vector>

namespace Zolvane::DropPanelPlacement {

enum class Moment {
    building,  // the panel is made: a remembered frame, or none (origin 0, 0)
    showing,   // the panel is brought back: where it was
    resizing,  // the panel asks for `requested` while at `current`
};

// `screens`: the available areas, the primary screen first.
QRect frame(Moment moment, const QRect& requested, const std::optional<QRect>& current,
            const std::vector<QRect>& screens);

}  // namespace Zolvane::DropPanelPlacement
