/*
 * Paints a symbol on a rounded, tinted square with a thin border. The setters only store a value
 * and schedule a repaint; paintEvent then derives the shape, opacities and symbol afresh from the
 * stored fields and the widget's current palette.
 */
#include "Core/Theme/ModernIconBadge.h"

#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace Zolvane {
namespace {
// Scales the existing alpha instead of replacing it: a tint at 0.5 with opacity 0.2 ends at 0.1.
QColor withOpacity(QColor c, qreal opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}
}  // namespace

ModernIconBadge::ModernIconBadge(QString systemName, QColor tint, qreal size, qreal iconSize, QWidget* parent)
    : QWidget(parent), systemName_(std::move(systemName)), tint_(tint), size_(size), iconSize_(iconSize) {
    // Widgets have whole-pixel sizes, so a badge of 28.5 gets a 29-pixel widget.
    const int side = static_cast<int>(std::ceil(size_));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ModernIconBadge::setSystemName(const QString& name) {
    if (name == systemName_) return;
    systemName_ = name;
    update();
}

void ModernIconBadge::setTint(const QColor& tint) {
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

QSize ModernIconBadge::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void ModernIconBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
    QWidget::changeEvent(event);
}

void ModernIconBadge::paintEvent(QPaintEvent*) {
    const bool dark = AppTheme::scheme(this) == ColorScheme::dark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Centres the exact size in the rounded-up widget: 28.5 in 29 leaves 0.25 on each side.
    const QRectF frame((width() - size_) / 2, (height() - size_) / 2, size_, size_);

    // The border is drawn inside the shape: inset by half the line width.
    const qreal line = 0.75;
    QPainterPath fill;
    fill.addRoundedRect(frame, cornerRadius(), cornerRadius());
    p.fillPath(fill, withOpacity(tint_, dark ? 0.2 : 0.13));
    QPainterPath border;
    const qreal inset = line / 2;
    // The radius shrinks by the same inset, which keeps the border's curve concentric with the
    // fill.
    border.addRoundedRect(frame.adjusted(inset, inset, -inset, -inset), cornerRadius() - inset, cornerRadius() - inset);
    p.setPen(QPen(withOpacity(tint_, dark ? 0.3 : 0.2), line));
    p.drawPath(border);

    // A semibold symbol: our SVGs are stroked at a weight that reads as
    // semibold at these sizes.
    const int pixels = std::max(1, static_cast<int>(std::lround(iconSize_)));
    const qreal dpr = devicePixelRatioF();
    const QPixmap symbol = Icons::tintedSymbol(systemName_.toStdString(), tint_, pixels, dpr);
    const QRectF target(frame.center().x() - pixels / 2.0, frame.center().y() - pixels / 2.0, pixels, pixels);
    // The source rectangle is in physical pixels: at ratio 2, a 16-unit target takes the whole 32
    // by 32 pixmap.
    p.drawPixmap(target, symbol, QRectF(symbol.rect()));
}

}  // namespace Zolvane
