// Extraction: chosen entries, the whole open archive, or an archive file this
// model has not opened. Each is one job of the progress centre, begun before
// the work starts and finished exactly once (done, cancelled or failed). A
// fresh extractor does the work; the model keeps the job, its temporary
// folders, the status and the error text current.
//
// A cancel from the progress window sets the job's flag: engines see it at
// their next progress report (the callback answers stop), the extractor
// before its next batch.
#include "Core/State/ArchiveState.h"
#include "Core/State/ArchiveStateText.h"

#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"
#include "Core/Async/CancellationError.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Extraction/ProgressThrottle.h"
#include "Core/Extraction/SmartExtraction.h"
#include "Core/Sandbox/Sandbox.h"
#include "SevenZipKit/SevenZipError.h"
#include "lk/Logger.h"

#include <QCoreApplication>
#include <QCoroTimer>

#include <limits>
#include <system_error>

namespace Core {

static const lk::Logger extractLog("app.Zolvane", "extraction");

namespace {

enum class FailureKind { cancelled, passwordCancelled, other };

// The flag is asked first: once a cancel was requested, whatever the engine throws on its way out
// counts as cancelled and not as a failure. An engine or archive error of another kind leaves its
// handler and falls through to `other`. The pointer must hold an exception, as rethrowing a null
// one is undefined.
FailureKind classify(const std::exception_ptr& error, const ExtractionCancelFlag& flag) {
    if (flag.isCancelled()) return FailureKind::cancelled;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return FailureKind::cancelled;
    } catch (const SevenZipKit::SevenZipError& e) {
        if (e.kind() == SevenZipKit::SevenZipError::Kind::cancelled) return FailureKind::cancelled;
    } catch (const ArchiveError& e) {
        if (e.kind() == ArchiveError::Kind::passwordCancelled) return FailureKind::passwordCancelled;
    } catch (...) {
    }
    return FailureKind::other;
}

void logError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        extractLog.error(e);
    } catch (...) {
        extractLog.error("Unknown error");
    }
}

// Security-scoped access to a destination for as long as the work runs.
class DestinationAccess {
public:
    // Falls back to the destination itself when there is no security-scoped URL for it. The result
    // of the start call is kept, so that stop() only ends an access that really began.
    explicit DestinationAccess(const std::filesystem::path& destination)
        : grant_(Sandbox::securityScopedURL(destination).value_or(destination)),
          started_(Sandbox::startAccessingSecurityScopedResource(grant_)) {}
    // May be called repeatedly: the coroutines stop explicitly when the work ends, and the
    // destructor then finds nothing left to do.
    void stop() {
        if (started_) Sandbox::stopAccessingSecurityScopedResource(grant_);
        started_ = false;
    }
    ~DestinationAccess() { stop(); }
    // A copy would carry started_ along and end the same access a second time.
    DestinationAccess(const DestinationAccess&) = delete;
    DestinationAccess& operator=(const DestinationAccess&) = delete;

private:
    std::filesystem::path grant_;
    bool started_;
};

void append(std::vector<std::filesystem::path>& to, const std::vector<std::filesystem::path>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

std::string ArchiveState::displayName() const {
    if (name_) return *name_;
    if (url_) return url_->filename().string();
    return "Archive";
}

// Returns null when no factory is set. Callers do not check at once; the coroutines turn it into
// an extraction error inside their try block, so that the job already begun is still finished.
std::shared_ptr<ArchiveStateExtractor> ArchiveState::newExtractor(
    ArchiveStateExtractor::TempDirectoryCallback onTempDirectory, std::shared_ptr<ExtractionCancelFlag> cancel) {
    if (!makeExtractor) return nullptr;
    return makeExtractor(effectiveEngineSelector(), makePasswordResolver(std::move(cancel)), std::move(onTempDirectory));
}

// Two separate things happen per report. Progress is passed on only when the 0.2 second throttle
// allows it, while the cancel flag is read on every call, so throttling does not delay a cancel.
ArchiveProgressCallback ArchiveState::makeEngineProgress(const QUuid& jobId,
                                                         std::shared_ptr<ExtractionCancelFlag> cancelFlag) {
    auto throttle = std::make_shared<ProgressThrottle>(ProgressThrottle::Seconds(0.2));
    QPointer<ExtractionProgressCenter> center(progressCenter);
    return [throttle, center, jobId, cancelFlag](std::int64_t completed, std::int64_t total) {
        const auto now = throttle->now();
        if (throttle->shouldEmit(now)) {
            // Reports reach the centre only on the GUI thread.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [center, jobId, completed, total, now] {
                    // This runs later from the event queue, when the centre may be gone, hence the
                    // guarded pointer. `now` is the time of the report, not of its delivery.
                    if (center) center->reportEngineProgress(jobId, completed, total, now);
                },
                Qt::QueuedConnection);
        }
        return !cancelFlag->isCancelled();
    };
}

