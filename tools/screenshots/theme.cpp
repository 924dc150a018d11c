// The theme gallery: badges, cards, drop zones, pills, icons and texts.
#include "Screenshots.h"

#include "Core/Theme/AdaptiveCard.h"
#include "Core/Theme/ModernIconBadge.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ZOLVANE_SCREENSHOT("theme", "gallery") {
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    auto* badges = new QHBoxLayout;
    for (int size : {24, 32, 40, 48})
        badges->addWidget(new Zolvane::ModernIconBadge(QStringLiteral("doc"), QColor(0x0A, 0x84, 0xFF), size, size * 0.5));
    layout->addLayout(badges);
    auto* card = new Zolvane::AdaptiveCard;
    card->setMinimumSize(200, 80);
    layout->addWidget(card);
    return root;
}
