#pragma once
// The model of one open or new archive: what the archive window, the app-URL
// actions, quick compression and the preview observe and drive. Lives on the
// GUI thread; every published property has its own change signal, emitted
// after the new value is stored.
//
// The operations are spread over several files, one per concern:
//   ArchiveState.cpp             construction, reset, clean
//   ArchiveState+Status.cpp      status, status text, cancel, resolvers, type checks
//   ArchiveState+Listing.cpp     listing, search, sorting
//   ArchiveState+Open.cpp        opening, re-reading names
//   ArchiveState+Navigation.cpp  entering folders, going up, nested archives
//   ArchiveState+Edits.cpp       new archives, adding, deleting (pending edits)
//   ArchiveState+Save.cpp        saving the pending edits, compressing
//   ArchiveState+Extraction.cpp  extracting entries, the whole archive, other files
//   ArchiveState+DragOut.cpp     drag-out, the Quick Look copy, table selection
//
// Late results are recognised by counters, not locks: an open remembers
// openGeneration, other work contentGeneration, and drops its result when the
// counter has moved on.
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/Extraction/ExtractionCancelFlag.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Extraction/ExtractionTempDirectories.h"
#include "Core/ArchiveSupport/FileScanner.h"
#include "Core/State/ArchiveStateTypes.h"
#include "Core/State/OperationTask.h"
#include "Platform/UserDefaults.h"
#include "SevenZipKit/ArchiveUpdateItem.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace Core {

class ArchiveTypeCatalog;

class ArchiveState : public QObject {
    Q_OBJECT
public:
    using ItemPtr = std::shared_ptr<ArchiveItem>;
    using ItemList = std::vector<ItemPtr>;
    using Path = std::filesystem::path;
    using PasswordProvider = std::function<QCoro::Task<std::optional<std::string>>(ArchivePasswordRequest)>;
    using FolderAccessProvider = std::function<QCoro::Task<bool>(Path)>;
    using ScanFiles = std::function<QCoro::Task<FileScan>(std::vector<Path>, std::string,
                                                          std::shared_ptr<ExtractionCancelFlag>)>;

    // The catalog must outlive the model.
    ArchiveState(const ArchiveTypeCatalog& catalog, std::shared_ptr<const ArchiveEngineSelectorProtocol> engineSelector,
                 QObject* parent = nullptr);
    ~ArchiveState() override;

