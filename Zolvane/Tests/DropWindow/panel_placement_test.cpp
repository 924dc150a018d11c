// Where the drop panel goes when it is made, shown again, and resized by its
// content.
#include "Features/DropWindow/DropPanelPlacement.h"

#include <gtest/gtest.h>

using namespace Zolvane::DropPanelPlacement;

TEST(DropPanelPlacement, FramesForEachMoment) {
    // The rectangles are x, y, width, height: main spans x 0 to 1919, and left lies directly
    // beside it from -1280 to -1. A 300 by 220 panel centred on main starts at (1920 - 300) / 2 =
    // 810 and (1040 - 220) / 2 = 410.
    const QRect main(0, 0, 1920, 1040), left(-1280, 0, 1280, 1000);
    struct Case {
        const char* what;
        Moment moment;
        QRect requested;
        // The frame before the change; only the resizing cases have one.
        std::optional<QRect> current;
        // The first entry acts as the primary screen, where a panel found on no screen is centred.
        std::vector<QRect> screens;
        QRect expected;
    };
    // Widening from 1600 to a width of 420 would end at 2020, 100 past the screen, so x becomes
    // 1500. At 2400 wide the same shift gives -480, so the left edge wins with 0. On the left
    // screen -400 + 420 ends 20 past its edge at 0, giving -420. A request that also moves the
    // origin is not shifted, even when it ends at 2120.
    const std::vector<Case> cases{
        {"a remembered place is kept", Moment::building, {100, 200, 300, 220}, {}, {main}, {100, 200, 300, 220}},
        {"no remembered place: origin (0, 0) is centred", Moment::building, {0, 0, 300, 220}, {}, {main},
         {810, 410, 300, 220}},
        {"a frame on a removed screen is centred on the primary", Moment::building, {-1000, 100, 300, 220}, {},
         {main}, {810, 410, 300, 220}},
        {"on a second screen it stays", Moment::building, {-1000, 100, 300, 220}, {}, {main, left},
         {-1000, 100, 300, 220}},
        {"shown again off every screen", Moment::showing, {5000, 100, 300, 220}, {}, {main}, {810, 410, 300, 220}},
        {"no screens at all", Moment::showing, {5000, 100, 300, 220}, {}, {}, {5000, 100, 300, 220}},
        {"growing keeps the top edge", Moment::resizing, {100, 200, 420, 500}, QRect(100, 200, 300, 220), {main},
         {100, 200, 420, 500}},
        {"widening at the right edge moves left", Moment::resizing, {1600, 200, 420, 500},
         QRect(1600, 200, 300, 220), {main}, {1500, 200, 420, 500}},
        {"wider than the screen: pinned to its left edge", Moment::resizing, {1600, 200, 2400, 500},
         QRect(1600, 200, 300, 220), {main}, {0, 200, 2400, 500}},
        {"the screen of the panel, not the primary", Moment::resizing, {-400, 100, 420, 500},
         QRect(-400, 100, 300, 220), {main, left}, {-420, 100, 420, 500}},
        {"move plus resize is taken as asked", Moment::resizing, {1700, 300, 420, 500}, QRect(1600, 200, 300, 220),
         {main}, {1700, 300, 420, 500}},
        {"same size is taken as asked", Moment::resizing, {1800, 300, 300, 220}, QRect(1600, 200, 300, 220), {main},
         {1800, 300, 300, 220}},
        {"no screens: only the top-edge rule", Moment::resizing, {1600, 200, 420, 500}, QRect(1600, 200, 300, 220),
         {}, {1600, 200, 420, 500}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(frame(c.moment, c.requested, c.current, c.screens), c.expected);
    }
}
