// History, going up, and listing the current folder.
#include "Features/Home/FileExplorer/ExplorerWorkers.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QFile>
#include <QPointer>

#include <cstdio>
#include <memory>

namespace fs = std::filesystem;

namespace Zolvane {

// Does nothing when the folder is missing or is already the current one, so a repeated click adds
// no history entry. Both sides are compared with symlinks resolved, so a link to the current
// folder counts as the same.
void FileExplorerState::navigateTo(const fs::path& url) {
    const fs::path target = resolvingSymlinks(url);
    std::error_code ec;
    if (!fs::exists(target, ec)) return;
    if (resolvingSymlinks(currentDirectory_) == target) return;
    std::vector<fs::path> history = history_;
    // Entries ahead of the current one are dropped before the new one is added: at B in A, B, C,
    // going to D leaves A, B, D with index 2.
    if (historyIndex_ >= 0 && historyIndex_ < static_cast<int>(history.size()) - 1)
        history.resize(static_cast<std::size_t>(historyIndex_) + 1);
    history.push_back(target);
    const int index = static_cast<int>(history.size()) - 1;
    setHistory(std::move(history), index);
    setCurrentDirectory(target);
}

bool FileExplorerState::canGoBack() const { return historyIndex_ > 0; }

bool FileExplorerState::canGoForward() const {
    return historyIndex_ >= 0 && historyIndex_ < static_cast<int>(history_.size()) - 1;
}

void FileExplorerState::goBack() {
    if (!canGoBack()) return;
    // Only the index moves; the list keeps its later entries, which is what lets goForward return
    // to them.
    setHistory(history_, historyIndex_ - 1);
    setCurrentDirectory(history_[static_cast<std::size_t>(historyIndex_)]);
}

void FileExplorerState::goForward() {
    if (!canGoForward()) return;
    setHistory(history_, historyIndex_ + 1);
    setCurrentDirectory(history_[static_cast<std::size_t>(historyIndex_)]);
}

bool FileExplorerState::canGoUp() const {
    if (resolvingSymlinks(currentDirectory_) == "/") return false;
    // The root counts as a component: "/home" has two, while a bare relative name has one and
    // cannot go up.
    auto components = std::distance(currentDirectory_.begin(), currentDirectory_.end());
    return components > 1;
}

void FileExplorerState::goUp() {
    if (!canGoUp()) return;
    // The parent is taken from the resolved path, so from a link the way up leads to the folder
    // holding its target. It goes through navigateTo and so becomes a new history entry.
    navigateTo(resolvingSymlinks(currentDirectory_).parent_path());
}

void FileExplorerState::refresh() {
    loadItems();
    const fs::path folder = resolvingSymlinks(currentDirectory_);
    if (expandedFolders_.count(folder)) loadSubfolders(folder);
}

void FileExplorerState::loadItems() {
    // Each load takes a new number, by which applyListing recognises and drops results that a
    // later load has overtaken.
    const std::uint64_t load = ++loadTask_;
    setIsLoading(true);
    const fs::path listed = resolvingSymlinks(currentDirectory_);
    QPointer<FileExplorerState> self(this);
    std::shared_ptr<FolderLister> lister = lister_;
    // The rows are also filtered and sorted there, for the query and sort of
    // now; they are used when neither has changed by the time the listing lands.
    const RowOrder order{searchQuery_, sortColumn_, sortAscending_, {}};
    // The job works on copies and does not capture this, as the state may be destroyed while the
    // folder is being read. The shared pointer keeps the lister alive, and self is tested only
    // back on the GUI thread.
    ExplorerWorkers::start(
        [self, lister, listed, load, order] {
            auto listing = std::make_shared<FolderListing>(lister->list(listed));
            if (listing->error)
                std::fprintf(stderr, "[FileExplorer] Error loading contents of %s: %s\n", listed.c_str(),
                             listing->error->toLocal8Bit().constData());
            auto rows = std::make_shared<RowOrder>(order);
            rows->rows = filterAndSort(listing->items, order.query, order.column, order.ascending);
            ExplorerWorkers::toGuiThread([self, listed, load, listing, rows] {
                if (self) self->applyListing(load, listed, std::move(*listing), std::move(*rows));
            });
        },
        ExplorerWorkers::Priority::list);
}

void FileExplorerState::applyListing(std::uint64_t load, const fs::path& listed, FolderListing listing, RowOrder order) {
    if (load != loadTask_) return;  // a newer load replaced this one
    // The folder can also have changed without a newer load having started yet, and its rows must
    // not show under another folder's name.
    if (resolvingSymlinks(currentDirectory_) != listed) return;
    // The previous listing is freed on a worker: tens of thousands of items
    // are not the GUI thread's business.
    auto previous = std::make_shared<std::vector<FileItem>>(std::move(items_));
    ExplorerWorkers::start([previous]() mutable { previous.reset(); }, ExplorerWorkers::Priority::tree);
    items_ = std::move(listing.items);
    // Compared before the next line overwrites the old error, so loadErrorChanged is sent only for
    // a real change.
    const bool errorChanged = listing.error != loadError_;
    loadError_ = std::move(listing.error);
    filtered_.reset();
    // If the query or sort changed during the listing, the prepared rows are dropped and filtered_
    // stays empty.
    if (order.query == searchQuery_ && order.column == sortColumn_ && order.ascending == sortAscending_)
        filtered_ = std::move(order.rows);
    // The signals come after items, error and rows are all in place, so a slot reading the state
    // sees one consistent listing.
    emit itemsChanged();
    if (errorChanged) emit loadErrorChanged();
    emit filteredItemsChanged();
    setSelectedURLs({});
    setIsLoading(false);
}

}  // namespace Zolvane
