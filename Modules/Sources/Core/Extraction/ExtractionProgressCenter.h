#pragma once
// The one shared list of extraction and compression jobs: progress, speed
// curve, cancellation and outcome. It records only; owners start, stop and
// finish their own work. Lives on the GUI thread.
#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Core {

// Job times run on the monotonic clock: a wall-clock step must not bend the
// speed curve or freeze the remaining time.
using JobClock = std::chrono::steady_clock;

struct ExtractionSpeedSample {
    double elapsed = 0;  // seconds since the job began
    std::int64_t completedBytes = 0;
    double bytesPerSecond = 0;
    bool operator==(const ExtractionSpeedSample&) const = default;
};

struct ExtractionJob {
    enum class Kind { extraction, compression };

    struct State {
        enum class Case { running, done, cancelled, failed };
        Case kind = Case::running;
        std::string message;  // failed only

        static State running() { return {Case::running, {}}; }
        static State done() { return {Case::done, {}}; }
        static State cancelled() { return {Case::cancelled, {}}; }
        static State failed(std::string message) { return {Case::failed, std::move(message)}; }
        bool operator==(const State&) const = default;
    };

    static constexpr int maxSpeedSamples = 420;
    static constexpr double speedSmoothing = 2.0 / 11.0;

    QUuid id;
    Kind kind = Kind::extraction;
    std::string archiveName;
    std::optional<std::filesystem::path> destination;
    std::int64_t itemCount = 0;
    std::optional<std::int64_t> totalBytes;
    std::optional<std::int64_t> engineTotalBytes;
    bool hasEngineProgress = false;
    std::int64_t completedBytes = 0;
    JobClock::time_point startedAt;
    std::optional<JobClock::time_point> finishedAt;
    State state;
    std::vector<ExtractionSpeedSample> speedSamples;
    double smoothedSpeed = 0;
    std::optional<JobClock::time_point> lastReportAt;
    std::int64_t lastReportBytes = 0;

    bool operator==(const ExtractionJob&) const = default;

    static const char* label(Kind kind) { return kind == Kind::extraction ? "Extraction" : "Compression"; }

    bool isFinished() const { return state.kind != State::Case::running; }
    std::optional<std::int64_t> effectiveTotalBytes() const { return engineTotalBytes ? engineTotalBytes : totalBytes; }
    std::optional<double> fractionCompleted() const;
    double currentBytesPerSecond() const { return speedSamples.empty() ? 0 : speedSamples.back().bytesPerSecond; }
    double averageBytesPerSecond(JobClock::time_point now = JobClock::now()) const;
    std::optional<double> estimatedSecondsRemaining(JobClock::time_point now = JobClock::now()) const;

    void recordSpeed(std::int64_t completedBytes, JobClock::time_point at);

    // The curve's step boundary k of 420, in whole bytes, without overflow.
    static std::int64_t stepBoundary(std::int64_t total, std::int64_t k);
};

class ExtractionProgressCenter : public QObject {
    Q_OBJECT
public:
    using Kind = ExtractionJob::Kind;
    using State = ExtractionJob::State;

    static ExtractionProgressCenter& shared();
    explicit ExtractionProgressCenter(QObject* parent = nullptr);

    const std::vector<ExtractionJob>& jobs() const { return jobs_; }
    const ExtractionJob* job(const QUuid& id) const;

    QUuid begin(Kind kind, const std::string& archiveName, const std::optional<std::filesystem::path>& destination,
                std::int64_t itemCount, std::optional<std::int64_t> totalBytes);
    void setOnCancel(const QUuid& id, std::function<void()> handler);
    void reportEngineProgress(const QUuid& id, std::int64_t completed, std::int64_t total, JobClock::time_point at);
    void requestCancel(const QUuid& id);
    void finish(const QUuid& id, const State& state);
    // Cancels the running jobs of that kind (of every kind) and returns once
    // none of them runs or the time is over.
    QCoro::Task<void> cancelAll(Kind kind, std::chrono::milliseconds waitingUpTo);
    QCoro::Task<void> cancelAll(std::chrono::milliseconds waitingUpTo);
    void clearFinished();
    // Counts the action as under way while it runs. The action object is kept
    // alive until its task has finished.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);

    bool hasActiveJobs() const;
    bool hasFailedJobs() const;
    std::optional<Kind> runningKind() const;
    bool isRunningAction() const { return actionsUnderWay_ > 0; }

    // Tests pin the clock.
    void setClock(std::function<JobClock::time_point()> clock) { clock_ = std::move(clock); }

signals:
    void jobsChanged();

private:
    ExtractionJob* find(const QUuid& id);
    QCoro::Task<void> cancelMatching(std::function<bool(const ExtractionJob&)> matches,
                                     std::chrono::milliseconds waitingUpTo);

    std::vector<ExtractionJob> jobs_;
    std::map<QUuid, std::function<void()>> cancelHandlers_;
    int actionsUnderWay_ = 0;
    std::function<JobClock::time_point()> clock_;
};

}  // namespace Core
