#pragma once
// Quick compression: dropped files and folders become one new archive beside
// the first of them, with no dialog. One DropCompressor serves the whole run
// (drop window, archive windows, launch arguments); each of its jobs owns a
// fresh ArchiveState and shows in the progress centre like any compression.
// GUI thread only.
#include "Core/ArchiveSupport/CompressDestination.h"
#include "Core/State/OperationTask.h"
#include "SevenZipKit/CompressionOptions.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Core {

class ArchiveState;
class ArchiveTypeCatalog;
class ArchiveEngineSelectorProtocol;
class ExtractionProgressCenter;

// How a job ended, or that it has not.
struct DropJobOutcome {
    enum class Kind { running, done, failed, denied, cancelled };
    Kind kind = Kind::running;
    std::filesystem::path url;  // done: the archive written
    std::string message;        // failed: the user-facing error

    static DropJobOutcome running() { return {}; }
    static DropJobOutcome done(std::filesystem::path url) { return {Kind::done, std::move(url), {}}; }
    static DropJobOutcome failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }
    static DropJobOutcome denied() { return {Kind::denied, {}, {}}; }
    static DropJobOutcome cancelled() { return {Kind::cancelled, {}, {}}; }
    bool operator==(const DropJobOutcome&) const = default;
};

class DropJob : public QObject {
    Q_OBJECT
public:
    using Outcome = DropJobOutcome;

    DropJob(std::string name, std::unique_ptr<ArchiveState> state);
    ~DropJob() override;

    const QUuid& id() const { return id_; }
    // The name planned when the job was made; the file written may differ
    // (outcome's URL) when something took that name meanwhile.
    const std::string& name() const { return name_; }
    ArchiveState* state() const { return state_.get(); }
    const Outcome& outcome() const { return outcome_; }
    bool succeeded() const { return outcome_.kind == Outcome::Kind::done; }
    bool hasTask() const { return task_.has_value(); }

    // The final outcome once the work has ended; the current one at once for
    // a job whose work never started.
    QCoro::Task<Outcome> wait();

signals:
    void outcomeChanged();

private:
    friend class DropCompressor;
    void setOutcome(Outcome outcome);

    QUuid id_;
    std::string name_;
    std::unique_ptr<ArchiveState> state_;
    Outcome outcome_;
    std::optional<OperationTask> task_;
};

class DropCompressor : public QObject {
    Q_OBJECT
public:
    using FolderAccess = std::function<QCoro::Task<bool>(std::filesystem::path)>;
    using Completion = std::function<void(const DropJobOutcome&)>;
    using JobList = std::vector<std::shared_ptr<DropJob>>;
    static constexpr std::size_t maxJobs = 4;

    // The catalog must outlive every job.
    DropCompressor(std::shared_ptr<const ArchiveTypeCatalog> catalog,
                   std::shared_ptr<const ArchiveEngineSelectorProtocol> engineSelector, FolderAccess folderAccess,
                   QObject* parent = nullptr);
    ~DropCompressor() override;

    // The jobs of this run, oldest first, at most maxJobs.
    const JobList& jobs() const { return jobs_; }

    // One job compressing `files` beside the first of them; none for no files.
    // The completion runs on the GUI thread once the outcome is set.
    std::shared_ptr<DropJob> compress(const std::vector<std::filesystem::path>& files,
                                      const SevenZipKit::CompressionOptions& options, Completion completion = {});

    // Handed to every job's state when set (tests use their own).
    ExtractionProgressCenter* progressCenter = nullptr;
    Platform::UserDefaults* defaults = nullptr;

signals:
    // The list changed, or one of its jobs is about to end.
    void jobsChanged();

private:
    struct Shared;
    static QCoro::Task<void> run(std::shared_ptr<Shared> shared, std::shared_ptr<DropJob> job,
                                 std::vector<std::filesystem::path> files, std::filesystem::path folder,
                                 SevenZipKit::CompressionOptions options, Completion completion);

    std::shared_ptr<const ArchiveTypeCatalog> catalog_;
    std::shared_ptr<const ArchiveEngineSelectorProtocol> engineSelector_;
    FolderAccess folderAccess_;
    JobList jobs_;
    // What a running job still needs when the compressor is gone first.
    std::shared_ptr<Shared> shared_;
};

}  // namespace Core
