#pragma once
// The update card's decisions, apart from its drawing: which content each
// state shows with how much extra space, whether the close button shows, the
// download line, and every colour by appearance.
#include "Core/Theme/AppTheme.h"
#include "Features/Updates/UpdateState.h"

#include <QColor>
#include <QString>

namespace Zolvane::UpdateModalStyle {

enum class Content { checking, upToDate, available, downloading, installing, failed };

struct CardLayout {
    Content content = Content::checking;
    // Above and below the content.
    int extraSpace = 0;
    bool showsCloseButton = true;
};

// True while a download or an installation runs; a hand-off that waits for
// a declined quit is no longer busy (the card can be closed).
bool isBusy(const UpdateState& state);
CardLayout cardLayout(const UpdateState& state);

// The header keeps this height whether or not the close button shows.
constexpr int kHeaderHeight = 33;
constexpr int kPanelWidth = 440;
constexpr int kPanelHeight = 370;
constexpr int kCardWidth = 390;
constexpr int kCardRadius = 20;

// progress × 100, truncated toward zero, within 0…100.
int downloadPercent(double progress);
// "<received> of <total> (<n>%)", through the text catalog.
QString downloadLine(const QString& received, const QString& total, double progress);

struct Shadow {
    QColor color;
    int blurRadius = 0;
    int offsetY = 0;
};

QColor cardBackgroundColor(ColorScheme scheme);
QColor cardBorderColor(ColorScheme scheme);
Shadow cardOuterShadow(ColorScheme scheme);
Shadow cardInnerShadow(ColorScheme scheme);

QColor greenVersionColor(ColorScheme scheme);
QColor orangeAccentColor(ColorScheme scheme);
QColor versionPillFill(ColorScheme scheme);
QColor newVersionPillFill(ColorScheme scheme);

struct Gradient {
    QColor start;
    QColor end;
};
Gradient orangeGradient();
Gradient greenGradient();
Gradient redGradient();

}  // namespace Zolvane::UpdateModalStyle
