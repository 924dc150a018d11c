/*
 * Turns the current folder into a row of clickable pills inside a sideways scroll area.
 * setFolder() stores the folder and rebuild() walks its parents, throws the old row away and
 * creates new pills and chevrons; a click goes to the state's open(), not back into the bar. A
 * flag, keepEndInView_, ties rebuilding, range changes and the wheel together: it holds the view
 * at the current folder until the user scrolls. Each pill paints itself and blends its fill by a
 * hover amount that an animation drives.
 */
#include "Features/ArchiveContentViewer/BreadcrumbView.h"

#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QApplication>

#include <unordered_set>

namespace Zolvane {

namespace {

constexpr int kIconSize = 14, kSpacing = 5, kPadH = 7, kPadV = 3;
constexpr qreal kRadius = 6;

// Linear blend of all four channels: t = 0 gives a, t = 1 gives b.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    auto lerp = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QColor::fromRgbF(static_cast<float>(lerp(a.redF(), b.redF())),
                            static_cast<float>(lerp(a.greenF(), b.greenF())),
                            static_cast<float>(lerp(a.blueF(), b.blueF())),
                            static_cast<float>(lerp(a.alphaF(), b.alphaF())));
}

QColor secondaryText(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

}  // namespace

Core::ArchiveState::ItemList breadcrumbPath(const Core::ArchiveItemMap& entries,
                                            const Core::ArchiveState::ItemPtr& folder) {
    Core::ArchiveState::ItemList path;
    if (!folder) return path;
    std::unordered_set<QUuid, Core::UuidHash> seen;
    Core::ArchiveState::ItemPtr current = folder;
    // One more than the map's size, since the starting folder need not be in the map itself. With
    // an empty map the path is just that folder.
    const std::size_t limit = entries.size() + 1;
    // The id is recorded as part of the test, so a folder met a second time ends the walk before
    // it is added again. For c with parent b and top folder a, the loop collects c, b, a, and the
    // reversal below gives a, b, c.
    while (current && path.size() < limit && seen.insert(current->id()).second) {
        path.push_back(current);
        const auto parent = current->parent();
        if (!parent || entries.empty()) break;
        auto found = entries.find(*parent);
        if (found == entries.end()) break;
        current = found->second;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// The item must not be null, as its name and icon are read here; breadcrumbPath() adds only
// non-null entries.
BreadcrumbItemView::BreadcrumbItemView(Core::ArchiveState::ItemPtr item, bool isCurrent, QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), isCurrent_(isCurrent), animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("archive.breadcrumb.item"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setText(QString::fromStdString(item_->name()));
    setToolTip(text());
    // Icons are cached on entries when the table draws them; none, no gap.
    if (const QVariant& cached = item_->icon(); cached.canConvert<QIcon>()) setIcon(cached.value<QIcon>());
    setFont(pillFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setDuration(120);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hoverAmount_ = value.toReal();
        update();
    });
}

QFont BreadcrumbItemView::pillFont() const {
    QFont f = QWidget::font();
    // The size comes from the application's font, not the pill's own, so calling this again would
    // not shrink the text further: 13 pt gives 11.96 pt each time.
    f.setPointSizeF(QApplication::font().pointSizeF() * 0.92);
    f.setWeight(isCurrent_ ? QFont::Medium : QFont::Normal);
    return f;
}

// Must agree with the offsets in paintEvent(), as the Fixed size policy makes this the pill's real
// size. Text 40 wide needs 40 + 14 = 54, or 73 with an icon (14 + 5 more).
QSize BreadcrumbItemView::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 2 * kPadH;
    if (showsIcon()) width += kIconSize + kSpacing;
    const int height = std::max(metrics.height(), kIconSize) + 2 * kPadV;
    return {width, height};
}

QColor BreadcrumbItemView::background() const {
    const ColorScheme scheme = AppTheme::scheme(this);
    QColor rest = isCurrent_ ? AppTheme::subtlePillBackground(scheme, false) : QColor(0, 0, 0, 0);
    if (!isCurrent_) {
        // Clear, but of the hover colour, so the fade does not pass through grey.
        rest = AppTheme::subtlePillBackground(scheme, true);
        rest.setAlphaF(0);
    }
    return mix(rest, AppTheme::subtlePillBackground(scheme, true), hoverAmount_);
}

void BreadcrumbItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel in on each side keeps the antialiased edge inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    painter.fillPath(shape, background());

    int x = kPadH;
    if (showsIcon()) {
        const QRect iconRect(x, (height() - kIconSize) / 2, kIconSize, kIconSize);
        icon().paint(&painter, iconRect, Qt::AlignCenter);
        x += kIconSize + kSpacing;
    }
    painter.setFont(font());
    painter.setPen(isCurrent_ ? palette().color(QPalette::WindowText) : secondaryText(palette()));
    // The extra unit gives the text slightly more room than its measured advance. In the 73 wide
    // pill with an icon, x is 26 here and the rectangle is 73 - 26 - 7 + 1 = 41 for text 40 wide.
    painter.drawText(QRect(x, 0, width() - x - kPadH + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void BreadcrumbItemView::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    // start() does nothing on a running animation, so it is stopped first. The new run begins at
    // the present amount: a pointer that leaves at 0.4 fades from 0.4 to 0 without a jump.
    animation_->stop();
    animation_->setStartValue(hoverAmount_);
    animation_->setEndValue(hovered ? 1.0 : 0.0);
    animation_->start();
}

void BreadcrumbItemView::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void BreadcrumbItemView::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void BreadcrumbItemView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QAbstractButton::changeEvent(event);
}

