/*
 * Defines the pill colours as pairs of light and dark values, each built on first use and then
 * shared by reference.
 */
#include "Core/Theme/NamedColors.h"

namespace Zolvane {

// Adds a full alpha byte to each value: 0xC8E2A8 becomes 0xFFC8E2A8, which is red 200, green 226,
// blue 168.
AdaptiveColor AdaptiveColor::adaptive(unsigned light, unsigned dark) {
    return {QColor::fromRgb(0xFF000000u | light), QColor::fromRgb(0xFF000000u | dark)};
}

namespace NamedColors {

// Generates one accessor per colour. The function-local static avoids any dependence on
// initialisation order between source files, and the returned reference stays valid until the
// process exits.
#define ZOLVANE_NAMED_COLOR(name, light, dark)                                  \
    const AdaptiveColor& name() {                                               \
        static const AdaptiveColor color = AdaptiveColor::adaptive(light, dark); \
        return color;                                                           \
    }

ZOLVANE_NAMED_COLOR(pillFeatureBackground, 0xC8E2A8, 0x2E6010)
ZOLVANE_NAMED_COLOR(pillFeatureForeground, 0x1A3D06, 0xD4EBA8)
ZOLVANE_NAMED_COLOR(pillFixBackground, 0xBAD5F5, 0x144F8E)
ZOLVANE_NAMED_COLOR(pillFixForeground, 0x073060, 0xC8E0F8)
ZOLVANE_NAMED_COLOR(pillCoreBackground, 0xCECBF6, 0x453B9E)
ZOLVANE_NAMED_COLOR(pillCoreForeground, 0x26215C, 0xDDD9FA)
ZOLVANE_NAMED_COLOR(pillReleaseBackground, 0xF5C4B3, 0x893318)
ZOLVANE_NAMED_COLOR(pillReleaseForeground, 0x4A1B0C, 0xFADBD0)
ZOLVANE_NAMED_COLOR(pillLanguageBackground, 0xFAC775, 0x7A4F08)
ZOLVANE_NAMED_COLOR(pillLanguageForeground, 0x412402, 0xFDDDA0)
ZOLVANE_NAMED_COLOR(pillEarlyAccessBackground, 0xB3E3E0, 0x0F5F5A)
ZOLVANE_NAMED_COLOR(pillEarlyAccessForeground, 0x0A3D3A, 0xC2ECE9)

#undef ZOLVANE_NAMED_COLOR

}  // namespace NamedColors
}  // namespace Zolvane
