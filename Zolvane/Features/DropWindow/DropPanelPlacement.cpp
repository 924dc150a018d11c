/*
 * Decides where the panel goes from the requested frame, the current frame and the screens,
 * without touching a window. Building and showing make sure the frame meets a screen, while
 * resizing keeps it from growing past the right edge. The first screen in the list serves as the
 * primary one.
 */
#include "Features/DropWindow/DropPanelPlacement.h"

#include <algorithm>

namespace Zolvane::DropPanelPlacement {

namespace {

bool onSomeScreen(const QRect& frame, const std::vector<QRect>& screens) {
    return std::any_of(screens.begin(), screens.end(), [&](const QRect& s) { return s.intersects(frame); });
}

QRect centred(const QRect& frame, const std::vector<QRect>& screens) {
    // With no screens known, the frame is returned unchanged.
    if (screens.empty()) return frame;
    QRect out(QPoint(), frame.size());
    out.moveCenter(screens.front().center());
    return out;
}

// The screen the panel is on: the one holding most of it, else the primary.
const QRect* screenOf(const QRect& frame, const std::vector<QRect>& screens) {
    const QRect* best = nullptr;
    long long bestArea = 0;
    for (const QRect& s : screens) {
        const QRect overlap = s.intersected(frame);
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        // Strictly greater, so the earlier screen wins a tie and one without overlap is never
        // chosen.
        if (area > bestArea) {
            best = &s;
            bestArea = area;
        }
    }
    return best ? best : (screens.empty() ? nullptr : &screens.front());
}

}  // namespace

QRect frame(Moment moment, const QRect& requested, const std::optional<QRect>& current,
            const std::vector<QRect>& screens) {
    switch (moment) {
    case Moment::building:
        // An origin of (0, 0) counts as no position chosen yet.
        if (requested.topLeft() == QPoint(0, 0) || !onSomeScreen(requested, screens))
            return centred(requested, screens);
        return requested;
    case Moment::showing:
        return onSomeScreen(requested, screens) ? requested : centred(requested, screens);
    case Moment::resizing:
        break;
    }
    // Only a pure size change is adjusted; a moved frame is taken as requested.
    if (!current || requested.size() == current->size() || requested.topLeft() != current->topLeft())
        return requested;
    QRect out = requested;  // same origin: the top edge stays
    if (const QRect* screen = screenOf(*current, screens)) {
        // x + width is used because QRect::right() is one less. On a screen from 0 to 1920, a
        // panel at 1700 widened to 300 would end at 2000, so it moves to 1620. One wider than the
        // screen starts at the screen's left edge.
        const int right = screen->x() + screen->width();
        if (out.x() + out.width() > right) out.moveLeft(std::max(screen->x(), right - out.width()));
    }
    return out;
}

}  // namespace Zolvane::DropPanelPlacement
