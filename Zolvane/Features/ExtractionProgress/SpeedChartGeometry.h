#pragma once
// The numbers behind the speed chart: its scale, where a sample lies and the
// curve through the samples. Kept apart from painting so they can be checked
// on their own.
#include "Core/Extraction/ExtractionProgressCenter.h"

#include <QPainterPath>
#include <QPointF>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Zolvane::SpeedChartGeometry {

// What the chart shows. The row hands over the fraction and the average
// already quantised, so progress reports between two samples leave it equal.
struct ChartInput {
    std::vector<Core::ExtractionSpeedSample> samples;
    std::optional<std::int64_t> totalBytes;
    std::optional<double> fractionCompleted;
    double averageBytesPerSecond = 0;
    bool operator==(const ChartInput&) const = default;
};

// Rounds up to 1, 2 or 5 times a power of ten; 1 for anything not above 0.
double niceCeil(double x);

// The speed at the chart's top edge.
double yMax(const ChartInput& input);

// A sample's horizontal place as a share of the width: by bytes when there is
// a total, else by time against the last sample.
double xFraction(const ChartInput& input, const Core::ExtractionSpeedSample& sample);

// The vertical place of a speed in a chart `height` high (y grows downward).
double yPosition(double bytesPerSecond, double yMax, double height);

// One cubic stretch of the curve, ending at `end`.
struct CurveSegment {
    QPointF control1;
    QPointF control2;
    QPointF end;
};

// A monotone cubic Hermite curve (Fritsch and Carlson) through the kept
// points: straight lines when fewer than 3 points remain, else one cubic
// segment per interval that never leaves the heights of its two ends.
struct MonotoneCurve {
    std::vector<QPointF> points;          // kept points, the first is where the path starts
    std::vector<CurveSegment> segments;   // empty when straight
    bool straight() const { return points.size() < 3; }
    QPainterPath path() const;
};

// Points less than 0.01 to the right of the last kept point (or left of it)
// replace it, so the latest of a crowded run wins.
MonotoneCurve monotoneCurve(std::span<const QPointF> points);

}  // namespace Zolvane::SpeedChartGeometry
