/*
 * Shows an archive state as a tree and opens nested archives inside it on demand. Expanding a row
 * leads to expansionRequested, which collapses an unopened archive again and hands it to
 * openNestedArchive; that marks the entry as loading and starts runNestedOpen. When the open ends,
 * the coroutine clears the mark, refreshes the row and expands it if it has children to show. The
 * loading marks live in the model and tie the parts together: the delegate paints a spinner where
 * the model reports loading, and the timer drives repaints while a mark is left.
 */
#include "ArchivePreviewUI/ArchiveViewController.h"

#include "ArchivePreviewUI/ArchiveViewerColumn.h"
#include "ArchivePreviewUI/PreviewLog.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace ArchivePreviewUI {
namespace {

// Rows of one height; hidden entries at half opacity; a spinner instead of
// the icon while a nested archive opens; sizes and dates in the secondary
// text colour.
class OutlineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The view is told that row heights are uniform, so the height must not depend on the index;
    // only the width comes from the content.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), ArchiveViewController::rowHeight};
    }

    // Cells outside the name column take two passes: the panel over the full cell, then the text
    // by the base class in an inset rectangle. A cell spanning x = 300 to 399 keeps its background
    // at full width while its text gets 308 to 391. The outer save and restore keep opacity, pen
    // and render hint from leaking into the next cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        if (index.data(ArchiveOutlineModel::hiddenRole).toBool()) painter->setOpacity(0.5);
        QStyleOptionViewItem opt = option;
        if (index.column() != static_cast<int>(ArchiveViewerColumn::name)) {
            // The row's background and selection across the whole cell, the
            // text 8 inside its edges.
            QStyleOptionViewItem panel = option;
            initStyleOption(&panel, index);
            const QWidget* widget = option.widget;
            QStyle* style = widget ? widget->style() : QApplication::style();
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
            QColor secondary = opt.palette.color(QPalette::Text);
            secondary.setAlphaF(0.6f);
            opt.palette.setColor(QPalette::Text, secondary);
            // The panel already shows the selection; a transparent highlight keeps the base class
            // from painting it again inside the inset rectangle.
            opt.palette.setColor(QPalette::Highlight, Qt::transparent);
            opt.backgroundBrush = Qt::NoBrush;
            opt.rect.adjust(8, 0, -8, 0);
        }
        const bool loading = index.data(ArchiveOutlineModel::loadingRole).toBool();
        if (loading) {
            opt.decorationSize = QSize(16, 16);
            opt.features |= QStyleOptionViewItem::HasDecoration;
            // An empty icon keeps the text where the icon leaves it.
            QPixmap blank(16, 16);
            blank.fill(Qt::transparent);
            opt.icon = QIcon(blank);
        }
        QStyledItemDelegate::paint(painter, opt, index);
        // Comes after the base class so the spinner lies on top of the cell; the opacity set above
        // still applies to it.
        if (loading) paintSpinner(painter, QRect(opt.rect.left() + 4, opt.rect.center().y() - 7, 14, 14), opt.palette);
        painter->restore();
    }

protected:
    // The base class's paint calls this override too. The size is set after the base call because
    // that call may reduce it to the icon's actual size.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationSize = QSize(16, 16);
    }

private:
    static void paintSpinner(QPainter* painter, const QRect& rect, const QPalette& palette) {
        painter->setRenderHint(QPainter::Antialiasing);
        // The frame comes from the clock, so no animation state is kept: 400 ms into a turn gives
        // 400 / 80 = step 5, and a full turn takes 12 * 80 = 960 ms.
        const int step = static_cast<int>((QDateTime::currentMSecsSinceEpoch() / 80) % 12);
        const QPointF centre = QRectF(rect).center();
        for (int i = 0; i < 12; ++i) {
            QColor colour = palette.color(QPalette::Text);
            // At step 5, stroke 5 has remainder 0 and alpha 0.15, while stroke 4 has (4 + 12 - 5)
            // % 12 = 11 and alpha 1. Adding 12 keeps the operand from going negative for strokes
            // below the step.
            colour.setAlphaF(0.15f + 0.85f * static_cast<float>((i + 12 - step) % 12) / 11.0f);
            QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap);
            painter->setPen(pen);
            painter->save();
            painter->translate(centre);
            painter->rotate(30.0 * i);
            painter->drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            painter->restore();
        }
    }
};

}  // namespace

ArchiveViewController::ArchiveViewController(QWidget* parent)
    : QWidget(parent),
      model_(new ArchiveOutlineModel(this)),
      outlineView_(new QTreeView(this)),
      spinnerTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("preview.outline"));
    outlineView_->setObjectName(QStringLiteral("preview.outlineView"));
    outlineView_->setModel(model_);
    // The view does not take ownership of a delegate, so the parent passed here is what deletes
    // it.
    outlineView_->setItemDelegate(new OutlineDelegate(outlineView_));
    outlineView_->setUniformRowHeights(true);
    outlineView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outlineView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    outlineView_->setAlternatingRowColors(true);
    outlineView_->setSortingEnabled(false);
    outlineView_->setDragEnabled(false);
    outlineView_->setContextMenuPolicy(Qt::NoContextMenu);
    outlineView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outlineView_->setExpandsOnDoubleClick(true);
    outlineView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outlineView_->setIconSize(QSize(16, 16));
    outlineView_->setFrameShape(QFrame::NoFrame);
    QHeaderView* header = outlineView_->header();
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(false);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Only sections that exist can be resized, so the model has to be set before this point.
    header->resizeSection(static_cast<int>(ArchiveViewerColumn::name), 300);
    header->resizeSection(static_cast<int>(ArchiveViewerColumn::compressedSize), 100);
    header->resizeSection(static_cast<int>(ArchiveViewerColumn::uncompressedSize), 100);
    header->resizeSection(static_cast<int>(ArchiveViewerColumn::modificationDate), 150);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outlineView_);

    // A tree view has no veto before expanding, so an unopened archive is
    // collapsed again at once and opened instead.
    connect(outlineView_, &QTreeView::expanded, this, &ArchiveViewController::expansionRequested);
    // Equal to the step length in paintSpinner, so each timeout repaints with the next frame.
    spinnerTimer_->setInterval(80);
    connect(spinnerTimer_, &QTimer::timeout, this, [this] { outlineView_->viewport()->update(); });
}

