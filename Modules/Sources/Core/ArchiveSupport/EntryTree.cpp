#include "Core/ArchiveSupport/EntryTree.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace Core::EntryTree {

namespace {

// Calls `piece` for every non-empty "/"-separated piece of `path`.
template <typename F>
void forEachPiece(std::string_view path, F&& piece) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) piece(path.substr(start, end - start));
        start = end + 1;
    }
}

bool isDotPiece(std::string_view piece) { return piece == "." || piece == ".."; }

// The last non-empty piece of the path as stored.
std::string_view lastPiece(std::string_view path) {
    std::string_view last;
    forEachPiece(path, [&](std::string_view piece) { last = piece; });
    return last;
}

struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Folder paths are kept in normalised form without the leading "/" (the
// root is ""), so that a path stored in normalised form already can be
// looked up as it is, without making a new string for every entry.
using Register = std::unordered_map<std::string, ArchiveItem*, PathHash, std::equal_to<>>;

// The normalised path of `path` without its leading "/": a view of `path`
// itself when it is already normalised, else of `buffer`.
std::string_view normalizedKey(std::string_view path, std::string& buffer) {
    bool clean = !path.empty();
    forEachPiece(path, [&](std::string_view piece) { clean = clean && !isDotPiece(piece); });
    clean = clean && path.front() != '/' && path.back() != '/' && path.find("//") == std::string_view::npos;
    if (clean) return path;
    buffer.clear();
    forEachPiece(path, [&](std::string_view piece) {
        if (isDotPiece(piece)) return;
        if (!buffer.empty()) buffer += '/';
        buffer += piece;
    });
    return buffer;
}

std::string_view parentKey(std::string_view key) {
    auto slash = key.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
}

class Builder {
public:
    Builder(ArchiveItem& root) : root_(root) { register_.emplace("", &root); }

    void registerDirectory(std::string_view key, ArchiveItem& item) { register_.insert_or_assign(std::string(key), &item); }

    // The folder item for a folder key, linking registered folders that have
    // no parent yet and making virtual ones where the archive lists none.
    ArchiveItem& ensureDirectory(std::string_view key) {
        if (auto found = register_.find(key); found != register_.end()) return *found->second;

        ArchiveItem* current = &root_;
        std::string currentKey;
        currentKey.reserve(key.size());
        forEachPiece(key, [&](std::string_view piece) {
            if (!currentKey.empty()) currentKey += '/';
            currentKey += piece;
            if (auto found = register_.find(currentKey); found != register_.end()) {
                auto* item = found->second;
                if (!item->parent() && item != &root_) {
                    item->setParent(current->id());
                    current->addChild(item->id());
                }
                current = item;
                return;
            }
            auto folder = std::make_shared<ArchiveItem>(std::nullopt, std::string(piece), std::nullopt,
                                                        ArchiveItemType::virtual_, current->id());
            current->addChild(folder->id());
            current = folder.get();
            register_.emplace(currentKey, current);
            made_.push_back(std::move(folder));
        });
        return *current;
    }

    // The virtual folders made so far.
    std::vector<std::shared_ptr<ArchiveItem>>& made() { return made_; }

private:
    ArchiveItem& root_;
    Register register_;
    std::vector<std::shared_ptr<ArchiveItem>> made_;
};

}  // namespace

std::string normalizePath(std::string_view path) {
    std::string normalized;
    normalized.reserve(path.size() + 1);
    forEachPiece(path, [&](std::string_view piece) {
        if (isDotPiece(piece)) return;
        normalized += '/';
        normalized += piece;
    });
    if (normalized.empty()) normalized.push_back('/');
    return normalized;
}

std::string_view parentPath(std::string_view normalized) {
    auto slash = normalized.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return normalized.substr(0, slash);
}

void build(ArchiveItemMap& entries, const std::shared_ptr<ArchiveItem>& root,
           const std::function<void(EngineStatus)>& report) {
    // Walked in the table's order, which is the listing's: folders keep the
    // archive's order of their contents, and the items, made one after
    // another, are read mostly in sequence.
    std::vector<ArchiveItem*> items;
    items.reserve(entries.size());
    for (const auto& [id, item] : entries) items.push_back(item.get());

    // One pass drops the directory entries standing for the root, "." or
    // ".." and registers the other folders, before anything is placed, so
    // that a folder listed after its contents still receives them.
    Builder builder(*root);
    std::string buffer;
    for (ArchiveItem*& item : items) {
        if (item->type() != ArchiveItemType::directory || !item->virtualPath()) continue;
        const auto& path = *item->virtualPath();
        auto key = normalizedKey(path, buffer);
        if (key.empty() || isDotPiece(lastPiece(path))) {
            entries.erase(item->id());
            item = nullptr;
            continue;
        }
        builder.registerDirectory(key, *item);
    }

    report(EngineStatus::processing(EngineStatus::ProcessingActivity::BuildingTree{}));

    // The folders made while placing join the table only afterwards, so that
    // exactly the entries that were there are visited.
    const double total = static_cast<double>(entries.size());
    std::size_t counter = 0;
    for (ArchiveItem* item : items) {
        if (!item || item == root.get() || item->parent()) continue;
        if (item->virtualPath()) {
            auto& folder = builder.ensureDirectory(parentKey(normalizedKey(*item->virtualPath(), buffer)));
            item->setParent(folder.id());
            folder.addChild(item->id());
            if (counter % 1000 == 0) {
                report(EngineStatus::processing(EngineStatus::ProcessingActivity::BuildingTree{},
                                                static_cast<double>(counter) / total * 100.0));
            }
            ++counter;
        } else {
            item->setParent(root->id());
            root->addChild(item->id());
        }
    }
    for (auto& folder : builder.made()) entries.emplace(folder->id(), std::move(folder));
}

}  // namespace Core::EntryTree