// Top level means a child of the root, or an entry without a parent that is not the root. Hidden
// entries count only while they are shown. Example: with "a", "b" and a hidden ".c", choosing "a"
// and "b" covers the archive while hidden files are off, but not while they are on.
bool ArchiveState::coversWholeArchive(const ItemList& items) const {
    if (!root_) return false;
    std::vector<QUuid> topLevel;
    for (const auto& [id, entry] : entries_) {
        const bool top = entry->parent() ? *entry->parent() == root_->id() : entry->type() != ArchiveItemType::root;
        if (top && (showsHiddenFiles_ || !entry->isHidden())) topLevel.push_back(id);
    }
    // Without this the loop below would have nothing to miss and an archive with no visible
    // entries would count as covered.
    if (topLevel.empty()) return false;
    std::set<QUuid> chosen;
    for (const auto& item : items) chosen.insert(item->id());
    if (chosen.empty()) return false;
    for (const auto& id : topLevel)
        if (!chosen.count(id)) return false;
    return true;
}

// Only items that are files of at least one byte count; a chosen folder adds nothing for its
// content. Sizes 100, -1 and 50 give 150. If no item qualifies the result is empty, meaning
// unknown, and not zero.
std::optional<std::int64_t> ArchiveState::plannedBytes(const ItemList& items) {
    std::optional<std::int64_t> total;
    for (const auto& item : items) {
        if (item->type() != ArchiveItemType::file || item->uncompressedSize() < 1) continue;
        const std::int64_t size = item->uncompressedSize();
        // Sizes come from the archive's headers: a sum past the largest
        // value stays at the largest value.
        if (total && *total > std::numeric_limits<std::int64_t>::max() - size)
            total = std::numeric_limits<std::int64_t>::max();
        else
            total = total.value_or(0) + size;
    }
    return total;
}

void ArchiveState::extract(const ItemList& items, const Path& destination, bool smart) {
    updateStatus(ArchiveStateStatus::processing);
    // Collects temporary folders as they are reported, so they can be handed to the model even if
    // the extraction throws and returns no result.
    auto collector = std::make_shared<ExtractionTempDirectories>();
    // One flag serves the password resolver, the job's cancel handler and the engine callback, so
    // a single cancel reaches all three.
    auto flag = std::make_shared<ExtractionCancelFlag>();
    auto extractor = newExtractor([collector](const Path& folder) { collector->add(folder); }, flag);
    ExtractionProgressCenter* center = progressCenter;
    const QUuid job = center->begin(ExtractionJob::Kind::extraction, displayName(), destination,
                                    static_cast<std::int64_t>(items.size()), plannedBytes(items));
    // Balanced by the decrement at the end of runExtractItems(), which is reached after success
    // and failure alike.
    ++runningExtractions_;
    // Registered before the task starts: the task runs at once up to its
    // first wait and may even end there.
    center->setOnCancel(job, jobCancelHandler(flag));
    runExtractItems(QPointer<ArchiveState>(this), items, destination, smart, collector, extractor, job, flag, center);
}

