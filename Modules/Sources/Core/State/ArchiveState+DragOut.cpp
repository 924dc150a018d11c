// Links between the entry table and the model: entries dragged out to a
// folder (one extraction job each), the temporary copy the Quick Look panel
// shows, and the mapping of table rows (with or without the ".." row) to
// entries.
//
// A dragged entry is extracted only into a temporary folder of its own; what
// the drop folder receives is then moved there under one plain name, never
// replacing anything.
#include "Core/State/ArchiveState.h"
#include "Core/State/ArchiveStateText.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "SevenZipKit/SevenZipError.h"
#include "lk/Logger.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");
static const lk::Logger extractLog("app.Zolvane", "extraction");

namespace {

// The name the table chose comes from the archive: anything but one plain
// path component would lead the file out of the drop folder.
std::string plainName(const std::string& name) {
    // A name such as "a/b" becomes "unknown" as a whole instead of being shortened. An embedded
    // NUL is refused because the system call would end the name there.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return "unknown";
    return name;
}

bool isInside(const std::filesystem::path& item, const std::filesystem::path& folder) {
    std::error_code ec;
    // Only the parent is resolved, not the item, so an extracted link is judged by where it lies
    // and not by where it points. For the folder /tmp/x, an item /tmp/x/a/f gives "a" and passes,
    // while /tmp/y/f gives "../y" and fails. A path that cannot be resolved counts as outside.
    auto parent = std::filesystem::weakly_canonical(item.parent_path(), ec);
    if (ec) return false;
    auto base = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    auto relative = parent.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

// Moves `source` to `target`, failing when something already bears that name.
void moveWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target) {
    // RENAME_NOREPLACE makes the check and the move one step, so nothing can take the name in
    // between.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    // Only a move across file systems goes on to the copy; every other error, an existing target
    // included, is thrown.
    if (error != EXDEV)
        throw std::filesystem::filesystem_error("Could not move the item", source, target,
                                                std::error_code(error, std::generic_category()));
    // Another file system: copy (links stay links), then remove the source.
    std::error_code ec;
    // symlink_status() does not follow links, so even a dangling link counts as taking the name. A
    // status that cannot be read stops the copy too.
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error("Could not move the item", source, target,
                                                std::make_error_code(std::errc::file_exists));
    try {
        std::filesystem::copy(source, target,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    } catch (...) {
        // Clears away a partly copied item before the error goes on; the source is still complete.
        std::filesystem::remove_all(target, ec);
        throw;
    }
    // The target is complete by now, so a failure to remove the source is ignored.
    std::filesystem::remove_all(source, ec);
}

}  // namespace

QCoro::Task<void> ArchiveState::fulfillDrag(ItemPtr item, Path to) {
    Path folder = to.parent_path();
    std::string name = to.filename().string();
    co_await fulfillDrag(std::move(item), std::move(folder), std::move(name));
}

QCoro::Task<ArchiveState::Path> ArchiveState::fulfillDrag(ItemPtr item, Path dropFolder, std::string fileName) {
    // The model can be destroyed while the extraction is suspended. After the co_await, members
    // may be touched only if self is still set; the progress center is held in a local pointer for
    // the same reason.
    QPointer<ArchiveState> self(this);
    const Path target = dropFolder / plainName(fileName);
    // Gathers the temporary folders as the extractor reports them, because a failed extraction
    // returns no result that could name its folder.
    auto collector = std::make_shared<ExtractionTempDirectories>();
    ExtractionProgressCenter* center = progressCenter;
    const QUuid job = center->begin(ExtractionJob::Kind::extraction, displayName(), dropFolder, 1,
                                    plannedBytes(ItemList{item}));
    auto flag = std::make_shared<ExtractionCancelFlag>();
    // The callback shares ownership of the flag, so it stays valid even if it is called after this
    // coroutine has ended.
    center->setOnCancel(job, [flag] { flag->cancel(); });

    std::exception_ptr failure;
    try {
        auto selector = effectiveEngineSelector();
        ItemList selection{item};
        std::vector<ResolvedBatch> batches = ArchiveBatchResolver().resolveBatches(selection, entries_, *selector);
        if (batches.empty()) throw ArchiveError::extractionFailed("Could not resolve batch");
        auto extractor = newExtractor([collector](const Path& folder) { collector->add(folder); });
        if (!extractor) throw ArchiveError::extractionFailed("No archive extractor is available.");
        auto progress = makeEngineProgress(job, flag);
        ResolvedBatch batch = batches.front();
        std::optional<Path> noTarget;
        ArchiveStateExtractor::Single result = co_await extractor->extract(std::move(batch), noTarget, progress);
        if (self) tempDirectories_.push_back(result.tempDir);
        // A cancellation may arrive when the extraction has already finished; this is the last
        // point at which the drop folder is still untouched.
        if (flag->isCancelled()) throw CancellationError();
        if (!isInside(result.url, result.tempDir))
            throw ArchiveError::extractionFailed("The extracted item is not inside its temporary folder.");
        moveWithoutReplacing(result.url, target);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        center->finish(job, ExtractionJob::State::done());
        co_return target;
    }

    // An error raised after the user cancelled is treated as the cancellation, whatever its type.
    // Each ending below finishes the job before it throws, so the job is not left running in the
    // progress center.
    bool cancelled = flag->isCancelled();
    bool passwordCancelled = false;
    try {
        // Rethrown only to sort the failure by type; whatever matches no case leaves both flags as
        // they are and, unless cancelled, is reported as a failure.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (const SevenZipKit::SevenZipError& e) {
        cancelled = cancelled || e.kind() == SevenZipKit::SevenZipError::Kind::cancelled;
    } catch (const ArchiveError& e) {
        passwordCancelled = e.kind() == ArchiveError::Kind::passwordCancelled;
    } catch (...) {
    }
    if (self) {
        auto made = collector->all();
        tempDirectories_.insert(tempDirectories_.end(), made.begin(), made.end());
    }
    if (cancelled) {
        center->finish(job, ExtractionJob::State::cancelled());
        throw CancellationError();
    }
    if (passwordCancelled) {
        // Without the model there is nobody to ask for the outcome, so the job ends as cancelled.
        auto outcome = self ? passwordCancelledOutcome() : ExtractionJob::State::cancelled();
        if (self && outcome.kind == ExtractionJob::State::Case::failed) setError(outcome.message);
        center->finish(job, outcome);
        throw ArchiveError::passwordCancelled();
    }
    extractLog.error(StateText::describe(failure));
    center->finish(job, ExtractionJob::State::failed(StateText::describe(failure)));
    std::rethrow_exception(failure);
}

void ArchiveState::updateSelectedItemForQuickLook() {
    updateStatus(ArchiveStateStatus::processing);
    // The task is not awaited: a QCoro task starts at once and runs on by itself. The new
    // generation number lets an earlier, slower request notice that it has been overtaken.
    runQuickLook(QPointer<ArchiveState>(this), newExtractor({}), ++quickLookGeneration_);
}

QCoro::Task<void> ArchiveState::runQuickLook(QPointer<ArchiveState> self,
                                             std::shared_ptr<ArchiveStateExtractor> extractor,
                                             std::int64_t generation) {
    if (self->selectedItems_.empty()) {
        // With nothing selected the preview is cleared without any extraction, and the status
        // still goes to done.
        self->setPreviewItemUrl(std::nullopt);
    } else {
        std::exception_ptr failure;
        try {
            ItemList selection{self->selectedItems_.front()};
            auto selector = self->effectiveEngineSelector();
            std::vector<ResolvedBatch> batches =
                ArchiveBatchResolver().resolveBatches(selection, self->entries_, *selector);
            if (!batches.empty()) {
                if (!extractor) throw ArchiveError::extractionFailed("No archive extractor is available.");
                ResolvedBatch batch = batches.front();
                std::optional<Path> noTarget;
                ArchiveStateExtractor::Single result = co_await extractor->extract(std::move(batch), noTarget, {});
                if (!self) co_return;
                // Recorded before the generation check, so the folder of an overtaken request is
                // kept track of as well.
                self->tempDirectories_.push_back(result.tempDir);
                // A newer request began meanwhile: its copy is the one to show,
                // and it reports the status.
                if (generation != self->quickLookGeneration_) co_return;
                self->setPreviewItemUrl(result.url);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // An overtaken request also keeps its error to itself, since the status now belongs to the
        // newer one.
        if (generation != self->quickLookGeneration_) co_return;
        if (failure) {
            extractLog.error(StateText::describe(failure));
            // Only the error is shown: the refresh never made the model busy,
            // so it leaves isBusy to whoever did.
            self->setError(StateText::describe(failure));
        }
    }
    self->updateStatus(ArchiveStateStatus::done);
}

void ArchiveState::changeSelection(const std::set<std::size_t>& rows) {
    log.debug("Selection changed: tableViewSelectionDidChange(_:)");
    if (!selectedItem_) return;
    std::set<std::size_t> positions;
    if (showsParentRow()) {
        // Row 0 is the ".." row, so rows {0, 2} become position {1}, and selecting ".." alone
        // selects no entry.
        for (auto row : rows)
            if (row >= 1) positions.insert(row - 1);
    } else {
        positions = rows;
    }
    if (!childItems_) return;
    ItemList selected;
    // Rows beyond the current children are skipped, as the table may report rows of a longer list.
    for (auto position : positions)
        if (position < childItems_->size()) selected.push_back((*childItems_)[position]);
    setSelectedItems(std::move(selected));
    // Follows the selection only while a preview is set; the first preview has to be requested
    // separately.
    if (previewItemUrl_) updateSelectedItemForQuickLook();
}

// The reverse of the mapping in changeSelection(): with a ".." row, positions {0, 2} become rows
// {1, 3}.
std::set<std::size_t> ArchiveState::selectionOffset(const std::set<std::size_t>& positions) const {
    if (!selectedItem_ || !showsParentRow()) return positions;
    std::set<std::size_t> rows;
    for (auto position : positions) rows.insert(position + 1);
    return rows;
}

}  // namespace Core
