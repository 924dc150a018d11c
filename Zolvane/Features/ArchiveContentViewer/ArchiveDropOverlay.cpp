/*
 * Draws the two drop zones over the archive view and animates the one under the pointer. The
 * controller's signals both lead to ArchiveDropOverlay::update, which asks the controller what to
 * show and passes content and active state to each zone. A zone turns its active flag into a
 * number from 0 to 1 that an animation moves, and every colour and line is derived from that
 * number.
 */
#include "Features/ArchiveContentViewer/ArchiveDropOverlay.h"

#include "Core/Theme/AppTheme.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Features/ArchiveContentViewer/ArchiveDropController.h"

#include <QEasingCurve>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace Zolvane {

namespace {

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Blends each channel in a straight line, alpha included: alpha 0.16 towards 0.75 at t = 0.5 gives
// 0.455.
QColor mix(const QColor& from, const QColor& to, qreal t) {
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t,
                            from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

constexpr qreal kRadius = 14;

}  // namespace

ArchiveDropZoneView::ArchiveDropZoneView(QWidget* parent)
    : QWidget(parent),
      badge_(new ModernIconBadge(QString(), QColor(), 48, 22, this)),
      title_(new QLabel(this)),
      animation_(new QVariantAnimation(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(badge_, 0, Qt::AlignHCenter);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    QFont font = title_->font();
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    title_->setAlignment(Qt::AlignCenter);
    animation_->setDuration(140);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores the progress first, then recolours the child widgets and repaints
    // the frame, so that all of them show the same step.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        activeness_ = value.toReal();
        applyColors();
        QWidget::update();
    });
    // No animation has run yet, so the resting colours have to be set once by hand.
    applyColors();
}

void ArchiveDropZoneView::setContent(const QString& symbol, const QString& title) {
    badge_->setSystemName(symbol);
    title_->setText(title);
}

void ArchiveDropZoneView::setActive(bool active) {
    // A refresh repeats the same value often; without this test each one would restart the
    // animation.
    if (active == active_) return;
    active_ = active;
    animation_->stop();
    // Starts from where the drawing stands, so a reversal does not jump: turned off at 0.4, it
    // runs from 0.4 back to 0, still over the full duration.
    animation_->setStartValue(activeness_);
    animation_->setEndValue(active ? 1.0 : 0.0);
    animation_->start();
}

void ArchiveDropZoneView::applyColors() {
    // The colours are mixed from this widget's own palette, not the label's, which already holds
    // an earlier mix. Changing the label's palette sends no palette change to this widget, so
    // changeEvent is not entered again.
    const QPalette& p = palette();
    const QColor secondary = withAlpha(p.color(QPalette::WindowText), 0.6);
    const QColor primary = p.color(QPalette::WindowText);
    badge_->setTint(mix(secondary, AppTheme::accent(), activeness_));
    QPalette text = title_->palette();
    text.setColor(QPalette::WindowText, mix(secondary, primary, activeness_));
    title_->setPalette(text);
}

void ArchiveDropZoneView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) applyColors();
    QWidget::changeEvent(event);
}

void ArchiveDropZoneView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor accent = AppTheme::accent();
    const qreal t = activeness_;
    // The width grows from 1.25 to 2. A pen is centred on its path, so the path is inset by half
    // the width; at 2 that is 1 on each side, and the outer edge of the line meets the widget's
    // edge.
    const qreal lineWidth = 1.25 + (2.0 - 1.25) * t;
    // The border is drawn inside the shape.
    const QRectF shape = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    QPainterPath path;
    path.addRoundedRect(shape, kRadius, kRadius);
    // A half-opaque base in the window's colour comes first, since the tint over it is at most 12
    // percent opaque.
    painter.fillPath(path, withAlpha(palette().color(QPalette::Window), 0.5));
    painter.fillPath(path, mix(withAlpha(primary, 0.03), withAlpha(accent, 0.12), t));
    // Qt measures dashes in pen widths, so the lengths below are divided by the width: at rest 6 /
    // 1.25 = 4.8 and 5 / 1.25 = 4.
    QPen pen(mix(withAlpha(primary, 0.16), withAlpha(accent, 0.75), t), lineWidth);
    // Dashes (6 on, 5 off, in points) until the zone is more active than not.
    if (t < 0.5) pen.setDashPattern({6 / lineWidth, 5 / lineWidth});
    painter.setPen(pen);
    painter.drawPath(path);
}

ArchiveDropOverlay::ArchiveDropOverlay(ArchiveDropController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), add_(new ArchiveDropZoneView(this)), open_(new ArchiveDropZoneView(this)) {
    setObjectName(QStringLiteral("archive.dropOverlay"));
    add_->setObjectName(QStringLiteral("archive.dropZone.add"));
    open_->setObjectName(QStringLiteral("archive.dropZone.open"));
    // The drag's events belong to the view below, as do clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    // With a height of 400 the zones span 12 to 195 and 205 to 388, so the controller's border at
    // 200 falls into the gap.
    layout->addWidget(add_, 1);
    layout->addWidget(open_, 1);
    connect(controller_, &ArchiveDropController::activeZoneChanged, this, &ArchiveDropOverlay::update);
    connect(controller_, &ArchiveDropController::draggedURLChanged, this, &ArchiveDropOverlay::update);
    hide();
}

void ArchiveDropOverlay::update() {
    const bool shown = controller_->showsZones();
    if (shown) {
        // No layout places the overlay in its parent, so it takes the parent's size at each
        // refresh.
        if (parentWidget()) setGeometry(parentWidget()->rect());
        // A hidden add zone leaves its space to the open zone, which matches the controller
        // answering open for every point then.
        add_->setVisible(controller_->canAdd());
        add_->setContent(QStringLiteral("plus.rectangle.on.folder"), controller_->addZoneTitle());
        open_->setContent(QString::fromLatin1(controller_->openZoneIcon()), controller_->openZoneTitle());
        add_->setActive(controller_->activeZone() == ArchiveDropZone::add);
        open_->setActive(controller_->activeZone() == ArchiveDropZone::open);
        raise();
    }
    setVisible(shown);
    // Qualified because this class's own update hides the inherited one; the bare name would call
    // itself without end.
    QWidget::update();
}

void ArchiveDropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The regular material: the window's colour, mostly opaque.
    QColor material = palette().color(QPalette::Window);
    material.setAlphaF(0.92);
    painter.fillRect(rect(), material);
}

}  // namespace Zolvane
