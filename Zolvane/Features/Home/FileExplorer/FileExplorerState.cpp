/*
 * Sets up the explorer's state, publishes changes to its properties and works out which rows the
 * file list shows. The setters store the new value before they signal, and most return early when
 * nothing changed. A change of query, column or direction also drops the cached row order, which
 * is rebuilt from the items at the next read. Rows are positions in the item list, so sorting
 * moves no items. Paths are brought to one resolved form, which the folder tree relies on for its
 * keys.
 */
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <algorithm>
#include <numeric>
#include <system_error>

namespace fs = std::filesystem;

namespace Zolvane {

fs::path resolvingSymlinks(const fs::path& path) {
    if (path.empty()) return fs::path("/");
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    // Without a usable working directory a relative path is taken from the root, so "docs" becomes
    // "/docs".
    if (ec || absolute.empty()) absolute = fs::path("/") / path;
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    // A path that cannot be resolved, for instance because of a link loop or a denied folder, is
    // only tidied as text, with its links left in.
    if (ec || resolved.empty()) resolved = absolute.lexically_normal();
    // Paths with and without a trailing slash compare as different, so "/a/b/" is cut to "/a/b" to
    // give one key per folder. The size test keeps "/" itself.
    std::string text = resolved.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? fs::path("/") : fs::path(text);
}

FileExplorerState::FileExplorerState(const fs::path& initialDirectory, std::shared_ptr<FolderLister> lister,
                                     QObject* parent)
    : QObject(parent), lister_(lister ? std::move(lister) : std::make_shared<SystemFolderLister>()) {
    // The fields are set directly and without signals, as nothing can be connected to this object
    // yet. They must be in place before the first load starts.
    const fs::path start = resolvingSymlinks(initialDirectory);
    currentDirectory_ = start;
    history_ = {start};
    historyIndex_ = 0;
    loadItems();
    expandFolder(start);
}

FileExplorerState::~FileExplorerState() = default;

void FileExplorerState::setCurrentDirectory(const fs::path& folder) {
    const bool changed = folder != currentDirectory_;
    currentDirectory_ = folder;
    // Slots run before the new load starts, so they see the new folder while the items are still
    // those of the earlier listing.
    if (changed) emit currentDirectoryChanged();
    loadItems();
}

void FileExplorerState::setIsLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void FileExplorerState::setSearchQuery(const QString& query) {
    if (query == searchQuery_) return;
    searchQuery_ = query;
    emit searchQueryChanged();
    invalidateFiltered();
}

void FileExplorerState::setSortColumn(ExplorerSortColumn column) {
    if (column == sortColumn_) return;
    sortColumn_ = column;
    emit sortColumnChanged();
    invalidateFiltered();
}

void FileExplorerState::setSortAscending(bool ascending) {
    if (ascending == sortAscending_) return;
    sortAscending_ = ascending;
    emit sortAscendingChanged();
    invalidateFiltered();
}

void FileExplorerState::setSelectedURLs(const PathSet& urls) {
    if (urls == selectedURLs_) return;
    selectedURLs_ = urls;
    emit selectedURLsChanged();
}

void FileExplorerState::setActiveOperationMessage(const std::optional<QString>& message) {
    if (message == activeOperationMessage_) return;
    activeOperationMessage_ = message;
    emit activeOperationMessageChanged();
}

void FileExplorerState::setIsOperationInProgress(bool running) {
    if (running == isOperationInProgress_) return;
    isOperationInProgress_ = running;
    emit isOperationInProgressChanged();
}

void FileExplorerState::setHistory(std::vector<fs::path> history, int index) {
    const bool historyChanges = history != history_;
    const bool indexChanges = index != historyIndex_;
    // Both comparisons come before the move, and both fields are stored before either signal, so a
    // slot reading the list and the index sees a matching pair.
    history_ = std::move(history);
    historyIndex_ = index;
    if (historyChanges) emit historyChanged();
    if (indexChanges) emit historyIndexChanged();
}

void FileExplorerState::invalidateFiltered() {
    // The cache is emptied before the signal, so a slot that reads the rows gets them freshly
    // computed.
    filtered_.reset();
    emit filteredItemsChanged();
}

std::vector<std::size_t> FileExplorerState::filterAndSort(const std::vector<FileItem>& items, const QString& searchQuery,
                                                          ExplorerSortColumn column, bool ascending) {
    std::vector<std::size_t> rows;
    rows.reserve(items.size());
    // The item names are already lower-cased, so lowering the query makes the match ignore case. A
    // query of blanks alone trims to nothing and keeps every item.
    const QString query = searchQuery.trimmed().toLower();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (query.isEmpty() || items[i].lowercasedName.contains(query)) rows.push_back(i);

    // Each comparison reads keys made with the items; no text is built here.
    auto before = [&items, column, ascending](std::size_t ia, std::size_t ib) {
        const FileItem& a = items[ia];
        const FileItem& b = items[ib];
        // This test ignores the direction, so folders stay on top in descending order too.
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        switch (column) {
        // Descending order swaps the operands instead of negating the result. Equal keys then
        // compare false both ways, as std::stable_sort requires, and ties keep their listing order
        // in both directions.
        case ExplorerSortColumn::name: return ascending ? a.nameSortKey < b.nameSortKey : b.nameSortKey < a.nameSortKey;
        case ExplorerSortColumn::date:
            return ascending ? a.modificationDate < b.modificationDate : b.modificationDate < a.modificationDate;
        // Folders keep a size of 0, so among themselves they all tie here and stay in listing
        // order.
        case ExplorerSortColumn::size: return ascending ? a.fileSize < b.fileSize : b.fileSize < a.fileSize;
        case ExplorerSortColumn::kind: return ascending ? a.kindSortKey < b.kindSortKey : b.kindSortKey < a.kindSortKey;
        }
        return false;
    };
    std::stable_sort(rows.begin(), rows.end(), before);
    return rows;
}

const std::vector<std::size_t>& FileExplorerState::filteredIndices() const {
    // The returned reference points into the cache and is good only until the rows are next
    // invalidated; callers must not hold it across a change.
    if (!filtered_) filtered_ = filterAndSort(items_, searchQuery_, sortColumn_, sortAscending_);
    return *filtered_;
}

std::vector<FileItem> FileExplorerState::filteredItems() const {
    std::vector<FileItem> out;
    const auto& rows = filteredIndices();
    out.reserve(rows.size());
    for (std::size_t i : rows) out.push_back(items_[i]);
    return out;
}

}  // namespace Zolvane
