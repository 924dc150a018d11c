// The rows: the table over the model, the selection kept in step with the
// model's `selectedURLs`, the hovered row, double-click and the context menu.
#include "Features/Home/FileExplorer/ExplorerFileListView.h"

#include "Features/Home/FileExplorer/ExplorerFileListModel.h"
#include "Features/Home/FileExplorer/ExplorerRowDelegate.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

namespace Zolvane {
namespace {

// The list is inset from the pane's edges like the headers above it.
class ExplorerTable : public QTableView {
public:
    // setViewportMargins is protected in Qt's scroll areas, which is why the inset needs a
    // subclass.
    ExplorerTable() { setViewportMargins(6, 4, 6, 4); }
};

}  // namespace

// Builds the table page for makeContent. model_ must exist by now, and the selection model
// connected near the end exists only once setModel has run.
QWidget* ExplorerFileListView::makeRowsTable() {
    table_ = new ExplorerTable;
    table_->setObjectName(QStringLiteral("explorer.fileList"));
    table_->setModel(model_);
    // The delegate asks for the hovered row through a callback each time it needs it, so a hover
    // change needs only a repaint and no message to the delegate.
    table_->setItemDelegate(new ExplorerRowDelegate(model_, [this] { return hoveredRow_; }, table_));
    table_->setFrameShape(QFrame::NoFrame);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The pane takes no keys of its own: selection and opening are mouse work.
    table_->setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events arrive only while a button is held, and the hover would not
    // follow the pointer.
    table_->setMouseTracking(true);
    table_->setDragEnabled(true);
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setAutoFillBackground(false);
    table_->viewport()->setAutoFillBackground(false);
    // The rows paint their own selection fill (the accent, faint); the style's
    // solid selection behind them would hide it.
    QPalette palette = table_->palette();
    palette.setColor(QPalette::Highlight, Qt::transparent);
    table_->setPalette(palette);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(ExplorerRowDelegate::rowHeight);
    // Cell widths carry the 8-point gap to the next cell, so the cells line up under the headers.
    QHeaderView* columns = table_->horizontalHeader();
    columns->setMinimumSectionSize(20);
    columns->setSectionResizeMode(ExplorerFileListModel::nameColumn, QHeaderView::Stretch);
    // These widths must keep step with makeHeaders: size is 90 + 8 = 98, kind is 110 + 8 = 118,
    // and the date column adds 8 to the same measured width. The name column takes what is left.
    for (auto [column, width] : {std::pair{ExplorerFileListModel::dateColumn, dateColumnWidth(font()) + 8},
                                 {ExplorerFileListModel::sizeColumn, 98},
                                 {ExplorerFileListModel::kindColumn, 118}}) {
        columns->setSectionResizeMode(column, QHeaderView::Fixed);
        columns->resizeSection(column, width);
    }
    // Mouse events go to the viewport, not to the table itself, so eventFilter has to watch the
    // viewport.
    table_->viewport()->installEventFilter(this);

    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ExplorerFileListView::selectionFromTable);
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { openRow(index.row()); });
    connect(table_, &QWidget::customContextMenuRequested, this, &ExplorerFileListView::showContextMenu);
    return table_;
}

// Bundles the callbacks for one entry, shared by double-click and the context menu. The lambdas
// hold a guarded pointer to the state and copies of everything else, so they do nothing once the
// state is gone and do not depend on the row still existing.
ExplorerRowActions ExplorerFileListView::rowActions(const FileItem& item) const {
    ExplorerRowActions actions;
    QPointer<FileExplorerState> state = state_;
    actions.onOpenArchive = onOpenArchive_;
    // Compress and extract are wrapped only when the view was given them; otherwise the action
    // stays empty rather than becoming a wrapper around an empty function, which would throw when
    // called.
    if (onCompress_)
        actions.onCompress = [compress = onCompress_, state](const std::vector<std::filesystem::path>& files) {
            if (state) compress(files, *state);
        };
    if (onExtract_)
        actions.onExtract = [extract = onExtract_, state](const std::filesystem::path& archive,
                                                          const std::filesystem::path& destination,
                                                          const std::optional<QString>& container) {
            if (state) extract(archive, destination, container, *state);
        };
    actions.onNavigate = [state, url = item.url] {
        if (state) state->navigateTo(url);
    };
    return actions;
}

