// Saving the pending edits (in place or to a new file) and compression as one
// call: a new archive, the files added, saved to the target. After a save the
// written file is opened again, so the window shows what is on disk.
//
// Every save carries a cancel flag, also a plain one: the status bar's cancel
// stops it while keeping the archive open and its pending edits.
#include "Core/State/ArchiveState.h"

#include "Core/AppStorageKeys.h"
#include "Core/Async/CancellationError.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveStateText.h"
#include "SevenZipKit/SevenZipError.h"
#include "lk/Logger.h"

namespace Core {

// Writes the pending edits to a file and brings the model back in line with it. startSave refuses
// or accepts at once, gathers a request and marks the model as saving; runSave awaits the write,
// then reopens the result or leaves the edits in place. save() is the plain entry, while
// compress() chains create, add and startSave under one cancel flag. isSaving_ and isBusy_ keep a
// second save out until the first has ended, its reopening included. Cancels of running operations
// are kept in a list under tokens, which cancelCurrentOperation in the status code walks through.
static const lk::Logger log("app.Zolvane", "archive");

namespace {

using SevenZipKit::CompressionOptions;

// Picks the format by the target's extension: "out.7z" is looked up as "7z". A missing extension,
// or one with no format to write, falls back to zip.
CompressionOptions defaultOptions(const ArchiveTypeCatalog& catalog, const std::filesystem::path& target,
                                  const Platform::UserDefaults& defaults) {
    auto ext = target.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    auto format = catalog.writtenFormat(ext).value_or(CompressionOptions::Format::zip);
    return CompressionOptions(format, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, defaults.boolValue(Keys::excludeMacData));
}

// Rethrows the stored exception to learn its type, so it must not be null. Both the app's own
// cancellation and the engine's cancelled kind count; any other exception does not.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const SevenZipKit::SevenZipError& e) {
        return e.kind() == SevenZipKit::SevenZipError::Kind::cancelled;
    } catch (...) {
    }
    return false;
}

}  // namespace

// The growing token identifies the entry when it is removed. New entries go to the back, so the
// list stays in starting order and the newest can be cancelled first.
std::int64_t ArchiveState::setRunningOperationCancel(std::function<void()> cancel) {
    const std::int64_t token = ++runningOperationToken_;
    runningOperationCancels_.push_back(RunningOperationCancel{token, std::move(cancel)});
    return token;
}

// A token that is no longer listed removes nothing.
void ArchiveState::clearRunningOperationCancel(std::int64_t token) {
    std::erase_if(runningOperationCancels_, [token](const RunningOperationCancel& c) { return c.token == token; });
}

// Tests the same conditions as startSave and has to stay in step with it, or the two would
// disagree about when a save is possible. An unedited archive can be saved to a new file but not
// in place.
bool ArchiveState::canSave(bool toNewFile) const {
    if (isSaving_ || isBusy_ || pendingAdds_ != 0 || runningExtractions_ != 0 || hasRunningOperation()) return false;
    return toNewFile || (url_ && !diff_.empty());
}

// Returns nothing when the save is refused. The task only tells that the save has ended, after the
// reopening; a failure is found in the model's errors.
std::optional<OperationTask> ArchiveState::save(std::optional<Path> to,
                                                std::optional<SevenZipKit::CompressionOptions> options) {
    auto started = startSave(std::move(to), std::move(options), std::nullopt, nullptr);
    if (!started) return std::nullopt;
    OperationTask task;
    awaitSave(*started, task);
    return task;
}

QCoro::Task<void> ArchiveState::awaitSave(OperationValueTask<SaveOutcome> save, OperationTask task) {
    co_await save.value();
    task.finish();
}

