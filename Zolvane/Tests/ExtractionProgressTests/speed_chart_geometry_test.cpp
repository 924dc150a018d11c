/*
 * Checks the arithmetic behind the speed chart without painting anything. Samples become points
 * through xFraction and yPosition, with yMax giving the vertical scale, and monotoneCurve merges
 * crowded points and joins the rest by cubics that never overshoot. Heights grow downwards, as on
 * screen, so a fast sample has a small y. The tests use hand-worked values, apart from one that
 * tries a thousand generated series.
 */
#include "Features/ExtractionProgress/SpeedChartGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Zolvane::SpeedChartGeometry;
using Core::ExtractionSpeedSample;

namespace {

// Evaluates the cubic at t, from p0 at t = 0 to s.end at t = 1. A segment does not hold its own
// start, so the caller passes the preceding point.
QPointF bezier(const QPointF& p0, const CurveSegment& s, double t) {
    const double u = 1 - t;
    return u * u * u * p0 + 3 * u * u * t * s.control1 + 3 * u * t * t * s.control2 + t * t * t * s.end;
}

}  // namespace

// Values that are already 1, 2 or 5 times a power of ten stay as they are. Zero, negatives and NaN
// give 1, so the result can be used as a divisor.
TEST(SpeedChartGeometry, NiceCeilRoundsUpToOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double x;
        double result;
    };
    const Case cases[] = {
        {0, 1},
        {-1, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {1, 1},
        {1.5, 2},
        {3, 5},
        {7, 10},
        {120, 200},
        {2'500'000, 5'000'000},
        {5'000'001, 10'000'000},
        {0.03, 0.05},
        {2, 2},
        {5, 5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(niceCeil(c.x), c.result) << c.x;
}

TEST(SpeedChartGeometry, ScaleTakesTheLargestOfSpeedsAverageAndOne) {
    ChartInput input;
    EXPECT_EQ(yMax(input), 1);  // no samples, no average
    // A sample lists its time, its bytes so far and its speed, in that order.
    input.samples = {{0, 0, 0}, {1, 10, 0}};
    EXPECT_EQ(yMax(input), 1);  // all speeds 0
    // The largest speed is 120, and the next step up is 200.
    input.samples = {{0, 0, 120}, {1, 10, 80}};
    EXPECT_EQ(yMax(input), 200);
    input.averageBytesPerSecond = 300;  // above every sample: sets the scale by itself
    EXPECT_EQ(yMax(input), 500);
    // The widest gap between steps is from 2 to 5, so the scale stays within 2.5 times the largest
    // value: 500 against 750 here.
    EXPECT_LT(yMax(input), 2.5 * 300);

    const double h = 92;
    // Speed 0 sits at the bottom edge (y = h) and the full scale at the top (y = 0); anything
    // above the scale is held at the top.
    EXPECT_DOUBLE_EQ(yPosition(0, 500, h), h);
    EXPECT_DOUBLE_EQ(yPosition(500, 500, h), 0);
    EXPECT_DOUBLE_EQ(yPosition(5000, 500, h), 0);
    EXPECT_DOUBLE_EQ(yPosition(250, 500, h), h / 2);
    EXPECT_LT(yPosition(300, 500, h), 0.6 * h);
}

TEST(SpeedChartGeometry, XFractionByBytesWithATotalElseByTime) {
    ChartInput input;
    input.samples = {{0, 0, 1}, {2, 50, 1}, {4, 150, 1}};
    input.totalBytes = 100;
    EXPECT_DOUBLE_EQ(xFraction(input, input.samples[1]), 0.5);
    EXPECT_DOUBLE_EQ(xFraction(input, input.samples[2]), 1.0);  // capped

    // Without a total the last sample's time is the full width: 2 of 4 seconds gives 0.5.
    input.totalBytes.reset();
    EXPECT_DOUBLE_EQ(xFraction(input, input.samples[0]), 0);
    EXPECT_DOUBLE_EQ(xFraction(input, input.samples[1]), 0.5);
    EXPECT_DOUBLE_EQ(xFraction(input, input.samples[2]), 1);
    input.totalBytes = 0;  // a zero total counts as none
    EXPECT_DOUBLE_EQ(xFraction(input, input.samples[1]), 0.5);

    // The last sample at time 0: every sample at x = 0, merged into one point.
    input.samples = {{0, 0, 5}, {0, 10, 7}, {0, 20, 9}};
    std::vector<QPointF> points;
    for (const auto& s : input.samples) {
        EXPECT_EQ(xFraction(input, s), 0);
        points.emplace_back(xFraction(input, s) * 640, yPosition(s.bytesPerSecond, yMax(input), 92));
    }
    const MonotoneCurve curve = monotoneCurve(points);
    // The last time is 0, so dividing by it has to be avoided; the three points at x = 0 then
    // collapse into the latest one.
    ASSERT_EQ(curve.points.size(), 1u);
    EXPECT_EQ(curve.points[0], points.back());
    EXPECT_EQ(curve.path().elementCount(), 1);  // a lone move: nothing visible
}

TEST(SpeedChartGeometry, CrowdedPointsMergeTheLatestWinning) {
    const std::vector<QPointF> points{{0, 5}, {0.005, 6}, {0.009, 7}, {1, 1}, {1.02, 2}, {0.5, 3}, {3, 4}};
    // 0.005 and 0.009 fall within 0.01 of 0; 0.5 lies left of the last kept point.
    const MonotoneCurve curve = monotoneCurve(points);
    // The point at 0.5 removes both 1.02 and 1, since each lies to its right. Replacing just the
    // last point would leave the x values out of order.
    const std::vector<QPointF> kept{{0.009, 7}, {0.5, 3}, {3, 4}};
    EXPECT_EQ(curve.points, kept);
    EXPECT_EQ(curve.segments.size(), 2u);

    EXPECT_TRUE(monotoneCurve({}).points.empty());
    EXPECT_TRUE(monotoneCurve({}).path().isEmpty());
}

TEST(SpeedChartGeometry, FewerThanThreeKeptPointsGiveStraightLines) {
    // The first two points are 0.004 apart and merge, so three inputs leave two points and a
    // single line.
    const std::vector<QPointF> two{{0, 10}, {0.004, 20}, {100, 50}};
    const MonotoneCurve curve = monotoneCurve(two);
    ASSERT_TRUE(curve.straight());
    EXPECT_TRUE(curve.segments.empty());
    const QPainterPath path = curve.path();
    ASSERT_EQ(path.elementCount(), 2);
    EXPECT_TRUE(path.elementAt(0).isMoveTo());
    EXPECT_TRUE(path.elementAt(1).isLineTo());
    EXPECT_EQ(QPointF(path.elementAt(1)), QPointF(100, 50));
}

TEST(SpeedChartGeometry, CurveStaysBetweenTheHeightsOfEachIntervalsEnds) {
    // A fixed seed gives the same series on each run, so a failing series number can be found
    // again.
    std::mt19937 random(20261218);
    std::uniform_real_distribution<double> step(0.0, 8.0), height(0.0, 92.0), coin(0.0, 1.0);
    for (int series = 0; series < 1000; ++series) {
        std::vector<QPointF> points;
        double x = 0;
        // Between 3 and 42 points, since coin stays below 1.
        const int n = 3 + static_cast<int>(coin(random) * 40);
        for (int i = 0; i < n; ++i) {
            // Some steps are tiny (merged) and some heights repeat (flat stretches).
            x += coin(random) < 0.1 ? 0.001 : step(random);
            const double y = !points.empty() && coin(random) < 0.2 ? points.back().y() : height(random);
            points.emplace_back(x, y);
        }
        const MonotoneCurve curve = monotoneCurve(points);
        // Merging can leave fewer than three points, and then there are no cubics to check.
        if (curve.straight()) continue;
        ASSERT_EQ(curve.segments.size() + 1, curve.points.size());
        for (std::size_t i = 0; i < curve.segments.size(); ++i) {
            const QPointF p0 = curve.points[i];
            const QPointF p1 = curve.segments[i].end;
            // The slack of 1e-9 absorbs rounding in bezier().
            const double low = std::min(p0.y(), p1.y()) - 1e-9, high = std::max(p0.y(), p1.y()) + 1e-9;
            for (int k = 0; k <= 100; ++k) {
                const QPointF q = bezier(p0, curve.segments[i], k / 100.0);
                ASSERT_GE(q.y(), low) << "series " << series << " segment " << i;
                ASSERT_LE(q.y(), high) << "series " << series << " segment " << i;
                // Staying between the ends in x as well keeps the curve from leaving its interval.
                ASSERT_GE(q.x(), p0.x() - 1e-9);
                ASSERT_LE(q.x(), p1.x() + 1e-9);
            }
        }
    }
}

TEST(SpeedChartGeometry, FlatStretchStaysFlatAndPeaksGetHorizontalTangents) {
    const std::vector<QPointF> points{{0, 50}, {10, 20}, {20, 20}, {30, 20}, {40, 60}};
    const MonotoneCurve curve = monotoneCurve(points);
    ASSERT_EQ(curve.segments.size(), 4u);
    for (int i : {1, 2}) {
        EXPECT_EQ(curve.segments[i].control1.y(), 20) << i;
        EXPECT_EQ(curve.segments[i].control2.y(), 20) << i;
    }
    // A peak: the tangent at the middle point is horizontal on both sides.
    const MonotoneCurve peak = monotoneCurve(std::vector<QPointF>{{0, 80}, {10, 10}, {20, 80}});
    // The slopes on either side are -7 and 7; with opposite signs the tangent is 0, so both
    // control points share the peak's height.
    EXPECT_EQ(peak.segments[0].control2.y(), 10);
    EXPECT_EQ(peak.segments[1].control1.y(), 10);
}

TEST(SpeedChartGeometry, SteepTangentPairsAreLimited) {
    // Slopes 1 then 100: the middle tangent (50.5) is 50.5 times the first
    // interval's slope, so s > 3 there and both tangents are scaled back.
    const std::vector<QPointF> points{{0, 0}, {1, 1}, {2, 101}};
    const MonotoneCurve curve = monotoneCurve(points);
    ASSERT_EQ(curve.segments.size(), 2u);
    // Both tangents divided by the first interval's slope of 1. Here s is about 50.51, so the pair
    // shrinks by 3 / s to roughly 0.059 and 2.999.
    const double a = 1.0, b = 50.5, s = std::sqrt(a * a + b * b);
    const double m0 = 3 * a / s, m1 = 3 * b / s;
    // Control points sit a third of the interval in from its ends, and both intervals are 1 wide.
    const double t = 1.0 / 3;
    EXPECT_NEAR(curve.segments[0].control1.y(), m0 * t, 1e-12);
    EXPECT_NEAR(curve.segments[0].control2.y(), 1 - m1 * t, 1e-12);
    // The limited tangent is the one the next interval starts from.
    EXPECT_NEAR(curve.segments[1].control1.y(), 1 + m1 * t, 1e-12);
    EXPECT_NEAR(curve.segments[1].control2.y(), 101 - 100 * t, 1e-12);

    const QPainterPath path = curve.path();
    EXPECT_EQ(path.elementCount(), 1 + 3 * 2);  // a move and two cubics
}
