// Quitting: one request path for the menu, the last window, a finished or
// refused launch for the file manager, signals and the end of the session.
// Running jobs are asked about (without blocking the event loop); a forced
// quit cancels every job, waiting at most 5 s; the windows leave the screen,
// the cache folder goes, and only then does the process exit.
#include "App/AppDelegate.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Questions/Questions.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "lk/Logger.h"

namespace Zolvane {

using namespace std::chrono_literals;

static const lk::Logger log("app.Zolvane", "lifecycle");

namespace {

constexpr auto kForcedQuitWait = 5s;

AlertSpec quitQuestion(bool extraction) {
    AlertSpec spec;
    spec.title = text(extraction ? "appExtractionInProgress" : "appCompressionInProgress");
    spec.message = text(extraction ? "appQuitDuringExtractionWarning" : "appQuitDuringCompressionWarning");
    spec.style = AlertSpec::Style::warning;
    spec.buttons = {AlertButton(text("commonCancel"), AlertButton::Role::cancel),
                    AlertButton(text("appQuitAnyway"), AlertButton::Role::destructive)};
    return spec;
}

// The quit question on screen, if any, comes forward.
void raiseQuitQuestion() {
    const QString titles[] = {text("appExtractionInProgress"), text("appCompressionInProgress")};
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box || !box->isVisible()) continue;
        if (box->text() != titles[0] && box->text() != titles[1]) continue;
        box->raise();
        box->activateWindow();
    }
}

}  // namespace

AlertSpec appQuitQuestion(bool extraction) { return quitQuestion(extraction); }

void AppDelegate::requestTerminate(QuitSource source) {
    // Never from inside a task or a callback: posted to the event loop.
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self, source] {
        if (self) self->requestQuit(source);
    });
}

void AppDelegate::requestQuit(QuitSource source) {
    if (quitting_) return;
    auto& center = Core::ExtractionProgressCenter::shared();
    if (source == QuitSource::signal) {
        log.notice("Quit requested by a signal — quitting without asking");
        if (center.hasActiveJobs())
            forceQuit(QPointer<AppDelegate>(this));
        else
            quitOnceCacheIsCleared();
        return;
    }
    if (askingToQuit_) {
        log.notice("Quit requested again — showing the open question");
        raiseQuitQuestion();
        emit quitDeclined();
        return;
    }
    if (source == QuitSource::user && archiveWindowManager_) {
        // Unsaved edits are asked about window by window (as closing them
        // would); a window kept open keeps the application.
        bool allMayClose = true;
        for (ArchiveWindowController* controller : std::vector(archiveWindowManager_->windowControllers())) {
            const Core::ArchiveState& state = controller->archiveState();
            if (state.isSaving() || (state.canBeEdited() && state.hasPendingChanges())) {
                allMayClose = false;
                controller->window()->close();
            }
        }
        if (!allMayClose) {
            log.notice("Quit waits for windows with unsaved changes");
            emit quitDeclined();
            return;
        }
    }
    const auto kind = center.runningKind();
    if (!kind) {
        quitOnceCacheIsCleared();
        return;
    }
    askAboutRunningJobs(QPointer<AppDelegate>(this), *kind == Core::ExtractionJob::Kind::extraction);
}

QCoro::Task<void> AppDelegate::askAboutRunningJobs(QPointer<AppDelegate> self, bool extraction) {
    const std::string word = extraction ? "extraction" : "compression";
    log.notice("Quit requested while " + word + " is running — asking user");
    self->askingToQuit_ = true;
    auto asked = Questions::shared().alert(quitQuestion(extraction));
    const int answer = co_await std::move(asked);
    if (!self) co_return;
    self->askingToQuit_ = false;
    if (self->quitting_) co_return;  // a signal ended it meanwhile
    if (answer != 1) {
        log.notice("Quit cancelled — " + word + " continues");
        emit self->quitDeclined();
        co_return;
    }
    log.notice("Quit forced during " + word);
    forceQuit(self);
}

QCoro::Task<void> AppDelegate::forceQuit(QPointer<AppDelegate> self) {
    self->quitting_ = true;
    // Extractions too: one cut off by the exit would leave its hidden
    // staging folder of partial data in the user's folder.
    auto cancelling = Core::ExtractionProgressCenter::shared().cancelAll(kForcedQuitWait);
    co_await std::move(cancelling);
    if (!self) co_return;
    self->quitting_ = false;
    self->quitOnceCacheIsCleared();
}

void AppDelegate::quitOnceCacheIsCleared() {
    if (quitting_) return;
    quitting_ = true;
    log.notice("Quitting — clearing cache");
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible()) widget->hide();
    quitTask_.emplace(clearCacheThenExit(QPointer<AppDelegate>(this)));
}

QCoro::Task<void> AppDelegate::clearCacheThenExit(QPointer<AppDelegate> self) {
    Core::CacheCleaner cleaner;
    auto clearing = cleaner.removeAll(Core::CacheCleaner::folder());
    co_await std::move(clearing);
    // A delegate already gone means the application is going down anyway.
    if (!self) co_return;
    QTimer::singleShot(0, self.data(), [self] {
        if (self && self->exitApplication) self->exitApplication(0);
    });
}

}  // namespace Zolvane
