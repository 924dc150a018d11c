#pragma once
// The speed chart of an expanded progress row: the share done shaded, a
// dashed grid, the smoothed speed as a curve with the area below filled, and
// the average speed as a dashed line. It repaints only when its inputs change.
#include "Features/ExtractionProgress/SpeedChartGeometry.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace Zolvane {

class SpeedChartWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int chartHeight = 92;

    explicit SpeedChartWidget(QWidget* parent = nullptr);

    // Schedules a repaint only when some input differs from what is shown;
    // the samples are copied only then.
    void setInput(const std::vector<Core::ExtractionSpeedSample>& samples, std::optional<std::int64_t> totalBytes,
                  std::optional<double> fractionCompleted, double averageBytesPerSecond);
    const SpeedChartGeometry::ChartInput& input() const { return input_; }

    // Draws the chart into `painter` over `size` (also used by benchmarks).
    void paintChart(class QPainter& painter, const QSizeF& size) const;

    // Paint events handled so far (the benchmark and tests count repaints).
    int paintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    SpeedChartGeometry::ChartInput input_;
    int paintCount_ = 0;
    mutable QImage border_;
    mutable QColor borderColor_;
};

}  // namespace Zolvane
