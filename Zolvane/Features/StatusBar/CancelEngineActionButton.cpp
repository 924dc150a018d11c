/*
 * Draws a bare symbol as a button and runs a callback on each click. Pointer events set a hover
 * flag and request a repaint, and paintEvent() picks the symbol's strength from that flag.
 */
#include "Features/StatusBar/CancelEngineActionButton.h"

#include "Core/Theme/Icons.h"

#include <QPainter>

namespace Zolvane {

namespace {
constexpr int kSymbol = 14, kLeading = 8, kTrailing = 4;
}

CancelEngineActionButton::CancelEngineActionButton(std::function<void()> pressed, QWidget* parent)
    : QAbstractButton(parent), pressed_(std::move(pressed)) {
    setObjectName(QStringLiteral("archive.statusBar.cancel"));
    // A click doesn't take the keyboard focus away from the widget in use.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a button made without a callback does nothing.
        if (pressed_) pressed_();
    });
}

// The width is 8 + 14 + 4 = 26 and the height 14 + 4 = 18.
QSize CancelEngineActionButton::sizeHint() const { return {kLeading + kSymbol + kTrailing, kSymbol + 4}; }

void CancelEngineActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = palette().color(QPalette::WindowText);
    if (!hovered_) color.setAlphaF(0.55f);
    const QPixmap symbol = Icons::tintedSymbol("x.circle.fill", color, kSymbol, devicePixelRatioF());
    // The symbol is centred vertically whatever height the layout gives: at a height of 28 it
    // starts at 7.
    painter.drawPixmap(QRect(kLeading, (height() - kSymbol) / 2, kSymbol, kSymbol), symbol);
}

void CancelEngineActionButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CancelEngineActionButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CancelEngineActionButton::showEvent(QShowEvent* event) {
    // Each time the busy row comes back, the button starts unhovered.
    hovered_ = false;
    QAbstractButton::showEvent(event);
}

}  // namespace Zolvane
