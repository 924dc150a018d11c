#pragma once
// The model behind the home view's file explorer: the folder shown and its
// entries, back/forward history, filter, sort, the file list's selection, the
// state of the home view's compress or extract operation, and the sidebar's
// folder tree. It browses the real file system and never watches it: its list
// changes only when it navigates, is refreshed or `currentDirectory` is set.
//
// Lives on the GUI thread; every published property has its own change signal.
// Folder listings run through the FolderLister on the explorer's worker pool;
// a result is applied only when its load is the newest and its folder is still
// the current one, so `isLoading` stays true until the last load lands.
//
// Files: FileExplorerState.cpp (construction, properties, filtering and
// sorting), FileExplorerState+Navigation.cpp (history, up, loading),
// FileExplorerState+Tree.cpp (folder tree), FileExplorerState+Places.cpp
// (home folder, standard locations, the places seam).
#include "Features/Home/FileExplorer/ExplorerSortColumn.h"
#include "Features/Home/FileExplorer/FileItem.h"
#include "Features/Home/FileExplorer/FolderLister.h"
#include "Platform/MountedVolumes.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Zolvane {

// One row of the sidebar's locations.
struct LocationItem {
    QString name;
    std::filesystem::path url;
    QString iconName;  // a symbol name
    bool isSystemIcon = true;

    const std::filesystem::path& id() const { return url; }
    bool operator==(const LocationItem&) const = default;
};

// Where the explorer finds the user's places. Tests point it at their own
// home folder and mount table; the defaults read the running system.
struct ExplorerPlaces {
    // None: the password database's home folder, else $HOME.
    std::optional<std::filesystem::path> home;
    std::filesystem::path mountInfo = Platform::MountedVolumes::kSystemMountInfo;
    std::filesystem::path applications = "/Applications";
    // How often the home folder and the mount table were read, so tests can
    // see that a view reads them per navigation and not per model change.
    int homeReads = 0;
    int mountInfoReads = 0;

    static ExplorerPlaces& shared();
};

// Symbolic links resolved as far as the path exists; the rest is kept as
// written, so the result is never empty and has no trailing separator.
std::filesystem::path resolvingSymlinks(const std::filesystem::path& path);

class FileExplorerState : public QObject {
    Q_OBJECT
public:
    using PathSet = std::set<std::filesystem::path>;
    using SubfolderMap = std::map<std::filesystem::path, std::vector<std::filesystem::path>>;

    static constexpr std::size_t maxCachedSubfolderDirectories = 120;

    // Starts the first listing and expands the start folder in the tree. The
    // folder is not checked; `lister` defaults to the system's.
    explicit FileExplorerState(const std::filesystem::path& initialDirectory,
                               std::shared_ptr<FolderLister> lister = nullptr, QObject* parent = nullptr);
    ~FileExplorerState() override;

