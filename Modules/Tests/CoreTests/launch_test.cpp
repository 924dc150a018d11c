/*
 * Checks the launch and window placement decisions, mostly with tables of cases. Launch keeps the
 * reason the program was started, and that reason decides whether updates are checked and whether
 * the launch counts as over; a separate function judges a launch event without that state. The
 * placement check tells whether a window frame overlaps one of the screens enough to be used.
 */
#include "Core/Launch.h"
#include "Core/WindowFramePlacement.h"

#include <gtest/gtest.h>

using Core::fourCharCode;
using Core::Launch;
using Core::LaunchEvent;
using Core::Rect;

TEST(Launch, OpenApplicationEventIsTheUsersOwnUnlessAServiceItem) {
    // The first two codes must be aevt and oapp, so odoc and GURL fail. The third may then be
    // absent or lgit, but svit makes the answer false, as does having no event.
    struct Case {
        std::optional<LaunchEvent> event;
        bool expected;
    } cases[] = {
        {std::nullopt, false},
        {LaunchEvent{fourCharCode("aevt"), fourCharCode("oapp"), std::nullopt}, true},
        {LaunchEvent{fourCharCode("aevt"), fourCharCode("oapp"), fourCharCode("lgit")}, true},
        {LaunchEvent{fourCharCode("aevt"), fourCharCode("oapp"), fourCharCode("svit")}, false},
        {LaunchEvent{fourCharCode("aevt"), fourCharCode("odoc"), std::nullopt}, false},
        {LaunchEvent{fourCharCode("GURL"), fourCharCode("oapp"), std::nullopt}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Launch::isAppItself(c.event), c.expected);
}

TEST(Launch, FirstReasonWinsAndDrivesTheDecisions) {
    Launch launch;
    // With no reason recorded yet both answers are false, even when the argument is true.
    EXPECT_FALSE(launch.checksForUpdates(true));
    EXPECT_FALSE(launch.isOver(false, false, false));
    EXPECT_FALSE(launch.started(Launch::Reason::finderExtension));
    // A fresh Launch returns true for app, as the loop below shows; here finderExtension came
    // first and stays.
    EXPECT_FALSE(launch.started(Launch::Reason::app));
    EXPECT_EQ(launch.reason(), Launch::Reason::finderExtension);

    // For finderExtension the argument decides about updates, and a single true flag is enough to
    // keep the launch from being over.
    EXPECT_FALSE(launch.checksForUpdates(false));
    EXPECT_TRUE(launch.checksForUpdates(true));
    EXPECT_TRUE(launch.isOver(false, false, false));
    EXPECT_FALSE(launch.isOver(false, false, true));
    EXPECT_FALSE(launch.isOver(false, true, false));
    EXPECT_FALSE(launch.isOver(true, false, false));

    // These reasons check for updates even when passed false, and are not over with all flags
    // false. That holds for launchParameters too, although started returns false for it, so false
    // does not mean the reason was ignored.
    for (auto r : {Launch::Reason::app, Launch::Reason::openWith, Launch::Reason::launchParameters}) {
        Launch l;
        EXPECT_EQ(l.started(r), r != Launch::Reason::launchParameters);
        EXPECT_TRUE(l.checksForUpdates(false));
        EXPECT_FALSE(l.isOver(false, false, false));
    }
}

TEST(WindowFramePlacement, NeedsEnoughOverlapWithOneScreen) {
    const Rect left{0, 0, 1000, 800};
    // Begins where left ends, so the frame at x 1500 below overlaps only this screen, by 500 of
    // the 300 needed.
    const Rect right{1000, 0, 1000, 800};
    // The overlaps needed fit half the frame's size, capped at 300x200: 400x300 gives 200x150,
    // while half of 1000x600 exceeds the cap. An empty frame, a negative size or an empty screen
    // list is unusable.
    struct Case {
        Rect frame;
        std::vector<Rect> screens;
        bool usable;
    } cases[] = {
        {{100, 100, 1000, 600}, {left}, true},
        {{0, 0, 0, 600}, {left}, false},
        {{0, 0, 400, -1}, {left}, false},
        {{100, 100, 1000, 600}, {}, false},
        // 1000x600 needs 300x200: exactly 300 wide is enough, 299 is not.
        {{700, 0, 1000, 600}, {left}, true},
        {{701, 0, 1000, 600}, {left}, false},
        // 400x300 needs 200x150.
        {{800, 650, 400, 300}, {left}, true},
        {{800, 651, 400, 300}, {left}, false},
        // Straddling two narrow screens with 250 on each: the sum does not count.
        {{0, 0, 1000, 600}, {{0, 0, 250, 800}, {250, 0, 250, 800}}, false},
        {{1500, 0, 1000, 600}, {left, right}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Core::WindowFramePlacement::isUsable(c.frame, c.screens), c.usable)
            << c.frame.x << "," << c.frame.y << " " << c.frame.width << "x" << c.frame.height;
}
