/*
 * Shows an ArchiveTableModel and turns keys, clicks and menu choices into calls on the model or
 * the archive state. The selection travels from the view through the model's selection model into
 * the state, and the actions then read it from the state instead of from the view. Header clicks
 * and column menu choices change stored values first; the view follows when the model signals the
 * change. Opening from the keyboard also clears the selection and asks for a reload, whereas the
 * context menu leaves both alone.
 */
#include "Features/ArchiveContentViewer/ArchiveTableView.h"

#include "Core/AppStorageKeys.h"
#include "Core/Questions/Questions.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>

namespace Zolvane {

namespace {

// Starting widths in pixels, in the enum's order. Two are overruled in the constructor: the name
// column stretches, and the date column may grow.
constexpr std::array<int, 5> kWidths{300, 100, 100, 150, 80};

// Draws a row's cells at half opacity for hidden entries and "..".
class DimmingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base call fills the option from the model, so it has to come first or it would
        // overwrite the changes below.
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationSize = QSize(16, 16);
        // Column 0, the name, keeps the full text colour. In a dimmed row the two effects
        // multiply: 0.7 times 0.5 leaves the other columns' text at 0.35.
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
        // The painter is shared by the cells of the view; without save and restore the half
        // opacity would carry over to the cells drawn next.
        painter->save();
        painter->setOpacity(0.5);
        QStyledItemDelegate::paint(painter, option, index);
        painter->restore();
    }
};

}  // namespace

// Decides from its arguments alone and touches nothing, so the key rules can be checked without a
// table. "ignore" means the key is swallowed, while "pass" leaves it to the normal table handling.
TableKeyAction tableKeyAction(int key, Qt::KeyboardModifiers modifiers, bool previewShown, bool canRemove) {
    switch (key) {
    case Qt::Key_Space: return TableKeyAction::togglePreview;
    case Qt::Key_Backspace:
    // A selection that cannot be removed still uses up the key, so it does not travel on to a
    // parent widget.
    case Qt::Key_Delete: return canRemove ? TableKeyAction::remove : TableKeyAction::ignore;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // Asked before Ctrl: with the preview open, Ctrl+Down moves the selection; with it closed,
        // Ctrl+Down opens the selected entry and Ctrl+Up goes to the parent.
        if (previewShown) return TableKeyAction::moveSelection;
        if (modifiers & Qt::ControlModifier)
            return key == Qt::Key_Down ? TableKeyAction::openSelected : TableKeyAction::openParent;
        return TableKeyAction::pass;
    default: return TableKeyAction::pass;
    }
}

ArchiveTableView::ArchiveTableView(Core::ArchiveState* state, QWidget* parent)
    : QTableView(parent), model_(new ArchiveTableModel(state, this)), deleteAction_(new QAction(this)) {
    setObjectName(QStringLiteral("archive.table"));
    setModel(model_);
    // setModel() has just installed a selection model of its own. The model's one must replace it
    // afterwards, since that is the one wired to the state, and Qt does not delete the replaced
    // one.
    QItemSelectionModel* previous = selectionModel();
    setSelectionModel(model_->selectionModel());
    if (previous && previous != model_->selectionModel()) previous->deleteLater();
    // A view does not own its delegate, so the parent given here is what frees it.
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
    // With sorting on, Qt would call the model's sort() on a header click. Here sectionClicked
    // goes to sortBy() instead, which stores the choice.
    setSortingEnabled(false);
    // Rows leave as files; nothing is dropped on the table itself (the
    // archive view around it takes drops).
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);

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
    // Sections are addressed by the enum's value, here and in the rest of the view; the model's
    // columns have the same order.
    for (std::size_t i = 0; i < kWidths.size(); ++i) header->resizeSection(static_cast<int>(i), kWidths[i]);
    // The widths are for a 13-point system font; a date in a wider font
    // would lose its time to the ellipsis.
    const int date = static_cast<int>(ArchiveViewerColumn::modificationDate);
    const int dateWidth = fontMetrics().horizontalAdvance(QStringLiteral("Sep 30, 2024, 12:59 PM")) + 16;
    // The larger value wins: a sample 170 pixels wide gives 186, while one of 120 gives 136 and
    // the column stays at 150.
    header->resizeSection(date, std::max(kWidths[static_cast<std::size_t>(date)], dateWidth));
    // Names take what the window has to spare, as in the file explorer.
    header->setSectionResizeMode(static_cast<int>(ArchiveViewerColumn::name), QHeaderView::Stretch);
    header->setSortIndicatorShown(true);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (section < 0 || section >= static_cast<int>(allArchiveViewerColumns.size())) return;
        model_->sortBy(allArchiveViewerColumns[static_cast<std::size_t>(section)]);
    });
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint& at) {
        QMenu* menu = makeHeaderMenu();
        // popup() returns at once, so the menu must outlive this call. It deletes itself on
        // closing; otherwise each right-click would leave one more menu behind as a child of the
        // view.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(header->mapToGlobal(at));
    });
    connect(model_, &ArchiveTableModel::columnVisibilityChanged, this, [this] { applyColumnVisibility(); });
    connect(model_, &ArchiveTableModel::sortChanged, this, [this] { showSortIndicator(); });
    // The header's own click handling moves the indicator; ours follows the
    // stored sort, so it is put back after every reset too.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { showSortIndicator(); });
    // An invalid index becomes row -1, which activate() ignores.
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { model_->activate(index.isValid() ? index.row() : -1); });

    // The signals above report later changes only, so the stored columns and sort are applied once
    // here.
    applyColumnVisibility();
    showSortIndicator();

    deleteAction_->setObjectName(QStringLiteral("archive.delete"));
    deleteAction_->setText(actionTitle(text("commonDelete")));
    deleteAction_->setIcon(Icons::symbol("trash"));
    connect(deleteAction_, &QAction::triggered, this, &ArchiveTableView::deleteSelected);
    if (state) {
        using S = Core::ArchiveState;
        // Each of these can change the answer of canRemoveSelection(). If that answer comes to
        // depend on something else, its signal belongs in this list, or the action's enabled state
        // goes stale.
        for (auto signal : {&S::selectedItemsChanged, &S::canBeEditedChanged, &S::isSavingChanged, &S::hasArchiveChanged,
                            &S::selectedItemChanged, &S::isBusyChanged})
            connect(state, signal, this, &ArchiveTableView::updateDeleteAction);
    }
    updateDeleteAction();
}

