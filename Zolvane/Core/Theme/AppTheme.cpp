/*
 * Applies the light, dark or system appearance to the whole application and derives the
 * translucent card, drop-zone and pill colours from it. Applying an appearance installs a fresh
 * style and then a palette; for the system appearance the palette follows the desktop's scheme and
 * its later changes. No separate dark flag is kept: the scheme is read back from the lightness of
 * a palette's window colour, and the colour helpers take that scheme as an argument. The applied
 * appearance and the desktop source are file-level state shared by these steps.
 */
#include "Core/Theme/AppTheme.h"

#include "Core/Theme/DesktopColorScheme.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QWidget>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "theme");

Core::AppAppearance applied = Core::AppAppearance::system;

// Scales the alpha the colour already has instead of replacing it: an opaque colour at 0.22 gets
// 0.22, a half-transparent one 0.11.
QColor withAlpha(QColor c, qreal opacity) {
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

QColor white(qreal opacity) { return withAlpha(Qt::white, opacity); }
QColor black(qreal opacity) { return withAlpha(Qt::black, opacity); }

// Fusion, except that menu separators are drawn in the menu's text colour:
// Fusion's own fixed translucent black all but vanishes on a dark menu.
class AppStyle : public QProxyStyle {
public:
    // The proxy owns the Fusion instance it wraps, so each AppStyle creates its own.
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The cast gives null for an option that is not a menu item. A separator that carries text
        // is a section heading and goes to Fusion too, since the line drawn below would lose its
        // text.
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Separator ||
            !item->text.isEmpty()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const qreal margin = 5.0;
        // The half pixel centres the 1-wide pen on a pixel row: for a rect with top 0 and height
        // 7, center().y() is 3, so the line runs at 3.5 and covers just the row from 3 to 4.
        const qreal y = item->rect.center().y() + 0.5;
        painter->save();
        painter->setPen(QPen(withAlpha(item->palette.color(QPalette::Active, QPalette::WindowText), 0.22), 1.0));
        painter->drawLine(QPointF(item->rect.left() + margin, y), QPointF(item->rect.right() - margin, y));
        painter->restore();
    }
};

// Lightness runs from 0 to 255, so 128 splits it in the middle. lightPalette()'s window colour
// gives 236 and darkPalette()'s 43; a changed window colour must stay on its own side, or the
// scheme functions report the wrong scheme.
bool paletteIsDark(const QPalette& p) { return p.color(QPalette::Window).lightness() < 128; }

// Where the desktop's scheme comes from: the process's portal watcher, or one
// a test put in its place.
QPointer<DesktopColorScheme> replacedSource;
// The source whose changed signal is connected now, which can differ from desktopScheme() until
// followDesktop() runs again. It becomes null when the source is destroyed.
QPointer<DesktopColorScheme> followedSource;

DesktopColorScheme& desktopScheme() { return replacedSource ? *replacedSource : DesktopColorScheme::shared(); }

// The system appearance: the desktop's scheme from the portal, else the
// platform's palette (an empty palette resolves to it).
void applyDesktopPalette() {
    // Read afresh on each call, so desktop changes ignored under a fixed appearance are picked up
    // on return to system. Setting the empty palette also clears a light or dark one set earlier.
    const auto preferred = desktopScheme().preferred();
    if (!preferred) QApplication::setPalette(QPalette());
    else QApplication::setPalette(*preferred == ColorScheme::dark ? AppTheme::darkPalette() : AppTheme::lightPalette());
}

// Connects once per source, so applying the system appearance repeatedly does not stack handlers.
// On a change of source, the disconnect drops every connection from the old one to qApp, not just
// the one made here.
void followDesktop() {
    DesktopColorScheme* source = &desktopScheme();
    if (followedSource != source) {
        if (followedSource) QObject::disconnect(followedSource, nullptr, qApp, nullptr);
        followedSource = source;
        // The desktop's later changes count only while the system appearance
        // is the one applied.
        QObject::connect(source, &DesktopColorScheme::changed, qApp, [] {
            if (applied == Core::AppAppearance::system) applyDesktopPalette();
        });
    }
    applyDesktopPalette();
}

}  // namespace

void AppTheme::applyAppearance(Core::AppAppearance appearance) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication neither style nor palette can be set, and `applied` keeps its earlier
    // value.
    if (!app) return;
    applied = appearance;
    switch (appearance) {
    case Core::AppAppearance::light:
        // QApplication takes ownership of the style and deletes the one it replaces, so an
        // instance cannot be kept and reused. The palette comes after it, so that it is the last
        // word on colours.
        QApplication::setStyle(new AppStyle);
        QApplication::setPalette(lightPalette());
        break;
    case Core::AppAppearance::dark:
        QApplication::setStyle(new AppStyle);
        QApplication::setPalette(darkPalette());
        break;
    case Core::AppAppearance::system:
        QApplication::setStyle(new AppStyle);
        followDesktop();
        break;
    }
    log.info("Appearance applied", {{"appearance", std::string(Core::rawValue(appearance))}});
}

