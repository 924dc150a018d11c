// Moving through the entry tree and opening file entries. A file entry is
// extracted to a temporary folder; when it is itself a readable archive it is
// unfolded in place (its entries hung under it), otherwise the host opens it.
//
// Work that awaits (extraction, nested loads) remembers contentGeneration:
// when the user has opened or closed an archive meanwhile, it only records the
// temporary folders it made, so that the next reset removes them.
//
// Opening a file entry is a running operation of its own: the status bar's
// cancel stops its extraction or nested load, removes the temporary folders
// it made at once and leaves the archive, its current folder and its pending
// edits as they were.
#include "Core/State/ArchiveState.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/State/ArchiveStateText.h"
#include "lk/Logger.h"

#include <algorithm>
#include <utility>

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

void append(std::vector<std::filesystem::path>& to, const std::vector<std::filesystem::path>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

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
    if (!self->hasRunningOperation()) self->setIsBusy(false);
    self->setIsReloadNeeded(true);
    self->setSelectedItems({});
    self->updateStatusText(std::nullopt);
    self->updateStatus(ArchiveStateStatus::done);
}

void ArchiveState::EntryOpening::cancel() {
    flag->cancel();
    // The nested load's engine stops reading; its task ends on its own.
    if (loader) loader->cancel();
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
            // The status bar's cancel stops this opening and keeps the archive.
            auto opening = std::make_shared<EntryOpening>();
            const std::int64_t token = setRunningOperationCancel([opening] { opening->cancel(); });
            bool applied = false;
            std::exception_ptr failure;
            try {
                applied = co_await openFile(item, opening);
            } catch (...) {
                failure = std::current_exception();
            }
            if (self) clearRunningOperationCancel(token);
            if (failure) std::rethrow_exception(failure);
            if (!applied) co_return;
            if (!self || contentGeneration_ != generation) co_return;
        }
        break;
    case ArchiveItemType::archive:
        break;
    case ArchiveItemType::unknown:
        log.error("Unhandled ArchiveItem.Type: " + item->name());
        break;
    }
    // Operations that never made the model busy leave isBusy to whoever did,
    // as does an opening that ends while another operation still runs.
    if (madeBusy && !hasRunningOperation()) setIsBusy(false);
    setIsReloadNeeded(true);
    setSelectedItems({});
    updateStatusText(std::nullopt);
    updateStatus(ArchiveStateStatus::done);
}

QCoro::Task<void> ArchiveState::discardTempDirectories(std::vector<Path> folders) {
    if (folders.empty()) co_return;
    CacheCleaner cleaner;
    co_await cleaner.remove(std::move(folders));
}

QCoro::Task<bool> ArchiveState::openFile(ItemPtr item, std::shared_ptr<EntryOpening> opening) {
    QPointer<ArchiveState> self(this);
    const std::int64_t generation = contentGeneration_;
    auto extract = extractEntry;  // kept alive while it runs
    ArchiveItemMap entries = entries_;
    auto selector = effectiveEngineSelector();
    auto resolver = makePasswordResolver();
    EntryExtractionControl control{opening->flag,
                                   [opening](const Path& folder) { opening->tempDirectories.push_back(folder); }};
    std::optional<ExtractedEntry> extracted;
    try {
        extracted = co_await extract(item, std::move(entries), std::move(selector), std::move(resolver), control);
    } catch (...) {
        // A cancelled extraction ends here, whatever the engine threw.
        if (!opening->flag->isCancelled()) {
            if (self) append(tempDirectories_, opening->tempDirectories);
            throw;
        }
    }
    if (extracted && std::find(opening->tempDirectories.begin(), opening->tempDirectories.end(), extracted->tempDir) ==
                         opening->tempDirectories.end())
        opening->tempDirectories.push_back(extracted->tempDir);
    if (!self) co_return false;
    if (contentGeneration_ != generation) {
        // The next reset removes them.
        append(tempDirectories_, opening->tempDirectories);
        co_return false;
    }
    if (opening->flag->isCancelled()) {
        log.notice("Opening an entry cancelled", {{"entry", item->name()}});
        discardTempDirectories(std::exchange(opening->tempDirectories, {}));
        co_return true;
    }
    std::optional<DetectionResult> detected = (type_ && type_->id == "pkg")
                                                  ? archiveTypeDetector_.detect(extracted->url, true)
                                                  : archiveTypeDetector_.detectByExtension(extracted->url, true);
    std::shared_ptr<ArchiveEngine> engine = detected ? engineFor(detected->type.id) : nullptr;
    if (!engine) {
        append(tempDirectories_, std::exchange(opening->tempDirectories, {}));
        openFileExternally(extracted->url);
        co_return true;
    }
    // The extracted copy stays the opening's until the nested load is kept.
    clearSearch();
    const bool unfolded = co_await unfold(item, extracted->url, detected->type.id, opening);
    if (!self || contentGeneration_ != generation) co_return false;
    if (!unfolded) co_return true;  // cancelled: the folder stays as it was
    setSelectedItem(item);
    loadChildren();
    co_return true;
}

