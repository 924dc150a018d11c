/*
 * Presents the folder the archive state has open as table rows and writes the user's selection and
 * sort back to that state. Painting goes through data(), which finds the entry with item() and
 * takes its text from cellText() and its picture from icon(). Table rows and positions in rows_
 * differ by one while ".." is shown, so code that maps between them has to allow for that row. A
 * raised reload flag leads through scheduleReload() to reload(), which swaps the rows, restores
 * the selection by entry id and lowers the flag. Column visibility lives in the standard settings,
 * while the sort uses the state's own settings when it has them.
 */
#include "Features/ArchiveContentViewer/ArchiveTableModel.h"

#include "Core/AppStorageKeys.h"
#include "Features/ArchiveContentViewer/ArchiveDragMimeData.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/SystemHelper.h"
#include "Core/Utilities/Text.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QIcon>
#include <QItemSelectionModel>
#include <QTimer>

#include <unordered_set>

namespace Zolvane {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

// Indexed by the enum's value, so the order must match ArchiveViewerColumn. These strings are also
// what sortBy() stores; if one changes, a sort stored under the old string falls back to the name
// column.
constexpr std::array<std::string_view, 5> kIdentifiers{"name", "compressedSize", "uncompressedSize",
                                                       "modificationDate", "posixPermissions"};
// Text keys of the header titles, indexed by section and therefore in the enum's order as well.
constexpr std::array<const char*, 5> kTitleKeys{"columnName", "columnPackedSize", "columnSize", "columnDateModified",
                                                "columnPermissions"};

// Does no range check: callers must have compared the section with columnCount() first.
ArchiveViewerColumn columnAt(int section) { return allArchiveViewerColumns[static_cast<std::size_t>(section)]; }

// Counts only until the column's setting is stored for the first time; until then the permissions
// column stays hidden.
bool defaultShown(ArchiveViewerColumn column) { return column != ArchiveViewerColumn::posixPermissions; }

// Reads and writes of the sort both come through here, so they meet in the same store. Without a
// state, or when the state has no settings of its own, that is the standard one.
Platform::UserDefaults& sortDefaults(const Core::ArchiveState* state) {
    return state && state->defaults ? *state->defaults : Platform::UserDefaults::standard();
}

// The desktop's full-colour folder, as for files; the symbol where the
// theme has none.
QIcon folderIcon() {
    // Built on the first call and kept, so the theme is asked once for folder entries and the ".."
    // row together.
    static const QIcon icon = QIcon::fromTheme(QStringLiteral("folder"), Icons::symbol("folder"));
    return icon;
}

}  // namespace

std::string_view identifier(ArchiveViewerColumn column) { return kIdentifiers[static_cast<std::size_t>(column)]; }

// Needs an exact match; text that names no column gives nullopt, which sortColumn() turns into the
// name column.
std::optional<ArchiveViewerColumn> archiveViewerColumn(std::string_view text) {
    for (auto column : allArchiveViewerColumns)
        if (identifier(column) == text) return column;
    return std::nullopt;
}

// The null for the name column is what keeps it visible: isColumnShown() then answers true and
// setColumnShown() writes nothing.
const char* visibilitySetting(ArchiveViewerColumn column) {
    switch (column) {
    case ArchiveViewerColumn::name: return nullptr;
    case ArchiveViewerColumn::compressedSize: return Core::Keys::showColumnCompressedSize;
    case ArchiveViewerColumn::uncompressedSize: return Core::Keys::showColumnUncompressedSize;
    case ArchiveViewerColumn::modificationDate: return Core::Keys::showColumnModificationDate;
    case ArchiveViewerColumn::posixPermissions: return Core::Keys::showColumnPosixPermissions;
    }
    return nullptr;
}

