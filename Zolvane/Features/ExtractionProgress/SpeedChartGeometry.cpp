/*
 * Turns speed samples into chart coordinates and a smooth path. yMax picks a round scale,
 * xFraction and yPosition place the samples on it, monotoneCurve thins the placed points and
 * computes the cubic pieces, and path() strings them together. The functions keep no state, so
 * speeds drawn in one chart must be given the same yMax to line up.
 */
#include "Features/ExtractionProgress/SpeedChartGeometry.h"

#include <algorithm>
#include <cmath>

namespace Zolvane::SpeedChartGeometry {

double niceCeil(double x) {
    if (!(x > 0)) return 1;
    if (std::isinf(x)) return x;
    // For 3400, p is 1000 and r is 3.4, so the result is 5000.
    const double p = std::pow(10.0, std::floor(std::log10(x)));
    const double r = x / p;
    if (r <= 1) return p;
    if (r <= 2) return 2 * p;
    if (r <= 5) return 5 * p;
    return 10 * p;
}

double yMax(const ChartInput& input) {
    // Starting at 1 keeps the scale above zero for an empty or idle chart, since yPosition divides
    // by it.
    double top = 1;
    for (const auto& s : input.samples) top = std::max(top, s.bytesPerSecond);
    top = std::max(top, input.averageBytesPerSecond);
    return niceCeil(top);
}

double xFraction(const ChartInput& input, const Core::ExtractionSpeedSample& sample) {
    // Bytes beyond the stated total stay at the right edge.
    if (input.totalBytes && *input.totalBytes > 0)
        return std::min(1.0, static_cast<double>(sample.completedBytes) / static_cast<double>(*input.totalBytes));
    if (!input.samples.empty() && input.samples.back().elapsed > 0) return sample.elapsed / input.samples.back().elapsed;
    return 0;
}

double yPosition(double bytesPerSecond, double yMax, double height) {
    // Speed 100 on a scale of 500 in a height of 50 lies at 50 - 0.2 * 50 = 40; faster than the
    // scale stays at the top edge.
    return height - std::min(yMax, bytesPerSecond) / yMax * height;
}

QPainterPath MonotoneCurve::path() const {
    QPainterPath path;
    if (points.empty()) return path;
    path.moveTo(points.front());
    if (straight()) {
        for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
        return path;
    }
    for (const auto& s : segments) path.cubicTo(s.control1, s.control2, s.end);
    return path;
}

MonotoneCurve monotoneCurve(std::span<const QPointF> input) {
    MonotoneCurve curve;
    auto& p = curve.points;
    p.reserve(input.size());
    for (const QPointF& point : input) {
        // Samples never go left, so one replacement is all that happens; the
        // loop only keeps a stray point from leaving two kept points at the
        // same x, whose slope would divide by zero.
        while (!p.empty() && point.x() < p.back().x() + 0.01) p.pop_back();
        p.push_back(point);
    }
    const std::size_t n = p.size();
    if (n < 3) return curve;

    std::vector<double> d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (p[i + 1].y() - p[i].y()) / (p[i + 1].x() - p[i].x());

    std::vector<double> m(n);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    // Where the slope changes sign or one side is flat, the tangent is level, so the curve does
    // not overshoot a peak or a dip.
    for (std::size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;

    for (std::size_t k = 0; k + 1 < n; ++k) {
        // A flat interval already has level tangents at both ends, and dividing by its slope must
        // be avoided.
        if (d[k] == 0) continue;
        const double a = m[k] / d[k];
        const double b = m[k + 1] / d[k];
        const double s = std::sqrt(a * a + b * b);
        // Shrinks both tangents together until a and b lie on a circle of radius 3, which keeps
        // the piece monotone. Slopes 1 and 9 give tangents 1, 5 and 9; in the first interval s is
        // about 5.1, so 1 and 5 become about 0.59 and 2.94. The next interval then starts from the
        // reduced value, so the order matters.
        if (s > 3) {
            m[k] = 3 * a * d[k] / s;
            m[k + 1] = 3 * b * d[k] / s;
        }
    }

    curve.segments.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i) {
        // A Hermite piece becomes a Bézier one by placing each control point a third of the
        // interval along the tangent at its end.
        const double t = (p[i].x() - p[i - 1].x()) / 3;
        curve.segments.push_back({QPointF(p[i - 1].x() + t, p[i - 1].y() + m[i - 1] * t),
                                  QPointF(p[i].x() - t, p[i].y() - m[i] * t), p[i]});
    }
    return curve;
}

}  // namespace Zolvane::SpeedChartGeometry