std::optional<OperationValueTask<ArchiveState::SaveOutcome>> ArchiveState::startSave(
    std::optional<Path> to, std::optional<SevenZipKit::CompressionOptions> options, std::optional<QUuid> job,
    std::shared_ptr<ExtractionCancelFlag> cancel, bool withoutReplacing) {
    // The refusals run before any state is changed, so a refused call leaves nothing but a log
    // line.
    if (isSaving_) {
        log.notice("Ignoring save — a save is already in progress");
        return std::nullopt;
    }
    if (pendingAdds_ != 0) {
        log.notice("Ignoring save — files are still being added");
        return std::nullopt;
    }
    // A save reopens the archive when it ends: under a running extraction
    // or entry opening that would pull the archive away.
    if (hasRunningOperation() || runningExtractions_ != 0 || isBusy_) {
        log.notice("Ignoring save — another operation of this archive is running");
        return std::nullopt;
    }
    // An explicit target wins over the open file. An archive that has no file yet therefore needs
    // one.
    std::optional<Path> target = to ? to : url_;
    if (!target) return std::nullopt;
    // In place, no edits means nothing to write; with a target the archive is written even without
    // edits.
    if (diff_.empty() && !to) return std::nullopt;

    if (!cancel) cancel = std::make_shared<ExtractionCancelFlag>();
    std::optional<std::string> splitName;
    if (url_) {
        auto name = splitSetName(*url_);
        // Set only when the set's name differs from the file name, so a single file passes none.
        if (name != url_->filename().string()) splitName = name;
    }
    std::optional<std::string> sourcePassword;
    if (url_) {
        // A password already known for the source goes along with the request. Without one the
        // saver still has the password resolver.
        if (auto known = passwords_.find(*url_); known != passwords_.end()) sourcePassword = known->second;
    }

    QPointer<ArchiveState> self(this);
    ExtractionProgressCenter* center = progressCenter;
    ArchiveSaveRequest request{
        url_,
        splitName,
        openedFile_,
        *target,
        diff_,
        options ? *options : defaultOptions(catalog_, *target, *defaults),
        to.has_value(),
        sourcePassword,
        chosenNameEncoding_,
        makePasswordResolver(),
        folderAccessProvider,
        [self, job, center](std::uint64_t completed, std::uint64_t total, std::chrono::steady_clock::time_point at) {
            // The test for a total above zero keeps the division valid. The percentage is cut, not
            // rounded: 37 of 150 gives 3700 / 150 = 24. The job's progress is reported even when
            // the model is gone.
            if (self && total > 0) self->setProgress(static_cast<std::int64_t>(completed * 100 / total));
            if (job && center)
                center->reportEngineProgress(*job, static_cast<std::int64_t>(completed),
                                             static_cast<std::int64_t>(total), at);
        },
        cancel,
        withoutReplacing,
    };

    // Marked before runSave starts, so a call made while the write is under way is refused above.
    setIsSaving(true);
    setIsBusy(true);
    setProgress(std::nullopt);
    updateStatus(ArchiveStateStatus::processing);
    updateStatusText(StateText::localized("saving..."));
    log.notice("Saving archive", {{"target", target->filename().string()},
                                  {"changes", std::to_string(diff_.size())},
                                  {"new", url_ ? "false" : "true"}});

    // The callback holds the flag alone, so it does not depend on the model. runSave gets the
    // token to take it off the list.
    const std::int64_t token = setRunningOperationCancel([cancel] { cancel->cancel(); });
    OperationValueTask<SaveOutcome> task;
    runSave(self, std::move(request), token, task);
    return task;
}