void AppTheme::applySavedAppearance() {
    auto stored = Platform::UserDefaults::standard().string(Core::Keys::appAppearance);
    // A missing value and one that yields no appearance both end up as system.
    auto appearance = stored ? Core::appAppearanceFromRaw(*stored) : std::nullopt;
    applyAppearance(appearance.value_or(Core::AppAppearance::system));
}

Core::AppAppearance AppTheme::appliedAppearance() { return applied; }

// Does not take ownership; null, or the source's destruction, brings back the shared one. The
// signal connection moves only when the system appearance is next applied.
void AppTheme::useDesktopColorScheme(DesktopColorScheme* source) { replacedSource = source; }

ColorScheme AppTheme::currentScheme() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return ColorScheme::light;
    return paletteIsDark(QApplication::palette()) ? ColorScheme::dark : ColorScheme::light;
}

// Judges the widget's own palette, so a widget given a different palette from the application's
// gets matching colours.
ColorScheme AppTheme::scheme(const QWidget* widget) {
    if (!widget) return currentScheme();
    return paletteIsDark(widget->palette()) ? ColorScheme::dark : ColorScheme::light;
}

QPalette AppTheme::lightPalette() {
    QPalette p;
    const QColor window(0xEC, 0xEC, 0xEC), base(Qt::white), text(0x1D, 0x1D, 0x1F), accent(0x0A, 0x64, 0xD8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xF4, 0xF5, 0xF5));
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF0));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xF6, 0xF6, 0xF6));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    p.setColor(QPalette::Mid, QColor(0xB8, 0xB8, 0xB8));
    p.setColor(QPalette::Dark, QColor(0x9F, 0x9F, 0x9F));
    p.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::LinkVisited, QColor(0x6E, 0x3C, 0xBF));
    // setColor() without a group writes all groups, so the Disabled overrides must come after the
    // general colours or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xC8, 0xC8, 0xC8));
    return p;
}

QPalette AppTheme::darkPalette() {
    QPalette p;
    const QColor window(0x2A, 0x2A, 0x2C), base(0x1E, 0x1E, 0x1E), text(0xEC, 0xEC, 0xEC), accent(0x2F, 0x7C, 0xF6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x93));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xFF, 0x6B, 0x6B));
    p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x52));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x42));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x32));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5A, 0x9B, 0xFF));
    p.setColor(QPalette::LinkVisited, QColor(0xB0, 0x8C, 0xF0));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(0x70, 0x70, 0x72));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x50, 0x50, 0x52));
    return p;
}

// Read from the live palette, so under the system appearance it can be the platform's own
// highlight colour.
QColor AppTheme::accent() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return lightPalette().color(QPalette::Highlight);
    return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

// White lightens the window colour in both schemes. Over lightPalette()'s 236, 0.78 gives about
// 251 and hovering 254; over the 42 of darkPalette()'s red and green, 0.05 gives about 53 and
// hovering 60.
QColor AppTheme::cardBackground(ColorScheme s, bool isHovered) {
    if (s == ColorScheme::dark) return white(isHovered ? 0.085 : 0.05);
    return white(isHovered ? 0.95 : 0.78);
}

// The highlight tint comes from the application's accent, even when the scheme passed in was read
// from a widget with its own palette.
QColor AppTheme::cardBorder(ColorScheme s, bool isHighlighted) {
    if (isHighlighted) return withAlpha(accent(), s == ColorScheme::dark ? 0.65 : 0.55);
    return s == ColorScheme::dark ? white(0.11) : black(0.08);
}

QColor AppTheme::dropZoneFill(ColorScheme s, bool isTargeted) {
    if (isTargeted) return withAlpha(accent(), s == ColorScheme::dark ? 0.16 : 0.10);
    return white(s == ColorScheme::dark ? 0.035 : 0.55);
}

QColor AppTheme::dropZoneStroke(ColorScheme s, bool isTargeted) {
    if (isTargeted) return withAlpha(accent(), 0.85);
    return s == ColorScheme::dark ? white(0.16) : black(0.14);
}

// Unlike a card, a pill darkens in the light scheme: over 236, 0.04 black gives about 227 and
// hovering 218.
QColor AppTheme::subtlePillBackground(ColorScheme s, bool isHovered) {
    if (s == ColorScheme::dark) return white(isHovered ? 0.12 : 0.07);
    return black(isHovered ? 0.075 : 0.04);
}

}  // namespace Zolvane
