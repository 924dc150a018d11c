/*
 * Checks a throttle that limits how often reports go out, a cancel flag raised from another
 * thread, and a list of folders filled by several threads. The throttle runs on made-up times,
 * passed to shouldEmit or read through the clock function given to its constructor, so no test has
 * to sleep. The other two join their threads before checking what those threads did.
 */
#include "Core/Extraction/ExtractionCancelFlag.h"
#include "Core/Extraction/ExtractionTempDirectories.h"
#include "Core/Extraction/ProgressThrottle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Core::ProgressThrottle;

namespace {
// Rounding to the clock's own tick keeps 0.2 and 0.4 exactly one 0.2 s interval apart, where
// truncation could lose a tick and refuse the second time.
ProgressThrottle::Clock::time_point at(double seconds) {
    return ProgressThrottle::Clock::time_point(
        std::chrono::round<ProgressThrottle::Clock::duration>(std::chrono::duration<double>(seconds)) + 1000s);
}
}  // namespace

TEST(ProgressThrottle, RefusedReportsDoNotMoveTheReferenceTime) {
    struct Case {
        std::vector<double> times;
        std::vector<bool> expected;
    };
    // The second row tells the two rules apart: 0.39 is refused, and 0.4 passes only because it is
    // measured from 0.2. In the third, 5.1 would pass if the refused 4 had become the reference.
    const Case cases[] = {
        {{0, 0.1, 0.3, 0.35, 0.6}, {true, false, true, false, true}},
        {{0, 0.2, 0.39, 0.4}, {true, true, false, true}},  // exactly the interval passes
        {{5, 4, 5.1, 5.2}, {true, false, false, true}},    // a time before the last report is refused
    };
    for (const auto& c : cases) {
        ProgressThrottle throttle(0.2s);
        for (size_t i = 0; i < c.times.size(); ++i) {
            EXPECT_EQ(throttle.shouldEmit(at(c.times[i])), c.expected[i]) << "at " << c.times[i];
        }
    }
}

TEST(ProgressThrottle, ReadsItsInjectedClock) {
    double now = 0;
    // The lambda holds now by reference, so each assignment in the loop moves the clock for the
    // next shouldEmit.
    ProgressThrottle throttle(0.2s, [&] { return at(now); });
    std::vector<bool> answers;
    for (double t : {0.0, 0.1, 0.3, 0.35, 0.6}) {
        now = t;
        answers.push_back(throttle.shouldEmit());
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, false, true}));
}

TEST(ExtractionCancelFlag, StaysSetOnceCancelledFromAnyThread) {
    Core::ExtractionCancelFlag flag;
    EXPECT_FALSE(flag.isCancelled());
    std::thread([&] { flag.cancel(); }).join();
    EXPECT_TRUE(flag.isCancelled());
    flag.cancel();
    EXPECT_TRUE(flag.isCancelled());
}

TEST(ExtractionTempDirectories, KeepsEveryAdditionInOrder) {
    Core::ExtractionTempDirectories folders;
    EXPECT_TRUE(folders.all().empty());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) folders.add("/tmp/x");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(folders.all().size(), 1000u);

    Core::ExtractionTempDirectories ordered;
    ordered.add("/a");
    ordered.add("/b");
    ordered.add("/a");
    EXPECT_EQ(ordered.all(), (std::vector<std::filesystem::path>{"/a", "/b", "/a"}));
}
