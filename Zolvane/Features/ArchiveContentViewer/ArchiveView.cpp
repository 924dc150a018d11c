/*
 * Keeps one table for the life of the view and swaps it with a home page that is built anew on
 * each return, driven by the state's hasArchiveChanged signal. The drop controller decides whether
 * a drag is taken; the drag handlers give it the view's size, pass the position on and set the
 * event's answer. Changed settings are compared with a cached copy first, so a notice that brings
 * no new value does not reach the state.
 */
#include "Features/ArchiveContentViewer/ArchiveView.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveDropController.h"
#include "Features/ArchiveContentViewer/ArchiveDropOverlay.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/PreviewPanel.h"
#include "Features/Home/HomeView.h"
#include "Platform/UserDefaults.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace Zolvane {


ArchiveView::ArchiveView(Core::ArchiveState* state, QWidget* parent)
    : ArchiveView(ArchiveWindowEnvironment{.archiveState = state}, parent) {}

ArchiveView::ArchiveView(const ArchiveWindowEnvironment& environment, QWidget* parent)
    : QStackedWidget(parent),
      state_(environment.archiveState),
      table_(new ArchiveTableView(environment.archiveState, this)),
      environment_(environment),
      drop_(new ArchiveDropController(environment.archiveState, this)),
      overlay_(nullptr),
      preview_(nullptr),
      showParentRow_(Platform::UserDefaults::standard().boolValue(Core::Keys::showParentRow)),
      showHiddenFiles_(Core::Keys::showHiddenFilesEnabled(Core::zolvaneShared())) {
    setObjectName(QStringLiteral("archive.view"));
    addWidget(table_);
    // Not a page of the stack: it lies over whichever page shows.
    overlay_ = new ArchiveDropOverlay(drop_, this);
    preview_ = new PreviewPanel(state_, this);
    setAcceptDrops(true);
    if (state_) connect(state_, &Core::ArchiveState::hasArchiveChanged, this, &ArchiveView::showContent);
    // Has to come after the overlay is created, because showContent() raises it over the home page
    // it adds.
    showContent();

    connect(&Platform::UserDefaults::standard(), &Platform::UserDefaults::valueChanged, this,
            [this](const QString& key) {
                if (key != QLatin1String(Core::Keys::showParentRow)) return;
                // The signal carries just the key, so the value is read back and compared with the
                // cached one; writing the same value again causes no reload.
                const bool shown = Platform::UserDefaults::standard().boolValue(Core::Keys::showParentRow);
                if (shown == showParentRow_) return;
                showParentRow_ = shown;
                if (state_) state_->setIsReloadNeeded(true);
            });
    connect(&Core::zolvaneShared(), &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key != QLatin1String(Core::Keys::showHiddenFiles)) return;
        const bool shown = Core::Keys::showHiddenFilesEnabled(Core::zolvaneShared());
        if (shown == showHiddenFiles_) return;
        showHiddenFiles_ = shown;
        if (state_) state_->setShowsHiddenFiles(shown);
    });
}

void ArchiveView::dragEnterEvent(QDragEnterEvent* event) {
    // Measured now too: a view never shown has had no resize event.
    drop_->setContentSize(size());
    if (!event->mimeData() || !drop_->dragEntered(*event->mimeData(), event->position())) {
        event->ignore();
        return;
    }
    // accept() keeps the copy action set here, while acceptProposedAction() would bring back the
    // source's proposal; after a move the source may delete its originals.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ArchiveView::dragMoveEvent(QDragMoveEvent* event) {
    drop_->setContentSize(size());
    drop_->dragMoved(event->position());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ArchiveView::dragLeaveEvent(QDragLeaveEvent* event) {
    drop_->dragExited();
    event->accept();
}

void ArchiveView::dropEvent(QDropEvent* event) {
    drop_->setContentSize(size());
    if (!event->mimeData() || !drop_->dropped(*event->mimeData(), event->position())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ArchiveView::resizeEvent(QResizeEvent* event) {
    QStackedWidget::resizeEvent(event);
    drop_->setContentSize(size());
    // The stack sizes its own pages only, so the overlay has to be given the full area by hand.
    overlay_->setGeometry(rect());
}

void ArchiveView::showContent() {
    if (state_ && state_->hasArchive()) {
        setCurrentWidget(table_);
        return;
    }
    // A home page already in front stays, so a repeated signal does not rebuild it. One left
    // behind the table since an archive was opened is replaced below.
    if (home_ && currentWidget() == home_) return;
    if (home_) {
        // removeWidget() takes the page out of the stack without deleting it; deleteLater() then
        // waits for the event loop, so calls still running in the old page can return.
        removeWidget(home_);
        home_->deleteLater();
    }
    home_ = new HomeView(environment_, this);
    addWidget(home_);
    setCurrentWidget(home_);
    // The overlay lies over whichever page shows.
    if (overlay_) overlay_->raise();
}

}  // namespace Zolvane
