#pragma once
// The one update window: a frameless, translucent, stay-on-top panel holding
// the update card (UpdateModalView), made at the first show() and kept for the
// rest of the run. Every show() centres it again and brings it forward; close()
// only hides it. The manager decides when either happens.
#include "Features/Updates/UpdatePanel.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace Zolvane {

class UpdateManager;
class UpdateModalView;

class UpdateWindowController : public UpdatePanel {
public:
    // The application's controller, showing UpdateManager::shared().
    static UpdateWindowController& shared();
    // The shared controller as the manager's panel.
    static std::shared_ptr<UpdatePanel> sharedPanel();

    // A controller of its own for the given manager (tests, screenshots).
    explicit UpdateWindowController(UpdateManager& manager);
    UpdateWindowController() = default;
    ~UpdateWindowController() override;

    void show() override;
    void close() override;

    // Absent until the first show().
    QWidget* window() const { return window_; }
    UpdateModalView* view() const { return view_; }

private:
    // Null for the shared controller until its first show(): the manager
    // wires the shared controller in while it is being made itself.
    UpdateManager* manager_ = nullptr;
    QPointer<QWidget> window_;
    UpdateModalView* view_ = nullptr;
};

}  // namespace Zolvane
