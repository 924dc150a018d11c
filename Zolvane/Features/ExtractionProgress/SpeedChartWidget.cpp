#include "Features/ExtractionProgress/SpeedChartWidget.h"

#include "Features/ExtractionProgress/ProgressStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace Zolvane {

using namespace SpeedChartGeometry;

SpeedChartWidget::SpeedChartWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("progressRow.chart"));
    setFixedHeight(chartHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SpeedChartWidget::setInput(const std::vector<Core::ExtractionSpeedSample>& samples,
                                std::optional<std::int64_t> totalBytes, std::optional<double> fractionCompleted,
                                double averageBytesPerSecond) {
    if (input_.samples == samples && input_.totalBytes == totalBytes && input_.fractionCompleted == fractionCompleted &&
        input_.averageBytesPerSecond == averageBytesPerSecond)
        return;
    // The list only grows while a job runs: append what is new instead of copying it all.
    if (samples.size() >= input_.samples.size() && std::equal(input_.samples.begin(), input_.samples.end(), samples.begin()))
        input_.samples.insert(input_.samples.end(), samples.begin() + static_cast<long>(input_.samples.size()), samples.end());
    else
        input_.samples = samples;
    input_.totalBytes = totalBytes;
    input_.fractionCompleted = fractionCompleted;
    input_.averageBytesPerSecond = averageBytesPerSecond;
    update();
}

void SpeedChartWidget::paintChart(QPainter& painter, const QSizeF& size) const {
    const double w = size.width(), h = size.height();
    const QRectF area(0, 0, w, h);
    const QColor accentColor = ProgressStyle::accent(this);
    const QColor secondaryColor = ProgressStyle::secondary(this);
    auto withOpacity = [](QColor c, double opacity) {
        c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
        return c;
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(area, 4, 4);
    painter.setClipPath(frame);

    if (input_.fractionCompleted) painter.fillRect(QRectF(0, 0, *input_.fractionCompleted * w, h), withOpacity(accentColor, 0.12));

    QPainterPath grid;
    for (double f : {0.25, 0.5, 0.75}) {
        grid.moveTo(f * w, 0);
        grid.lineTo(f * w, h);
    }
    grid.moveTo(0, 0.5 * h);
    grid.lineTo(w, 0.5 * h);
    QPen gridPen(withOpacity(secondaryColor, 0.2), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    gridPen.setMiterLimit(10);
    gridPen.setDashPattern({2, 3});
    painter.strokePath(grid, gridPen);

    const double top = yMax(input_);
    if (input_.samples.size() > 1) {
        std::vector<QPointF> points;
        points.reserve(input_.samples.size());
        for (const auto& s : input_.samples) points.emplace_back(xFraction(input_, s) * w, yPosition(s.bytesPerSecond, top, h));
        const MonotoneCurve curve = monotoneCurve(points);
        const QPainterPath line = curve.path();
        QPainterPath fill = line;
        fill.lineTo(curve.points.back().x(), h);
        fill.lineTo(curve.points.front().x(), h);
        fill.closeSubpath();
        painter.fillPath(fill, withOpacity(accentColor, 0.2));
        QPen curvePen(accentColor, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        curvePen.setMiterLimit(10);
        painter.strokePath(line, curvePen);
    }

    if (input_.averageBytesPerSecond > 0) {
        const double y = yPosition(input_.averageBytesPerSecond, top, h);
        QPen averagePen(withOpacity(secondaryColor, 0.6), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        averagePen.setMiterLimit(10);
        averagePen.setDashPattern({3, 3});
        painter.setPen(averagePen);
        painter.drawLine(QPointF(0, y), QPointF(w, y));
    }

    // The border is stroked inside the edge, over the content.
    painter.setClipping(false);
    QPainterPath border;
    border.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    painter.strokePath(border, QPen(ProgressStyle::quaternary(this), 1));
    painter.restore();
}

void SpeedChartWidget::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(this);
    paintChart(painter, size());
}

void SpeedChartWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

}  // namespace Zolvane