// Up to the wait for the extractor this runs inside the call from extract(), so the model is used
// without a check. After the wait it may be gone and each use is guarded, while the job is
// finished either way.
QCoro::Task<void> ArchiveState::runExtractItems(QPointer<ArchiveState> self, ItemList items, Path destination,
                                                bool smart, std::shared_ptr<ExtractionTempDirectories> collector,
                                                std::shared_ptr<ArchiveStateExtractor> extractor, QUuid job,
                                                std::shared_ptr<ExtractionCancelFlag> flag,
                                                ExtractionProgressCenter* center) {
    // Declared outside the try block so the failure branch below can still end the access and
    // remove the container.
    std::optional<DestinationAccess> access;
    std::optional<Path> container;
    std::exception_ptr failure;
    try {
        if (!extractor) throw ArchiveError::extractionFailed("No archive extractor is available.");
        auto selector = self->effectiveEngineSelector();
        // Resolved before the destination is touched, so a selection that cannot be resolved
        // leaves no folder behind.
        std::vector<ResolvedBatch> batches = ArchiveBatchResolver().resolveBatches(items, self->entries_, *selector);
        access.emplace(destination);
        Path target = destination;
        // A container folder is made only if smart extraction is on, the selection covers the
        // whole archive and the entries call for one. A partial selection goes straight into the
        // destination.
        if (smart && self->coversWholeArchive(items) && SmartExtraction::needsContainer(self->entries_)) {
            const std::string base =
                self->url_ ? self->archiveTypeDetector_.getNameWithoutExtension(*self->url_) : std::string("Archive");
            target = destination / SmartExtraction::freeName(base, destination, true);
            std::filesystem::create_directories(target);
            // Set only after create_directories() has returned, so the clean-up does not act on a
            // folder that could not be made.
            container = target;
        }
        auto progress = self->makeEngineProgress(job, flag);
        ArchiveStateExtractor::CancelCheck isCancelled = [flag] { return flag->isCancelled(); };
        std::optional<Path> to = target;
        ArchiveStateExtractor::Multi result =
            co_await extractor->extract(std::move(batches), to, std::move(progress), std::move(isCancelled));
        // On success the folders come from the result; the failure branches take them from the
        // collector instead.
        if (self) append(self->tempDirectories_, result.tempDirs);
        center->finish(job, ExtractionJob::State::done());
        access->stop();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (access) access->stop();
        // A container folder made for nothing is not left behind.
        if (container) {
            std::error_code ignored;
            // remove() deletes only an empty folder. If files were already extracted into it the
            // call fails, the error code is ignored and the files stay.
            std::filesystem::remove(*container, ignored);
        }
        switch (classify(failure, *flag)) {
        case FailureKind::cancelled:
            if (self) append(self->tempDirectories_, collector->all());
            center->finish(job, ExtractionJob::State::cancelled());
            break;
        case FailureKind::passwordCancelled: {
            if (self) append(self->tempDirectories_, collector->all());
            // Without a model there is nobody to ask for the outcome, so the job ends as
            // cancelled. An outcome of kind failed is also shown as the model's error.
            auto outcome = self ? self->passwordCancelledOutcome() : ExtractionJob::State::cancelled();
            if (self && outcome.kind == ExtractionJob::State::Case::failed) self->setError(outcome.message);
            center->finish(job, outcome);
            break;
        }
        case FailureKind::other: {
            logError(failure);
            const std::string description = StateText::describe(failure);
            // This operation never made the model busy, so it leaves isBusy
            // to whoever did.
            if (self) {
                self->setError(description);
                append(self->tempDirectories_, collector->all());
            }
            center->finish(job, ExtractionJob::State::failed(description));
            break;
        }
        }
    }
    if (!self) co_return;
    // The status returns to done after a failure too; the error text is what tells the two apart.
    self->updateStatus(ArchiveStateStatus::done);
    --self->runningExtractions_;
}