void ExplorerFileListView::openRow(int row) {
    const FileItem* entry = model_->item(row);
    if (!entry) return;
    const FileItem item = *entry;  // navigating may replace the listing under us
    openExplorerItem(item, rowActions(item));
}

// Returns null when the row or the state is gone. Otherwise the menu is built but not shown, and
// showing and disposing of it is left to the caller.
QMenu* ExplorerFileListView::makeContextMenu(int row) {
    const FileItem* entry = model_->item(row);
    if (!entry || !state_) return nullptr;
    return makeExplorerRowMenu(*entry, state_->currentDirectory(), rowActions(*entry), this);
}

void ExplorerFileListView::showContextMenu(const QPoint& position) {
    const QModelIndex index = table_->indexAt(position);
    // A click below the last row hits no index and opens no menu.
    if (!index.isValid()) return;
    if (QMenu* menu = makeContextMenu(index.row())) {
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table_->viewport()->mapToGlobal(position));
    }
}

// Carries the user's selection into the state. An empty table selection is passed on as an empty
// set, which clears the state's selection too.
void ExplorerFileListView::selectionFromTable() {
    if (syncingSelection_ || !state_) return;
    FileExplorerState::PathSet urls;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (!rows.isEmpty())
        if (const FileItem* entry = model_->item(rows.first().row())) urls.insert(entry->url);
    // Setting the URLs can come straight back through selectedURLsChanged into selectionFromState;
    // the flag makes that call return at once, so the two sides do not chase each other.
    syncingSelection_ = true;
    state_->setSelectedURLs(urls);
    syncingSelection_ = false;
}

// Carries the state's selection into the table, also after each model reset. If the filter hides
// the selected entry, row() gives -1 and the table is cleared, but the flag keeps that from being
// written back. The state still holds the URL, and the row is selected again once the filter lets
// it through.
void ExplorerFileListView::selectionFromState() {
    if (syncingSelection_ || !state_ || !table_) return;
    syncingSelection_ = true;
    const int row = state_->selectedURLs().empty() ? -1 : model_->row(*state_->selectedURLs().begin());
    if (row < 0)
        table_->selectionModel()->clearSelection();
    else
        table_->selectionModel()->select(model_->index(row, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncingSelection_ = false;
}

int ExplorerFileListView::hoveredRow() const { return hoveredRow_; }

// Finds the hovered entry again after rows have moved. The URL is taken by value because callers
// pass hoveredURL_ itself, which setHoveredRow overwrites. An entry no longer listed loses its
// hover, and the remembered URL with it.
void ExplorerFileListView::setHoveredUrl(std::optional<std::filesystem::path> url) {
    setHoveredRow(url ? model_->row(*url) : -1);
}

void ExplorerFileListView::setHoveredRow(int row) {
    const FileItem* entry = model_->item(row);
    // The URL is stored before the early return below: after a new sort, the same row number may
    // stand for a different entry.
    hoveredURL_ = entry ? std::optional(entry->url) : std::nullopt;
    if (!entry) row = -1;
    if (row == hoveredRow_) return;
    hoveredRow_ = row;
    // Repaints the whole viewport, which covers both the row losing the hover and the one gaining
    // it.
    table_->viewport()->update();
}

bool ExplorerFileListView::eventFilter(QObject* watched, QEvent* event) {
    if (table_ && watched == table_->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const QModelIndex index = table_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            setHoveredRow(index.isValid() ? index.row() : -1);
        } else if (event->type() == QEvent::Leave) {
            setHoveredRow(-1);
        }
    }
    // The filter only observes; passing the event on lets the table still handle clicks, drags and
    // selection.
    return QWidget::eventFilter(watched, event);
}

}  // namespace Zolvane