QCoro::Task<void> ArchiveState::runSave(QPointer<ArchiveState> self, ArchiveSaveRequest request,
                                        std::int64_t cancelToken, OperationValueTask<SaveOutcome> task) {
    // The name and the cancel flag are taken out first, because the request is moved into the
    // writer below.
    const std::string target = request.target.filename().string();
    auto cancel = request.cancel;
    auto saving = self->saveArchive;  // kept alive while it runs
    std::optional<SavedArchive> saved;
    std::exception_ptr failure;
    try {
        saved = co_await saving(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    // With the model gone there is nothing to reopen, but the outcome is still delivered:
    // compress() may be waiting for it.
    if (!self) {
        task.finish(saved ? SaveOutcome::written : SaveOutcome::failed);
        co_return;
    }
    // Taken off before the reopening. Left in the list, it would make a cancel go to the finished
    // write instead of the load.
    self->clearRunningOperationCancel(cancelToken);

    if (saved) {
        // compress() returns this path once the save has ended.
        self->lastWritten_ = saved->url;
        self->setDiff({});
        self->setProgress(std::nullopt);
        log.notice("Archive saved", {{"target", target}});
        // Taken before open() resets the model, and put back after it returns, while the load has
        // not yet begun.
        auto pins = self->pinnedEngines_;
        auto chosen = self->chosenNameEncoding_;
        auto encoding = self->nameEncoding_;
        self->open(saved->url);
        // Filed under the written path, where resolvePassword looks first, so the reopening need
        // not ask for it.
        if (saved->password) self->passwords_[saved->url] = *saved->password;
        self->pinnedEngines_ = std::move(pins);
        self->setChosenNameEncoding(chosen);
        // The local copy keeps the awaited task even if openTask_ is replaced meanwhile.
        if (auto opening = self->openTask_) co_await opening->wait();
        // The reopened file may report another name encoding than the one in use before the save.
        // The names are then read again in the earlier one, so they look the same as before.
        if (self && encoding && self->nameEncoding_ && *self->nameEncoding_ != *encoding) {
            self->readNames(encoding);
            if (auto opening = self->openTask_) co_await opening->wait();
        }
        // Cleared only after the reopening, so no other save starts while the model is being
        // refilled.
        if (self) self->setIsSaving(false);
        task.finish(SaveOutcome::written);
        co_return;
    }

    // Once the flag is set, any failure counts as a cancel, whatever error the engine gave on its
    // way out.
    const bool cancelled = cancel->isCancelled() || isCancellation(failure);
    if (cancelled) {
        log.notice("Archive save cancelled", {{"target", target}});
    } else {
        const std::string description = StateText::describe(failure);
        log.error("Archive save failed", {{"target", target}, {"error", description}});
        // Set for real failures only; a cancelled save leaves no error.
        self->setError(description);
        self->setSaveError(description);
    }
    // No reset on this path: the archive stays open and diff_ keeps the edits, so the save can be
    // tried again.
    self->setIsBusy(false);
    self->setIsSaving(false);
    self->setProgress(std::nullopt);
    self->updateStatusText(std::nullopt);
    self->updateStatus(ArchiveStateStatus::done);
    task.finish(cancelled ? SaveOutcome::cancelled : SaveOutcome::failed);
}

// Returns the written path, or nothing when adding or saving failed or was cancelled. create()
// takes over this model, so what it held before is replaced.
QCoro::Task<std::optional<ArchiveState::Path>> ArchiveState::compress(
    std::vector<Path> files, Path to, std::optional<SevenZipKit::CompressionOptions> options, bool showingProgress) {
    QPointer<ArchiveState> self(this);
    create("New Archive");
    auto cancel = std::make_shared<ExtractionCancelFlag>();
    ExtractionProgressCenter* center = progressCenter;
    std::optional<QUuid> job;
    if (showingProgress) {
        job = center->begin(ExtractionJob::Kind::compression, to.filename().string(), to.parent_path(),
                            static_cast<std::int64_t>(files.size()), std::nullopt);
        // The job shares its flag with add and startSave, so one cancel stops whichever step is
        // running.
        center->setOnCancel(*job, [cancel] { cancel->cancel(); });
    }
    auto adding = add(std::move(files), cancel);
    const bool added = co_await adding.value();
    SaveOutcome outcome = SaveOutcome::failed;
    if (!self) {
        outcome = cancel->isCancelled() ? SaveOutcome::cancelled : SaveOutcome::failed;
    } else if (added) {
        // Cleared so that the path returned at the end comes from this save and not from an
        // earlier one.
        self->lastWritten_.reset();
        // If startSave refuses, outcome keeps its initial value, failed.
        if (auto saving = self->startSave(to, std::move(options), job, cancel, true)) outcome = co_await saving->value();
    } else {
        outcome = cancel->isCancelled() ? SaveOutcome::cancelled : SaveOutcome::failed;
    }
    // Reached after success, cancel and failure alike, so a job that was begun is also finished.
    // The failure text is the model's error, or empty when there is none.
    if (job) {
        switch (outcome) {
        case SaveOutcome::written: center->finish(*job, ExtractionJob::State::done()); break;
        case SaveOutcome::cancelled: center->finish(*job, ExtractionJob::State::cancelled()); break;
        case SaveOutcome::failed:
            center->finish(*job, ExtractionJob::State::failed(self && self->error_ ? *self->error_ : std::string()));
            break;
        }
    }
    if (outcome != SaveOutcome::written) co_return std::nullopt;
    // The saver reports where it wrote, which is preferred to the requested path; that one serves
    // only when the model is gone.
    co_return self ? self->lastWritten_ : std::optional<Path>(to);
}

}  // namespace Core
