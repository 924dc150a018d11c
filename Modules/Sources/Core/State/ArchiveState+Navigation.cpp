// Moving through the entry tree and opening file entries. A file entry is
// extracted to a temporary folder; when it is itself a readable archive it is
// unfolded in place (its entries hung under it), otherwise the host opens it.
//
// Work that awaits (extraction, nested loads) remembers contentGeneration:
// when the user has opened or closed an archive meanwhile, it only records the
// temporary folders it made, so that the next reset removes them.
#include "Core/State/ArchiveState.h"

#include "Core/ArchiveError.h"
#include "Core/State/ArchiveStateText.h"

#include <algorithm>
#include "lk/Logger.h"

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

void ArchiveState::open(const ItemPtr& item) { runOpenItem(QPointer<ArchiveState>(this), item); }

QCoro::Task<void> ArchiveState::runOpenItem(QPointer<ArchiveState> self, ItemPtr item) {
    const std::int64_t generation = self->contentGeneration_;
    std::exception_ptr failure;
    try {
        co_await self->openAsync(item);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || self->contentGeneration_ != generation) co_return;
    // Only a file entry's extraction or unfolding throws, and it set isBusy.
    self->setError(StateText::describe(failure));
    self->setIsBusy(false);
    self->setIsReloadNeeded(true);
    self->setSelectedItems({});
    self->updateStatusText(std::nullopt);
    self->updateStatus(ArchiveStateStatus::done);
}

QCoro::Task<void> ArchiveState::openAsync(ItemPtr item) {
    QPointer<ArchiveState> self(this);
    const std::int64_t generation = contentGeneration_;
    updateStatus(ArchiveStateStatus::processing);
    bool madeBusy = false;
    switch (item->type()) {
    case ArchiveItemType::directory:
    case ArchiveItemType::root:
    case ArchiveItemType::virtual_:
        clearSearch();
        setSelectedItem(item);
        loadChildren();
        break;
    case ArchiveItemType::file:
        if (item->children()) {
            clearSearch();
            setSelectedItem(item);
            loadChildren();
        } else {
            madeBusy = true;
            setIsBusy(true);
            setError(std::nullopt);
            updateStatusText(StateText::extracting());
            if (!co_await openFile(item)) co_return;
            if (!self || contentGeneration_ != generation) co_return;
        }
        break;
    case ArchiveItemType::archive:
        break;
    case ArchiveItemType::unknown:
        log.error("Unhandled ArchiveItem.Type: " + item->name());
        break;
    }
    // Operations that never made the model busy leave isBusy to whoever did.
    if (madeBusy) setIsBusy(false);
    setIsReloadNeeded(true);
    setSelectedItems({});
    updateStatusText(std::nullopt);
    updateStatus(ArchiveStateStatus::done);
}

QCoro::Task<bool> ArchiveState::openFile(ItemPtr item) {
    QPointer<ArchiveState> self(this);
    const std::int64_t generation = contentGeneration_;
    auto extract = extractEntry;  // kept alive while it runs
    ArchiveItemMap entries = entries_;
    auto selector = effectiveEngineSelector();
    auto resolver = makePasswordResolver();
    ExtractedEntry extracted = co_await extract(item, std::move(entries), std::move(selector), std::move(resolver));
    if (!self) co_return false;
    tempDirectories_.push_back(extracted.tempDir);
    if (contentGeneration_ != generation) co_return false;

    std::optional<DetectionResult> detected = (type_ && type_->id == "pkg")
                                                  ? archiveTypeDetector_.detect(extracted.url, true)
                                                  : archiveTypeDetector_.detectByExtension(extracted.url, true);
    std::shared_ptr<ArchiveEngine> engine = detected ? engineFor(detected->type.id) : nullptr;
    if (!engine) {
        openFileExternally(extracted.url);
        co_return true;
    }
    clearSearch();
    item->set(extracted.url, detected->type.id);
    co_await unfold(item, engine);
    if (!self || contentGeneration_ != generation) co_return false;
    setSelectedItem(item);
    loadChildren();
    co_return true;
}