// The empty check comes first, so canRemove() is asked only about a real selection. The key
// handling, the delete action and the context menu share this one answer.
bool ArchiveTableView::canRemoveSelection() const {
    Core::ArchiveState* state = model_->state();
    return state && !state->selectedItems().empty() && state->canRemove(state->selectedItems());
}

void ArchiveTableView::updateDeleteAction() { deleteAction_->setEnabled(canRemoveSelection()); }

void ArchiveTableView::openSelected() {
    Core::ArchiveState* state = model_->state();
    if (!state || state->selectedItems().empty()) return;
    // Only the first selected entry is opened, however many are selected. It is copied out because
    // the selection is emptied below.
    const auto first = state->selectedItems().front();
    state->open(first);
    // The reload waits for the next turn of the event loop, so the selection is already empty when
    // it runs and it has no old entries to look for in the new listing.
    state->setIsReloadNeeded(true);
    state->setSelectedItems({});
    clearSelection();
}

// Follows the same steps as openSelected(), but needs no selection.
void ArchiveTableView::openParent() {
    Core::ArchiveState* state = model_->state();
    if (!state) return;
    state->openParent();
    state->setIsReloadNeeded(true);
    state->setSelectedItems({});
    clearSelection();
}

void ArchiveTableView::openPreview() {
    Core::ArchiveState* state = model_->state();
    if (!state) return;
    // The preview's URL doubles as the sign that it is open: clearing it closes the preview, and
    // otherwise the selected entry is prepared for it.
    if (state->previewItemUrl())
        state->setPreviewItemUrl(std::nullopt);
    else
        state->updateSelectedItemForQuickLook();
}

void ArchiveTableView::deleteSelected() {
    // Asked again although the action may be disabled, because the state can change between
    // showing a menu and choosing from it.
    if (!canRemoveSelection()) return;
    Core::ArchiveState* state = model_->state();
    // A copy, so a change of the selection while the removal runs cannot alter the list being
    // removed.
    const auto items = state->selectedItems();
    state->remove(items);
}

// Opens the first selected entry and leaves the selection and the reload flag to the state.
void ArchiveTableView::contextOpen() {
    Core::ArchiveState* state = model_->state();
    if (!state || state->selectedItems().empty()) return;
    const auto first = state->selectedItems().front();
    state->open(first);
}

// Unlike the Space key, this does not close a preview that is already open.
void ArchiveTableView::contextQuickLook() {
    if (Core::ArchiveState* state = model_->state()) state->updateSelectedItemForQuickLook();
}

QCoro::Task<void> ArchiveTableView::contextExtract() {
    // The chooser can stay open for long, and the state may be destroyed meanwhile; the QPointer
    // then reads as null after the wait.
    QPointer<Core::ArchiveState> state = model_->state();
    if (!state) co_return;
    // Copied before the wait, so the entries extracted are those selected when the command was
    // given, whatever is selected later.
    const Core::ArchiveState::ItemList items = state->selectedItems();
    if (items.empty()) co_return;
    FolderChooserSpec spec;
    spec.prompt = text("commonExtract");
    spec.canCreateDirectories = true;
    // Free-standing, not a sheet: parent stays none.
    auto asking = Questions::shared().chooseFolder(std::move(spec));
    const std::optional<std::filesystem::path> folder = co_await std::move(asking);
    // From here on only local variables are used and no member of the view, so the coroutine can
    // finish even if the view is gone. Without a chosen folder nothing is extracted.
    if (!folder || !state) co_return;
    state->extract(items, *folder, Core::Keys::smartExtractionEnabled(Core::zolvaneShared()));
}

