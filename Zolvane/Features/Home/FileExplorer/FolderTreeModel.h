#pragma once
// The sidebar's folder tree as an item model. The roots (home and each
// volume) are given by the sidebar; a node's children are the explorer's
// loaded subfolders of its resolved folder, present only while that folder
// is expanded. Nodes are identified by position, not by folder: one folder
// may sit under the home node and under "/" at the same time. Rows are
// inserted and removed as the explorer's tree changes, so views keep their
// place instead of being reset.
#include <QAbstractItemModel>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <vector>

namespace Zolvane {

class FileExplorerState;

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        UrlRole = Qt::UserRole + 1,  // QString of the node's folder
        IconNameRole,                // the symbol shown now
        LevelRole,                   // 0 for a root
        ExpandedRole,                // the explorer has the folder expanded
        CurrentRole,                 // the explorer shows this folder
    };

    struct Root {
        std::filesystem::path url;
        QString displayName;
        QString iconName;
        bool operator==(const Root&) const = default;
    };

    explicit FolderTreeModel(FileExplorerState* state, QObject* parent = nullptr);
    ~FolderTreeModel() override;

    // Replaces the roots when they differ from the current ones.
    void setRoots(std::vector<Root> roots);
    std::filesystem::path url(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    // Rows came or went: views re-apply which nodes are open.
    void treeChanged();

private:
    struct Node;
    // Brings a node's children in line with the explorer, then theirs.
    void sync(Node& node, const QModelIndex& index);
    void syncAll();
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;

    QPointer<FileExplorerState> state_;
    std::vector<std::unique_ptr<Node>> roots_;
};

}  // namespace Zolvane
