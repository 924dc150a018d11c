// Closing a window: the unsaved-changes question, saving before closing, and
// the clean-up once the window has gone.
#include "Features/ArchiveWindow/ArchiveWindowController.h"

#include "Core/Questions/Questions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "lk/Logger.h"

#include <QCoro/QCoroSignal>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "lifecycle");

// The values follow the order of the buttons in unsavedChangesQuestion, and the awaited answer is
// compared with them: both must change together.
enum UnsavedChangesAnswer { save = 0, cancel = 1, discard = 2 };

}  // namespace

AlertSpec unsavedChangesQuestion(const Core::ArchiveState& state, QWidget* window) {
    AlertSpec spec;
    const QString name =
        state.name() ? QString::fromStdString(*state.name()) : text("archiveSaveDefaultName");
    spec.title = text("archiveSaveUnsavedChangesPrompt", name);
    spec.message = text("archiveSaveUnsavedChangesWarning");
    spec.style = AlertSpec::Style::warning;
    spec.buttons = {
        AlertButton(text("commonSave"), AlertButton::Role::accept),
        AlertButton(text("commonCancel"), AlertButton::Role::cancel),
        AlertButton(text("archiveSaveDiscardChanges"), AlertButton::Role::destructive, QKeySequence(QStringLiteral("Ctrl+D"))),
    };
    spec.parent = window;
    return spec;
}

// Answers false whenever something has to finish first; the window then closes later through
// closeApproved(), which skips this check. The running save is tested before the pending changes,
// so no question appears while a save is under way.
bool ArchiveWindowController::windowShouldClose() {
    const Core::ArchiveState& state = *archiveState_;
    if (state.isSaving()) {
        // Closing now would clean the model under the save, and a save that
        // then fails would lose the edits without a word: the window closes
        // when the save has succeeded, and stays with its error otherwise.
        if (!waitingForSave_) closeWhenSaveEnds(QPointer<ArchiveWindowController>(this));
        return false;
    }
    if (state.canBeEdited() && state.hasPendingChanges()) {
        if (!asking_)
            askAboutUnsavedChanges(QPointer<ArchiveWindowController>(this), closeApproved(),
                                   "Closing window, pending changes discarded");
        return false;
    }
    return true;
}

void ArchiveWindowController::resolvePendingChanges(std::function<void()> proceed) {
    const Core::ArchiveState& state = *archiveState_;
    if (!(state.canBeEdited() && state.hasPendingChanges())) {
        if (proceed) proceed();
        return;
    }
    // asking_ is shared with windowShouldClose, so a question opened by a close attempt also makes
    // this call drop `proceed`; it is not queued.
    if (asking_) return;
    askAboutUnsavedChanges(QPointer<ArchiveWindowController>(this), std::move(proceed), "Pending changes discarded");
}

std::function<void()> ArchiveWindowController::closeApproved() {
    // The callback is kept across a question or a save, so it holds a guarded pointer and does
    // nothing once the controller has gone.
    return [self = QPointer<ArchiveWindowController>(this)] {
        if (self) self->window_->closeApproved();
    };
}

// Static, with a guarded `self`, because the controller may be deleted during the wait: after
// co_await nothing of it is touched until `self` has been tested. `discardNote` is a bare pointer
// kept over the same wait, so it must point to lasting text, as the literals passed here do.
QCoro::Task<void> ArchiveWindowController::askAboutUnsavedChanges(QPointer<ArchiveWindowController> self,
                                                                  std::function<void()> proceed,
                                                                  const char* discardNote) {
    self->asking_ = true;
    auto asked = Questions::shared().alert(unsavedChangesQuestion(*self->archiveState_, self->window()));
    const int answer = co_await std::move(asked);
    if (!self) co_return;
    self->asking_ = false;
    switch (answer) {
    case save: self->saveThen(std::move(proceed)); break;
    case discard:
        log.notice(discardNote);
        if (proceed) proceed();
        break;
    // Cancel, like an unknown answer, drops `proceed` and leaves the edits pending.
    default: break;
    }
}

void ArchiveWindowController::saveThen(std::function<void()> proceed) {
    QPointer<ArchiveWindowController> self(this);
    // An archive without a URL needs a destination first, so the panel starts the save and hands
    // it to the callback; otherwise the save starts below. Both ways meet in proceedAfterSave.
    if (!archiveState_->url()) {
        ArchiveSavePanel::runAndSave(*archiveState_, window(),
                                     [self, proceed](std::optional<Core::OperationTask> save) {
                                         if (self) proceedAfterSave(self, std::move(save), proceed);
                                     });
        return;
    }
    proceedAfterSave(self, archiveState_->save(std::nullopt, std::nullopt), std::move(proceed));
}

QCoro::Task<void> ArchiveWindowController::proceedAfterSave(QPointer<ArchiveWindowController> self,
                                                            std::optional<Core::OperationTask> save,
                                                            std::function<void()> proceed) {
    // Nothing was started (the chooser was cancelled, the save refused): everything stays.
    if (!save) co_return;
    // The end of the wait does not tell success from failure; proceedIfSaved reads that from the
    // model.
    co_await save->wait();
    if (self) self->proceedIfSaved(proceed);
}

QCoro::Task<void> ArchiveWindowController::closeWhenSaveEnds(QPointer<ArchiveWindowController> self) {
    // Set before the first suspension, so that further close attempts during the save do not start
    // a second waiter.
    self->waitingForSave_ = true;
    log.notice("Window closes once its save has finished");
    // The state is read again after each signal, and `self` is tested first because the controller
    // may go during the wait.
    while (self && self->archiveState_->isSaving())
        co_await qCoro(self->archiveState_.get(), &Core::ArchiveState::isSavingChanged);
    if (!self) co_return;
    self->waitingForSave_ = false;
    self->proceedIfSaved(self->closeApproved());
}

void ArchiveWindowController::proceedIfSaved(const std::function<void()>& proceed) {
    const Core::ArchiveState& state = *archiveState_;
    // Both conditions count: edits still pending keep the window even when no error is recorded,
    // and an error keeps it even when nothing is pending.
    if (state.hasPendingChanges() || state.saveError()) {
        log.notice("Changes were not saved; the window stays as it is");
        return;
    }
    if (proceed) proceed();
}

void ArchiveWindowController::windowWillClose() {
    // The model is cleaned before the handler runs, since the manager's handler takes this
    // controller off its list and schedules its deletion.
    archiveState_->clean();
    if (willCloseHandler) willCloseHandler();
}

}  // namespace Zolvane
