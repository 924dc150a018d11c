/*
 * Draws one table cell per call, so a row's look is put together from several paint calls. Each
 * call fetches the item by row, asks the hover callback which row is under the pointer, lays its
 * slice of the row's background and then draws either the name cell or one secondary text.
 * Measuring and drawing a badge go through the same size function, so the room kept free for it
 * matches what is painted. The model is held as a plain pointer and has to exist whenever a cell
 * is painted.
 */
#include "Features/Home/FileExplorer/ExplorerRowDelegate.h"

#include "Features/Home/FileExplorer/ExplorerFileListModel.h"
#include "Features/Home/FileExplorer/ExplorerWidgets.h"

#include "Core/Theme/AppTheme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Zolvane {
namespace {

constexpr qreal kCellSpacing = 8;
constexpr qreal kRowInset = 8;
constexpr qreal kIconSize = 18;

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QFont badgeFont(const QFont& base) { return explorerFont(base, 9, QFont::Bold); }

}  // namespace

ExplorerRowDelegate::ExplorerRowDelegate(const ExplorerFileListModel* model, std::function<int()> hoveredRow,
                                         QObject* parent)
    : QStyledItemDelegate(parent), model_(model), hoveredRow_(std::move(hoveredRow)) {}

QSize ExplorerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight};
}

QSizeF ExplorerRowDelegate::badgeSize(const QString& badge, const QFont& base) {
    // The padding is 5 on the left and right and 1.5 above and below: a text 24 wide and 11 high
    // gives a capsule of 34 by 14.
    const QFontMetricsF metrics(badgeFont(base));
    return {metrics.horizontalAdvance(badge) + 10, metrics.height() + 3};
}

QSizeF ExplorerRowDelegate::paintBadge(QPainter* painter, const QPointF& origin, const QString& badge,
                                       const QFont& base) {
    const QSizeF size = badgeSize(badge, base);
    const QRectF rect(origin, size);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.45f, 0.30f, 0.88f));
    gradient.setColorAt(1, QColor::fromRgbF(0.58f, 0.32f, 0.94f));
    QPainterPath capsule;
    // A radius of half the height turns the short sides into half circles, 7 for a capsule 14
    // high.
    capsule.addRoundedRect(rect, size.height() / 2, size.height() / 2);
    painter->fillPath(capsule, gradient);
    painter->setFont(badgeFont(base));
    painter->setPen(Qt::white);
    painter->drawText(rect, Qt::AlignCenter, badge);
    return size;
}

void ExplorerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A row the model has no item for is left unpainted. The return comes before save(), so save
    // and restore stay paired.
    const FileItem* item = model_->item(index.row());
    if (!item) return;
    const int column = index.column();
    const int lastColumn = ExplorerFileListModel::columnCount_ - 1;
    const QPalette& palette = option.palette;
    const QColor primary = palette.color(QPalette::Text);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The clip is what cuts off the fill that is widened past the cell further down; without it
    // neighbouring cells would overlap and darken the translucent colour.
    painter->setClipRect(option.rect);

    // One rounded fill across the row: each cell paints its part of it.
    QColor fill;
    // Selection is tested first, so a selected row under the pointer keeps its accent fill.
    if (option.state & QStyle::State_Selected)
        fill = withAlpha(AppTheme::accent(), 0.18);
    else if (hoveredRow_ && hoveredRow_() == index.row())
        fill = withAlpha(primary, 0.05);
    if (fill.isValid()) {
        // Half a unit off the top and bottom leaves a thin gap between the fills of two adjacent
        // rows.
        QRectF row = QRectF(option.rect).adjusted(0, 0.5, 0, -0.5);
        // Inner edges are pushed out by 10, more than the corner radius of 5, so their rounded
        // corners fall outside the clip. A middle cell from 100 to 200 fills 90 to 210 and shows
        // straight sides; just the row's outer ends look round.
        if (column != 0) row.setLeft(row.left() - 10);
        if (column != lastColumn) row.setRight(row.right() + 10);
        QPainterPath path;
        path.addRoundedRect(row, 5, 5);
        painter->fillPath(path, fill);
    }

    // The first and last cells keep the row's inset at the outer ends; every cell but the last
    // leaves the column gap on its right.
    QRectF content = QRectF(option.rect).adjusted(column == 0 ? kRowInset : 0, 0,
                                                   column == lastColumn ? -kRowInset : -kCellSpacing, 0);
    if (column == ExplorerFileListModel::nameColumn) {
        const QRectF iconRect(content.left(), content.center().y() - kIconSize / 2, kIconSize, kIconSize);
        item->icon().paint(painter, iconRect.toAlignedRect());
        content.setLeft(iconRect.right() + kCellSpacing);

        const QFont nameFont = explorerFont(option.font, 12.5, item->isArchive ? QFont::DemiBold : QFont::Normal);
        const QFontMetricsF metrics(nameFont);
        // The badge and its gap are taken off before the name is shortened: with 200 units left
        // and a badge 34 wide, the name gets 158. The maximum with 0 covers a column too narrow
        // for the badge.
        const qreal badgeWidth = item->archiveBadge ? badgeSize(*item->archiveBadge, option.font).width() + kCellSpacing : 0;
        const QString name = metrics.elidedText(item->name, Qt::ElideMiddle, std::max<qreal>(0, content.width() - badgeWidth));
        painter->setFont(nameFont);
        painter->setPen(item->isArchive ? primary : withAlpha(primary, 0.9));
        painter->drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
        if (item->archiveBadge) {
            const QSizeF size = badgeSize(*item->archiveBadge, option.font);
            // Placed after the shortened name as measured, not at the column's edge, so the badge
            // follows the text.
            paintBadge(painter, QPointF(content.left() + metrics.horizontalAdvance(name) + kCellSpacing,
                                        content.center().y() - size.height() / 2),
                       *item->archiveBadge, option.font);
        }
    } else {
        const qreal points = column == ExplorerFileListModel::kindColumn ? 11 : 11.5;
        const QFont font = explorerFont(option.font, points);
        // These texts come from the model's display role, whereas the name cell reads the item
        // directly.
        const QString textValue = index.data(Qt::DisplayRole).toString();
        const Qt::Alignment align = column == ExplorerFileListModel::sizeColumn ? Qt::AlignRight : Qt::AlignLeft;
        painter->setFont(font);
        painter->setPen(withAlpha(primary, 0.55));
        painter->drawText(content, Qt::AlignVCenter | align | Qt::TextSingleLine,
                          QFontMetricsF(font).elidedText(textValue, Qt::ElideRight, content.width()));
    }
    painter->restore();
}

}  // namespace Zolvane
