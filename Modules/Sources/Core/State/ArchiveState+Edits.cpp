// Pending edits: a new archive, adding files and folders, deleting entries.
// Edits change only the entry tree and the ordered list of pending changes
// (diff); the archive file is written by a save.
//
// Adds run one after another: each waits for the one requested before it.
// An add remembers contentGeneration and drops its scan when the model was
// reset meanwhile.
#include "Core/State/ArchiveState.h"

#include "Core/Async/CancellationError.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/Models/EntryKeys.h"
#include "Core/State/ArchiveStateText.h"
#include "lk/Logger.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

// Names and paths compare under canonical equivalence: a precomposed and a
// decomposed accented letter are the same name.
std::string canonical(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// The archive path of an add change; none for removals and moves.
std::optional<std::string> addedPath(const SevenZipKit::ArchiveUpdateItem& change) {
    if (auto* file = change.as<SevenZipKit::ArchiveUpdateItem::AddFile>()) return file->archivePath;
    if (auto* data = change.as<SevenZipKit::ArchiveUpdateItem::AddData>()) return data->archivePath;
    if (auto* folder = change.as<SevenZipKit::ArchiveUpdateItem::AddDirectory>()) return folder->archivePath;
    return std::nullopt;
}

// Removes the add changes whose path is one of `paths` (already canonical).
void dropAdds(std::vector<SevenZipKit::ArchiveUpdateItem>& changes, const std::set<std::string>& paths) {
    if (paths.empty()) return;
    std::erase_if(changes, [&paths](const SevenZipKit::ArchiveUpdateItem& change) {
        auto path = addedPath(change);
        return path && paths.count(canonical(*path));
    });
}

}  // namespace

// The new root is also made the selected item, because add() takes its target folder from the
// selection: openDropped() calls the two back to back. The root's path is "/", which take() leaves
// out when it collects pending paths.
void ArchiveState::create(const std::string& name) {
    reset();
    setCanBeEdited(true);
    setHasArchive(true);
    setName(name);
    setType(catalog_.type(SevenZipKit::CompressionOptions::Format::zip));
    auto root = std::make_shared<ArchiveItem>(std::nullopt, name, std::string("/"), ArchiveItemType::root,
                                              std::nullopt, -1, -1);
    setRoot(root);
    setIsReloadNeeded(true);
    setSelectedItem(root);
    loadChildren();
}

// The flag made here is not handed back, so the caller cannot cancel through it; while the scan
// runs it is reachable through addCancel_.
OperationValueTask<bool> ArchiveState::add(std::vector<Path> urls) {
    return add(std::move(urls), std::make_shared<ExtractionCancelFlag>());
}

OperationValueTask<bool> ArchiveState::add(const Path& url) { return add(std::vector<Path>{url}); }

// Folder, generation and cancellation count are captured at the time of the request, so changing
// the selection while the add waits in the queue does not redirect it. The previous task must be
// read before addTask_ is overwritten, or the add would wait for itself. addTask_ is replaced
// before runAdd() starts, so a request made during that call queues behind this one.
OperationValueTask<bool> ArchiveState::add(std::vector<Path> urls, std::shared_ptr<ExtractionCancelFlag> cancel) {
    ItemPtr folder = selectedItem_;
    const std::int64_t generation = contentGeneration_;
    const std::int64_t cancellations = addCancellations_;
    std::optional<OperationValueTask<bool>> previous = addTask_;
    ++pendingAdds_;
    OperationValueTask<bool> task;
    addTask_ = task;
    runAdd(QPointer<ArchiveState>(this), std::move(urls), std::move(folder), generation, cancellations,
           std::move(previous), std::move(cancel), task);
    return task;
}