// Unlike the extraction of chosen items, this one makes the model busy. The job gets the number of
// file entries, without folders, and a byte total only when the known size is at least 1.
void ArchiveState::extract(const Path& destination, bool smart) {
    setIsBusy(true);
    updateStatus(ArchiveStateStatus::processing);
    std::int64_t files = 0;
    for (const auto& [id, entry] : entries_)
        if (entry->type() == ArchiveItemType::file) ++files;
    std::optional<std::int64_t> total;
    if (uncompressedSize_ && *uncompressedSize_ >= 1) total = uncompressedSize_;
    ExtractionProgressCenter* center = progressCenter;
    const QUuid job = center->begin(ExtractionJob::Kind::extraction, displayName(), destination, files, total);
    auto flag = std::make_shared<ExtractionCancelFlag>();
    center->setOnCancel(job, jobCancelHandler(flag));
    // The status bar's cancel stops this extraction without closing the archive.
    QPointer<ExtractionProgressCenter> centerRef(center);
    // The flag is set directly as well as through the centre, so the cancel works even if the
    // centre is gone. The token identifies this run's handler when it is cleared at the end.
    const std::int64_t token = setRunningOperationCancel([centerRef, job, flag] {
        if (centerRef) centerRef->requestCancel(job);
        flag->cancel();
    });
    runExtractAll(QPointer<ArchiveState>(this), destination, smart, job, flag, center, token);
}

// Uses the archive's own file and type, not a list of batches. Everything that can fail sits in
// the try block, so a missing root, handler or extractor also ends the job and clears the busy
// state.
QCoro::Task<void> ArchiveState::runExtractAll(QPointer<ArchiveState> self, Path destination, bool smart, QUuid job,
                                              std::shared_ptr<ExtractionCancelFlag> flag,
                                              ExtractionProgressCenter* center, std::int64_t cancelToken) {
    std::optional<DestinationAccess> access;
    std::exception_ptr failure;
    try {
        // Callers wait for isBusy to fall: it must still be set when the call
        // has returned, even for a run that fails at once.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // A model released meanwhile still ends the job it began.
        if (!self) throw CancellationError();
        ItemPtr root = self->root_;
        if (!root) throw ArchiveError::extractionFailed("No root item set");
        // The pair holds the handler's type id first and the archive's location second.
        auto found = ArchiveSupportUtilities().findHandlerAndUrl(*root, self->entries_);
        if (!found) throw ArchiveError::extractionFailed("No archive handler found");
        access.emplace(destination);
        std::optional<std::string> container;
        // Only the name is worked out here, and it is passed to extractAll(); no folder is created
        // by this method.
        if (smart && SmartExtraction::needsContainer(self->entries_))
            container = self->archiveTypeDetector_.getNameWithoutExtension(found->second);
        auto extractor = self->newExtractor({}, flag);
        if (!extractor) throw ArchiveError::extractionFailed("No archive extractor is available.");
        auto progress = self->makeEngineProgress(job, flag);
        Path archive = found->second;
        std::string typeId = found->first;
        co_await extractor->extractAll(std::move(archive), std::move(typeId), destination, std::move(container),
                                       std::move(progress));
        center->finish(job, ExtractionJob::State::done());
        access->stop();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (access) access->stop();
        switch (classify(failure, *flag)) {
        case FailureKind::cancelled: center->finish(job, ExtractionJob::State::cancelled()); break;
        case FailureKind::passwordCancelled: {
            auto outcome = self ? self->passwordCancelledOutcome() : ExtractionJob::State::cancelled();
            if (self && outcome.kind == ExtractionJob::State::Case::failed) self->setError(outcome.message);
            center->finish(job, outcome);
            break;
        }
        case FailureKind::other: {
            logError(failure);
            const std::string description = StateText::describe(failure);
            if (self) self->setError(description);
            center->finish(job, ExtractionJob::State::failed(description));
            break;
        }
        }
    }
    // The job is finished by now, so a released model leaves nothing more to do.
    if (!self) co_return;
    // Must come before the check that follows, or this run's own handler could still count as a
    // running operation and keep the model busy.
    self->clearRunningOperationCancel(cancelToken);
    // Another whole extraction or an entry opening may still run.
    if (!self->hasRunningOperation()) self->setIsBusy(false);
    self->updateStatus(ArchiveStateStatus::done);
}

