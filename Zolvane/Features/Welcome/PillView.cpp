/*
 * Maps each pill style to a label and a pair of colours, and paints the text centred in a capsule.
 * The style constructor looks these up and passes them to the general one, which stores the
 * adaptive colours unresolved. sizeHint() and paintEvent() share pillFont() and the insets, so a
 * change to either must reach both or the text no longer fits its pill.
 */
#include "Features/Welcome/PillView.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace Zolvane {

namespace {
constexpr int horizontalInset = 9;
constexpr int verticalInset = 3;
}  // namespace

QString defaultLabel(PillStyle style) {
    // There is no default label, so a compiler that checks switches over enumerations can report a
    // new style without a case. The return below covers values outside the enumeration.
    switch (style) {
    case PillStyle::feature: return QStringLiteral("Feature");
    case PillStyle::fix: return QStringLiteral("Fix");
    case PillStyle::core: return QStringLiteral("Core");
    case PillStyle::release: return QStringLiteral("Release");
    case PillStyle::lang: return QStringLiteral("Language");
    case PillStyle::earlyAccess: return QStringLiteral("Early Access");
    }
    return {};
}

const AdaptiveColor& background(PillStyle style) {
    switch (style) {
    case PillStyle::feature: return NamedColors::pillFeatureBackground();
    case PillStyle::fix: return NamedColors::pillFixBackground();
    case PillStyle::core: return NamedColors::pillCoreBackground();
    case PillStyle::release: return NamedColors::pillReleaseBackground();
    case PillStyle::lang: return NamedColors::pillLanguageBackground();
    case PillStyle::earlyAccess: return NamedColors::pillEarlyAccessBackground();
    }
    // A reference has to refer to something, so an unknown value borrows the feature colours.
    return NamedColors::pillFeatureBackground();
}

const AdaptiveColor& foreground(PillStyle style) {
    switch (style) {
    case PillStyle::feature: return NamedColors::pillFeatureForeground();
    case PillStyle::fix: return NamedColors::pillFixForeground();
    case PillStyle::core: return NamedColors::pillCoreForeground();
    case PillStyle::release: return NamedColors::pillReleaseForeground();
    case PillStyle::lang: return NamedColors::pillLanguageForeground();
    case PillStyle::earlyAccess: return NamedColors::pillEarlyAccessForeground();
    }
    return NamedColors::pillFeatureForeground();
}

PillView::PillView(QString label, AdaptiveColor background, AdaptiveColor foreground, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), background_(background), foreground_(foreground) {
    // The fixed vertical policy keeps a layout from stretching the pill taller than its hint; the
    // width may still grow or shrink.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The Zolvane:: prefix is needed because the class's own background() and foreground() would hide
// the free functions. Only an absent label gets the default; an empty one given explicitly stays
// empty.
PillView::PillView(PillStyle style, std::optional<QString> label, QWidget* parent)
    : PillView(label.value_or(defaultLabel(style)), Zolvane::background(style), Zolvane::foreground(style), parent) {}

QColor PillView::shownBackground() const { return background_.resolved(AppTheme::scheme(this)); }
QColor PillView::shownForeground() const { return foreground_.resolved(AppTheme::scheme(this)); }

QFont PillView::pillFont() const {
    QFont font = this->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return font;
}

QSize PillView::sizeHint() const {
    const QFontMetrics metrics(pillFont());
    // A text 40 pixels wide gives 40 + 18 = 58, which is raised to the minimum of 74; one of 70
    // gives 88.
    const int width = metrics.horizontalAdvance(label_) + 2 * horizontalInset;
    return {std::max(width, minimumPillWidth), metrics.height() + 2 * verticalInset};
}

void PillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect());
    // Half the height as radius makes both ends full semicircles.
    const qreal radius = capsule.height() / 2;
    QPainterPath path;
    path.addRoundedRect(capsule, radius, radius);
    painter.fillPath(path, shownBackground());
    painter.setFont(pillFont());
    painter.setPen(shownForeground());
    painter.drawText(rect().adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset), Qt::AlignCenter,
                     label_);
}

void PillView::changeEvent(QEvent* event) {
    // A repaint is enough for new colours, because they are resolved while painting and not
    // cached.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) update();
    QWidget::changeEvent(event);
}

}  // namespace Zolvane
