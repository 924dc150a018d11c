#pragma once
// The application's appearance and the colours several views share.
//
// Appearance: "system" follows the desktop's colour scheme (the settings
// portal's org.freedesktop.appearance color-scheme and its change signal, else
// the platform palette); "light" and "dark" force our own Fusion palettes.
// Every colour function takes the scheme explicitly; widgets ask isDark() for
// the scheme they paint in and repaint on QEvent::PaletteChange.
#include "Core/AppStorageKeys.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace Zolvane {

class DesktopColorScheme;

enum class ColorScheme { light, dark };

class AppTheme {
public:
    AppTheme() = delete;

    // Applies at once; does nothing before the QApplication exists.
    static void applyAppearance(Core::AppAppearance appearance);
    // Reads "appAppearance" from the standard settings; any text other than
    // the three raw values, or none, applies system.
    static void applySavedAppearance();
    // The appearance applied last (system before any).
    static Core::AppAppearance appliedAppearance();
    // The source of the desktop's scheme for "system" (tests: a watcher on a
    // private bus); nullptr goes back to the session bus's portal.
    static void useDesktopColorScheme(DesktopColorScheme* source);

    // The scheme the application paints in now: the forced one, else the
    // desktop's, judged from the application palette's window colour.
    static ColorScheme currentScheme();
    static bool isDark() { return currentScheme() == ColorScheme::dark; }
    // The scheme a widget paints in (its own palette's window colour).
    static ColorScheme scheme(const QWidget* widget);

    // Our Fusion palettes for the forced modes.
    static QPalette lightPalette();
    static QPalette darkPalette();

    // The accent colour: the application palette's Highlight.
    static QColor accent();

    static QColor cardBackground(ColorScheme scheme, bool isHovered);
    static QColor cardBorder(ColorScheme scheme, bool isHighlighted);
    static QColor dropZoneFill(ColorScheme scheme, bool isTargeted);
    static QColor dropZoneStroke(ColorScheme scheme, bool isTargeted);
    static QColor subtlePillBackground(ColorScheme scheme, bool isHovered);
};

}  // namespace Zolvane