// An unsupported file is reported through the completion before this call returns, and no job is
// begun for it. Otherwise the completion is called by the coroutine. A null completion is allowed.
void ArchiveState::extractArchiveDirectly(const Path& archive, const Path& destination,
                                          std::optional<std::string> containerName,
                                          std::function<void(ExtractionOutcome)> completion) {
    auto detected = archiveTypeDetector_.detect(archive, true);
    if (!detected) {
        if (completion)
            completion(std::make_exception_ptr(ArchiveError::extractionFailed("Unsupported archive format")));
        return;
    }
    std::optional<std::int64_t> size;
    std::error_code ec;
    // The total is the size of the archive file itself, as its entries have not been read; the
    // number of files is passed as 0. If the size cannot be read, the total stays unknown.
    if (auto bytes = std::filesystem::file_size(archive, ec); !ec) size = static_cast<std::int64_t>(bytes);
    ExtractionProgressCenter* center = progressCenter;
    const QUuid job =
        center->begin(ExtractionJob::Kind::extraction, archive.filename().string(), destination, 0, size);
    auto flag = std::make_shared<ExtractionCancelFlag>();
    center->setOnCancel(job, jobCancelHandler(flag));
    auto extractor = newExtractor({}, flag);
    runExtractDirectly(QPointer<ArchiveState>(this), archive, detected->type.id, destination, std::move(containerName),
                       job, flag, extractor, center, std::move(completion));
}

// Reports through the job and the completion and leaves the model's status, busy flag and error
// text alone, since the archive is not the one the model shows. In each branch the job is finished
// before the completion runs.
QCoro::Task<void> ArchiveState::runExtractDirectly(QPointer<ArchiveState> self, Path archive, std::string typeId,
                                                   Path destination, std::optional<std::string> containerName,
                                                   QUuid job, std::shared_ptr<ExtractionCancelFlag> flag,
                                                   std::shared_ptr<ArchiveStateExtractor> extractor,
                                                   ExtractionProgressCenter* center,
                                                   std::function<void(ExtractionOutcome)> completion) {
    std::optional<DestinationAccess> access;
    std::exception_ptr failure;
    try {
        access.emplace(destination);
        if (!extractor) throw ArchiveError::extractionFailed("No archive extractor is available.");
        auto progress = self ? self->makeEngineProgress(job, flag) : ArchiveProgressCallback();
        co_await extractor->extractAll(archive, typeId, destination, std::move(containerName), std::move(progress));
        center->finish(job, ExtractionJob::State::done());
        // The caller gets the destination it passed in, even if a container name was given.
        if (completion) completion(destination);
        access->stop();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (access) access->stop();
    switch (classify(failure, *flag)) {
    case FailureKind::cancelled:
        center->finish(job, ExtractionJob::State::cancelled());
        // A fresh CancellationError replaces whatever the engine threw, so the caller has one type
        // to test for a cancel.
        if (completion) completion(std::make_exception_ptr(CancellationError()));
        break;
    case FailureKind::passwordCancelled:
        // The outcome goes to the job only; the two other extractions also copy a failed outcome
        // into the model's error.
        center->finish(job, self ? self->passwordCancelledOutcome() : ExtractionJob::State::cancelled());
        if (completion) completion(std::make_exception_ptr(ArchiveError::passwordCancelled()));
        break;
    case FailureKind::other:
        logError(failure);
        center->finish(job, ExtractionJob::State::failed(StateText::describe(failure)));
        // The original exception is passed on unchanged, so the caller can examine its type; the
        // job receives only the text.
        if (completion) completion(failure);
        break;
    }
}

}  // namespace Core
