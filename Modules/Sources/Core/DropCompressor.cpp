#include "Core/DropCompressor.h"

#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveState.h"
#include "lk/Logger.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

namespace Core {

namespace fs = std::filesystem;

namespace {
const lk::Logger log("app.Zolvane", "dropwindow");
}

DropJob::DropJob(std::string name, std::unique_ptr<ArchiveState> state)
    : id_(QUuid::createUuid()), name_(std::move(name)), state_(std::move(state)) {}

DropJob::~DropJob() = default;

void DropJob::setOutcome(Outcome outcome) {
    outcome_ = std::move(outcome);
    emit outcomeChanged();
}

QCoro::Task<DropJobOutcome> DropJob::wait() {
    QPointer<DropJob> self(this);
    if (task_) {
        auto task = *task_;
        co_await task.wait();
    }
    co_return self ? self->outcome_ : Outcome{};
}

// A job may outlive the compressor (tests, quitting): it announces its end
// only while the compressor exists.
struct DropCompressor::Shared {
    QPointer<DropCompressor> compressor;
    FolderAccess folderAccess;
};

DropCompressor::DropCompressor(std::shared_ptr<const ArchiveTypeCatalog> catalog,
                               std::shared_ptr<const ArchiveEngineSelectorProtocol> engineSelector,
                               FolderAccess folderAccess, QObject* parent)
    : QObject(parent),
      catalog_(std::move(catalog)),
      engineSelector_(std::move(engineSelector)),
      folderAccess_(std::move(folderAccess)),
      shared_(std::make_shared<Shared>(Shared{this, folderAccess_})) {}

DropCompressor::~DropCompressor() = default;

std::shared_ptr<DropJob> DropCompressor::compress(const std::vector<fs::path>& files,
                                                  const SevenZipKit::CompressionOptions& options,
                                                  Completion completion) {
    if (files.empty()) return nullptr;
    // Only the first item chooses the place; the others just go in.
    const fs::path folder = files.front().parent_path();
    const std::string ext = options.format == SevenZipKit::CompressionOptions::Format::zip ? "zip" : "7z";
    std::string name = CompressDestination::name(files, folder, ext);

    auto state = std::make_unique<ArchiveState>(*catalog_, engineSelector_);
    state->folderAccessProvider = folderAccess_;
    if (progressCenter) state->progressCenter = progressCenter;
    if (defaults) state->defaults = defaults;

    auto job = std::make_shared<DropJob>(std::move(name), std::move(state));
    jobs_.push_back(job);
    // A job pushed out is only forgotten: its work goes on to its end.
    if (jobs_.size() > maxJobs) jobs_.erase(jobs_.begin(), jobs_.end() - maxJobs);
    emit jobsChanged();

    log.info("Drop compress starting", {{"files", std::to_string(files.size())},
                                        {"format", ext},
                                        {"level", std::to_string(options.level)}});
    job->task_ = OperationTask();
    run(shared_, job, files, folder, options, std::move(completion));
    return job;
}

QCoro::Task<void> DropCompressor::run(std::shared_ptr<Shared> shared, std::shared_ptr<DropJob> job,
                                      std::vector<fs::path> files, fs::path folder,
                                      SevenZipKit::CompressionOptions options, Completion completion) {
    const OperationTask task = *job->task_;
    auto finish = [&](DropJobOutcome outcome) {
        // The list's observers first, so a view watching only the list
        // refreshes as one of its jobs ends.
        if (shared->compressor) emit shared->compressor->jobsChanged();
        job->setOutcome(outcome);
        if (completion) completion(outcome);
        task.finish();
    };

    // The caller gets its job before anything of the work happens, the
    // completion included.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    auto asking = shared->folderAccess(files.front());
    const bool allowed = co_await std::move(asking);
    if (!allowed) {
        log.notice("Drop compress cancelled — folder access declined");
        finish(DropJobOutcome::denied());
        co_return;
    }

    // Held to the end, so a job planning the same name meanwhile takes the next.
    const auto reservation = CompressDestination::reserve(job->name(), folder);
    ArchiveState* state = job->state();
    auto compressing = state->compress(std::move(files), reservation.path(), options, true);
    const auto written = co_await std::move(compressing);

    if (written) {
        if (state->error())
            log.error("Drop compress wrote the archive, reopening it failed", {{"error", *state->error()}});
        log.info("Drop compress finished", {{"file", written->filename().string()}});
        finish(DropJobOutcome::done(*written));
    } else if (state->error()) {
        log.error("Drop compress failed", {{"error", *state->error()}});
        finish(DropJobOutcome::failed(*state->error()));
    } else {
        log.notice("Drop compress cancelled");
        finish(DropJobOutcome::cancelled());
    }
}

}  // namespace Core
