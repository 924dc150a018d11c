/*
 * Joins one model, one content service and one window by callbacks set up at construction. Close
 * and frame events arrive from the window's handlers, the content reaches back through the
 * environment's resolvePendingChanges, and the model's diff signal drives the edited marker.
 * Destruction detaches the handlers before the window goes.
 */
#include "Features/ArchiveWindow/ArchiveWindowController.h"

#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveContentService.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"

namespace Zolvane {

ArchiveWindowController::ArchiveWindowController(std::unique_ptr<Core::ArchiveState> archiveState,
                                                 ArchiveWindowEnvironment environment, QWidget* cascadeFrom,
                                                 QObject* parent)
    : QObject(parent),
      archiveState_(std::move(archiveState)),
      contentService_(std::make_unique<ArchiveContentService>()),
      window_(std::make_unique<ArchiveWindow>()) {
    window_->setArchiveState(archiveState_.get());
    // Runs before frameChanged is set, so the geometry chosen here is not reported back while it
    // is being applied.
    place(cascadeFrom);

    window_->shouldClose = [this] { return windowShouldClose(); };
    window_->willClose = [this] { windowWillClose(); };
    window_->frameChanged = [this] { rememberFrame(); };

    environment.archiveState = archiveState_.get();
    environment.contentService = contentService_.get();
    environment.window = window_.get();
    // The content keeps this callback, so unlike the window's handlers, which the destructor
    // clears, it guards against a deleted controller itself.
    environment.resolvePendingChanges = [self = QPointer<ArchiveWindowController>(this)](std::function<void()> proceed) {
        if (self) self->resolvePendingChanges(std::move(proceed));
    };
    window_->setCentralWidget(new ContentView(std::move(environment)));

    // The edited marker follows whether there are pending changes.
    QPointer<ArchiveWindow> window = window_.get();
    Core::ArchiveState* state = archiveState_.get();
    connect(state, &Core::ArchiveState::diffChanged, window_.get(), [window, state] {
        const bool edited = !state->diff().empty();
        if (window && window->isWindowModified() != edited) window->setWindowModified(edited);
    });
}

ArchiveWindowController::~ArchiveWindowController() {
    // The window's handlers point at this controller.
    window_->shouldClose = nullptr;
    window_->willClose = nullptr;
    window_->frameChanged = nullptr;
    // Destroyed while the model and the service still exist, because the content inside was given
    // pointers to both.
    window_.reset();
}

void ArchiveWindowController::showWindow() {
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace Zolvane