// Waits for the previous add but ignores its result, so one failed add does not stop those behind
// it. The model is looked up through the guarded pointer after each wait, as it may be gone by
// then. A skipped add still finishes its task with false; otherwise the next add in the chain
// would wait forever.
QCoro::Task<void> ArchiveState::runAdd(QPointer<ArchiveState> self, std::vector<Path> urls, ItemPtr folder,
                                       std::int64_t generation, std::int64_t cancellations,
                                       std::optional<OperationValueTask<bool>> previous,
                                       std::shared_ptr<ExtractionCancelFlag> cancel, OperationValueTask<bool> task) {
    if (previous) co_await previous->value();
    bool added = false;
    if (self && self->addCancellations_ == cancellations)
        added = co_await self->scanAndAdd(std::move(urls), std::move(folder), generation, std::move(cancel));
    // Lowered before finish(), so whoever is resumed by the task already sees the new count.
    if (self) --self->pendingAdds_;
    task.finish(added);
}

// The save, generation and nesting checks are made here and not in add(), because the state may
// have changed while the add was queued. The result is true only if the scan was placed and
// nothing was unreadable; with unreadable parts, what could be read is still added, the error is
// shown and the result is false.
QCoro::Task<bool> ArchiveState::scanAndAdd(std::vector<Path> urls, ItemPtr folder, std::int64_t generation,
                                           std::shared_ptr<ExtractionCancelFlag> cancel) {
    QPointer<ArchiveState> self(this);
    const std::string files = std::to_string(urls.size());
    if (isSaving_) {
        log.notice("Ignoring add — a save is in progress", {{"files", files}});
        co_return false;
    }
    if (!folder || generation != contentGeneration_) co_return false;
    if (isWithinOpenedArchive(*folder)) {
        log.notice("Ignoring add — inside an archive opened within this one", {{"files", files}});
        co_return false;
    }
    // A folder the archive implies without storing it has a path all the same.
    std::string path = archivePath(*folder, entries_);
    while (!path.empty() && path.back() == '/') path.pop_back();
    // The base is either empty or ends in exactly one slash: "docs/" gives "docs/", "docs" gives
    // "docs/", and a path of slashes alone gives an empty base for the top level.
    const std::string base = path.empty() ? std::string() : path + "/";

    setIsBusy(true);
    addCancel_ = cancel;
    updateStatus(ArchiveStateStatus::processing);
    updateStatusText(StateText::loading());

    auto scanner = scanFiles;  // kept alive while it runs
    // An empty scan with no message means cancelled and ends silently; an empty scan with a
    // message means failed and sets the error.
    std::optional<FileScan> scan;
    std::optional<std::string> message;
    try {
        scan = co_await scanner(std::move(urls), base, cancel);
    } catch (const CancellationError&) {
    } catch (const std::exception& e) {
        log.error("Failed to read what was to be added", {{"error", e.what()}});
        message = e.what();
    } catch (...) {
        log.error("Failed to read what was to be added", {{"error", "Unknown error"}});
        message = "Unknown error";
    }
    // The pointer is tested first, since reading contentGeneration_ needs a living model. After a
    // generation change the busy flag and the status are left as they are: they now describe
    // whatever replaced this content.
    if (!self || generation != contentGeneration_) co_return false;
    setIsBusy(false);
    addCancel_.reset();
    updateStatusText(std::nullopt);
    updateStatus(ArchiveStateStatus::done);
    if (!scan) {
        if (message) setError(message);
        co_return false;
    }
    // The folder may have been deleted during the scan, and items put under it would hang from a
    // parent that is no longer in the table. The root passes without a lookup.
    if (folder->type() != ArchiveItemType::root && !entries_.count(folder->id())) co_return false;
    put(*scan, folder);
    if (scan->unreadable) setError(scan->unreadable);
    setIsReloadNeeded(true);
    loadChildren();
    co_return !scan->unreadable;
}

