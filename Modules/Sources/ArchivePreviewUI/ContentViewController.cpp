/*
 * Stacks the button bar over the outline and turns the bar's presses into extractions. A press
 * takes the current state, and the selection if asked for, then finds a window and starts the
 * extract coroutine, which waits for a folder before calling the state.
 */
#include "ArchivePreviewUI/ContentViewController.h"

#include "ArchivePreviewUI/PreviewDialogs.h"
#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"

#include <QApplication>
#include <QVBoxLayout>

namespace ArchivePreviewUI {

ContentViewController::ContentViewController(QWidget* parent)
    : QWidget(parent),
      buttonBar_(new ButtonBarViewController(this)),
      archiveView_(new ArchiveViewController(this)),
      breadcrumbBar_(new QWidget(this)) {
    setObjectName(QStringLiteral("preview.content"));
    // Takes no height itself, though the layout's spacing of 8 still separates it from the
    // outline.
    breadcrumbBar_->setFixedHeight(0);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(buttonBar_, 0, Qt::AlignLeft);
    stack->addWidget(archiveView_, 1);
    stack->addWidget(breadcrumbBar_);
    buttonBar_->setDelegate(this, this);
}

void ContentViewController::setState(std::shared_ptr<Core::ArchiveState> state) {
    state_ = state;
    archiveView_->setState(std::move(state));
}

QWidget* ContentViewController::sheetWindow() const {
    if (QWidget* own = window(); own && own->isVisible()) return own;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return nullptr;
}

void ContentViewController::didRequestExtractSelected() {
    if (!state_) return;
    auto items = archiveView_->selectedItems();
    // No selection must stop here: passed on, the absent list would mean the whole archive.
    if (!items) return;
    QWidget* window = sheetWindow();
    if (!window) return;
    extract(state_, std::move(items), window);
}

void ContentViewController::didRequestExtractAll() {
    if (!state_) return;
    QWidget* window = sheetWindow();
    if (!window) return;
    extract(state_, std::nullopt, window);
}

// Static and given its own copies, so it can finish after this widget is gone.
QCoro::Task<void> ContentViewController::extract(std::shared_ptr<Core::ArchiveState> state,
                                                 std::optional<Core::ArchiveState::ItemList> items,
                                                 QPointer<QWidget> window) {
    // The state and the selection are those of the press; the state is kept
    // while the question is open, whatever the preview loads meanwhile.
    auto chooser = PreviewDialogs::shared().chooseFolder;
    // The chooser is a local copy and so outlives the wait, even if the shared one is replaced.
    if (!chooser) co_return;
    const auto folder = co_await chooser(window.data());
    if (!folder) co_return;
    // Read as the question closes, so a change made while it was open counts.
    const bool smart = Core::Keys::smartExtractionEnabled(Core::zolvaneShared());
    // An empty list still takes this branch and does not widen to the whole archive.
    if (items)
        state->extract(*items, *folder, smart);
    else
        state->extract(*folder, smart);
}

}  // namespace ArchivePreviewUI
