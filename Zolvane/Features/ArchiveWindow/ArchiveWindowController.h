#pragma once
// One archive window and the model it shows. The controller places the
// window (cascaded from another, else where the last window was left when that
// place is still on a screen, else centred), remembers its frame, marks it
// edited while the archive has pending changes, and decides whether it may
// close: a window with unsaved changes asks first, and one whose save is
// running closes only once that save has succeeded.
//
//   ArchiveWindowController.cpp            construction, content, edited marker
//   ArchiveWindowController+Placement.cpp  placement and the remembered frame
//   ArchiveWindowController+Closing.cpp    the close question, save then close
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include "Core/State/OperationTask.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveContentService;
class ArchiveWindow;
struct AlertSpec;

// The question asked before a window with unsaved changes closes: Save
// (Return), Cancel (Escape; also when its window is closed), Discard changes
// (Ctrl+D), in that order.
AlertSpec unsavedChangesQuestion(const Core::ArchiveState& state, QWidget* window);

class ArchiveWindowController : public QObject {
    Q_OBJECT
public:
    // Takes the model; `environment`'s state, window and service are filled
    // in here. The window cascades from `cascadeFrom` when given.
    ArchiveWindowController(std::unique_ptr<Core::ArchiveState> archiveState, ArchiveWindowEnvironment environment,
                            QWidget* cascadeFrom, QObject* parent = nullptr);
    ~ArchiveWindowController() override;

    Core::ArchiveState& archiveState() const { return *archiveState_; }
    ArchiveWindow* window() const { return window_.get(); }
    ArchiveContentService& contentService() const { return *contentService_; }

    // Run once the window has closed (the manager forgets the controller).
    std::function<void()> willCloseHandler;

    // Shows the window in front and active.
    void showWindow();

    // Before the window's edits would be dropped (closing, going home): with
    // edits pending in an editable archive, asks the unsaved-changes question.
    // `proceed` runs at once without edits, after Discard, or after Save once
    // the save has left no edits and no error; Cancel (or a failed save) keeps
    // everything as it is. While the question is open a second call is ignored.
    void resolvePendingChanges(std::function<void()> proceed);

    // The settings key of the remembered frame: [x, y, width, height].
    static constexpr const char* frameAutosaveName = "ArchiveWindow";
    static constexpr int cascadeOffset = 24;
    // Where a window cascaded from `from` goes: 24 px right and down, back to
    // the area's left or top edge when it would leave the available area.
    static QRect cascadeFrame(const QRect& from, const QRect& available);
    // The remembered frame, when one is stored.
    static std::optional<QRect> rememberedFrame();

private:
    // Placement (ArchiveWindowController+Placement.cpp)
    void place(QWidget* cascadeFrom);
    void rememberFrame();

    // Closing (ArchiveWindowController+Closing.cpp)
    bool windowShouldClose();
    void windowWillClose();
    static QCoro::Task<void> askAboutUnsavedChanges(QPointer<ArchiveWindowController> self,
                                                    std::function<void()> proceed, const char* discardNote);
    void saveThen(std::function<void()> proceed);
    static QCoro::Task<void> proceedAfterSave(QPointer<ArchiveWindowController> self,
                                              std::optional<Core::OperationTask> save, std::function<void()> proceed);
    static QCoro::Task<void> closeWhenSaveEnds(QPointer<ArchiveWindowController> self);
    // Runs `proceed` when the last save left nothing pending and no error.
    void proceedIfSaved(const std::function<void()>& proceed);
    std::function<void()> closeApproved();

    // The model outlives the window and its content, which refer to it.
    std::unique_ptr<Core::ArchiveState> archiveState_;
    std::unique_ptr<ArchiveContentService> contentService_;
    std::unique_ptr<ArchiveWindow> window_;
    bool asking_ = false;
    bool waitingForSave_ = false;
};

}  // namespace Zolvane
