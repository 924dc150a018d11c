#pragma once
// Colours and fonts the progress rows and the chart share: the named text
// styles (secondary, tertiary, quaternary) as shades of the widget's own text
// colour, so they follow light and dark palettes, and the status colours.
#include "Core/Theme/AppTheme.h"

#include <QColor>
#include <QFont>
#include <QWidget>

namespace Zolvane::ProgressStyle {

inline QColor shade(const QWidget* w, double alpha) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
inline QColor secondary(const QWidget* w) { return shade(w, 0.55); }
inline QColor tertiary(const QWidget* w) { return shade(w, 0.33); }
inline QColor quaternary(const QWidget* w) { return shade(w, 0.18); }
inline QColor accent(const QWidget* w) { return w->palette().color(QPalette::Highlight); }
inline QColor red(const QWidget* w) {
    return AppTheme::scheme(w) == ColorScheme::dark ? QColor(0xFF, 0x45, 0x3A) : QColor(0xE0, 0x2F, 0x26);
}
inline QColor green(const QWidget* w) {
    return AppTheme::scheme(w) == ColorScheme::dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x28, 0xA7, 0x45);
}

// Text styles relative to the application's body font.
enum class TextStyle { body, callout, caption, caption2 };
inline QFont textFont(const QWidget* w, TextStyle style, QFont::Weight weight = QFont::Normal) {
    QFont f = w->font();
    const double body = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
    switch (style) {
    case TextStyle::body: break;
    case TextStyle::callout: f.setPointSizeF(body * 0.92); break;
    case TextStyle::caption: f.setPointSizeF(body * 0.8); break;
    case TextStyle::caption2: f.setPointSizeF(body * 0.78); break;
    }
    f.setWeight(weight);
    return f;
}

}  // namespace Zolvane::ProgressStyle
