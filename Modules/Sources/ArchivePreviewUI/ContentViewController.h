#pragma once
// The body of a preview: the button bar above the archive outline and an
// empty bar below it. It passes each successfully loaded state on to the
// outline and carries out the bar's two extractions: the destination folder
// is asked window-modally, and the state runs and reports the extraction.
#include "ArchivePreviewUI/ArchiveViewController.h"
#include "ArchivePreviewUI/ButtonBarViewController.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

namespace ArchivePreviewUI {

class ContentViewController : public QWidget, public ButtonBarDelegate {
    Q_OBJECT
public:
    explicit ContentViewController(QWidget* parent = nullptr);

    void setState(std::shared_ptr<Core::ArchiveState> state);
    const std::shared_ptr<Core::ArchiveState>& state() const { return state_; }

    ButtonBarViewController* buttonBarViewController() const { return buttonBar_; }
    ArchiveViewController* archiveViewController() const { return archiveView_; }

    // ButtonBarDelegate
    void didRequestExtractSelected() override;
    void didRequestExtractAll() override;

private:
    // The window the folder question belongs to; none when nothing is shown.
    QWidget* sheetWindow() const;
    // Items absent: the whole archive.
    static QCoro::Task<void> extract(std::shared_ptr<Core::ArchiveState> state,
                                     std::optional<Core::ArchiveState::ItemList> items, QPointer<QWidget> window);

    std::shared_ptr<Core::ArchiveState> state_;
    ButtonBarViewController* buttonBar_;
    ArchiveViewController* archiveView_;
    QWidget* breadcrumbBar_;
};

}  // namespace ArchivePreviewUI
