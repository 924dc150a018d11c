#include "Core/ArchiveSupport/EntryTree.h"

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

using Register = std::unordered_map<std::string, std::shared_ptr<ArchiveItem>, PathHash, std::equal_to<>>;

class Builder {
public:
    Builder(ArchiveItemMap& entries, const std::shared_ptr<ArchiveItem>& root) : entries_(entries), root_(root) {
        register_.emplace("/", root);
    }

    void registerDirectory(std::string path, const std::shared_ptr<ArchiveItem>& item) {
        register_.insert_or_assign(std::move(path), item);
    }

    // The folder item for a normalised folder path, linking registered
    // folders that have no parent yet and making virtual ones where the
    // archive lists none.
    const std::shared_ptr<ArchiveItem>& ensureDirectory(std::string_view path) {
        if (auto found = register_.find(path); found != register_.end()) return found->second;

        const std::shared_ptr<ArchiveItem>* current = &root_;
        std::string currentPath;
        currentPath.reserve(path.size());
        forEachPiece(path.substr(1), [&](std::string_view piece) {
            currentPath += '/';
            currentPath += piece;
            if (auto found = register_.find(currentPath); found != register_.end()) {
                auto& item = found->second;
                if (!item->parent() && item != root_) {
                    item->setParent((*current)->id());
                    (*current)->addChild(item->id());
                }
                current = &item;
                return;
            }
            auto folder = std::make_shared<ArchiveItem>(std::nullopt, std::string(piece), std::nullopt,
                                                        ArchiveItemType::virtual_, (*current)->id());
            (*current)->addChild(folder->id());
            entries_.emplace(folder->id(), folder);
            current = &register_.emplace(currentPath, std::move(folder)).first->second;
        });
        return *current;
    }

private:
    ArchiveItemMap& entries_;
    const std::shared_ptr<ArchiveItem>& root_;
    Register register_;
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
    // Directory entries standing for the root, "." or "..".
    std::erase_if(entries, [](const auto& pair) {
        const auto& item = pair.second;
        if (item->type() != ArchiveItemType::directory || !item->virtualPath()) return false;
        const auto& path = *item->virtualPath();
        return normalizePath(path) == "/" || isDotPiece(lastPiece(path));
    });

    // The entries as they stand now; folders made below are not visited.
    // Their normalised paths are kept so each is computed once.
    struct Visit {
        std::shared_ptr<ArchiveItem> item;
        std::optional<std::string> path;
    };
    std::vector<Visit> visits;
    visits.reserve(entries.size());
    Builder builder(entries, root);
    for (const auto& [id, item] : entries) {
        std::optional<std::string> path;
        if (item->virtualPath()) {
            path = normalizePath(*item->virtualPath());
            // Registered before anything is placed, so a folder listed after
            // its contents still receives them.
            if (item->type() == ArchiveItemType::directory) builder.registerDirectory(*path, item);
        }
        visits.push_back({item, std::move(path)});
    }

    report(EngineStatus::processing(EngineStatus::ProcessingActivity::BuildingTree{}));

    const double total = static_cast<double>(visits.size());
    std::size_t counter = 0;
    for (const auto& [item, path] : visits) {
        if (item == root || item->parent()) continue;
        if (path) {
            const auto& folder = builder.ensureDirectory(parentPath(*path));
            item->setParent(folder->id());
            folder->addChild(item->id());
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
}

}  // namespace Core::EntryTree