    // ---- Published state (read) ----
    bool hasArchive() const { return hasArchive_; }
    bool canBeEdited() const { return canBeEdited_; }
    bool isSaving() const { return isSaving_; }
    const std::optional<Path>& url() const { return url_; }
    const std::optional<std::string>& name() const { return name_; }
    const std::optional<ArchiveTypeDto>& type() const { return type_; }
    const std::optional<CompositionTypeDto>& compositionType() const { return compositionType_; }
    const std::optional<std::string>& ext() const { return ext_; }
    std::optional<std::int64_t> uncompressedSize() const { return uncompressedSize_; }
    std::optional<bool> isEncrypted() const { return isEncrypted_; }
    std::optional<ArchiveEngineType> activeEngine() const { return activeEngine_; }
    const ArchiveItemMap& entries() const { return entries_; }
    const std::vector<SevenZipKit::ArchiveUpdateItem>& diff() const { return diff_; }
    const ItemPtr& root() const { return root_; }
    // The folder being shown, not the table's selection.
    const ItemPtr& selectedItem() const { return selectedItem_; }
    const std::optional<ItemList>& childItems() const { return childItems_; }
    const ItemList& selectedItems() const { return selectedItems_; }
    const std::string& searchText() const { return searchText_; }
    bool isBusy() const { return isBusy_; }
    const std::optional<std::string>& statusText() const { return statusText_; }
    std::optional<std::int64_t> progress() const { return progress_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& openError() const { return openError_; }
    const std::optional<std::string>& saveError() const { return saveError_; }
    bool isReloadNeeded() const { return isReloadNeeded_; }
    std::optional<ArchiveNameEncoding> nameEncoding() const { return nameEncoding_; }
    std::optional<ArchiveNameEncoding> chosenNameEncoding() const { return chosenNameEncoding_; }
    ArchiveStateStatus status() const { return status_; }
    const std::vector<Path>& openWithUrls() const { return openWithUrls_; }
    const std::optional<Path>& previewItemUrl() const { return previewItemUrl_; }

    // ---- Written from outside as well ----
    void setSelectedItems(ItemList items);
    bool showsHiddenFiles() const { return showsHiddenFiles_; }
    // A change re-lists the current folder.
    void setShowsHiddenFiles(bool shown);
    void setIsReloadNeeded(bool needed);
    void setOpenWithUrls(std::vector<Path> urls);
    void setPreviewItemUrl(std::optional<Path> url);

    // Observers and the host's seams. Left alone, the model asks nobody: every
    // password request is answered as cancelled and every folder refused.
    std::function<void(ArchiveStateStatus)> onStatusChange;
    std::function<void(const std::optional<std::string>&)> onStatusTextChange;
    PasswordProvider passwordProvider;
    FolderAccessProvider folderAccessProvider;
    std::function<void(const Path&)> openFileExternally = [](const Path&) {};
    std::function<bool(const Path&)> focusWindowHolding = [](const Path&) { return false; };
    ScanFiles scanFiles;
    ExtractionProgressCenter* progressCenter;
    Platform::UserDefaults* defaults;
    // How archives are loaded and entries extracted for opening; replaceable
    // for tests.
    ArchiveStateLoaderFactory makeLoader;
    EntryExtraction extractEntry;
    // How extractions and saves are done; replaceable for tests.
    ArchiveStateExtractorFactory makeExtractor;
    ArchiveSaving saveArchive;

    // The running or last open, and the clean-up started by the last reset.
    const std::optional<OperationTask>& openTask() const { return openTask_; }
    const std::optional<OperationTask>& cleanTask() const { return cleanTask_; }
    const std::optional<OperationValueTask<bool>>& addTask() const { return addTask_; }

    // ---- Model (ArchiveState.cpp) ----
    // Entries other than the root.
    std::int64_t itemCount() const;
    void clean();
    void clearOpenError();
    void clearSaveError();
    // Dismisses the failure of an add, a nested open or a preview copy.
    void clearError();

    // ---- Status and resolvers (ArchiveState+Status.cpp) ----
    // Cancels the running add; else the newest running save, whole-archive
    // extraction or entry opening not yet asked to stop (each keeps the
    // archive and its edits); else the open (a cancelled open leaves an empty
    // model).
    void cancelCurrentOperation();
    // Recognised as an archive by name or, failing that, by content.
    bool isSupportedArchive(const Path& url) const;
    // Recognised as an archive by name alone; the file is not read.
    bool looksLikeArchive(const Path& url) const;

    // ---- Listing (ArchiveState+Listing.cpp) ----
    void loadChildren();
    // Visible children of one entry, in tree order.
    ItemList listedChildren(const ArchiveItem& item) const;
    void search(const std::string& text);
    bool isSearching() const { return !searchText_.empty(); }
    bool canGoUp() const;
    bool showsParentRow() const;

    // ---- Opening (ArchiveState+Open.cpp) ----
    void open(const Path& url);
    void readNames(std::optional<ArchiveNameEncoding> encoding);

    // ---- Navigation (ArchiveState+Navigation.cpp) ----
    void open(const ItemPtr& item);
    QCoro::Task<void> openAsync(ItemPtr item);
    void openParent();

    // ---- Pending edits (ArchiveState+Edits.cpp) ----
    // A new, never written archive with that display name.
    void create(const std::string& name);
    // Adds files and folders under the current folder; the value is true when
    // everything was added. Adds run one after another in request order.
    OperationValueTask<bool> add(std::vector<Path> urls);
    OperationValueTask<bool> add(const Path& url);
    void remove(const ItemList& items);
    bool canRemove(const ItemList& items) const;
    bool canAddHere() const;
    bool hasPendingChanges() const { return !diff_.empty(); }
    // A file dropped on a window: opened as an archive, or a new archive with it.
    void openDropped(const Path& url);

    // ---- Saving (ArchiveState+Save.cpp) ----
    // Writes the pending edits, in place (no URL) or to a new file; absent
    // when nothing was started, also while another operation of this archive
    // runs (the reason is logged). Afterwards the written file is shown.
    std::optional<OperationTask> save(std::optional<Path> to = std::nullopt,
                                      std::optional<SevenZipKit::CompressionOptions> options = std::nullopt);
    // Whether save() would start now: edits are pending, or a target is given,
    // and no other operation of this archive runs. The Save command follows it.
    bool canSave(bool toNewFile = false) const;
    // A new archive at `to` from the files; answers the file written, none
    // when nothing was. It replaces nothing, not even what appeared at `to`
    // while it was being written: the archive then goes to the next free name
    // ("name 2.zip"). A write split into volumes answers its first volume.
    QCoro::Task<std::optional<Path>> compress(std::vector<Path> files, Path to,
                                              std::optional<SevenZipKit::CompressionOptions> options,
                                              bool showingProgress);

    // ---- Extraction (ArchiveState+Extraction.cpp) ----
    void extract(const ItemList& items, const Path& destination, bool smart);
    void extract(const Path& destination, bool smart);
    // The destination on success, else the error.
    using ExtractionOutcome = std::variant<Path, std::exception_ptr>;
    void extractArchiveDirectly(const Path& archive, const Path& destination, std::optional<std::string> containerName,
                                std::function<void(ExtractionOutcome)> completion = {});

    // ---- Drag-out, Quick Look and selection (ArchiveState+DragOut.cpp) ----
    // Extracts the entry to the promised location; throws when that fails or
    // is cancelled.
    QCoro::Task<void> fulfillDrag(ItemPtr item, Path to);
    // The same with the drop folder and the name the table chose (from the
    // archive, so not trusted): a name that is not one plain path component
    // becomes "unknown", and the file lands directly in the drop folder.
    // Answers the path of what was placed there.
    QCoro::Task<Path> fulfillDrag(ItemPtr item, Path dropFolder, std::string fileName);
    void updateSelectedItemForQuickLook();
    // Table rows to selected entries, minding the parent row.
    void changeSelection(const std::set<std::size_t>& rows);
    // Positions in childItems to table rows.
    std::set<std::size_t> selectionOffset(const std::set<std::size_t>& positions) const;

signals:
    void hasArchiveChanged();
    void canBeEditedChanged();
    void isSavingChanged();
    void urlChanged();
    void nameChanged();
    void typeChanged();
    void compositionTypeChanged();
    void extChanged();
    void uncompressedSizeChanged();
    void isEncryptedChanged();
    void activeEngineChanged();
    void entriesChanged();
    void diffChanged();
    void rootChanged();
    void selectedItemChanged();
    void childItemsChanged();
    void selectedItemsChanged();
    void searchTextChanged();
    void isBusyChanged();
    void statusTextChanged();
    void progressChanged();
    void errorChanged();
    void openErrorChanged();
    void saveErrorChanged();
    void isReloadNeededChanged();
    void nameEncodingChanged();
    void chosenNameEncodingChanged();
    void statusChanged();
    void openWithUrlsChanged();
    void previewItemUrlChanged();
    // The password questions still open were answered with none because
    // what asked was stopped: whoever shows them takes them down.
    void passwordQuestionsWithdrawn();

protected:
    // ---- For the operations of every file of this class ----
    // Stores a published value and announces it.
    template <typename T, typename U>
    void assign(T& field, U&& value, void (ArchiveState::*changed)()) {
        field = std::forward<U>(value);
        emit(this->*changed)();
    }
    void setHasArchive(bool v) { assign(hasArchive_, v, &ArchiveState::hasArchiveChanged); }
    void setCanBeEdited(bool v) { assign(canBeEdited_, v, &ArchiveState::canBeEditedChanged); }
    void setIsSaving(bool v) { assign(isSaving_, v, &ArchiveState::isSavingChanged); }
    void setUrl(std::optional<Path> v) { assign(url_, std::move(v), &ArchiveState::urlChanged); }
    void setName(std::optional<std::string> v) { assign(name_, std::move(v), &ArchiveState::nameChanged); }
    void setType(std::optional<ArchiveTypeDto> v) { assign(type_, std::move(v), &ArchiveState::typeChanged); }
    void setCompositionType(std::optional<CompositionTypeDto> v) {
        assign(compositionType_, std::move(v), &ArchiveState::compositionTypeChanged);
    }
    void setExt(std::optional<std::string> v) { assign(ext_, std::move(v), &ArchiveState::extChanged); }
    void setUncompressedSize(std::optional<std::int64_t> v) {
        assign(uncompressedSize_, v, &ArchiveState::uncompressedSizeChanged);
    }
    void setIsEncrypted(std::optional<bool> v) { assign(isEncrypted_, v, &ArchiveState::isEncryptedChanged); }
    void setActiveEngine(std::optional<ArchiveEngineType> v) {
        assign(activeEngine_, v, &ArchiveState::activeEngineChanged);
    }
    void setEntries(ArchiveItemMap v) { assign(entries_, std::move(v), &ArchiveState::entriesChanged); }
    // Adds entries (ids are unique, so nothing is replaced) and announces once.
    void addEntries(ArchiveItemMap more);
    void setDiff(std::vector<SevenZipKit::ArchiveUpdateItem> v) { assign(diff_, std::move(v), &ArchiveState::diffChanged); }
    void setRoot(ItemPtr v) { assign(root_, std::move(v), &ArchiveState::rootChanged); }
    void setSelectedItem(ItemPtr v) { assign(selectedItem_, std::move(v), &ArchiveState::selectedItemChanged); }
    void setChildItems(std::optional<ItemList> v) { assign(childItems_, std::move(v), &ArchiveState::childItemsChanged); }
    void setSearchText(std::string v) { assign(searchText_, std::move(v), &ArchiveState::searchTextChanged); }
    void setIsBusy(bool v) { assign(isBusy_, v, &ArchiveState::isBusyChanged); }
    void setProgress(std::optional<std::int64_t> v) { assign(progress_, v, &ArchiveState::progressChanged); }
    void setError(std::optional<std::string> v) { assign(error_, std::move(v), &ArchiveState::errorChanged); }
    void setOpenError(std::optional<std::string> v) { assign(openError_, std::move(v), &ArchiveState::openErrorChanged); }
    void setSaveError(std::optional<std::string> v) { assign(saveError_, std::move(v), &ArchiveState::saveErrorChanged); }
    void setNameEncoding(std::optional<ArchiveNameEncoding> v) {
        assign(nameEncoding_, v, &ArchiveState::nameEncodingChanged);
    }
    void setChosenNameEncoding(std::optional<ArchiveNameEncoding> v) {
        assign(chosenNameEncoding_, v, &ArchiveState::chosenNameEncodingChanged);
    }

    // Returns the model to empty (see clean()).
    void reset();
    // The only writer of status: done is shown to the observer, then idle.
    void updateStatus(ArchiveStateStatus s);
    // The only way operations change the status text.
    void updateStatusText(std::optional<std::string> text);

    // Forwards a status stream into the status text and progress until the
    // stream ends or the returned forwarding is cancelled.
    class StatusForwarding {
    public:
        void cancel() const {
            if (stream_) stream_->cancel();
        }

    private:
        friend class ArchiveState;
        std::shared_ptr<AsyncStream<EngineStatus>> stream_;
    };
    StatusForwarding receiveStatusUpdates(AsyncStream<EngineStatus> stream);

    // With a job's flag: once the job is cancelled, further questions are
    // answered with none without asking (an engine may ask again after the
    // question the cancel answered).
    ArchivePasswordResolver makePasswordResolver(std::shared_ptr<ExtractionCancelFlag> cancel = nullptr);
    // Answers every password question still open with none.
    void answerPendingPasswords();
    // What a job's cancel in the progress centre runs: stops the job, and
    // answers the password question it may be waiting on, which would
    // otherwise hold the engine until the user answered it.
    std::function<void()> jobCancelHandler(std::shared_ptr<ExtractionCancelFlag> flag);
    FolderAccessResolver makeFolderAccessResolver();
    // Final state of a job that ended because no password was given.
    ExtractionJob::State passwordCancelledOutcome() const;
    // The selector every open, nested open and extraction gets its engines from.
    std::shared_ptr<const ArchiveEngineSelectorProtocol> effectiveEngineSelector() const;
    // What the application's own selector would choose for the format.
    std::optional<ArchiveEngineType> plainEngineType(std::string_view formatId) const;
    // A new engine for the format through effectiveEngineSelector().
    std::shared_ptr<ArchiveEngine> engineFor(std::string_view formatId) const;

    void clearSearch();
    ItemList searchResults() const;
    bool isInHiddenPath(const ArchiveItem& item) const;
    ItemList sortedForDisplay(ItemList list) const;
    // Entries made after the open (by adds) get their keys on first use.
    void makeMissingKeys(const ItemList& items) const;
    // Makes the keys of a loaded table's entries on worker threads; nothing
    // may change the table meanwhile.
    static QCoro::Task<void> makeKeysInBackground(ArchiveItemMap entries);
    bool isBeforeByPath(const ArchiveItem& a, const ArchiveItem& b) const;

    std::string splitSetName(const Path& url) const;
    // One opening of a file entry: its cancel, the nested load once it runs,
    // and the temporary folders it made, which a cancel removes at once.
    struct EntryOpening {
        std::shared_ptr<ExtractionCancelFlag> flag = std::make_shared<ExtractionCancelFlag>();
        std::shared_ptr<ArchiveStateLoader> loader;
        std::vector<Path> tempDirectories;
        void cancel();
    };
    // False when the model was reset meanwhile and nothing was applied; true
    // also when the opening was cancelled (the archive stays as it was).
    QCoro::Task<bool> openFile(ItemPtr item, std::shared_ptr<EntryOpening> opening);
    // Hangs the entries of the extracted copy of a nested archive under its
    // item; false when cancelled or the model was reset meanwhile.
    QCoro::Task<bool> unfold(ItemPtr item, Path copy, std::string typeId, std::shared_ptr<EntryOpening> opening);
    static QCoro::Task<void> discardTempDirectories(std::vector<Path> folders);

    // Helper types of the save and edit operations.
    enum class SaveOutcome { written, failed, cancelled };
    struct Removal {
        std::set<std::uint32_t> indices;
        std::set<std::string> pendingPaths;
        bool isEmpty() const { return indices.empty() && pendingPaths.empty(); }
        void formUnion(const Removal& other) {
            indices.insert(other.indices.begin(), other.indices.end());
            pendingPaths.insert(other.pendingPaths.begin(), other.pendingPaths.end());
        }
    };

    // ---- Edits ----
    OperationValueTask<bool> add(std::vector<Path> urls, std::shared_ptr<ExtractionCancelFlag> cancel);
    QCoro::Task<bool> scanAndAdd(std::vector<Path> urls, ItemPtr folder, std::int64_t generation,
                                 std::shared_ptr<ExtractionCancelFlag> cancel);
    void put(const FileScan& scan, const ItemPtr& folder);
    static void take(const ItemPtr& item, ArchiveItemMap& map, Removal& removal, bool inThisArchive);
    static void drop(const Removal& removal, std::vector<SevenZipKit::ArchiveUpdateItem>& changes);
    bool isWithinOpenedArchive(const ArchiveItem& item) const;

    // ---- Saving ----
    std::optional<OperationValueTask<SaveOutcome>> startSave(std::optional<Path> to,
                                                             std::optional<SevenZipKit::CompressionOptions> options,
                                                             std::optional<QUuid> job,
                                                             std::shared_ptr<ExtractionCancelFlag> cancel,
                                                             bool withoutReplacing = false);
    // Registers the cancel of a running save, whole-archive extraction or
    // entry opening; the answer identifies it for clearRunningOperationCancel.
    std::int64_t setRunningOperationCancel(std::function<void()> cancel);
    void clearRunningOperationCancel(std::int64_t token);
    bool hasRunningOperation() const { return !runningOperationCancels_.empty(); }

    // ---- Extraction ----
    ArchiveProgressCallback makeEngineProgress(const QUuid& jobId, std::shared_ptr<ExtractionCancelFlag> cancelFlag);
    bool coversWholeArchive(const ItemList& items) const;
    static std::optional<std::int64_t> plannedBytes(const ItemList& items);
    std::string displayName() const;
    std::shared_ptr<ArchiveStateExtractor> newExtractor(ArchiveStateExtractor::TempDirectoryCallback onTempDirectory,
                                                        std::shared_ptr<ExtractionCancelFlag> cancel = nullptr);

    // ---- Stored state, in declaration order ----
    bool hasArchive_ = false;
    bool canBeEdited_ = false;
    bool isSaving_ = false;
    std::optional<Path> url_;
    std::optional<std::string> name_;
    std::optional<ArchiveTypeDto> type_;
    std::optional<CompositionTypeDto> compositionType_;
    std::optional<std::string> ext_;
    std::optional<std::int64_t> uncompressedSize_;
    std::optional<bool> isEncrypted_ = false;
    std::optional<ArchiveEngineType> activeEngine_;
    ArchiveItemMap entries_;
    std::vector<SevenZipKit::ArchiveUpdateItem> diff_;
    ItemPtr root_;
    ItemPtr selectedItem_;
    std::optional<ItemList> childItems_;
    ItemList selectedItems_;
    std::string searchText_;
    bool showsHiddenFiles_ = false;
    bool isBusy_ = false;
    std::optional<std::string> statusText_;
    std::optional<std::int64_t> progress_;
    std::optional<std::string> error_;
    std::optional<std::string> openError_;
    std::optional<std::string> saveError_;
    // The file the last successful save wrote.
    std::optional<Path> lastWritten_;
    bool isReloadNeeded_ = false;
    std::optional<ArchiveNameEncoding> nameEncoding_;
    std::optional<ArchiveNameEncoding> chosenNameEncoding_;
    ArchiveStateStatus status_ = ArchiveStateStatus::idle;
    std::vector<Path> openWithUrls_;
    std::optional<Path> previewItemUrl_;
    const ArchiveTypeCatalog& catalog_;
    std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector_;
    std::map<std::string, ArchiveEngineType, std::less<>> pinnedEngines_;
    ArchiveTypeDetector archiveTypeDetector_;
    std::vector<Path> tempDirectories_;
    std::int64_t runningExtractions_ = 0;
    std::map<Path, std::string> passwords_;
    std::vector<OperationValueTask<std::optional<std::string>>> pendingPasswords_;
    std::int64_t openGeneration_ = 0;
    std::optional<FileStamp> openedFile_;
    std::optional<OperationTask> openTask_;
    std::optional<OperationTask> cleanTask_;
    std::optional<OperationValueTask<bool>> addTask_;
    std::int64_t pendingAdds_ = 0;
    std::shared_ptr<ExtractionCancelFlag> addCancel_;
    std::int64_t addCancellations_ = 0;
    std::int64_t contentGeneration_ = 0;
    // Counts Quick Look requests: arrow keys outrun extraction, and only the
    // newest request may publish its copy.
    std::int64_t quickLookGeneration_ = 0;
    std::shared_ptr<ArchiveStateLoader> archiveLoader_;
    // Stops a running save, whole-archive extraction or entry opening, each
    // of which keeps the archive open and its pending edits: one per running
    // operation, the newest last, each removed by its operation as it ends.
    struct RunningOperationCancel {
        std::int64_t token;
        std::function<void()> cancel;
        bool asked = false;
    };
    std::vector<RunningOperationCancel> runningOperationCancels_;
    std::int64_t runningOperationToken_ = 0;

private:
    QCoro::Task<void> runOpen(QPointer<ArchiveState> self, Path url, std::int64_t generation, OperationTask task);
    static QCoro::Task<void> runOpenItem(QPointer<ArchiveState> self, ItemPtr item);
    QCoro::Task<void> forwardStatus(QPointer<ArchiveState> self, std::shared_ptr<AsyncStream<EngineStatus>> stream);
    QCoro::Task<void> cancelOpen(QPointer<ArchiveState> self, std::shared_ptr<ArchiveStateLoader> loader,
                                 std::int64_t generation);
    static QCoro::Task<std::optional<std::string>> resolvePassword(QPointer<ArchiveState> self,
                                                                   ArchivePasswordRequest request);
    static QCoro::Task<std::optional<std::string>> resolvePasswordUnlessCancelled(
        QPointer<ArchiveState> self, std::shared_ptr<ExtractionCancelFlag> cancel, ArchivePasswordRequest request);
    static QCoro::Task<void> askPasswordProvider(PasswordProvider provider, ArchivePasswordRequest request,
                                                 OperationValueTask<std::optional<std::string>> answer);
    static QCoro::Task<bool> resolveFolderAccess(QPointer<ArchiveState> self, Path folder);
    QCoro::Task<void> removeTempDirectories(std::vector<Path> folders, OperationTask task);
    static QCoro::Task<void> runAdd(QPointer<ArchiveState> self, std::vector<Path> urls, ItemPtr folder,
                                    std::int64_t generation, std::int64_t cancellations,
                                    std::optional<OperationValueTask<bool>> previous,
                                    std::shared_ptr<ExtractionCancelFlag> cancel, OperationValueTask<bool> task);
    static QCoro::Task<void> runSave(QPointer<ArchiveState> self, ArchiveSaveRequest request, std::int64_t cancelToken,
                                     OperationValueTask<SaveOutcome> task);
    static QCoro::Task<void> awaitSave(OperationValueTask<SaveOutcome> save, OperationTask task);
    static QCoro::Task<void> runExtractItems(QPointer<ArchiveState> self, ItemList items, Path destination, bool smart,
                                             std::shared_ptr<ExtractionTempDirectories> collector,
                                             std::shared_ptr<ArchiveStateExtractor> extractor, QUuid job,
                                             std::shared_ptr<ExtractionCancelFlag> flag,
                                             ExtractionProgressCenter* center);
    static QCoro::Task<void> runExtractAll(QPointer<ArchiveState> self, Path destination, bool smart, QUuid job,
                                           std::shared_ptr<ExtractionCancelFlag> flag, ExtractionProgressCenter* center,
                                           std::int64_t cancelToken);
    static QCoro::Task<void> runExtractDirectly(QPointer<ArchiveState> self, Path archive, std::string typeId,
                                                Path destination, std::optional<std::string> containerName, QUuid job,
                                                std::shared_ptr<ExtractionCancelFlag> flag,
                                                std::shared_ptr<ArchiveStateExtractor> extractor,
                                                ExtractionProgressCenter* center,
                                                std::function<void(ExtractionOutcome)> completion);
    static QCoro::Task<void> runQuickLook(QPointer<ArchiveState> self, std::shared_ptr<ArchiveStateExtractor> extractor,
                                          std::int64_t generation);
};

}  // namespace Core
