/*
 * Paints the whole bar itself instead of leaving it to the widget style. The timer only asks for a
 * repaint about every 33 ms; the sweep's place comes from a running clock at paint time, so a late
 * tick does not slow it. Showing and hiding start and stop the timer through syncAnimation, but a
 * range change does not.
 */
#include "Features/ExtractionProgress/LinearProgressBar.h"

#include "Features/ExtractionProgress/ProgressStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace Zolvane {

LinearProgressBar::LinearProgressBar(QWidget* parent) : QProgressBar(parent), sweep_(new QTimer(this)) {
    setTextVisible(false);
    setFixedHeight(barHeight);
    sweep_->setInterval(33);
    connect(sweep_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

void LinearProgressBar::syncAnimation() {
    const bool run = isIndeterminate() && isVisible();
    // Calling start() on a running timer would restart its interval.
    if (run == sweep_->isActive()) return;
    if (run)
        sweep_->start();
    else
        sweep_->stop();
}

void LinearProgressBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    syncAnimation();
}

void LinearProgressBar::hideEvent(QHideEvent* event) {
    QProgressBar::hideEvent(event);
    syncAnimation();
}

void LinearProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = 5, w = width();
    const QRectF track(0, (height() - h) / 2, w, h);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, h / 2, h / 2);
    p.fillPath(trackPath, ProgressStyle::shade(this, 0.12));
    // Cuts the fill to the track's round ends and hides the part of the segment beyond them.
    p.setClipPath(trackPath);

    const QColor tint = palette().color(QPalette::Highlight);
    QRectF fill;
    if (isIndeterminate()) {
        // A third of the track, sweeping left to right once every 1.4 s.
        const double segment = w / 3;
        const double phase = static_cast<double>(clock_.elapsed() % 1400) / 1400.0;
        // With w = 300 the left edge runs from -100 through 100 at half phase towards 300, so the
        // jump back happens out of sight.
        fill = QRectF(-segment + phase * (w + segment), track.top(), segment, h);
    } else {
        const double span = maximum() - minimum();
        // The clamp matters after reset(), which puts the value below the minimum.
        const double share = span > 0 ? std::clamp((value() - minimum()) / span, 0.0, 1.0) : 0;
        fill = QRectF(track.left(), track.top(), share * w, h);
    }
    if (fill.width() <= 0) return;
    QPainterPath fillPath;
    fillPath.addRoundedRect(fill, h / 2, h / 2);
    p.fillPath(fillPath, tint);
}

}  // namespace Zolvane
