/*
 * Shows one preview controller in a window and feeds it files, picked from the menu or passed in
 * by a caller. The menu action starts a coroutine that awaits the shared chooser and then loads
 * the files in order. The window may be destroyed during either wait, so both coroutines hold it
 * through a QPointer.
 */
#include "ArchivePreviewUI/PreviewHostWindow.h"

#include "ArchivePreviewUI/PreviewDialogs.h"
#include "ArchivePreviewUI/PreviewLog.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

namespace ArchivePreviewUI {

PreviewHostWindow::PreviewHostWindow(QWidget* parent)
    : QMainWindow(parent), preview_(new ArchivePreviewViewController(this)) {
    setObjectName(QStringLiteral("preview.window"));
    setWindowTitle(localized("Preview"));
    setCentralWidget(preview_);
    QMenu* file = menuBar()->addMenu(localized("File"));
    openAction_ = file->addAction(localized("Open…"));
    openAction_->setObjectName(QStringLiteral("preview.open"));
    openAction_->setShortcut(QKeySequence::Open);
    connect(openAction_, &QAction::triggered, this, &PreviewHostWindow::open);
    resize(760, 480);
}

QCoro::Task<void> PreviewHostWindow::loadPreviews(std::vector<std::filesystem::path> files) {
    QPointer<PreviewHostWindow> self(this);
    for (const auto& file : files) {
        // Checked before each file, since the window may have gone while the previous one was
        // loading.
        if (!self) co_return;
        co_await self->preview_->loadPreview(file);
    }
}

void PreviewHostWindow::open() { pickAndLoad(QPointer(this)); }

QCoro::Task<void> PreviewHostWindow::pickAndLoad(QPointer<PreviewHostWindow> self) {
    // A copy keeps the callable alive through the wait even if the shared chooser is replaced
    // meanwhile.
    auto chooser = PreviewDialogs::shared().chooseFiles;
    if (!chooser) co_return;
    auto files = co_await chooser(self.data());
    if (!self || files.empty()) co_return;
    co_await self->loadPreviews(std::move(files));
}

void PreviewHostWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // An ignored close leaves the window open and emits nothing.
    if (event->isAccepted()) emit closed();
}

}  // namespace ArchivePreviewUI
