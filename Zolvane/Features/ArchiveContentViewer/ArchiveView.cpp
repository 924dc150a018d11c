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
#include "Platform/UserDefaults.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace Zolvane {

namespace {

// Stands where the home view's explorer goes.
QWidget* makeHome(QWidget* parent) {
    auto* home = new QWidget(parent);
    home->setObjectName(QStringLiteral("archive.home"));
    auto* layout = new QVBoxLayout(home);
    layout->addStretch(1);
    auto* title = new QLabel(Bundle::displayName(), home);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    auto* detail = new QLabel(text("Open an archive, or make a new one, from the File menu."), home);
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(detail);
    layout->addStretch(2);
    return home;
}

}  // namespace

ArchiveView::ArchiveView(Core::ArchiveState* state, QWidget* parent)
    : QStackedWidget(parent),
      state_(state),
      table_(new ArchiveTableView(state, this)),
      home_(makeHome(this)),
      drop_(new ArchiveDropController(state, this)),
      overlay_(nullptr),
      preview_(nullptr),
      showParentRow_(Platform::UserDefaults::standard().boolValue(Core::Keys::showParentRow)),
      showHiddenFiles_(Core::Keys::showHiddenFilesEnabled(Core::zolvaneShared())) {
    setObjectName(QStringLiteral("archive.view"));
    addWidget(table_);
    addWidget(home_);
    // Not a page of the stack: it lies over whichever page shows.
    overlay_ = new ArchiveDropOverlay(drop_, this);
    preview_ = new PreviewPanel(state, this);
    setAcceptDrops(true);
    if (state_) connect(state_, &Core::ArchiveState::hasArchiveChanged, this, &ArchiveView::showContent);
    showContent();

    connect(&Platform::UserDefaults::standard(), &Platform::UserDefaults::valueChanged, this,
            [this](const QString& key) {
                if (key != QLatin1String(Core::Keys::showParentRow)) return;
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
    overlay_->setGeometry(rect());
}

void ArchiveView::showContent() { setCurrentWidget(state_ && state_->hasArchive() ? static_cast<QWidget*>(table_) : home_); }

}  // namespace Zolvane
