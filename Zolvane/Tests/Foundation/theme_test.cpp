// Appearance, shared colours and the painted badge and card.
#include "AppTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/AdaptiveCard.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/DesktopColorScheme.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QImage>
#include <QMenu>

#include <gtest/gtest.h>

using namespace Zolvane;
using Core::AppAppearance;

namespace {

// Tests here change the settings and the application's palette, both shared by the process.
// TearDown() puts both back, since a test may end in the dark palette.
class AppearanceTest : public testing::Test {
protected:
    void SetUp() override { AppTest::resetSettings(); }
    void TearDown() override {
        AppTest::resetSettings();
        AppTest::useLightPalette();
    }
};

}  // namespace

TEST_F(AppearanceTest, SavedAppearanceReadsOnlyTheExactRawValues) {
    auto& defaults = Platform::UserDefaults::standard();
    const struct {
        // No value means that the key is absent, a case kept apart from an empty string.
        std::optional<std::string> stored;
        AppAppearance applied;
        ColorScheme scheme;
    } cases[] = {
        {"dark", AppAppearance::dark, ColorScheme::dark},
        {"light", AppAppearance::light, ColorScheme::light},
        {"Dark", AppAppearance::system, ColorScheme::light},
        {" dark", AppAppearance::system, ColorScheme::light},
        {"", AppAppearance::system, ColorScheme::light},
        {std::nullopt, AppAppearance::system, ColorScheme::light},
        {"system", AppAppearance::system, ColorScheme::light},
    };
    for (const auto& c : cases) {
        // Every row starts out dark, so a value that is wrongly ignored shows up: for "Dark" with
        // a capital the system appearance must be applied, and leaving things as they were would
        // fail.
        AppTheme::applyAppearance(AppAppearance::dark);
        if (c.stored) defaults.set(Core::Keys::appAppearance, *c.stored);
        else defaults.remove(Core::Keys::appAppearance);
        AppTheme::applySavedAppearance();
        const std::string label = c.stored.value_or("(absent)");
        EXPECT_EQ(AppTheme::appliedAppearance(), c.applied) << label;
        // No portal answers in the tests, so system is the platform's (light) palette.
        EXPECT_EQ(AppTheme::currentScheme(), c.scheme) << label;
    }
}

// Window colour and accent are compared with our own palettes after each switch. Going from dark
// to light in one test also shows that the accent is not kept from the first call.
TEST_F(AppearanceTest, ForcedAppearancesSetOurPalettesAndTheAccentFollowsThem) {
    AppTheme::applyAppearance(AppAppearance::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::darkPalette().color(QPalette::Window));
    EXPECT_EQ(AppTheme::accent(), AppTheme::darkPalette().color(QPalette::Highlight));
    EXPECT_TRUE(AppTheme::isDark());
    AppTheme::applyAppearance(AppAppearance::light);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::lightPalette().color(QPalette::Window));
    EXPECT_EQ(AppTheme::accent(), AppTheme::lightPalette().color(QPalette::Highlight));
    EXPECT_FALSE(AppTheme::isDark());
}

TEST(AppThemeColours, OnlyTheTargetedDropZoneStrokeIsTheSameInBothSchemes) {
    using Fn = QColor (*)(ColorScheme, bool);
    // The flag is the second argument of each function: hovered, highlighted or targeted. The last
    // column says whether dark and light must give an equal colour, which is so for the targeted
    // stroke alone.
    const struct {
        const char* name;
        Fn fn;
        bool flag;
        bool same;
    } cases[] = {
        {"cardBackground hovered", AppTheme::cardBackground, true, false},
        {"cardBackground", AppTheme::cardBackground, false, false},
        {"cardBorder highlighted", AppTheme::cardBorder, true, false},
        {"cardBorder", AppTheme::cardBorder, false, false},
        {"dropZoneFill targeted", AppTheme::dropZoneFill, true, false},
        {"dropZoneFill", AppTheme::dropZoneFill, false, false},
        {"dropZoneStroke targeted", AppTheme::dropZoneStroke, true, true},
        {"dropZoneStroke", AppTheme::dropZoneStroke, false, false},
        {"subtlePillBackground hovered", AppTheme::subtlePillBackground, true, false},
        {"subtlePillBackground", AppTheme::subtlePillBackground, false, false},
    };
    // Compares the outcome of the comparison with the expected one, so a colour that wrongly
    // became equal fails just like one that wrongly became different.
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(ColorScheme::dark, c.flag) == c.fn(ColorScheme::light, c.flag), c.same) << c.name;
}

TEST(AppThemeColours, OpacitiesAndBaseColours) {
    // The accent comes from the palette in force, so it is read here and not written down as a
    // fixed colour.
    const QColor accent = AppTheme::accent();
    // Red, green and blue must match exactly, but opacity gets some room for rounding: stored in 8
    // bits, 0.05 becomes 13/255, about 0.051, which is within 0.003.
    auto is = [](QColor c, QColor base, double opacity) {
        return c.red() == base.red() && c.green() == base.green() && c.blue() == base.blue() &&
               std::abs(c.alphaF() - opacity) < 0.003;
    };
    const auto dark = ColorScheme::dark, light = ColorScheme::light;
    EXPECT_TRUE(is(AppTheme::cardBackground(dark, false), Qt::white, 0.05));
    EXPECT_TRUE(is(AppTheme::cardBackground(light, true), Qt::white, 0.95));
    EXPECT_TRUE(is(AppTheme::cardBorder(light, false), Qt::black, 0.08));
    EXPECT_TRUE(is(AppTheme::cardBorder(dark, true), accent, 0.65));
    EXPECT_TRUE(is(AppTheme::dropZoneFill(light, true), accent, 0.10));
    EXPECT_TRUE(is(AppTheme::dropZoneFill(dark, false), Qt::white, 0.035));
    EXPECT_TRUE(is(AppTheme::dropZoneStroke(light, false), Qt::black, 0.14));
    EXPECT_TRUE(is(AppTheme::dropZoneStroke(dark, true), accent, 0.85));
    EXPECT_TRUE(is(AppTheme::subtlePillBackground(light, true), Qt::black, 0.075));
    EXPECT_TRUE(is(AppTheme::subtlePillBackground(dark, false), Qt::white, 0.07));
}

