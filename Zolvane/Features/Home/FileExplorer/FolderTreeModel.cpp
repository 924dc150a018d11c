/*
 * Presents a tree of folders to Qt views by mirroring which folders the explorer has expanded and
 * which subfolders it has loaded. Changes in the explorer's state trigger a walk from the roots
 * that compares each node's children with the loaded list and replaces them when they differ. The
 * nodes are owned by the tree itself, and model indexes carry raw pointers to them, so nodes may
 * be added or destroyed only between the matching begin and end calls.
 */
#include "Features/Home/FileExplorer/FolderTreeModel.h"

#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QFile>

namespace fs = std::filesystem;

namespace Zolvane {

// Nodes live on the heap, so their addresses stay the same while the owning vector grows. The row
// must equal the node's position in its parent's list, because indexes are built from it without a
// search.
struct FolderTreeModel::Node {
    fs::path url;
    QString displayName;
    QString iconName;
    int level = 0;
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
};

FolderTreeModel::FolderTreeModel(FileExplorerState* state, QObject* parent) : QAbstractItemModel(parent), state_(state) {
    if (!state_) return;
    connect(state_, &FileExplorerState::subfoldersMapChanged, this, &FolderTreeModel::syncAll);
    connect(state_, &FileExplorerState::expandedFoldersChanged, this, &FolderTreeModel::syncAll);
    connect(state_, &FileExplorerState::currentDirectoryChanged, this, [this] {
        if (roots_.empty()) return;
        // Only the highlight and the name's weight change; no rows move.
        std::vector<Node*> pending;
        // The same folder can appear in several places, so the whole tree is walked instead of
        // looking up one old and one new row.
        for (auto& root : roots_) pending.push_back(root.get());
        while (!pending.empty()) {
            Node* node = pending.back();
            pending.pop_back();
            const QModelIndex index = indexOf(node);
            emit dataChanged(index, index, {CurrentRole, Qt::FontRole});
            for (auto& child : node->children) pending.push_back(child.get());
        }
    });
}

FolderTreeModel::~FolderTreeModel() = default;

void FolderTreeModel::setRoots(std::vector<Root> roots) {
    std::vector<Root> current;
    for (const auto& root : roots_) current.push_back({root->url, root->displayName, root->iconName});
    // An unchanged list returns before the reset, which would otherwise throw away the rows and
    // the views' place in them.
    if (current == roots) return;
    beginResetModel();
    roots_.clear();
    for (Root& root : roots) {
        auto node = std::make_unique<Node>();
        node->url = std::move(root.url);
        node->displayName = std::move(root.displayName);
        node->iconName = std::move(root.iconName);
        node->row = static_cast<int>(roots_.size());
        roots_.push_back(std::move(node));
    }
    endResetModel();
    // Children are filled in only after the reset has ended, since sync announces its own row
    // insertions and these must not be nested in a reset.
    syncAll();
}

void FolderTreeModel::syncAll() {
    for (auto& root : roots_) sync(*root, indexOf(root.get()));
    emit treeChanged();
}

// A collapsed folder, or one whose subfolders are not loaded yet, leaves the wanted list empty, so
// its child rows are removed.
void FolderTreeModel::sync(Node& node, const QModelIndex& index) {
    std::vector<fs::path> wanted;
    if (state_ && state_->isFolderExpanded(node.url)) {
        const auto& map = state_->subfoldersMap();
        // The map is looked up by the resolved path, so a link finds the subfolders of its target.
        if (auto found = map.find(resolvingSymlinks(node.url)); found != map.end()) wanted = found->second;
    }
    // The comparison depends on order: the same folders in another order count as a change, and
    // then all children are replaced, with their own subtrees.
    bool same = wanted.size() == node.children.size();
    for (std::size_t i = 0; same && i < wanted.size(); ++i) same = node.children[i]->url == wanted[i];
    if (!same) {
        if (!node.children.empty()) {
            beginRemoveRows(index, 0, static_cast<int>(node.children.size()) - 1);
            node.children.clear();
            endRemoveRows();
        }
        if (!wanted.empty()) {
            beginInsertRows(index, 0, static_cast<int>(wanted.size()) - 1);
            for (const fs::path& url : wanted) {
                auto child = std::make_unique<Node>();
                child->url = url;
                child->displayName = QFile::decodeName(url.filename().c_str());
                child->iconName = QStringLiteral("folder");
                child->level = node.level + 1;
                child->parent = &node;
                child->row = static_cast<int>(node.children.size());
                node.children.push_back(std::move(child));
            }
            endInsertRows();
        }
    }
    // The icon follows the expansion even when no rows change.
    emit dataChanged(index, index, {IconNameRole, ExpandedRole, Qt::DecorationRole});
    // Fresh children start without any of their own, and this step fills them in if they are
    // expanded too.
    for (auto& child : node.children) sync(*child, this->index(child->row, 0, index));
}

FolderTreeModel::Node* FolderTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex FolderTreeModel::indexOf(const Node* node) const {
    return node ? createIndex(node->row, 0, const_cast<Node*>(node)) : QModelIndex();
}

fs::path FolderTreeModel::url(const QModelIndex& index) const {
    const Node* node = nodeOf(index);
    return node ? node->url : fs::path();
}

// An out-of-range position gives an invalid index, so a view that asks too far never reaches the
// list access.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const auto& list = parent.isValid() ? nodeOf(parent)->children : roots_;
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, list[static_cast<std::size_t>(row)].get());
}

// A root has a null parent, which indexOf turns into the invalid index that Qt takes as the top
// level.
QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    const Node* node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(parent.isValid() ? nodeOf(parent)->children.size() : roots_.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    const Node* node = nodeOf(index);
    if (!node) return {};
    // Without an explorer state, nodes read as collapsed and not current, and keep their own icon.
    const bool expanded = state_ && state_->isFolderExpanded(node->url);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return node->displayName;
    case UrlRole: return QFile::decodeName(node->url.c_str());
    case IconNameRole: return expanded ? QStringLiteral("folder.fill") : node->iconName;
    case LevelRole: return node->level;
    case ExpandedRole: return expanded;
    case CurrentRole: return state_ && state_->currentDirectory() == node->url;
    default: return {};
    }
}

}  // namespace Zolvane
