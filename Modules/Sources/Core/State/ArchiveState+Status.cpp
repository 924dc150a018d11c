// Status, status text, cancellation, and what the model hands to loaders,
// extractors and savers to reach the user (passwords, folder access).
#include "Core/State/ArchiveState.h"

#include "Core/State/ArchiveStateText.h"
#include "lk/Logger.h"

#include <QCoreApplication>

#include <cmath>
#include <limits>

namespace Core {

// Links the model with its listeners, its engines and the user. Status and text go out through
// signals and plain callbacks, and a detached coroutine turns the loader's status stream into text
// and progress. cancelCurrentOperation picks one thing to stop: adding files first, then a running
// operation, then the load itself. Resolvers given to engines hold only a guarded pointer to the
// model, so they may outlive it. Open password questions are kept in pendingPasswords_, so that a
// cancel or a reset can answer them with none.
static const lk::Logger log("app.Zolvane", "archive");
static const lk::Logger passwordLog("app.Zolvane", "password");

// done is an event, not a lasting state: the callback gets done, then idle is stored and reported.
// After processing, status_ goes straight to idle, and statusChanged is not emitted for done.
void ArchiveState::updateStatus(ArchiveStateStatus s) {
    if (s == ArchiveStateStatus::done) {
        if (onStatusChange) onStatusChange(ArchiveStateStatus::done);
        updateStatus(ArchiveStateStatus::idle);
        return;
    }
    assign(status_, s, &ArchiveState::statusChanged);
    // Called even when the status was already s, so a listener must cope with repeats.
    if (onStatusChange) onStatusChange(s);
}

void ArchiveState::updateStatusText(std::optional<std::string> text) {
    assign(statusText_, std::move(text), &ArchiveState::statusTextChanged);
    // Passes the member, because text has been moved from by now.
    if (onStatusTextChange) onStatusTextChange(statusText_);
}

ArchiveState::StatusForwarding ArchiveState::receiveStatusUpdates(AsyncStream<EngineStatus> stream) {
    StatusForwarding forwarding;
    // Shared by the returned handle and the coroutine: the handle can cancel the stream while the
    // coroutine is waiting on it.
    forwarding.stream_ = std::make_shared<AsyncStream<EngineStatus>>(std::move(stream));
    forwardStatus(QPointer<ArchiveState>(this), forwarding.stream_);
    return forwarding;
}

QCoro::Task<void> ArchiveState::forwardStatus(QPointer<ArchiveState> self,
                                              std::shared_ptr<AsyncStream<EngineStatus>> stream) {
    // Runs until the stream has no more values. The model may go during a wait, so self is tested
    // before members are used. No branch changes status_; that is left to the operation itself.
    while (auto status = co_await stream->next()) {
        if (!self) co_return;
        const auto& value = status->value;
        if (auto* processing = std::get_if<EngineStatus::Processing>(&value)) {
            bool building = std::holds_alternative<EngineStatus::ProcessingActivity::BuildingTree>(
                processing->activity.value);
            updateStatusText(building ? StateText::buildingTree() : StateText::loading());
            // A value that is not a finite number within range is ignored.
            if (auto p = processing->progress; p && std::isfinite(*p) && std::fabs(*p) < 9.2e18) {
                // The bound lies just below 2^63, about 9.223e18, so the cast stays in range.
                // Fractions are cut toward zero: 41.9 becomes 41.
                setProgress(static_cast<std::int64_t>(std::trunc(*p)));
            }
        } else if (auto* failure = std::get_if<EngineStatus::Error>(&value)) {
            // Only shown and logged here. The loop goes on, and whether the load fails is decided
            // in runOpen.
            auto description = StateText::describe(failure->error);
            updateStatusText(QCoreApplication::translate("Core", "error: %1",
                                                         "Archive operation status that includes an error description")
                                 .arg(QString::fromStdString(description))
                                 .toStdString());
            setProgress(std::nullopt);
            log.error("engine status error", {{"error", description}});
        } else if (std::holds_alternative<EngineStatus::Cancelled>(value)) {
            updateStatusText(std::nullopt);
            setProgress(std::nullopt);
            log.debug("status: cancelled");
        } else if (std::holds_alternative<EngineStatus::Idle>(value)) {
            updateStatusText(std::nullopt);
            setProgress(std::nullopt);
            log.debug("status: idle");
        } else if (std::holds_alternative<EngineStatus::Done>(value)) {
            updateStatusText(StateText::done());
            setProgress(std::nullopt);
            log.debug("status: done");
        }
    }
}

void ArchiveState::cancelCurrentOperation() {
    // While files are being added, only the adding is stopped; open questions and other operations
    // are left as they are.
    if (addCancel_) {
        ++addCancellations_;
        addCancel_->cancel();
        return;
    }
    // A save, whole-archive extraction or entry opening stops by itself and
    // keeps the archive and its pending edits: resetting under it would drop
    // edits a failing save still needs. While any runs, cancel never closes
    // the archive.
    // A password question still open belongs to what is being stopped.
    answerPendingPasswords();
    if (hasRunningOperation()) {
        // One call stops one operation, the newest not yet asked. With A started before B, the
        // first call cancels B and the second A; a third does nothing, as both are marked.
        for (auto running = runningOperationCancels_.rbegin(); running != runningOperationCancels_.rend(); ++running) {
            if (running->asked) continue;
            running->asked = true;
            // A copy: the cancel may end its operation and unregister it.
            auto cancel = running->cancel;
            cancel();
            // Leaving the loop at once is needed: the callback may have changed the list, and the
            // iterator would no longer be valid.
            break;
        }
        return;
    }
    // Marks the task so that runOpen stops at its next check. cancelOpen then stops the loader,
    // which may be in the middle of a long read.
    if (openTask_) openTask_->cancel();
    cancelOpen(QPointer<ArchiveState>(this), archiveLoader_, openGeneration_);
}

// loader and generation are those of the moment of the cancel. With no loader at all, as after a
// finished load, there is nothing to wait for and the archive is closed at once.
QCoro::Task<void> ArchiveState::cancelOpen(QPointer<ArchiveState> self, std::shared_ptr<ArchiveStateLoader> loader,
                                           std::int64_t generation) {
    if (loader) co_await loader->cancel();
    if (!self) co_return;
    // During the wait the load may have ended by itself or a newer open may have begun. Either
    // changes the loader or the generation, and then the model is left alone.
    if (openGeneration_ == generation && archiveLoader_ == loader) {
        archiveLoader_.reset();
        // Moves the generation on: the load, when it ends, changes nothing.
        reset();
        updateStatus(ArchiveStateStatus::done);
    }
}

// With a flag, the resolver stops asking once that flag is cancelled; without one, only the
// model's own state decides.
ArchivePasswordResolver ArchiveState::makePasswordResolver(std::shared_ptr<ExtractionCancelFlag> cancel) {
    QPointer<ArchiveState> self(this);
    if (!cancel) return [self](ArchivePasswordRequest request) { return resolvePassword(self, std::move(request)); };
    return [self, cancel](ArchivePasswordRequest request) {
        return resolvePasswordUnlessCancelled(self, cancel, std::move(request));
    };
}

QCoro::Task<std::optional<std::string>> ArchiveState::resolvePasswordUnlessCancelled(
    QPointer<ArchiveState> self, std::shared_ptr<ExtractionCancelFlag> cancel, ArchivePasswordRequest request) {
    // Tested before anything else, so after a cancel not even a stored password is given out.
    if (cancel->isCancelled()) co_return std::nullopt;
    co_return co_await resolvePassword(self, std::move(request));
}

// Attempts below 2 may use the stored password. From attempt 2 on it is taken to have failed, so
// it is dropped and the user is asked.
QCoro::Task<std::optional<std::string>> ArchiveState::resolvePassword(QPointer<ArchiveState> self,
                                                                      ArchivePasswordRequest request) {
    if (!self) co_return std::nullopt;
    if (request.attempt < 2) {
        if (auto known = self->passwords_.find(request.url); known != self->passwords_.end())
            co_return std::string(known->second);
    } else {
        self->passwords_.erase(request.url);
    }
    const std::string archive = request.url.filename().string();
    passwordLog.info("Password requested", {{"archive", archive}, {"attempt", std::to_string(request.attempt)}});
    // Nobody to ask counts as a cancelled entry. passwordCancelledOutcome later tells the two
    // cases apart.
    if (!self->passwordProvider) {
        passwordLog.notice("Password entry cancelled", {{"archive", archive}});
        co_return std::nullopt;
    }
    // Copied because request is moved into the provider call, while the path is still needed to
    // store the answer.
    auto url = request.url;
    // Answered by the provider, or with none when the operation that asked
    // is cancelled or the model is reset first.
    OperationValueTask<std::optional<std::string>> answer;
    // Listed before the provider is asked, so a cancel that comes during the question finds it.
    self->pendingPasswords_.push_back(answer);
    askPasswordProvider(self->passwordProvider, std::move(request), answer);
    std::optional<std::string> password = co_await answer.value();
    // If the question was withdrawn, the list has already been emptied and this removes nothing.
    if (self) std::erase(self->pendingPasswords_, answer);
    if (!password) {
        passwordLog.notice("Password entry cancelled", {{"archive", archive}});
        co_return std::nullopt;
    }
    // Stored before the engine has tried it. If it is wrong, the next request comes with a higher
    // attempt and erases it.
    if (self) self->passwords_[url] = *password;
    passwordLog.info("Password accepted", {{"archive", archive}});
    co_return password;
}

QCoro::Task<void> ArchiveState::askPasswordProvider(PasswordProvider provider, ArchivePasswordRequest request,
                                                   OperationValueTask<std::optional<std::string>> answer) {
    // `provider` lives in this frame while it runs.
    std::optional<std::string> password;
    // A provider that throws counts as no password. Without the catch, answer would stay
    // unfinished and resolvePassword would wait on.
    try {
        password = co_await provider(std::move(request));
    } catch (...) {
        password.reset();
    }
    answer.finish(std::move(password));
}

void ArchiveState::answerPendingPasswords() {
    if (pendingPasswords_.empty()) return;
    // On the next turn of the event loop: the engines that asked go on from
    // there, not inside this call (a reset, a cancel, the destructor).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [answers = std::exchange(pendingPasswords_, {})] {
            for (const auto& answer : answers) answer.finish(std::nullopt);
        },
        Qt::QueuedConnection);
    // Sent at once, before the queued answers are delivered, so an open prompt can close without
    // delay.
    emit passwordQuestionsWithdrawn();
}

