/*
 * Builds the archive model with its default collaborators, returns it to the empty state, and
 * turns the status and sort order enums into text and back. Published values go through assign,
 * which stores first and then emits, so a slot reads the new value. A reset first moves the two
 * generation counters on, then empties the fields one by one and hands the temporary folders to a
 * coroutine that outlives the call. The destructor and the reset both answer open password
 * questions, so no engine is left waiting.
 */
#include "Core/State/ArchiveState.h"

#include "Core/AppStorageKeys.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/Settings/ZolvaneShared.h"
#include "lk/Logger.h"

#include <system_error>
#include <utility>

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

std::string_view rawValue(ArchiveStateStatus status) {
    switch (status) {
    case ArchiveStateStatus::idle: return "idle";
    case ArchiveStateStatus::processing: return "processing";
    case ArchiveStateStatus::done: return "done";
    }
    // Reached only by a value outside the enumerators, which a cast could produce.
    return "idle";
}

// Inverts rawValue by trying each status in turn, so the texts live in one place. The match is
// exact: "done" gives done, "Done" gives none. A new status must join this list too, or its text
// is not recognised.
std::optional<ArchiveStateStatus> archiveStateStatus(std::string_view raw) {
    for (auto s : {ArchiveStateStatus::idle, ArchiveStateStatus::processing, ArchiveStateStatus::done})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string_view rawValue(ArchiveSortOrder order) {
    switch (order) {
    case ArchiveSortOrder::name: return "name";
    case ArchiveSortOrder::compressedSize: return "compressedSize";
    case ArchiveSortOrder::uncompressedSize: return "uncompressedSize";
    case ArchiveSortOrder::modificationDate: return "modificationDate";
    case ArchiveSortOrder::posixPermissions: return "posixPermissions";
    }
    return "name";
}

// Works like archiveStateStatus: an order missing from this list can be written as text but not
// read back.
std::optional<ArchiveSortOrder> archiveSortOrder(std::string_view raw) {
    for (auto o : {ArchiveSortOrder::name, ArchiveSortOrder::compressedSize, ArchiveSortOrder::uncompressedSize,
                   ArchiveSortOrder::modificationDate, ArchiveSortOrder::posixPermissions})
        if (rawValue(o) == raw) return o;
    return std::nullopt;
}

static QCoro::Task<FileScan> scanWithNewScanner(std::vector<std::filesystem::path> urls, std::string under,
                                                std::shared_ptr<ExtractionCancelFlag> cancel) {
    // The scanner lives in this coroutine's frame, so it stays alive while the scan is suspended.
    FileScanner scanner;
    co_return co_await scanner.scan(std::move(urls), std::move(under), std::move(cancel));
}

ArchiveState::ArchiveState(const ArchiveTypeCatalog& catalog,
                           std::shared_ptr<const ArchiveEngineSelectorProtocol> engineSelector, QObject* parent)
    : QObject(parent),
      scanFiles(scanWithNewScanner),
      progressCenter(&ExtractionProgressCenter::shared()),
      defaults(&Platform::UserDefaults::standard()),
      catalog_(catalog),
      archiveEngineSelector_(std::move(engineSelector)),
      archiveTypeDetector_(catalog) {
    // Written straight to the field: nothing can be connected to the signals yet, and
    // setShowsHiddenFiles would re-list a folder.
    showsHiddenFiles_ = Keys::showHiddenFilesEnabled(zolvaneShared());
    makeLoader = defaultLoaderFactory();
    extractEntry = defaultEntryExtraction();
    makeExtractor = defaultExtractorFactory();
    saveArchive = defaultArchiveSaving();
}

// A password question still open is answered none: the engine that asked
// ends instead of waiting for a model that is gone.
ArchiveState::~ArchiveState() { answerPendingPasswords(); }

// Walks the whole table on each call. A root with three entries below it gives 3, an empty table
// 0.
std::int64_t ArchiveState::itemCount() const {
    std::int64_t count = 0;
    for (const auto& [id, item] : entries_)
        if (item->type() != ArchiveItemType::root) ++count;
    return count;
}

void ArchiveState::clean() { reset(); }

void ArchiveState::clearOpenError() { setOpenError(std::nullopt); }

void ArchiveState::clearSaveError() { setSaveError(std::nullopt); }

void ArchiveState::clearError() { setError(std::nullopt); }

// Emits even when the list is unchanged, because assign does not compare. A slot that sets the
// selection again in answer would recurse.
void ArchiveState::setSelectedItems(ItemList items) {
    assign(selectedItems_, std::move(items), &ArchiveState::selectedItemsChanged);
}

void ArchiveState::setIsReloadNeeded(bool needed) {
    assign(isReloadNeeded_, needed, &ArchiveState::isReloadNeededChanged);
}

void ArchiveState::setOpenWithUrls(std::vector<Path> urls) {
    assign(openWithUrls_, std::move(urls), &ArchiveState::openWithUrlsChanged);
}

void ArchiveState::setPreviewItemUrl(std::optional<Path> url) {
    assign(previewItemUrl_, std::move(url), &ArchiveState::previewItemUrlChanged);
}

void ArchiveState::addEntries(ArchiveItemMap more) {
    if (more.empty()) return;
    // Opening an archive fills an empty model: take the loader's table
    // rather than copy a hundred thousand entries.
    if (entries_.empty()) {
        entries_ = std::move(more);
    } else {
        // Insert keeps the entry already stored under an id, so a duplicate would be dropped
        // rather than replace it.
        entries_.insert(more.begin(), more.end());
    }
    emit entriesChanged();
}

void ArchiveState::reset() {
    // Whatever a running open or other work brings back later belongs to
    // what the model showed before.
    ++openGeneration_;
    ++contentGeneration_;
    // The flag is shared: a scan holding its own copy still sees the cancel after the member is
    // dropped below.
    if (addCancel_) addCancel_->cancel();
    addCancel_.reset();

    // Each setter emits at once, so a directly connected slot sees a half-emptied model: during
    // this signal, url still has its old value.
    setHasArchive(false);
    setCanBeEdited(false);
    setOpenError(std::nullopt);
    setSaveError(std::nullopt);
    setUrl(std::nullopt);
    openedFile_.reset();
    setName(std::nullopt);
    setType(std::nullopt);
    setCompositionType(std::nullopt);
    setExt(std::nullopt);
    setUncompressedSize(std::nullopt);
    setIsEncrypted(std::nullopt);
    setDiff({});
    setRoot(nullptr);
    setEntries({});

    updateStatusText(std::nullopt);

    setIsBusy(false);
    setIsReloadNeeded(true);
    setSelectedItem(nullptr);
    setSelectedItems({});
    setSearchText("");
    setChildItems(std::nullopt);

    archiveLoader_.reset();
    answerPendingPasswords();
    passwords_.clear();
    pinnedEngines_.clear();
    setActiveEngine(std::nullopt);
    setNameEncoding(std::nullopt);
    setChosenNameEncoding(std::nullopt);
    setPreviewItemUrl(std::nullopt);

    updateStatus(ArchiveStateStatus::idle);

    OperationTask task;
    // Stored before the removal starts, because a QCoro task runs at once up to its first
    // suspension.
    cleanTask_ = task;
    // The exchange leaves the member list empty, so folders of a later open are not mixed with
    // these and a second reset does not remove them twice.
    removeTempDirectories(std::exchange(tempDirectories_, {}), task);
}

QCoro::Task<void> ArchiveState::removeTempDirectories(std::vector<Path> folders, OperationTask task) {
    // Runs after reset() has returned; touches nothing of the model.
    CacheCleaner cleaner;
    co_await cleaner.remove(std::move(folders));
    // Finished last, so whoever waits on cleanTask resumes after the removal has returned, also
    // when there were no folders.
    task.finish();
}

}  // namespace Core