BreadcrumbView::BreadcrumbView(Core::ArchiveState* state, QWidget* parent)
    : QScrollArea(parent), state_(state), row_(new QWidget), layout_(new QHBoxLayout(row_)) {
    setObjectName(QStringLiteral("archive.breadcrumb"));
    setFixedHeight(kHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(false);
    row_->setAutoFillBackground(false);
    layout_->setContentsMargins(10, 0, 10, 0);
    layout_->setSpacing(2);
    // With widgetResizable off, the row keeps the width its contents ask for and the area scrolls,
    // instead of squeezing the pills into the viewport.
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(row_);
    // The scroll range may grow only after rebuild() has returned, once the row is laid out, so
    // the jump to the end is repeated here as long as the user has not scrolled away.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (keepEndInView_) horizontalScrollBar()->setValue(maximum);
    });
}

// The labels between the pills are left out by type. Pills are created from the top folder down,
// so the list has the order of items().
QList<BreadcrumbItemView*> BreadcrumbView::pills() const {
    return row_->findChildren<BreadcrumbItemView*>(QString(), Qt::FindDirectChildrenOnly);
}

void BreadcrumbView::setFolder(Core::ArchiveState::ItemPtr folder) {
    folder_ = std::move(folder);
    rebuild();
}

void BreadcrumbView::rebuild() {
    // takeAt() hands over the layout item alone; the widget still belongs to row_, so both are
    // deleted.
    while (QLayoutItem* child = layout_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    items_ = state_ ? breadcrumbPath(state_->entries(), folder_) : Core::ArchiveState::ItemList{};
    const QColor chevronColor = [this] {
        QColor c = palette().color(QPalette::WindowText);
        c.setAlphaF(0.35f);
        return c;
    }();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const bool last = i + 1 == items_.size();
        auto* pill = new BreadcrumbItemView(items_[i], last, row_);
        // The click may come after the state is gone, so the handler holds a QPointer and tests
        // it. The item is copied as well, which keeps the handler independent of items_, replaced
        // on each rebuild.
        QPointer<Core::ArchiveState> state = state_;
        connect(pill, &QAbstractButton::clicked, this, [state, item = items_[i]] {
            if (state) state->open(item);
        });
        layout_->addWidget(pill, 0, Qt::AlignVCenter);
        // The last pill has nothing after it: three folders give three pills and two chevrons.
        if (!last) {
            auto* chevron = new QLabel(row_);
            chevron->setObjectName(QStringLiteral("archive.breadcrumb.chevron"));
            chevron->setPixmap(Icons::tintedSymbol("chevron.right", chevronColor, 9, devicePixelRatioF()));
            chevron->setContentsMargins(1, 0, 1, 0);
            layout_->addWidget(chevron, 0, Qt::AlignVCenter);
        }
    }
    row_->setFixedHeight(kHeight);
    row_->adjustSize();
    // The current folder is the end of the path: keep it in view, also once
    // the new row has been laid out.
    keepEndInView_ = true;
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

void BreadcrumbView::wheelEvent(QWheelEvent* event) {
    // The bar only scrolls sideways; an ordinary wheel scrolls it too.
    const QPoint delta = event->angleDelta();
    // The larger movement wins, and the vertical one on a tie. A usual wheel notch of 120 moves
    // the bar by 30 pixels, towards the top folder when the wheel turns up; the scroll bar clamps
    // the result to its range.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    // Cleared before scrolling, or the next range change would pull the bar back to the end.
    // rebuild() sets it again.
    keepEndInView_ = false;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 4);
    event->accept();
}

void BreadcrumbView::paintEvent(QPaintEvent* event) {
    QScrollArea::paintEvent(event);
    // A scroll area's paint events are those of its viewport, so the painter has to be opened
    // there and not on the area itself.
    QPainter painter(viewport());
    QColor hairline = palette().color(QPalette::WindowText);
    hairline.setAlphaF(AppTheme::scheme(this) == ColorScheme::dark ? 0.10f : 0.08f);
    painter.fillRect(QRectF(0, viewport()->height() - 0.5, viewport()->width(), 0.5), hairline);
}

void BreadcrumbView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // The chevrons are pixmaps tinted with the old text colour, so a repaint would not be enough.
    if (event->type() == QEvent::PaletteChange) rebuild();
}

}  // namespace Zolvane