QCoro::Task<void> ArchiveState::unfold(ItemPtr item, std::shared_ptr<ArchiveEngine> /*engine*/) {
    if (!item->url()) co_return;
    QPointer<ArchiveState> self(this);
    const std::int64_t generation = contentGeneration_;
    const Path copy = *item->url();
    setIsBusy(true);
    setError(std::nullopt);
    setName(copy.filename().string());
    auto ext = copy.extension().string();
    setExt(ext.empty() ? ext : ext.substr(1));

    auto loader = makeLoader(archiveTypeDetector_, effectiveEngineSelector(), makePasswordResolver(),
                             makeFolderAccessResolver());
    StatusForwarding forwarding;
    std::optional<ArchiveStateLoader::LoadResult> loaded;
    std::exception_ptr failure;
    try {
        if (!loader) throw ArchiveError::loadFailed("No archive loader is available.");
        forwarding = receiveStatusUpdates(loader->statusStream());
        updateStatusText(StateText::loading());
        loaded = co_await loader->loadEntries(copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        forwarding.cancel();
        co_return;
    }
    if (loaded && loaded->tempDirectory) tempDirectories_.push_back(*loaded->tempDirectory);
    if (failure || contentGeneration_ != generation) {
        forwarding.cancel();
        if (contentGeneration_ != generation) co_return;
        setError(StateText::describe(failure));
        setIsBusy(false);
        co_return;
    }
    ArchiveStateLoader::LoadResult& result = *loaded;
    if (result.engineType && !pinnedEngines_.count(result.type.id)) pinnedEngines_[result.type.id] = *result.engineType;
    if (result.error) {
        updateStatusText(StateText::failedToLoad());
        setError(result.error);
    }
    setSelectedItem(item);
    updateStatusText(StateText::buildingTree());
    if (!result.hasTree) {
        // The loader builds the tree in the table it shares with the result:
        // letting go of the result's share spares a copy of the whole table.
        result.entries = {};
        ArchiveStateLoader::TreeResult tree = co_await loader->buildTree(item);
        if (!self || contentGeneration_ != generation) {
            forwarding.cancel();
            co_return;
        }
        if (tree.error) setError(tree.error);
        addEntries(std::move(tree.entries));
    } else {
        // The engine's tree hangs under the nested load's own root, which the
        // model never sees: move its top level under the nested item, so the
        // item lists its children and is not loaded again.
        const QUuid nestedRoot = result.root ? result.root->id() : QUuid();
        ArchiveItemMap adopted;
        for (const auto& [id, entry] : result.entries) {
            if (id == nestedRoot) continue;
            if (!entry->parent() || *entry->parent() == nestedRoot) entry->setParent(item->id());
            adopted.emplace(id, entry);
        }
        if (result.root && result.root->children()) {
            for (const auto& child : *result.root->children())
                if (adopted.count(child)) item->addChild(child);
        }
        for (const auto& [id, entry] : adopted) {
            bool listed = item->children() && std::find(item->children()->begin(), item->children()->end(), id) !=
                                                  item->children()->end();
            if (*entry->parent() == item->id() && !listed) item->addChild(id);
        }
        addEntries(std::move(adopted));
    }
    forwarding.cancel();
    loadChildren();
    updateStatusText(std::nullopt);
    setIsBusy(false);
    setIsReloadNeeded(true);
    setSelectedItems({});
}

void ArchiveState::openParent() {
    updateStatus(ArchiveStateStatus::processing);
    clearSearch();
    if (selectedItem_ && selectedItem_->type() == ArchiveItemType::root) {
        updateStatus(ArchiveStateStatus::done);
        return;
    }
    ItemPtr left = selectedItem_;
    ItemPtr parent;
    if (left && left->parent()) {
        if (auto found = entries_.find(*left->parent()); found != entries_.end()) parent = found->second;
    }
    setSelectedItem(parent);
    loadChildren();
    setIsReloadNeeded(true);
    setSelectedItems(left ? ItemList{left} : ItemList{});
    updateStatus(ArchiveStateStatus::done);
}

}  // namespace Core
