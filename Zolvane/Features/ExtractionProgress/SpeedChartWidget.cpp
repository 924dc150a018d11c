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
    // Anti-aliased clips and fills make Qt's raster engine hand their many
    // spans to worker threads, which on a busy machine costs more than the
    // drawing. The clip and the area are therefore drawn without it; their
    // edges lie under the anti-aliased border and curve drawn last.
    QPainterPath frame;
    frame.addRoundedRect(area, 4, 4);
    painter.setClipPath(frame);
    painter.setRenderHint(QPainter::Antialiasing);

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
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(fill, withOpacity(accentColor, 0.2));
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The 1.5-point line is two 1-point lines half a point apart: Qt's
        // anti-aliased stroker fills the outline of a wider pen through 420
        // round joins in about 2.5 ms, while 1-point lines take its thin-line
        // path, about 0.07 ms each, and look the same at this size.
        QPen curvePen(accentColor, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        curvePen.setMiterLimit(10);
        painter.strokePath(line, curvePen);
        painter.strokePath(line.translated(0, 0.5), curvePen);
    }

    if (input_.averageBytesPerSecond > 0) {
        const double y = yPosition(input_.averageBytesPerSecond, top, h);
        QPen averagePen(withOpacity(secondaryColor, 0.6), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        averagePen.setMiterLimit(10);
        averagePen.setDashPattern({3, 3});
        painter.setPen(averagePen);
        painter.drawLine(QPointF(0, y), QPointF(w, y));
    }

    // The border is stroked inside the edge, over the content. It changes
    // only with the size and the palette, and stroking a rounded outline is
    // a quarter of the chart's cost, so it is drawn once and kept.
    painter.setClipping(false);
    const QColor borderColor = ProgressStyle::quaternary(this);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    if (border_.size() != (size * ratio).toSize() || borderColor_ != borderColor || border_.devicePixelRatioF() != ratio) {
        border_ = QImage((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        border_.setDevicePixelRatio(ratio);
        border_.fill(Qt::transparent);
        QPainter p(&border_);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        p.strokePath(outline, QPen(borderColor, 1));
        borderColor_ = borderColor;
    }
    painter.drawImage(QPointF(0, 0), border_);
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
