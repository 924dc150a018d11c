#pragma once
// The application's named colours that differ between light and dark. Each
// holds both values and is resolved only when painted, so a widget that asks
// at paint time follows a switch of appearance without being rebuilt.
#include "Core/Theme/AppTheme.h"

#include <QColor>

namespace Zolvane {

struct AdaptiveColor {
    QColor light;
    QColor dark;

    // From two 24-bit sRGB values 0xRRGGBB, opaque.
    static AdaptiveColor adaptive(unsigned light, unsigned dark);
    QColor resolved(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    bool operator==(const AdaptiveColor&) const = default;
};

namespace NamedColors {
const AdaptiveColor& pillFeatureBackground();
const AdaptiveColor& pillFeatureForeground();
const AdaptiveColor& pillFixBackground();
const AdaptiveColor& pillFixForeground();
const AdaptiveColor& pillCoreBackground();
const AdaptiveColor& pillCoreForeground();
const AdaptiveColor& pillReleaseBackground();
const AdaptiveColor& pillReleaseForeground();
const AdaptiveColor& pillLanguageBackground();
const AdaptiveColor& pillLanguageForeground();
const AdaptiveColor& pillEarlyAccessBackground();
const AdaptiveColor& pillEarlyAccessForeground();
}  // namespace NamedColors

}  // namespace Zolvane
