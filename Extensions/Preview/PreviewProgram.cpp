/*
 * Ties the life of the preview process to its window and to the running jobs. The window's
 * `closed` signal leads to `endWhenIdle`, which calls `end_` at once or waits for the progress
 * centre to run out of jobs.
 */
#include "PreviewProgram.h"

#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Features/Debug/PreviewTestWindow.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"

#include <QCoreApplication>

#include <utility>

namespace Zolvane {
namespace {

// Quitting waits for the removal; the other way round, the event loop could end with folders still
// there.
QCoro::Task<void> removeTemporaryFoldersAndQuit() {
    std::vector<std::filesystem::path> folders{Core::CacheCleaner::launchFolder()};
    co_await Core::CacheCleaner().remove(std::move(folders));
    QCoreApplication::quit();
}

}  // namespace

PreviewProgram::PreviewProgram(Core::ExtractionProgressCenter& center, std::function<void()> end, QObject* parent)
    : QObject(parent),
      center_(center),
      end_(end ? std::move(end) : std::function<void()>([] { removeTemporaryFoldersAndQuit(); })),
      progress_(std::make_unique<ExtractionProgressWindowController>(center)),
      window_(std::make_unique<ArchivePreviewUI::PreviewHostWindow>()) {
    routePreviewQuestions();
    connect(window_.get(), &ArchivePreviewUI::PreviewHostWindow::closed, this, [this] {
        // A second `closed` signal must not start the ending again.
        if (ending_) return;
        ending_ = true;
        endWhenIdle();
    });
}

PreviewProgram::~PreviewProgram() = default;

void PreviewProgram::endWhenIdle() {
    if (center_.hasActiveJobs()) {
        // A plain connection, not an awaited signal: the list changes many
        // times a second while jobs report.
        if (!waitingForJobs_)
            waitingForJobs_ = connect(&center_, &Core::ExtractionProgressCenter::jobsChanged, this,
                                      &PreviewProgram::endWhenIdle);
        return;
    }
    // Disconnecting an empty connection does nothing, so this also holds when no wait was needed.
    disconnect(waitingForJobs_);
    waitingForJobs_ = {};
    // `end_` is emptied before the call, so a repeated call finds nothing to run.
    if (end_) std::exchange(end_, nullptr)();
}

}  // namespace Zolvane
