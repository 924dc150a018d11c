#pragma once
// The left column of the home explorer: the standard locations, a tree of
// folders under the home folder and each volume, and the recent archives.
// Locations and volumes are read when the sidebar is built and on each
// navigation (not on every change of the explorer), the recent archives each
// time the sidebar comes on screen.
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <vector>

class QVBoxLayout;
class QLabel;
class QPushButton;

namespace Zolvane {

class FolderTreeModel;

// One location: its symbol, its name, highlighted while it is the current folder.
class LocationRow : public QAbstractButton {
    Q_OBJECT
public:
    LocationRow(LocationItem item, bool isSelected, QWidget* parent = nullptr);
    const LocationItem& item() const { return item_; }
    bool isSelected() const { return isSelected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LocationItem item_;
    bool isSelected_;
};

// One recent archive: its name and, below, the folder holding it.
class RecentArchiveRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecentArchiveRow(std::filesystem::path url, QWidget* parent = nullptr);
    const std::filesystem::path& url() const { return url_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::filesystem::path url_;
};

// The folder tree: the chevron folds and unfolds, a click on the name shows
// the folder and unfolds it (never folds it).
class FolderTreeView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 14;
    static constexpr int chevronSize = 14;

    FolderTreeView(FileExplorerState* state, FolderTreeModel* model, QWidget* parent = nullptr);
    // Where a node's chevron lies, in viewport coordinates.
    QRect chevronRect(const QModelIndex& index) const;
    QSize sizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    void followModel();

    QPointer<FileExplorerState> state_;
    FolderTreeModel* model_;
};

class ExplorerSidebarView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 215;
    static constexpr int maximumRecentArchives = 6;
    using OpenArchiveAction = std::function<void(const std::filesystem::path&)>;

    explicit ExplorerSidebarView(FileExplorerState* state, OpenArchiveAction onOpenArchive = {},
                                 QWidget* parent = nullptr);

    FileExplorerState* state() const { return state_; }
    FolderTreeModel* treeModel() const { return treeModel_; }
    FolderTreeView* tree() const { return tree_; }
    const std::vector<std::filesystem::path>& recentArchives() const { return recentArchives_; }
    std::vector<LocationRow*> locationRows() const;
    std::vector<RecentArchiveRow*> recentRows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readPlaces();
    void showLocations(const std::vector<LocationItem>& locations);
    void loadRecentArchives();
    void showRecentArchives();
    void clearRecentArchives();

    QPointer<FileExplorerState> state_;
    OpenArchiveAction onOpenArchive_;
    std::vector<LocationItem> locations_;
    std::vector<std::filesystem::path> recentArchives_;

    QWidget* locationsBox_;
    QVBoxLayout* locationsLayout_;
    FolderTreeModel* treeModel_;
    FolderTreeView* tree_;
    QWidget* recentDivider_;
    QWidget* recentBox_;
    QVBoxLayout* recentRowsLayout_;
};

}  // namespace Zolvane