// Parents must come before their children in scan.entries, because placed[] is read for the
// parent. placed[i] is the item that stands for entry i: its own, or the existing folder it was
// merged into. Example: adding "docs" with "a.txt" where "docs" exists merges entry 0, so
// placed[0] is the old folder and no change is recorded for it; "a.txt" is then checked against
// the old folder's names and replaces one found there.
void ArchiveState::put(const FileScan& scan, const ItemPtr& folder) {
    // The table is a copy, but the items in it are shared: addChild() and removeChild() below act
    // on the live folders at once, before setEntries().
    ArchiveItemMap working = entries_;
    Removal replaced;
    std::vector<SevenZipKit::ArchiveUpdateItem> changes;
    std::vector<ItemPtr> placed(scan.entries.size());
    std::map<QUuid, std::map<std::string, ItemPtr>> namesByFolder;

    // Moves the cached map out, so the caller has to store it back before the next entry. If it
    // did not, the next lookup for that folder would find an emptied map and miss collisions.
    auto namesOf = [&](const ItemPtr& parent) {
        auto cached = namesByFolder.find(parent->id());
        if (cached != namesByFolder.end()) return std::move(cached->second);
        std::map<std::string, ItemPtr> names;
        if (parent->children()) {
            for (const auto& child : *parent->children()) {
                auto found = working.find(child);
                if (found != working.end()) names.emplace(canonical(found->second->name()), found->second);
            }
        }
        return names;
    };

    for (std::size_t i = 0; i < scan.entries.size(); ++i) {
        const FileScan::Entry& entry = scan.entries[i];
        const ItemPtr& item = entry.item;
        // Inside a folder this scan made, nothing can collide: the scanner
        // linked the item already.
        if (entry.parent && placed[*entry.parent] == scan.entries[*entry.parent].item) {
            working[item->id()] = item;
            changes.push_back(entry.update);
            placed[i] = item;
            continue;
        }
        ItemPtr parent = entry.parent ? placed[*entry.parent] : folder;
        auto names = namesOf(parent);
        const std::string key = canonical(item->name());
        if (auto existing = names.find(key); existing != names.end()) {
            ItemPtr old = existing->second;
            // Only folder on folder merges. File on file, file on folder and folder on file all
            // replace the old item together with everything below it.
            if (old->isFolder() && item->isFolder()) {
                // Merge: what the scan holds under this folder goes into the existing one.
                placed[i] = old;
                namesByFolder[parent->id()] = std::move(names);
                continue;
            }
            // Kept apart from `replaced`, so that only the paths of this one item are dropped from
            // `changes`.
            Removal fresh;
            take(old, working, fresh, true);
            parent->removeChild(old->id());
            // Placed by this same scan: its add changes are not in diff yet.
            if (!entries_.count(old->id())) dropAdds(changes, fresh.pendingPaths);
            replaced.formUnion(fresh);
        }
        names[key] = item;
        item->setParent(parent->id());
        parent->addChild(item->id());
        namesByFolder[parent->id()] = std::move(names);
        working[item->id()] = item;
        changes.push_back(entry.update);
        placed[i] = item;
    }

    // The old diff is cleaned before the new changes are appended. A pending "a.txt" replaced by a
    // new "a.txt" has the same path, so dropping afterwards would remove the new add too. This
    // order also places the removal of a stored entry ahead of the add that takes its path.
    auto diff = diff_;
    drop(replaced, diff);
    diff.insert(diff.end(), changes.begin(), changes.end());
    setEntries(std::move(working));
    setDiff(std::move(diff));
    if (!replaced.isEmpty()) {
        // Runs after setEntries(), so replaced items are judged against the new table and leave
        // the selection.
        ItemList kept;
        for (const auto& selected : selectedItems_)
            if (entries_.count(selected->id())) kept.push_back(selected);
        setSelectedItems(std::move(kept));
    }
}

// Works depth first: children are recorded and erased before their parent. An item with an index
// is recorded by that index, one without by its canonical path. Example: a folder with index 4
// holding a stored file with index 5 and a pending "docs/new.txt" yields indices 4 and 5 and that
// one path. The item is not unlinked from its parent's child list; both callers do that
// themselves.
void ArchiveState::take(const ItemPtr& item, ArchiveItemMap& map, Removal& removal, bool inThisArchive) {
    if (item->children()) {
        const auto children = *item->children();
        for (const auto& child : children) {
            auto found = map.find(child);
            if (found == map.end()) continue;
            // A copy: erasing from the table moves its entries about.
            const ItemPtr held = found->second;
            // The content of a nested archive unfolded in place is not part
            // of this archive: it leaves the table but is not recorded.
            take(held, map, removal, inThisArchive && !item->archiveTypeId());
        }
    }
    if (inThisArchive) {
        if (!item->index()) {
            const auto& path = item->virtualPath();
            if (path && *path != "/") removal.pendingPaths.insert(canonical(*path));
        } else {
            removal.indices.insert(*item->index());
        }
    }
    map.erase(item->id());
}

