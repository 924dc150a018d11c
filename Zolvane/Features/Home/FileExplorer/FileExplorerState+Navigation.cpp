// History, going up, and listing the current folder.
#include "Features/Home/FileExplorer/ExplorerWorkers.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QFile>
#include <QPointer>

#include <cstdio>
#include <memory>

namespace fs = std::filesystem;

namespace Zolvane {

void FileExplorerState::navigateTo(const fs::path& url) {
    const fs::path target = resolvingSymlinks(url);
    std::error_code ec;
    if (!fs::exists(target, ec)) return;
    if (resolvingSymlinks(currentDirectory_) == target) return;
    std::vector<fs::path> history = history_;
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
    auto components = std::distance(currentDirectory_.begin(), currentDirectory_.end());
    return components > 1;
}

void FileExplorerState::goUp() {
    if (!canGoUp()) return;
    navigateTo(resolvingSymlinks(currentDirectory_).parent_path());
}

void FileExplorerState::refresh() {
    loadItems();
    const fs::path folder = resolvingSymlinks(currentDirectory_);
    if (expandedFolders_.count(folder)) loadSubfolders(folder);
}

void FileExplorerState::loadItems() {
    const std::uint64_t load = ++loadTask_;
    setIsLoading(true);
    const fs::path listed = resolvingSymlinks(currentDirectory_);
    QPointer<FileExplorerState> self(this);
    std::shared_ptr<FolderLister> lister = lister_;
    ExplorerWorkers::start(
        [self, lister, listed, load] {
            auto listing = std::make_shared<FolderListing>(lister->list(listed));
            if (listing->error)
                std::fprintf(stderr, "[FileExplorer] Error loading contents of %s: %s\n", listed.c_str(),
                             listing->error->toLocal8Bit().constData());
            ExplorerWorkers::toGuiThread([self, listed, load, listing] {
                if (self) self->applyListing(load, listed, std::move(*listing));
            });
        },
        ExplorerWorkers::Priority::list);
}

void FileExplorerState::applyListing(std::uint64_t load, const fs::path& listed, FolderListing listing) {
    if (load != loadTask_) return;  // a newer load replaced this one
    if (resolvingSymlinks(currentDirectory_) != listed) return;
    // The previous listing is freed on a worker: tens of thousands of items
    // are not the GUI thread's business.
    auto previous = std::make_shared<std::vector<FileItem>>(std::move(items_));
    ExplorerWorkers::start([previous]() mutable { previous.reset(); }, ExplorerWorkers::Priority::tree);
    items_ = std::move(listing.items);
    const bool errorChanged = listing.error != loadError_;
    loadError_ = std::move(listing.error);
    emit itemsChanged();
    if (errorChanged) emit loadErrorChanged();
    invalidateFiltered();
    setSelectedURLs({});
    setIsLoading(false);
}

}  // namespace Zolvane