std::function<void()> ArchiveState::jobCancelHandler(std::shared_ptr<ExtractionCancelFlag> flag) {
    return [flag = std::move(flag), self = QPointer<ArchiveState>(this)] {
        // The flag is set before the questions are answered: an engine that goes on after its
        // empty answer already finds the cancel.
        flag->cancel();
        if (self) self->answerPendingPasswords();
    };
}

// With a provider, a missing password means the user declined, which is a cancel. Without one
// nobody could be asked, so it is a failure with a text that says what to do.
ExtractionJob::State ArchiveState::passwordCancelledOutcome() const {
    if (passwordProvider) return ExtractionJob::State::cancelled();
    QString archive = name_ ? QString::fromStdString(*name_)
                            : QCoreApplication::translate("Core", "The archive",
                                                          "Fallback archive name in a password-required error");
    return ExtractionJob::State::failed(
        QCoreApplication::translate("Core", "%1 is password protected. Open it in Zolvane to enter the password.",
                                    "Error shown when an encrypted archive cannot request a password")
            .arg(archive)
            .toStdString());
}

// Same guard as in the password resolver: the function may be called after the model is gone, and
// then access is denied.
FolderAccessResolver ArchiveState::makeFolderAccessResolver() {
    QPointer<ArchiveState> self(this);
    return [self](Path folder) { return resolveFolderAccess(self, std::move(folder)); };
}

// No model or no provider means no access.
QCoro::Task<bool> ArchiveState::resolveFolderAccess(QPointer<ArchiveState> self, Path folder) {
    if (!self || !self->folderAccessProvider) co_return false;
    // A copy in this frame, so the provider stays alive during the wait even if the model is
    // destroyed.
    auto provider = self->folderAccessProvider;
    co_return co_await provider(std::move(folder));
}

// Judges by the extension alone, so a file with a foreign extension is not recognised here
// whatever it contains.
bool ArchiveState::looksLikeArchive(const Path& url) const {
    return archiveTypeDetector_.detectByExtension(url, true).has_value();
}

// The extension is tried first; the magic number is looked up only when that finds nothing, so a
// renamed archive can still be recognised.
bool ArchiveState::isSupportedArchive(const Path& url) const {
    return looksLikeArchive(url) || archiveTypeDetector_.detectByMagicNumber(url).has_value();
}

}  // namespace Core