void ArchiveTableView::keyPressEvent(QKeyEvent* event) {
    Core::ArchiveState* state = model_->state();
    const bool previewShown = state && state->previewItemUrl();
    switch (tableKeyAction(event->key(), event->modifiers(), previewShown, canRemoveSelection())) {
    // Returns before the accept() at the end, so the base class decides whether the event goes on
    // to the parent.
    case TableKeyAction::pass: QTableView::keyPressEvent(event); return;
    case TableKeyAction::togglePreview: openPreview(); break;
    case TableKeyAction::remove: deleteSelected(); break;
    case TableKeyAction::ignore: break;
    case TableKeyAction::openSelected: openSelected(); break;
    case TableKeyAction::openParent: openParent(); break;
    case TableKeyAction::moveSelection: {
        // Ctrl would move only the current row and leave the selection
        // behind; Shift still extends it.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & Qt::ShiftModifier, event->text(),
                        event->isAutoRepeat(), static_cast<ushort>(event->count()));
        // Ctrl+Down arrives here as plain Down and Ctrl+Shift+Down as Shift+Down. The copy lives
        // on the stack, so the original event still has to be accepted below.
        QTableView::keyPressEvent(&plain);
        break;
    }
    }
    event->accept();
}

QMenu* ArchiveTableView::makeContextMenu(const QPoint& at) {
    const int row = rowAt(at.y());
    // A right-click on an unselected row selects just that row. On a selected row, or below the
    // last one where rowAt() gives -1, the selection stays as it is.
    if (row >= 0 && !selectionModel()->isRowSelected(row, QModelIndex())) {
        const QModelIndex first = model_->index(row, 0);
        // Moves the current cell without selecting it, so the select() that follows makes the one
        // change of selection and later arrow keys start from this row.
        selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
        selectionModel()->select(QItemSelection(first, model_->index(row, model_->columnCount() - 1)),
                                 QItemSelectionModel::ClearAndSelect);
    }
    // Read after the selection was changed above: that change has already reached the state
    // through the model, so the menu items are enabled for the clicked row.
    Core::ArchiveState* state = model_->state();
    const bool any = state && !state->selectedItems().empty();

    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("archive.contextMenu"));
    QAction* open = menu->addAction(Icons::symbol("arrow.up.forward.square"), actionTitle(text("commonOpen")));
    open->setObjectName(QStringLiteral("archive.context.open"));
    open->setEnabled(any);
    connect(open, &QAction::triggered, this, &ArchiveTableView::contextOpen);
    QAction* look = menu->addAction(Icons::symbol("custom.document.badge.eye"), actionTitle(text("archiveBrowseQuickLook")));
    look->setObjectName(QStringLiteral("archive.context.quickLook"));
    look->setShortcut(QKeySequence(Qt::Key_Space));
    look->setEnabled(any);
    connect(look, &QAction::triggered, this, &ArchiveTableView::contextQuickLook);
    menu->addSeparator();
    QAction* extract = menu->addAction(Icons::symbol("custom.document.badge.arrow.down"), actionTitle(text("commonExtractSelected")));
    extract->setObjectName(QStringLiteral("archive.context.extract"));
    extract->setEnabled(any);
    // The returned task is dropped on purpose; a QCoro task starts at once and runs to its end
    // without its handle.
    connect(extract, &QAction::triggered, this, [this] { contextExtract(); });
    menu->addSeparator();
    QAction* remove = menu->addAction(Icons::symbol("trash"), actionTitle(text("commonDelete")));
    remove->setObjectName(QStringLiteral("archive.context.delete"));
    remove->setShortcut(QKeySequence(Qt::Key_Backspace));
    // Needs more than a selection: the state must also allow the removal.
    remove->setEnabled(canRemoveSelection());
    connect(remove, &QAction::triggered, this, &ArchiveTableView::deleteSelected);
    return menu;
}

void ArchiveTableView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

QMenu* ArchiveTableView::makeHeaderMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("archive.table.columns"));
    for (auto column : allArchiveViewerColumns) {
        // The name column has no setting and cannot be hidden, so the menu does not offer it.
        if (column == ArchiveViewerColumn::name) continue;
        const int section = static_cast<int>(column);
        QAction* action = menu->addAction(actionTitle(model_->headerData(section, Qt::Horizontal).toString()));
        action->setCheckable(true);
        // Set before the connection below, so that building the menu does not write any setting.
        action->setChecked(ArchiveTableModel::isColumnShown(column));
        // Only stores the choice. The column itself changes when the settings report the new value
        // and the model emits columnVisibilityChanged.
        connect(action, &QAction::toggled, this,
                [column](bool shown) { ArchiveTableModel::setColumnShown(column, shown); });
    }
    return menu;
}

// Goes through the whole list each time, so it can be called at any point, whichever column
// changed.
void ArchiveTableView::applyColumnVisibility() {
    for (auto column : allArchiveViewerColumns)
        setColumnHidden(static_cast<int>(column), !ArchiveTableModel::isColumnShown(column));
}

// Moves the arrow only. The rows are sorted by the state, and the column and direction come from
// the stored sort, not from the header.
void ArchiveTableView::showSortIndicator() {
    horizontalHeader()->setSortIndicator(static_cast<int>(model_->sortColumn()),
                                         model_->isSortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace Zolvane