    // Published properties.
    const std::filesystem::path& currentDirectory() const { return currentDirectory_; }
    void setCurrentDirectory(const std::filesystem::path& folder);  // always lists it; history untouched
    const std::vector<FileItem>& items() const { return items_; }
    // The reason the last applied listing failed; none when it succeeded.
    const std::optional<QString>& loadError() const { return loadError_; }
    bool isLoading() const { return isLoading_; }
    const QString& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);
    ExplorerSortColumn sortColumn() const { return sortColumn_; }
    void setSortColumn(ExplorerSortColumn column);
    bool sortAscending() const { return sortAscending_; }
    void setSortAscending(bool ascending);
    const PathSet& selectedURLs() const { return selectedURLs_; }
    void setSelectedURLs(const PathSet& urls);
    const std::optional<QString>& activeOperationMessage() const { return activeOperationMessage_; }
    void setActiveOperationMessage(const std::optional<QString>& message);
    bool isOperationInProgress() const { return isOperationInProgress_; }
    void setIsOperationInProgress(bool running);
    const std::vector<std::filesystem::path>& history() const { return history_; }
    int historyIndex() const { return historyIndex_; }
    const PathSet& expandedFolders() const { return expandedFolders_; }
    const SubfolderMap& subfoldersMap() const { return subfoldersMap_; }

    // `items` filtered by `searchQuery` and sorted by the column and direction:
    // folders first, then the column's order, ties in listing order. Kept
    // until the items, the query or the sort change.
    std::vector<FileItem> filteredItems() const;
    // The same rows as positions in `items` (what the file list shows).
    const std::vector<std::size_t>& filteredIndices() const;

    // Navigation.
    void navigateTo(const std::filesystem::path& url);
    void goBack();
    void goForward();
    void goUp();
    bool canGoBack() const;
    bool canGoForward() const;
    bool canGoUp() const;
    void refresh();
    void loadItems();

    // Folder tree.
    bool isFolderExpanded(const std::filesystem::path& url) const;
    void toggleFolderExpansion(const std::filesystem::path& url);
    void expandFolder(const std::filesystem::path& url);
    void loadSubfolders(const std::filesystem::path& url);
    // Whether a subfolder load of the folder (links resolved) is in flight.
    bool hasSubfolderLoad(const std::filesystem::path& folder) const;

    // Places, read anew on every call.
    static std::filesystem::path realHomeDirectory();
    static std::vector<LocationItem> standardLocations();
    // The same from a home folder and volume list already read.
    static std::vector<LocationItem> standardLocations(
        const std::filesystem::path& home, const std::optional<std::vector<std::filesystem::path>>& volumes);
    // The browsable volumes, links resolved; none when the mount table cannot be read.
    static std::optional<std::vector<std::filesystem::path>> mountedVolumes();
    // A volume's label: the root's name for "/", else its last component.
    static QString volumeName(const std::filesystem::path& volume);
    // The label of the root volume.
    static QString rootVolumeName();

signals:
    void currentDirectoryChanged();
    void itemsChanged();
    void loadErrorChanged();
    void isLoadingChanged();
    void searchQueryChanged();
    void sortColumnChanged();
    void sortAscendingChanged();
    void selectedURLsChanged();
    void activeOperationMessageChanged();
    void isOperationInProgressChanged();
    void historyChanged();
    void historyIndexChanged();
    void expandedFoldersChanged();
    void subfoldersMapChanged();
    // `filteredItems` has new contents.
    void filteredItemsChanged();

private:
    void setIsLoading(bool loading);
    void setHistory(std::vector<std::filesystem::path> history, int index);
    // The rows of a listing for one query and sort.
    struct RowOrder {
        QString query;
        ExplorerSortColumn column;
        bool ascending;
        std::vector<std::size_t> rows;
    };
    void applyListing(std::uint64_t load, const std::filesystem::path& listed, FolderListing listing, RowOrder order);
    void applySubfolders(std::uint64_t load, const std::filesystem::path& folder,
                         std::vector<std::filesystem::path> subfolders);
    void invalidateFiltered();
    // The rows of `items` that the query keeps, in the column's order.
    static std::vector<std::size_t> filterAndSort(const std::vector<FileItem>& items, const QString& searchQuery,
                                                  ExplorerSortColumn column, bool ascending);

    std::shared_ptr<FolderLister> lister_;
    std::filesystem::path currentDirectory_;
    std::vector<FileItem> items_;
    std::optional<QString> loadError_;
    bool isLoading_ = false;
    QString searchQuery_;
    ExplorerSortColumn sortColumn_ = ExplorerSortColumn::name;
    bool sortAscending_ = true;
    PathSet selectedURLs_;
    std::optional<QString> activeOperationMessage_;
    bool isOperationInProgress_ = false;
    std::vector<std::filesystem::path> history_;
    int historyIndex_ = -1;
    PathSet expandedFolders_;
    SubfolderMap subfoldersMap_;

    // The newest file-list load; a result of an older one is dropped.
    std::uint64_t loadTask_ = 0;
    // The newest tree load of each folder still in flight.
    std::map<std::filesystem::path, std::uint64_t> subfolderTasks_;
    std::uint64_t nextSubfolderLoad_ = 0;

    mutable std::optional<std::vector<std::size_t>> filtered_;
};

}  // namespace Zolvane
