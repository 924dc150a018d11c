#include "Features/ArchiveContentViewer/ArchiveTableView.h"

#include "Core/Utilities/Text.h"

#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

namespace Zolvane {

namespace {

constexpr std::array<int, 5> kWidths{300, 100, 100, 150, 80};

// Draws a row's cells at half opacity for hidden entries and "..".
class DimmingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationSize = QSize(16, 16);
        if (index.column() != 0) {
            // Secondary text: the row's own text colour, softened.
            QColor secondary = option->palette.color(QPalette::Text);
            secondary.setAlphaF(0.7);
            option->palette.setColor(QPalette::Text, secondary);
        }
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool dimmed = index.data(ArchiveTableModel::DimmedRole).toBool();
        if (!dimmed) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        painter->setOpacity(0.5);
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();
    }
};

}  // namespace

ArchiveTableView::ArchiveTableView(Core::ArchiveState* state, QWidget* parent)
    : QTableView(parent), model_(new ArchiveTableModel(state, this)) {
    setObjectName(QStringLiteral("archive.table"));
    setModel(model_);
    QItemSelectionModel* previous = selectionModel();
    setSelectionModel(model_->selectionModel());
    if (previous && previous != model_->selectionModel()) previous->deleteLater();
    setItemDelegate(new DimmingDelegate(this));

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setIconSize(QSize(16, 16));
    setFrameShape(QFrame::NoFrame);
    setSortingEnabled(false);

    // Fixed heights: the view never measures rows, however many there are.
    QHeaderView* rows = verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(kRowHeight);
    rows->setDefaultSectionSize(kRowHeight);

    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (std::size_t i = 0; i < kWidths.size(); ++i) header->resizeSection(static_cast<int>(i), kWidths[i]);
    // The widths are for a 13-point system font; a date in a wider font
    // would lose its time to the ellipsis.
    const int date = static_cast<int>(ArchiveViewerColumn::modificationDate);
    const int dateWidth = fontMetrics().horizontalAdvance(QStringLiteral("Sep 30, 2024, 12:59 PM")) + 16;
    header->resizeSection(date, std::max(kWidths[static_cast<std::size_t>(date)], dateWidth));
    header->setSortIndicatorShown(true);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section < 0 || section >= static_cast<int>(allArchiveViewerColumns.size())) return;
        model_->sortBy(allArchiveViewerColumns[static_cast<std::size_t>(section)]);
    });
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint& at) {
        QMenu* menu = makeHeaderMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(header->mapToGlobal(at));
    });
    connect(model_, &ArchiveTableModel::columnVisibilityChanged, this, [this] { applyColumnVisibility(); });
    connect(model_, &ArchiveTableModel::sortChanged, this, [this] { showSortIndicator(); });
    // The header's own click handling moves the indicator; ours follows the
    // stored sort, so it is put back after every reset too.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { showSortIndicator(); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { model_->activate(index.isValid() ? index.row() : -1); });

    applyColumnVisibility();
    showSortIndicator();
}

QMenu* ArchiveTableView::makeHeaderMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("archive.table.columns"));
    for (auto column : allArchiveViewerColumns) {
        if (column == ArchiveViewerColumn::name) continue;
        const int section = static_cast<int>(column);
        QAction* action = menu->addAction(model_->headerData(section, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(ArchiveTableModel::isColumnShown(column));
        connect(action, &QAction::toggled, this,
                [column](bool shown) { ArchiveTableModel::setColumnShown(column, shown); });
    }
    return menu;
}

void ArchiveTableView::applyColumnVisibility() {
    for (auto column : allArchiveViewerColumns)
        setColumnHidden(static_cast<int>(column), !ArchiveTableModel::isColumnShown(column));
}

void ArchiveTableView::showSortIndicator() {
    horizontalHeader()->setSortIndicator(static_cast<int>(model_->sortColumn()),
                                         model_->isSortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace Zolvane
