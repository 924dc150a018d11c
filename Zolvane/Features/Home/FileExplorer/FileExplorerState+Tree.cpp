// The sidebar's folder tree: expanded folders, the cached subfolder lists and
// one load per folder.
#include "Features/Home/FileExplorer/ExplorerWorkers.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QPointer>

#include <memory>

namespace fs = std::filesystem;

namespace Zolvane {

bool FileExplorerState::isFolderExpanded(const fs::path& url) const {
    return expandedFolders_.count(resolvingSymlinks(url)) > 0;
}

void FileExplorerState::expandFolder(const fs::path& url) {
    const fs::path folder = resolvingSymlinks(url);
    // The signal is sent only when the folder was not yet expanded, but its subfolders are listed
    // again either way, so expanding an open folder refreshes its list.
    if (expandedFolders_.insert(folder).second) emit expandedFoldersChanged();
    loadSubfolders(folder);
}

void FileExplorerState::toggleFolderExpansion(const fs::path& url) {
    const fs::path folder = resolvingSymlinks(url);
    // Collapsing leaves the cached list and a running load alone; only the expanded set changes.
    if (expandedFolders_.erase(folder)) {
        emit expandedFoldersChanged();
        return;
    }
    expandFolder(folder);
}

bool FileExplorerState::hasSubfolderLoad(const fs::path& folder) const {
    return subfolderTasks_.count(resolvingSymlinks(folder)) > 0;
}

void FileExplorerState::loadSubfolders(const fs::path& url) {
    const fs::path folder = resolvingSymlinks(url);
    const std::uint64_t load = ++nextSubfolderLoad_;
    subfolderTasks_[folder] = load;  // an older load of this folder is now stale
    // The worker can outlive this object. The QPointer turns null when it is destroyed and is
    // tested on the GUI thread, while the shared pointer keeps the lister alive for the listing
    // itself.
    QPointer<FileExplorerState> self(this);
    std::shared_ptr<FolderLister> lister = lister_;
    ExplorerWorkers::start(
        [self, lister, folder, load] {
            auto subfolders = std::make_shared<std::vector<fs::path>>(lister->listSubfolders(folder));
            ExplorerWorkers::toGuiThread([self, folder, load, subfolders] {
                if (self) self->applySubfolders(load, folder, std::move(*subfolders));
            });
        },
        ExplorerWorkers::Priority::tree);
}

void FileExplorerState::applySubfolders(std::uint64_t load, const fs::path& folder, std::vector<fs::path> subfolders) {
    auto task = subfolderTasks_.find(folder);
    // If loads 4 and 5 are started for one folder, the map holds 5. Result 4 is dropped when it
    // comes first because the numbers differ, and when it comes last because 5 has already removed
    // the entry.
    if (task == subfolderTasks_.end() || task->second != load) return;
    subfolderTasks_.erase(task);
    if (subfoldersMap_.size() >= maxCachedSubfolderDirectories) {
        // At the limit the lists of all collapsed folders go at once. Expanded folders keep
        // theirs, since the tree is showing them, so the map can grow past the limit when enough
        // folders are open.
        for (auto it = subfoldersMap_.begin(); it != subfoldersMap_.end();)
            it = expandedFolders_.count(it->first) ? std::next(it) : subfoldersMap_.erase(it);
    }
    subfoldersMap_[folder] = std::move(subfolders);
    emit subfoldersMapChanged();
}

}  // namespace Zolvane