// 40 × 0.28 = 11.2, 24 × 0.28 = 6.72 and 48 × 0.28 = 13.44. The last constructor argument changes
// along with the size and has no part in the radius.
TEST(ModernIconBadgeTest, CornerRadiusIsTwentyEightHundredthsOfTheSize) {
    const struct {
        qreal size;
        qreal radius;
    } cases[] = {{40, 11.2}, {24, 6.72}, {48, 13.44}};
    for (const auto& c : cases) {
        ModernIconBadge badge(QStringLiteral("lock.fill"), Qt::red, c.size, c.size / 2);
        EXPECT_DOUBLE_EQ(badge.cornerRadius(), c.radius);
        // The hint is square and rounded up, so that a fractional size would not be cut off.
        EXPECT_EQ(badge.sizeHint(), QSize(static_cast<int>(std::ceil(c.size)), static_cast<int>(std::ceil(c.size))));
    }
}

TEST_F(AppearanceTest, PaintedWidgetsRepaintWhenThePaletteChanges) {
    // The badge's fill is stronger in the dark scheme (0.2 against 0.13), the
    // card's background far darker: a palette change must show in a new grab.
    // (Qt hands application palette changes to widgets only once exec() runs,
    // so the widgets are given the palette directly.)
    ModernIconBadge badge(QStringLiteral("lock.fill"), QColor(0, 120, 255), 40, 20);
    AdaptiveCard card;
    // The card is never shown, so no layout gives it a size; 120 by 60 puts the sampled point (60,
    // 30) at its centre.
    card.resize(120, 60);
    // grab() paints the widget anew on each call, so a reading reflects the palette set just
    // before it.
    auto pixel = [](QWidget& w, QPoint at) { return w.grab().toImage().pixelColor(at); };
    badge.setPalette(AppTheme::lightPalette());
    card.setPalette(AppTheme::lightPalette());
    // The light readings must be taken before the dark palettes are set. The point (4, 20) is near
    // the badge's left edge at half height, away from the symbol in the middle.
    const QColor badgeLight = pixel(badge, {4, 20}), cardLight = pixel(card, {60, 30});
    badge.setPalette(AppTheme::darkPalette());
    card.setPalette(AppTheme::darkPalette());
    EXPECT_GT(pixel(badge, {4, 20}).alpha(), badgeLight.alpha());
    EXPECT_LT(pixel(card, {60, 30}).lightness(), cardLight.lightness());
}

// A plain card starts with a border of 0.75 and a blur of 2. Both states are switched on before
// measuring again, so the test fixes their joint result and not which one drives which value.
TEST(AdaptiveCardTest, HoverAndHighlightChangeBorderAndShadow) {
    AdaptiveCard card(12);
    EXPECT_DOUBLE_EQ(card.borderWidth(), 0.75);
    EXPECT_DOUBLE_EQ(card.shadowBlur(), 2);
    card.setHighlighted(true);
    card.setHovered(true);
    EXPECT_DOUBLE_EQ(card.borderWidth(), 1.25);
    EXPECT_DOUBLE_EQ(card.shadowBlur(), 5);
}

// Only 1 and 2 name a scheme. 0 states no preference and 7 is outside the known values; both give
// no scheme, so neither is mistaken for light or dark.
TEST(DesktopColorSchemeTest, PortalValues) {
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(0), std::nullopt);
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(1), ColorScheme::dark);
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(2), ColorScheme::light);
    EXPECT_EQ(DesktopColorScheme::fromPortalValue(7), std::nullopt);
}

TEST_F(AppearanceTest, MenuSeparatorsStandOutInBothAppearances) {
    for (const auto appearance : {AppAppearance::light, AppAppearance::dark}) {
        AppTheme::applyAppearance(appearance);
        QMenu menu;
        // Given directly for the same reason as with the badge and card: the event loop is not run
        // by exec() here.
        menu.setPalette(QApplication::palette());
        menu.addAction(QStringLiteral("Above"));
        // It needs an action on each side, because QMenu by default hides separators at its
        // beginning and end.
        QAction* separator = menu.addSeparator();
        menu.addAction(QStringLiteral("Below"));
        // The menu is never opened, so style and size have to be settled by hand before its
        // geometry is read and its picture taken.
        menu.ensurePolished();
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        const QRect band = menu.actionGeometry(separator);
        // An empty rectangle would leave no pixels to compare, so the test stops here.
        ASSERT_FALSE(band.isEmpty());
        const int x = band.center().x();
        // The top row of the separator's band serves as the background. The loop then goes down
        // the same column and keeps the largest difference in lightness, wherever in the band the
        // style draws its line.
        const QColor background = image.pixelColor(x, band.top());
        int contrast = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            contrast = std::max(contrast, std::abs(image.pixelColor(x, y).lightness() - background.lightness()));
        // Lightness runs from 0 to 255, so 30 is a difference of about 12 percent.
        EXPECT_GE(contrast, 30) << "appearance " << static_cast<int>(appearance);
    }
}