ArchiveTableModel::ArchiveTableModel(Core::ArchiveState* state, QObject* parent)
    : QAbstractTableModel(parent), state_(state), selection_(new QItemSelectionModel(this, this)) {
    connect(selection_, &QItemSelectionModel::selectionChanged, this, &ArchiveTableModel::selectionChanged);
    auto& defaults = Platform::UserDefaults::standard();
    // Setting a column's visibility only writes the setting; the signal to the view comes from
    // here, so each open table hears of it. Only the standard settings are watched, which is why
    // sortBy() also emits sortChanged itself for a state with its own store.
    connect(&defaults, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        const std::string name = key.toStdString();
        for (auto column : allArchiveViewerColumns) {
            if (const char* setting = visibilitySetting(column); setting && name == setting)
                emit columnVisibilityChanged(column, isColumnShown(column));
        }
        if (name == Core::Keys::defaultOrderColumn || name == Core::Keys::defaultOrderColumnAscending)
            emit sortChanged();
    });
    // Without a state the model stays at zero rows, but its columns, titles and visibility
    // settings still work.
    if (!state_) return;
    // What the state lists already shows at once, as a table asks for its
    // rows when it is made; later changes wait for a reload.
    takeRows();
    // Only a raised flag counts. reload() lowers it at its end, and that change must not queue
    // another reload.
    connect(state_, &Core::ArchiveState::isReloadNeededChanged, this, [this] {
        if (state_ && state_->isReloadNeeded()) scheduleReload();
    });
    // A flag raised before the connection above was made sends no further signal, so it is checked
    // once by hand.
    if (state_->isReloadNeeded()) scheduleReload();
}

// A valid parent has no rows because a table has no nested levels. Three entries below a ".." row
// give 4.
int ArchiveTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(rows_.size()) + (parentRow_ ? 1 : 0);
}

int ArchiveTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(allArchiveViewerColumns.size());
}

// With ".." shown, row 0 becomes position -1 and gives null, and row 1 becomes position 0. Without
// it, rows and positions are equal. Null thus means either ".." or a row outside, and callers that
// care must tell them apart.
Core::ArchiveState::ItemPtr ArchiveTableModel::item(int row) const {
    const int position = row - (parentRow_ ? 1 : 0);
    if (position < 0 || position >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<std::size_t>(position)];
}

// The icon is kept on the entry itself, so repaints and later resets that list the same entry skip
// the lookup. Folders do not count as lookups.
QVariant ArchiveTableModel::icon(const Core::ArchiveItem& entry) const {
    const QVariant& cached = entry.icon();
    if (cached.isValid()) return cached;
    QIcon made;
    if (entry.isFolder()) {
        made = folderIcon();
    } else {
        const QString ext = QString::fromUtf8(entry.ext().data(), static_cast<qsizetype>(entry.ext().size()));
        ++iconLookups_;
        iconExtensions_.insert(ext);
        made = SystemHelper::shared().icon(ext);
    }
    // The entry is shared by the state; its icon is a display cache only.
    const_cast<Core::ArchiveItem&>(entry).setIcon(QVariant::fromValue(made));
    return entry.icon();
}