QCoro::Task<bool> ArchiveState::unfold(ItemPtr item, Path copy, std::string typeId,
                                       std::shared_ptr<EntryOpening> opening) {
    QPointer<ArchiveState> self(this);
    const std::int64_t generation = contentGeneration_;
    const auto previousName = name_;
    const auto previousExt = ext_;
    setIsBusy(true);
    setError(std::nullopt);
    setName(copy.filename().string());
    auto ext = copy.extension().string();
    setExt(ext.empty() ? ext : ext.substr(1));

    auto loader = makeLoader(archiveTypeDetector_, effectiveEngineSelector(), makePasswordResolver(),
                             makeFolderAccessResolver());
    opening->loader = loader;
    StatusForwarding forwarding;
    std::optional<ArchiveStateLoader::LoadResult> loaded;
    std::exception_ptr failure;
    // Ends a cancelled unfolding: nothing of the nested load stays, and the
    // window shows the archive as it was.
    auto cancelled = [&] {
        forwarding.cancel();
        opening->loader.reset();
        setName(previousName);
        setExt(previousExt);
        updateStatusText(std::nullopt);
        setProgress(std::nullopt);
        discardTempDirectories(std::exchange(opening->tempDirectories, {}));
        log.notice("Opening a nested archive cancelled", {{"entry", item->name()}});
    };
    try {
        if (!loader) throw ArchiveError::loadFailed("No archive loader is available.");
        forwarding = receiveStatusUpdates(loader->statusStream());
        updateStatusText(StateText::loading());
        if (opening->flag->isCancelled()) throw CancellationError();
        loaded = co_await loader->loadEntries(copy);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        forwarding.cancel();
        co_return false;
    }
    if (loaded && loaded->tempDirectory) opening->tempDirectories.push_back(*loaded->tempDirectory);
    if (contentGeneration_ != generation) {
        forwarding.cancel();
        append(tempDirectories_, opening->tempDirectories);
        co_return false;
    }
    if (opening->flag->isCancelled()) {
        cancelled();
        co_return false;
    }
    append(tempDirectories_, std::exchange(opening->tempDirectories, {}));
    item->set(copy, typeId);
    if (failure) {
        forwarding.cancel();
        opening->loader.reset();
        setError(StateText::describe(failure));
        co_return true;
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
            co_return false;
        }
        if (tree.error) setError(tree.error);
        co_await makeKeysInBackground(tree.entries);
        if (!self || contentGeneration_ != generation) {
            forwarding.cancel();
            co_return false;
        }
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
    opening->loader.reset();
    loadChildren();
    updateStatusText(std::nullopt);
    setIsReloadNeeded(true);
    setSelectedItems({});
    co_return true;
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
