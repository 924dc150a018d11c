/*
 * Checks one-shot timers twice: the Qt ones in real time, and the fake clock that other tests move
 * by hand. In both, callbacks run in order of due time and cancelled ones stay silent.
 */
#include "Core/Utilities/TimerService.h"
#include "FakeTimerService.h"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

TEST(TimerService, QtTimersRunOnceAndCancelledOnesNever) {
    Zolvane::QtTimerService timers;
    std::vector<std::string> ran;
    QElapsedTimer clock;
    clock.start();
    qint64 laterAt = 0;
    timers.scheduleOnce(40ms, [&] {
        ran.push_back("later");
        laterAt = clock.elapsed();
    });
    const auto dropped = timers.scheduleOnce(10ms, [&] { ran.push_back("dropped"); });
    const auto first = timers.scheduleOnce(5ms, [&] { ran.push_back("first"); });
    timers.cancel(dropped);
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), std::size_t{2}, 5000);
    // Gives a repeated or wrongly kept timer time to show itself before the list is compared.
    QTest::qWait(60);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "later"}));
    EXPECT_GE(laterAt, 40);
    timers.cancel(first);  // already fired: nothing happens
    timers.cancel(12345);  // never handed out
}

TEST(TimerService, FakeClockRunsWhatFallsDueInOrderIncludingNewWork) {
    Zolvane::Testing::FakeTimerService timers;
    std::vector<std::string> ran;
    timers.scheduleOnce(600ms, [&] {
        ran.push_back("show");
        timers.scheduleOnce(100ms, [&] { ran.push_back("scheduled by show"); });
    });
    timers.scheduleOnce(600ms, [&] { ran.push_back("same time, later token"); });
    const auto cancelled = timers.scheduleOnce(300ms, [&] { ran.push_back("cancelled"); });
    timers.cancel(cancelled);
    timers.advance(599ms);
    EXPECT_TRUE(ran.empty());
    // Reaches 700 ms in one step. The nested timer is due at 600 + 100, which works out only if
    // the clock stands at 600 while "show" runs.
    timers.advance(101ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"show", "same time, later token", "scheduled by show"}));
    EXPECT_EQ(timers.now(), 700ms);
    EXPECT_EQ(timers.pendingCount(), 0u);
}