// A null entry stands for the ".." row, which has text in the name column only. Folders leave
// sizes and date blank but do show their permissions.
QString ArchiveTableModel::cellText(ArchiveViewerColumn column, const Core::ArchiveItem* entry) const {
    if (!entry) return column == ArchiveViewerColumn::name ? QStringLiteral("..") : QString();
    const SystemHelper& helper = SystemHelper::shared();
    switch (column) {
    case ArchiveViewerColumn::name: return QString::fromStdString(entry->name());
    case ArchiveViewerColumn::compressedSize:
        return entry->isFolder() ? QString() : helper.format(entry->compressedSize());
    case ArchiveViewerColumn::uncompressedSize:
        return entry->isFolder() ? QString() : helper.format(entry->uncompressedSize());
    case ArchiveViewerColumn::modificationDate: {
        if (entry->isFolder()) return {};
        const auto date = entry->modificationDate();
        return date ? helper.formatDate(*date) : QString();
    }
    case ArchiveViewerColumn::posixPermissions: {
        // A mode is 16 bits; anything else is not a mode at all, and showing
        // its low bits would show permissions the entry does not have.
        const auto mode = entry->posixPermissions();
        // For example 33188 (octal 100644) is formatted, while 65536 and -1 leave the cell blank.
        if (!mode || *mode < 0 || *mode > 0xFFFF) return {};
        return SystemHelper::formatPosixPermissions(*mode);
    }
    }
    return {};
}

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const ArchiveViewerColumn column = columnAt(index.column());
    const bool isParentRow = parentRow_ && index.row() == 0;
    const Core::ArchiveState::ItemPtr entry = isParentRow ? nullptr : item(index.row());
    // Past this check a null entry can only mean the ".." row, so the branches below may
    // dereference it once isParentRow is ruled out.
    if (!isParentRow && !entry) return {};
    switch (role) {
    case Qt::DisplayRole: return cellText(column, entry.get());
    case Qt::ToolTipRole:
        return column == ArchiveViewerColumn::name ? QVariant(cellText(column, entry.get())) : QVariant();
    case Qt::DecorationRole:
        if (column != ArchiveViewerColumn::name) return {};
        return isParentRow ? QVariant::fromValue(folderIcon()) : icon(*entry);
    case Qt::TextAlignmentRole:
        if (column == ArchiveViewerColumn::compressedSize || column == ArchiveViewerColumn::uncompressedSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // The order matters: for ".." the first half is true and the null entry is not touched.
    case DimmedRole: return isParentRow || entry->isHidden();
    default: return {};
    }
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return text(kTitleKeys[static_cast<std::size_t>(section)]);
    if (role == Qt::TextAlignmentRole) {
        const ArchiveViewerColumn column = columnAt(section);
        if (column == ArchiveViewerColumn::compressedSize || column == ArchiveViewerColumn::uncompressedSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

Qt::ItemFlags ArchiveTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The ".." row has no entry, so it gets no drag flag and a drag cannot start from it.
    if (index.isValid() && item(index.row())) flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList ArchiveTableModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

Qt::DropActions ArchiveTableModel::supportedDragActions() const { return Qt::CopyAction; }

QMimeData* ArchiveTableModel::mimeData(const QModelIndexList& indexes) const {
    // One index per cell arrives; each row counts once, in row order.
    std::set<int> rows;
    // The set drops repeats and sorts: two dragged rows of five cells bring ten indexes but leave
    // two row numbers.
    for (const QModelIndex& index : indexes)
        if (index.isValid()) rows.insert(index.row());
    Core::ArchiveState::ItemList items;
    for (int row : rows) {
        log.debug("Starting to drag item in row " + std::to_string(row));
        auto entry = item(row);
        // The ".." row comes back as null and is skipped here when it is part of a larger
        // selection.
        if (!entry || entry->type() == Core::ArchiveItemType::root || entry->type() == Core::ArchiveItemType::unknown)
            continue;
        items.push_back(std::move(entry));
    }
    // Qt starts no drag when it gets null. Otherwise the caller takes ownership of the new object.
    if (items.empty() || !state_) return nullptr;
    return new ArchiveDragMimeData(state_, std::move(items));
}

bool ArchiveTableModel::isColumnShown(ArchiveViewerColumn column) {
    const char* setting = visibilitySetting(column);
    if (!setting) return true;
    const auto& defaults = Platform::UserDefaults::standard();
    // contains() is asked first so that a stored "off" is not confused with a setting that was
    // never written.
    return defaults.contains(setting) ? defaults.boolValue(setting) : defaultShown(column);
}

void ArchiveTableModel::setColumnShown(ArchiveViewerColumn column, bool shown) {
    if (const char* setting = visibilitySetting(column)) Platform::UserDefaults::standard().set(setting, shown);
}

ArchiveViewerColumn ArchiveTableModel::sortColumn() const {
    const auto stored = sortDefaults(state_).string(Core::Keys::defaultOrderColumn);
    return stored ? archiveViewerColumn(*stored).value_or(ArchiveViewerColumn::name) : ArchiveViewerColumn::name;
}

// With no direction stored, the sort is ascending.
bool ArchiveTableModel::isSortAscending() const {
    const auto& defaults = sortDefaults(state_);
    return defaults.contains(Core::Keys::defaultOrderColumnAscending)
               ? defaults.boolValue(Core::Keys::defaultOrderColumnAscending)
               : true;
}

void ArchiveTableModel::sortBy(ArchiveViewerColumn column) {
    // Worked out before anything is stored; once the new column is written, the comparison would
    // hold for any click. With name ascending stored, a click on name gives descending and a click
    // on a size column gives ascending.
    const bool ascending = column == sortColumn() ? !isSortAscending() : true;
    auto& defaults = sortDefaults(state_);
    defaults.set(Core::Keys::defaultOrderColumn, std::string(identifier(column)));
    defaults.set(Core::Keys::defaultOrderColumnAscending, ascending);
    emit sortChanged();
    if (!state_) return;
    // The state lists its children in the new order first; the table keeps its old snapshot until
    // the reload requested on the next line.
    state_->loadChildren();
    state_->setIsReloadNeeded(true);
}

// Does nothing while the state has no selected item. A row past the end finds no entry and is
// ignored too.
void ArchiveTableModel::activate(int row) {
    if (row < 0 || !state_ || !state_->selectedItem()) return;
    if (parentRow_ && row == 0) {
        state_->openParent();
        return;
    }
    if (auto entry = item(row)) state_->open(entry);
}

// Several requests within one turn of the event loop share a single reload. Having the model as
// context drops the timer call if the model is destroyed first.
void ArchiveTableModel::scheduleReload() {
    if (reloadScheduled_) return;
    reloadScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // reloadNow() may have done the work in the meantime and cleared the mark; the timer then
        // has nothing left to do.
        if (reloadScheduled_) reload();
    });
}

void ArchiveTableModel::reloadNow() {
    if (state_ && state_->isReloadNeeded()) reload();
}

void ArchiveTableModel::reload() {
    reloadScheduled_ = false;
    if (!state_) return;
    log.notice("isReloadNeeded: true");
    // Taken before the reset: the reset clears the view's selection.
    std::unordered_set<QUuid, Core::UuidHash> selectedIds;
    // Ids are kept rather than rows or pointers, because a new listing can place an entry
    // elsewhere or hold it in another object.
    for (const auto& entry : state_->selectedItems()) selectedIds.insert(entry->id());

    // A reset empties the selection model without emitting selectionChanged, so the state still
    // holds its old selection until select() below.
    beginResetModel();
    takeRows();
    endResetModel();
    const auto& children = state_->childItems();

    if (children && !selectedIds.empty()) {
        std::set<std::size_t> positions;
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (selectedIds.count(rows_[i]->id())) positions.insert(i);
        // Positions count entries from 0; the selection needs table rows, which selectionOffset()
        // supplies.
        const std::set<std::size_t> rows = state_->selectionOffset(positions);
        QItemSelection selection;
        const int lastColumn = columnCount() - 1;
        // Joins neighbouring rows into one range: rows 1, 2, 3 and 7 become 1 to 3 and 7 to 7.
        // This keeps the selection small when thousands of entries are selected.
        for (auto it = rows.begin(); it != rows.end();) {
            const std::size_t top = *it;
            std::size_t bottom = top;
            for (++it; it != rows.end() && *it == bottom + 1; ++it) bottom = *it;
            selection.append(QItemSelectionRange(index(static_cast<int>(top), 0),
                                                 index(static_cast<int>(bottom), lastColumn)));
        }
        selection_->select(selection, QItemSelectionModel::ClearAndSelect);
        // Entries that are no longer listed leave the state's selection too
        // (an empty selection above changes nothing the view would report).
        if (state_ && positions.size() != selectedIds.size()) selectionChanged();
    }
    // Lowered once rows and selection are in place. The state is checked again because the signals
    // sent above may have run other code.
    if (state_) state_->setIsReloadNeeded(false);
    emit reloaded();
}

// Callers must have checked state_ and, when a view is attached, wrap the call in a model reset.
// With no selected item or no list of children the table is empty and has no ".." row either.
void ArchiveTableModel::takeRows() {
    const auto& children = state_->childItems();
    if (state_->selectedItem() && children) {
        rows_ = *children;
        parentRow_ = state_->showsParentRow();
    } else {
        rows_.clear();
        parentRow_ = false;
    }
}

// Runs for user selections and for those restored by reload(). The numbers passed on are table
// rows, so ".." counts as row 0 while it is shown.
void ArchiveTableModel::selectionChanged() {
    if (!state_) return;
    // Ranges, never selectedRows(): the latter walks every selected index.
    std::set<std::size_t> rows;
    for (const QItemSelectionRange& range : selection_->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(static_cast<std::size_t>(row));
    state_->changeSelection(rows);
}

}  // namespace Zolvane