// A pending add simply disappears from the list, since nothing of it is in the archive yet; only
// entries with an index need a remove change.
void ArchiveState::drop(const Removal& removal, std::vector<SevenZipKit::ArchiveUpdateItem>& changes) {
    dropAdds(changes, removal.pendingPaths);
    for (auto index : removal.indices) changes.push_back(SevenZipKit::ArchiveUpdateItem::remove(index));
}

// The walk starts at the item itself, so a nested archive that has been unfolded counts as being
// within itself: nothing can be added to it. The root is answered first, and a parent missing from
// the table ends the walk with false.
bool ArchiveState::isWithinOpenedArchive(const ArchiveItem& item) const {
    if (item.type() == ArchiveItemType::root) return false;
    const ArchiveItem* current = &item;
    // Bounded by the table's size, so a broken parent chain cannot loop.
    for (std::size_t steps = 0; steps <= entries_.size(); ++steps) {
        if (current->archiveTypeId()) return true;
        if (!current->parent()) return false;
        auto parent = entries_.find(*current->parent());
        if (parent == entries_.end() || parent->second->type() == ArchiveItemType::root) return false;
        current = parent->second.get();
    }
    return false;
}

void ArchiveState::remove(const ItemList& items) {
    if (!canBeEdited_) return;
    const std::string count = std::to_string(items.size());
    if (isSaving_) {
        log.notice("Ignoring delete — a save is in progress", {{"items", count}});
        return;
    }
    if (!canRemove(items)) {
        log.notice("Ignoring delete — nothing this archive can remove", {{"items", count}});
        return;
    }
    ArchiveItemMap working = entries_;
    Removal removal;
    for (const auto& item : items) {
        // Selecting a folder together with one of its children is harmless: the removal holds
        // sets, so recording the child twice changes nothing, and a parent already erased from the
        // table is skipped.
        take(item, working, removal, true);
        if (item->parent()) {
            if (auto parent = working.find(*item->parent()); parent != working.end())
                parent->second->removeChild(item->id());
        }
    }
    auto diff = diff_;
    drop(removal, diff);
    setEntries(std::move(working));
    setDiff(std::move(diff));
    log.notice("Marked items for removal", {{"items", count},
                                            {"archiveEntries", std::to_string(removal.indices.size())},
                                            {"pendingAdds", std::to_string(removal.pendingPaths.size())}});
    setSelectedItems({});
    setIsReloadNeeded(true);
    loadChildren();
}

// The parent is tested and not the item, so an unfolded nested archive can itself be deleted while
// entries inside it cannot. One such entry refuses the whole selection.
bool ArchiveState::canRemove(const ItemList& items) const {
    if (!canBeEdited_ || isSaving_ || items.empty()) return false;
    for (const auto& item : items) {
        if (!item->parent()) continue;
        auto parent = entries_.find(*item->parent());
        if (parent != entries_.end() && isWithinOpenedArchive(*parent->second)) return false;
    }
    return true;
}

// Answers for the present moment only; scanAndAdd() repeats the save and nesting checks when the
// add's turn comes.
bool ArchiveState::canAddHere() const {
    return canBeEdited_ && !isSaving_ && selectedItem_ && !isWithinOpenedArchive(*selectedItem_);
}

// A file not recognised as an archive becomes the first content of a new one. create() has to run
// before add(), which captures the selected root as its target.
void ArchiveState::openDropped(const Path& url) {
    if (!archiveTypeDetector_.detect(url, true)) {
        create("New Archive");
        add(url);
        return;
    }
    if (focusWindowHolding(url)) return;
    open(url);
}

}  // namespace Core
