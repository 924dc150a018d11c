/*
 * Paints rounded card and drop-zone frames by hand on top of plain QFrame. Setters store a flag or
 * radius and call update(); paintEvent() later turns that state into fill and border, plus a
 * shadow for cards. Colours are fetched from AppTheme on each paint, with the scheme taken from
 * the widget's own palette, so nothing is cached and a palette or style change needs only a
 * repaint.
 */
#include "Core/Theme/AdaptiveCard.h"

#include "Core/Theme/AppTheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace Zolvane {
namespace {

// Room around the card for its shadow: the largest blur plus the offset.
constexpr int kShadowMargin = 6;

// Fills from the largest shape inwards, so the translucent layers pile up and the shadow is
// darkest next to the card. With blur 2 there are 4 steps: i = 4 grows by 2 with falloff 0.25, i =
// 1 grows by 0.5 with falloff 1.
void paintShadow(QPainter& p, const QRectF& card, qreal radius, qreal blur, qreal opacity) {
    // A blur approximated by concentric outlines whose alpha falls off; cheap
    // enough to repaint on every hover change.
    const QRectF shadow = card.translated(0, 1);
    const int steps = std::max(1, static_cast<int>(blur * 2));
    for (int i = steps; i >= 1; --i) {
        const qreal grow = blur * i / steps;
        const qreal falloff = 1.0 - static_cast<qreal>(i - 1) / steps;
        QColor c(0, 0, 0);
        c.setAlphaF(static_cast<float>(opacity * falloff * falloff / steps * 2.0));
        QPainterPath path;
        path.addRoundedRect(shadow.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
        p.fillPath(path, c);
    }
}

}  // namespace

AdaptiveCard::AdaptiveCard(qreal cornerRadius, QWidget* parent) : QFrame(parent), cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_Hover);
    // A layout on the card keeps its content inside these margins, and paintEvent() insets the
    // card by the same amount, so the two must change together.
    setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
}

// The early return keeps a repeated value from emitting hoveredChanged again. The flag is stored
// before the signal, so a slot reading isHovered() sees the new value.
void AdaptiveCard::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    update();
    emit hoveredChanged(hovered);
}

void AdaptiveCard::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

void AdaptiveCard::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void AdaptiveCard::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QFrame::enterEvent(event);
}

void AdaptiveCard::leaveEvent(QEvent* event) {
    setHovered(false);
    QFrame::leaveEvent(event);
}

void AdaptiveCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
    QFrame::changeEvent(event);
}

void AdaptiveCard::paintEvent(QPaintEvent*) {
    const ColorScheme scheme = AppTheme::scheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    paintShadow(p, card, cornerRadius_, shadowBlur(), scheme == ColorScheme::dark ? 0.28 : 0.05);

    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius_, cornerRadius_);
    // The fill sits on the window colour: a translucent white alone would
    // vanish into the shadow underneath.
    p.fillPath(shape, palette().color(QPalette::Window));
    p.fillPath(shape, AppTheme::cardBackground(scheme, hovered_));

    const qreal line = borderWidth();
    const qreal inset = line / 2;
    QPainterPath border;
    // A pen straddles its path, so the path moves in by half the width to end flush with the
    // card's edge. Highlighted at radius 10: width 1.25, inset 0.625, corner radius 9.375.
    border.addRoundedRect(card.adjusted(inset, inset, -inset, -inset), cornerRadius_ - inset, cornerRadius_ - inset);
    p.setPen(QPen(AppTheme::cardBorder(scheme, highlighted_), line));
    p.drawPath(border);
}

DropZoneFrame::DropZoneFrame(qreal cornerRadius, QWidget* parent) : QFrame(parent), cornerRadius_(cornerRadius) {}

void DropZoneFrame::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    update();
}

void DropZoneFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
    QFrame::changeEvent(event);
}

void DropZoneFrame::paintEvent(QPaintEvent*) {
    const ColorScheme scheme = AppTheme::scheme(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    p.fillPath(shape, AppTheme::dropZoneFill(scheme, targeted_));
    // Solid and heavier while a drag is over the zone; dashed 6 on, 5 off
    // otherwise. The line lies inside the shape's edge.
    const qreal line = targeted_ ? 1.75 : 1.25;
    QPen pen(AppTheme::dropZoneStroke(scheme, targeted_), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // At width 1.25 the pattern becomes 4.8 and 4 widths. The flat cap matters: a square one would
    // lengthen each dash into the gap.
    if (!targeted_) pen.setDashPattern({6 / line, 5 / line});  // in units of the line width
    p.setPen(pen);
    const qreal inset = line / 2;
    QPainterPath border;
    border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius_ - inset,
                          cornerRadius_ - inset);
    p.drawPath(border);
}

}  // namespace Zolvane
