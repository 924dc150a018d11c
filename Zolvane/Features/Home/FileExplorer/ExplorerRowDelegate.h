#pragma once
// Paints the explorer's rows: a rounded fill for the selected or hovered row
// across all cells, the name cell's icon, name (semibold for archives) and
// gradient badge, and the secondary texts of date, size and kind.
#include <QStyledItemDelegate>

#include <functional>

namespace Zolvane {

class ExplorerFileListModel;

class ExplorerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;

    // `hoveredRow` answers the row under the pointer, or -1.
    ExplorerRowDelegate(const ExplorerFileListModel* model, std::function<int()> hoveredRow, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The badge capsule for a text, drawn with its top-left corner at `origin`; returns its size.
    static QSizeF paintBadge(QPainter* painter, const QPointF& origin, const QString& badge, const QFont& base);
    static QSizeF badgeSize(const QString& badge, const QFont& base);

private:
    const ExplorerFileListModel* model_;
    std::function<int()> hoveredRow_;
};

}  // namespace Zolvane