void ArchiveViewController::setState(std::shared_ptr<Core::ArchiveState> state) {
    model_->setState(std::move(state));
}

std::optional<Core::ArchiveState::ItemList> ArchiveViewController::selectedItems() const {
    // The selection model promises no visual order, hence the sort below.
    QModelIndexList rows = outlineView_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return std::nullopt;
    // Row order of the outline: by the chain of row numbers from the top.
    auto path = [](QModelIndex index) {
        // The third child of the second top-level row gives {1, 2}, which compares after its
        // parent {1} and before the next top-level row {2}.
        std::vector<int> out;
        for (; index.isValid(); index = index.parent()) out.push_back(index.row());
        std::reverse(out.begin(), out.end());
        return out;
    };
    std::vector<std::pair<std::vector<int>, QModelIndex>> ordered;
    ordered.reserve(static_cast<std::size_t>(rows.size()));
    for (const QModelIndex& index : rows) ordered.emplace_back(path(index), index);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Core::ArchiveState::ItemList items;
    // Rows without an item are skipped, so the result can be an empty list, which is distinct from
    // no selection.
    for (const auto& [_, index] : ordered)
        if (auto item = model_->itemAt(index)) items.push_back(std::move(item));
    return items;
}

// Folders and archives already opened return early and stay expanded.
void ArchiveViewController::expansionRequested(const QModelIndex& index) {
    auto item = model_->itemAt(index);
    if (!item || !model_->isUnopenedArchive(*item)) return;
    outlineView_->collapse(index);
    openNestedArchive(item);
}

void ArchiveViewController::openNestedArchive(const Core::ArchiveState::ItemPtr& entry) {
    auto state = model_->state();
    if (!state) return;
    // Expanding the row again during an open must not start a second one for the same entry.
    if (model_->isLoading(entry->id())) return;
    // Marked before the coroutine starts: it runs at once up to its first suspension, and its own
    // clearing of the mark must come last.
    model_->setLoading(entry->id(), true);
    updateSpinnerTimer();
    PreviewLog::general().info("Opening nested archive", {{"name", entry->name()}});
    runNestedOpen(QPointer(this), std::move(state), entry);
}

QCoro::Task<void> ArchiveViewController::runNestedOpen(QPointer<ArchiveViewController> self,
                                                       std::shared_ptr<Core::ArchiveState> state,
                                                       Core::ArchiveState::ItemPtr entry) {
    // The task keeps the state and the entry it started with, whatever the
    // outline shows by the time the open ends.
    bool succeeded = true;
    // The caller drops the returned task, so an exception leaving this coroutine would go
    // unnoticed and skip the clean-up below, leaving the spinner on.
    try {
        co_await state->openAsync(entry);
        const auto& children = entry->children();
        PreviewLog::general().info("Nested archive opened",
                                   {{"name", entry->name()},
                                    {"items", std::to_string(children ? children->size() : 0)}});
    } catch (const std::exception& e) {
        succeeded = false;
        PreviewLog::general().error("Nested archive failed to open", {{"name", entry->name()}, {"error", e.what()}});
    } catch (...) {
        succeeded = false;
        PreviewLog::general().error("Nested archive failed to open", {{"name", entry->name()}, {"error", "unknown"}});
    }
    // The view may have been destroyed during the wait; from here on everything goes through self.
    if (!self) co_return;
    ArchiveOutlineModel* model = self->model_;
    // The mark is cleared even if another state is shown by now, since marks outlive a change of
    // state.
    model->setLoading(entry->id(), false);
    self->updateSpinnerTimer();
    if (model->state() == state) {
        model->refreshItem(*entry);
        // Looked up after the refresh, because an index held across a model change may be stale.
        const QModelIndex at = model->indexOf(*entry);
        // Expanding emits the expanded signal again, so expansionRequested runs once more and
        // leaves the row open only if the entry no longer counts as unopened.
        if (at.isValid() && !model->resolvedChildren(entry.get()).empty()) self->outlineView_->expand(at);
    }
    // Emitted for failures and for replaced states as well; the flag tells whether the open threw,
    // not whether the row was expanded.
    emit self->nestedOpenEnded(entry->id(), succeeded);
}

void ArchiveViewController::updateSpinnerTimer() {
    if (model_->loadingItems().empty()) {
        spinnerTimer_->stop();
    } else if (!spinnerTimer_->isActive()) {
        // Started only when idle, as starting a running timer would restart its interval and delay
        // the next frame.
        spinnerTimer_->start();
    }
}

}  // namespace ArchivePreviewUI
