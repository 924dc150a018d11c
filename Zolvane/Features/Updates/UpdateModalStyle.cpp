/*
 * Maps the update state to what the card shows and the colour scheme to the colours it is drawn
 * with. The functions keep no state and draw nothing, so the view can call them again at each
 * rebuild or repaint. cardLayout relies on isBusy for the close button, and downloadLine on
 * downloadPercent for its figure.
 */
#include "Features/Updates/UpdateModalStyle.h"

#include "Core/Utilities/Text.h"

#include <cmath>
#include <type_traits>

namespace Zolvane::UpdateModalStyle {

namespace {

QColor rgb(double r, double g, double b, double alpha = 1.0) { return QColor::fromRgbF(r, g, b, alpha); }

bool dark(ColorScheme scheme) { return scheme == ColorScheme::dark; }

}  // namespace

// Only the waiting flag separates the two kinds of installation: false counts as busy, true does
// not.
bool isBusy(const UpdateState& state) {
    if (std::holds_alternative<UpdateStates::Downloading>(state)) return true;
    if (const auto* installing = std::get_if<UpdateStates::Installing>(&state)) return !installing->waitingForQuit;
    return false;
}

CardLayout cardLayout(const UpdateState& state) {
    CardLayout layout;
    layout.showsCloseButton = !isBusy(state);
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            // Idle has no content of its own and shares that of a running check.
            if constexpr (std::is_same_v<S, UpdateStates::Idle> || std::is_same_v<S, UpdateStates::Checking>) {
                layout.content = Content::checking;
                layout.extraSpace = 10;
            } else if constexpr (std::is_same_v<S, UpdateStates::UpToDate>) {
                layout.content = Content::upToDate;
            } else if constexpr (std::is_same_v<S, UpdateStates::Available>) {
                layout.content = Content::available;
            } else if constexpr (std::is_same_v<S, UpdateStates::Downloading>) {
                layout.content = Content::downloading;
            } else if constexpr (std::is_same_v<S, UpdateStates::Installing>) {
                layout.content = Content::installing;
                layout.extraSpace = 8;
            } else {
                // Reached by the failed state, and by any state type added later without a branch
                // of its own.
                layout.content = Content::failed;
            }
        },
        state);
    return layout;
}

int downloadPercent(double progress) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(progress > 0)) return 0;
    // Truncating keeps 100 for a finished download: 0.999 gives 99. Rounding in the product can
    // also cost a point, as 0.29 × 100 falls just below 29 and gives 28.
    return static_cast<int>(std::trunc(std::min(progress, 1.0) * 100.0));
}

QString downloadLine(const QString& received, const QString& total, double progress) {
    return text("%@ of %@ (%lld%%)", received, total, downloadPercent(progress));
}

QColor cardBackgroundColor(ColorScheme scheme) {
    return dark(scheme) ? AppTheme::darkPalette().color(QPalette::Window) : QColor(Qt::white);
}

QColor cardBorderColor(ColorScheme scheme) { return dark(scheme) ? rgb(1, 1, 1, 0.18) : rgb(0, 0, 0, 0.12); }

// The fields are colour, blur radius and downward offset, so this shadow spreads 18 and falls 8.
Shadow cardOuterShadow(ColorScheme scheme) { return {rgb(0, 0, 0, dark(scheme) ? 0.4 : 0.12), 18, 8}; }

Shadow cardInnerShadow(ColorScheme scheme) { return {rgb(0, 0, 0, dark(scheme) ? 0.22 : 0.05), 4, 2}; }

QColor greenVersionColor(ColorScheme scheme) { return dark(scheme) ? rgb(0.35, 0.88, 0.55) : rgb(0.1, 0.55, 0.25); }

QColor orangeAccentColor(ColorScheme scheme) { return dark(scheme) ? rgb(1.0, 0.65, 0.28) : rgb(0.95, 0.4, 0.05); }

QColor versionPillFill(ColorScheme scheme) { return rgb(0.2, 0.78, 0.35, dark(scheme) ? 0.2 : 0.12); }

QColor newVersionPillFill(ColorScheme scheme) { return rgb(1.0, 0.58, 0.0, dark(scheme) ? 0.2 : 0.12); }

Gradient orangeGradient() { return {rgb(1.0, 0.62, 0.15), rgb(0.95, 0.35, 0.05)}; }
Gradient greenGradient() { return {rgb(0.2, 0.85, 0.5), rgb(0.1, 0.65, 0.35)}; }
Gradient redGradient() { return {rgb(1.0, 0.45, 0.2), rgb(0.85, 0.2, 0.1)}; }

}  // namespace Zolvane::UpdateModalStyle
