#pragma once
// What zolvane-preview is beside its window: the progress window over the
// shared progress centre (extractions started from the preview report there,
// failures included), and the rule for ending: closing the preview window
// ends the process once no job runs any more, its temporary folders removed.
#include "ArchivePreviewUI/PreviewHostWindow.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Core {
class ExtractionProgressCenter;
}

namespace Zolvane {

class ExtractionProgressWindowController;

class PreviewProgram : public QObject {
    Q_OBJECT
public:
    // `end` runs once, when the window was closed and no job runs; the
    // program's own removes the launch's temporary folders and quits.
    explicit PreviewProgram(Core::ExtractionProgressCenter& center, std::function<void()> end = {},
                            QObject* parent = nullptr);
    ~PreviewProgram() override;

    ArchivePreviewUI::PreviewHostWindow* window() const { return window_.get(); }
    ExtractionProgressWindowController* progress() const { return progress_.get(); }

private:
    void endWhenIdle();

    Core::ExtractionProgressCenter& center_;
    std::function<void()> end_;
    std::unique_ptr<ExtractionProgressWindowController> progress_;
    // Closing only hides it: its state runs the extractions it started, which
    // must still report their end.
    std::unique_ptr<ArchivePreviewUI::PreviewHostWindow> window_;
    bool ending_ = false;
    QMetaObject::Connection waitingForJobs_;
};

}  // namespace Zolvane
