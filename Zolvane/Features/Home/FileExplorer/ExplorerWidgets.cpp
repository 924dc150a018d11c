/*
 * Draws the explorer's small widgets by hand from palette colours. Setters store the look and ask
 * for a repaint; colours are resolved from the palette only while painting. The button measures
 * its content in sizeHint and again in paintEvent, and both must use the same paddings and gaps or
 * the content no longer fits its own hint.
 */
#include "Features/Home/FileExplorer/ExplorerWidgets.h"

#include "Core/Theme/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace Zolvane {

QFont explorerFont(const QFont& base, qreal size, QFont::Weight weight) {
    // For example, size 11 becomes 8.25 points, which is 11 pixels at 96 dpi.
    QFont f(base);
    // Qt's points are 1/72 inch on a 96 dpi logical screen.
    f.setPointSizeF(size * 72.0 / 96.0);
    f.setWeight(weight);
    return f;
}

QIcon tintedIcon(const char* symbol, const QColor& color, int pixels) {
    return QIcon(Icons::tintedSymbol(symbol, color, pixels));
}

// Without a role the result is an invalid colour, which the paint code tests with isValid to skip
// the fill or outline. The opacity multiplies the palette colour's own: 0.5 on a half-transparent
// colour gives 0.25.
QColor PaletteFill::resolve(const QPalette& palette) const {
    if (role == QPalette::NoRole) return {};
    QColor c = palette.color(role);
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

FilledPanel::FilledPanel(PaletteFill fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

void FilledPanel::setRounded(qreal radius, PaletteFill border) {
    radius_ = radius;
    border_ = border;
    update();
}

void FilledPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of the 1-pixel outline mid-pixel, so the line stays
    // sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, radius_, radius_);
    if (QColor c = fill_.resolve(palette()); c.isValid()) p.fillPath(path, c);
    if (QColor c = border_.resolve(palette()); c.isValid()) {
        p.setPen(QPen(c, 1));
        p.drawPath(path);
    }
}

ExplorerButton::ExplorerButton(QWidget* parent) : QToolButton(parent) {
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ExplorerButton::setFill(PaletteFill fill, qreal radius) {
    fill_ = fill;
    radius_ = radius;
    update();
}

void ExplorerButton::setSymbol(const QString& name, int symbolPixels) {
    symbol_ = name;
    symbolPixels_ = symbolPixels;
    // The symbol's width is part of sizeHint, so the layout must ask again; setFill changes no
    // size and only repaints.
    updateGeometry();
    update();
}

void ExplorerButton::setTextStyle(qreal points, QFont::Weight weight, PaletteFill color) {
    points_ = points;
    weight_ = weight;
    textColor_ = color;
    updateGeometry();
    update();
}

QSize ExplorerButton::sizeHint() const {
    const QFont f = explorerFont(font(), points_, weight_);
    const QFontMetrics m(f);
    int w = text().isEmpty() ? 0 : m.horizontalAdvance(text()) + 2;  // eliding measures a little wider
    if (!symbol_.isEmpty()) w += symbolPixels_ + (text().isEmpty() ? 0 : 3);
    // The 8 is the 4-pixel margin on each side that paintEvent leaves. A text 40 wide with a
    // 12-pixel symbol gives 42 + 15 + 8 = 65.
    return {w + 8, std::max(m.height(), symbolPixels_) + 4};
}

void ExplorerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (QColor c = fill_.resolve(palette()); c.isValid()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius_, radius_);
        p.fillPath(path, c);
    }
    if (!isEnabled()) p.setOpacity(0.32);
    QColor color = textColor_.resolve(palette());
    const QFont f = explorerFont(font(), points_, weight_);
    const QFontMetrics m(f);
    const int textWidth = text().isEmpty() ? 0 : m.horizontalAdvance(text()) + 2;
    const int symbolWidth = symbol_.isEmpty() ? 0 : symbolPixels_ + (text().isEmpty() ? 0 : 3);
    const QRect inner = rect().adjusted(4, 0, -4, 0);
    int x = inner.left();
    // With that content in a button 85 wide, inner is 77 wide, so the text starts at 4 + (77 - 57)
    // / 2 = 14.
    if (alignment_ & Qt::AlignHCenter) x = inner.left() + (inner.width() - textWidth - symbolWidth) / 2;
    else if (alignment_ & Qt::AlignRight) x = inner.right() - textWidth - symbolWidth;
    if (!text().isEmpty()) {
        p.setFont(f);
        p.setPen(color);
        p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   m.elidedText(text(), Qt::ElideRight, inner.width() - symbolWidth));
        x += textWidth + 3;
    }
    if (!symbol_.isEmpty()) {
        const QPixmap pixmap = Icons::tintedSymbol(symbol_.toStdString(), color, symbolPixels_, devicePixelRatioF());
        p.drawPixmap(QRect(x, (height() - symbolPixels_) / 2, symbolPixels_, symbolPixels_), pixmap);
    }
}

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), timer_(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees at 80 ms make one turn in about a second.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

// The timer runs only while the widget is shown, so a hidden indicator causes no wake-ups.
void BusyIndicator::showEvent(QShowEvent*) { timer_->start(); }
void BusyIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, diameter_ / 10.0);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = palette().color(QPalette::Text);
    track.setAlphaF(0.15f);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    QColor arc = palette().color(QPalette::Text);
    arc.setAlphaF(0.6f);
    p.setPen(QPen(arc, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the negative start
    // makes the 100-degree arc turn clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

}  // namespace Zolvane
