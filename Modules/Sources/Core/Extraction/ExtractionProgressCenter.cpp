/*
 * Keeps the list of extraction and compression jobs and derives their fraction, speed and
 * remaining time from the bytes an engine reports. A job enters through begin, is fed by
 * reportEngineProgress, is closed by finish and stays listed until clearFinished. The id from
 * begin ties these calls together; calls with an unknown id or for a finished job are ignored.
 * Cancelling runs a handler kept apart from the job, which goes on running until finish is called
 * for it. No lock guards jobs_ or cancelHandlers_, so calls must come from one thread.
 */
#include "Core/Extraction/ExtractionProgressCenter.h"

#include "lk/Logger.h"

#include <QCoroTimer>

#include <algorithm>
#include <cstdio>

namespace Core {

namespace {
const lk::Logger log("app.Zolvane", "extraction");

std::string jobText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().toStdString(); }

double seconds(JobClock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

// MARK: - Job

std::int64_t ExtractionJob::stepBoundary(std::int64_t total, std::int64_t k) {
    // The product is taken in 128 bits because total times k can exceed 64 bits for large
    // archives. Division rounds down, and k equal to maxSpeedSamples gives exactly total.
    return static_cast<std::int64_t>((static_cast<__int128>(total) * k) / maxSpeedSamples);
}

// Absent while a running job has had no engine report, and whenever the total is unknown or zero.
// With 150 of 200 bytes it gives 0.75; a count beyond the total is capped at 1.
std::optional<double> ExtractionJob::fractionCompleted() const {
    if (!isFinished() && !hasEngineProgress) return std::nullopt;
    auto total = effectiveTotalBytes();
    if (!total || *total <= 0) return std::nullopt;
    return std::min(1.0, static_cast<double>(completedBytes) / static_cast<double>(*total));
}

double ExtractionJob::averageBytesPerSecond(JobClock::time_point now) const {
    // The end time replaces now once the job is finished, so the average stops changing.
    const double elapsed = seconds((finishedAt ? *finishedAt : now) - startedAt);
    return elapsed > 0 ? static_cast<double>(completedBytes) / elapsed : 0;
}

// Falls back from the current speed to the average since the start, and gives nothing when both
// are zero. With 1000 bytes in total, 400 done and 200 bytes per second, it answers 3 seconds.
std::optional<double> ExtractionJob::estimatedSecondsRemaining(JobClock::time_point now) const {
    if (isFinished()) return std::nullopt;
    auto total = effectiveTotalBytes();
    if (!total || *total <= 0) return std::nullopt;
    double speed = currentBytesPerSecond();
    if (speed <= 0) speed = averageBytesPerSecond(now);
    if (speed <= 0) return std::nullopt;
    return static_cast<double>(std::max<std::int64_t>(*total - completedBytes, 0)) / speed;
}

void ExtractionJob::recordSpeed(std::int64_t completed, JobClock::time_point at) {
    const double interval = seconds(at - (lastReportAt ? *lastReportAt : startedAt));
    // A report with the same or an earlier time is dropped before lastReportBytes changes, so its
    // bytes count towards the next interval and nothing is divided by zero.
    if (!(interval > 0)) return;
    const std::int64_t bytes = std::max<std::int64_t>(completed, 0);
    const double instant = std::max(0.0, static_cast<double>(bytes - lastReportBytes) / interval);
    // Exponential smoothing: the new speed weighs speedSmoothing, the old one the rest. A smoothed
    // speed of zero takes the new value whole, so the first report does not have to climb from
    // zero.
    smoothedSpeed = smoothedSpeed == 0 ? instant : speedSmoothing * instant + (1 - speedSmoothing) * smoothedSpeed;
    lastReportAt = at;
    lastReportBytes = bytes;
    const double sampleTime = seconds(at - startedAt);

    const auto total = effectiveTotalBytes();
    if (total && *total > 0) {
        // The sample at zero bytes makes the index of each later sample equal its step number,
        // which the loop below relies on.
        if (speedSamples.empty()) speedSamples.push_back({0, 0, smoothedSpeed});
        // One report can cross several steps: with one sample stored and bytes already past step
        // 3, samples 1, 2 and 3 are added with the same time and speed.
        while (speedSamples.size() <= static_cast<std::size_t>(maxSpeedSamples)) {
            const std::int64_t boundary = stepBoundary(*total, static_cast<std::int64_t>(speedSamples.size()));
            if (bytes < boundary) break;
            speedSamples.push_back({sampleTime, boundary, smoothedSpeed});
        }
    } else if (speedSamples.size() <= static_cast<std::size_t>(maxSpeedSamples)) {
        // Without a total there are no steps, so each report adds a sample until the limit is
        // reached.
        speedSamples.push_back({sampleTime, bytes, smoothedSpeed});
    }
}

// MARK: - Centre

ExtractionProgressCenter& ExtractionProgressCenter::shared() {
    static auto* center = new ExtractionProgressCenter();
    return *center;
}

// Job start and end times come from clock_, so the times passed to reportEngineProgress must be on
// the same time line.
ExtractionProgressCenter::ExtractionProgressCenter(QObject* parent)
    : QObject(parent), clock_([] { return JobClock::now(); }) {}

const ExtractionJob* ExtractionProgressCenter::job(const QUuid& id) const {
    for (const auto& j : jobs_)
        if (j.id == id) return &j;
    return nullptr;
}

ExtractionJob* ExtractionProgressCenter::find(const QUuid& id) {
    return const_cast<ExtractionJob*>(static_cast<const ExtractionProgressCenter*>(this)->job(id));
}

QUuid ExtractionProgressCenter::begin(Kind kind, const std::string& archiveName,
                                      const std::optional<std::filesystem::path>& destination, std::int64_t itemCount,
                                      std::optional<std::int64_t> totalBytes) {
    ExtractionJob job;
    job.id = QUuid::createUuid();
    job.kind = kind;
    job.archiveName = archiveName;
    job.destination = destination;
    job.itemCount = itemCount;
    job.totalBytes = totalBytes;
    job.startedAt = clock_();
    jobs_.push_back(job);
    log.notice(std::string(ExtractionJob::label(kind)) + " job started",
               {{"job", jobText(job.id)},
                {"archive", archiveName},
                {"destination", destination ? destination->string() : "(temp)"},
                {"items", std::to_string(itemCount)},
                {"totalBytes", totalBytes ? std::to_string(*totalBytes) : "unknown"}});
    emit jobsChanged();
    return job.id;
}

void ExtractionProgressCenter::setOnCancel(const QUuid& id, std::function<void()> handler) {
    const ExtractionJob* j = job(id);
    if (!j || j->isFinished()) return;
    cancelHandlers_[id] = std::move(handler);
}

void ExtractionProgressCenter::reportEngineProgress(const QUuid& id, std::int64_t completed, std::int64_t total,
                                                    JobClock::time_point at) {
    ExtractionJob* j = find(id);
    if (!j || j->isFinished()) return;
    j->hasEngineProgress = true;
    // A total of zero or less leaves the last known engine total in place.
    if (total > 0) j->engineTotalBytes = total;
    j->completedBytes = std::max<std::int64_t>(completed, 0);
    j->recordSpeed(j->completedBytes, at);
    emit jobsChanged();
}

void ExtractionProgressCenter::requestCancel(const QUuid& id) {
    auto it = cancelHandlers_.find(id);
    if (it == cancelHandlers_.end()) return;
    // Moved out and erased before the call, so the handler runs at most once and may itself call
    // finish, which erases the same entry.
    auto handler = std::move(it->second);
    cancelHandlers_.erase(it);
    const ExtractionJob* j = job(id);
    const bool compression = j && j->kind == Kind::compression;
    log.notice(compression ? "Compression cancel requested" : "Extraction cancel requested", {{"job", jobText(id)}});
    if (handler) handler();
}

// The first final state wins; later calls change nothing.
void ExtractionProgressCenter::finish(const QUuid& id, const State& state) {
    if (state.kind == State::Case::running) return;
    ExtractionJob* j = find(id);
    if (!j || j->isFinished()) return;
    j->state = state;
    j->finishedAt = clock_();
    if (state.kind == State::Case::done) {
        if (auto total = j->effectiveTotalBytes()) {
            // The last report may fall short of the total, so a successful job is set to complete
            // here.
            j->completedBytes = *total;
            const double elapsed = seconds(*j->finishedAt - j->startedAt);
            // Fills the remaining steps with the last speed so that the series reaches the total.
            // A job with no samples keeps an empty series.
            while (!j->speedSamples.empty() &&
                   j->speedSamples.size() <= static_cast<std::size_t>(ExtractionJob::maxSpeedSamples)) {
                const double speed = j->speedSamples.back().bytesPerSecond;
                const auto k = static_cast<std::int64_t>(j->speedSamples.size());
                j->speedSamples.push_back({elapsed, ExtractionJob::stepBoundary(*total, k), speed});
            }
        }
    }
    // Frees what the handler captured and makes a later cancel request do nothing.
    cancelHandlers_.erase(id);

    const std::string label = ExtractionJob::label(j->kind);
    switch (state.kind) {
    case State::Case::done: {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.2f", seconds(*j->finishedAt - j->startedAt));
        log.notice(label + " job done", {{"job", jobText(id)}, {"archive", j->archiveName}, {"seconds", secs}});
        break;
    }
    case State::Case::cancelled:
        log.notice(label + " job cancelled", {{"job", jobText(id)}, {"archive", j->archiveName}});
        break;
    case State::Case::failed:
        log.error(label + " job failed", {{"job", jobText(id)}, {"archive", j->archiveName}, {"error", state.message}});
        break;
    case State::Case::running:
        break;
    }
    // Comes last because a slot may call clearFinished, after which j would no longer be valid.
    emit jobsChanged();
}

QCoro::Task<void> ExtractionProgressCenter::cancelAll(Kind kind, std::chrono::milliseconds waitingUpTo) {
    return cancelMatching([kind](const ExtractionJob& j) { return j.kind == kind; }, waitingUpTo);
}

QCoro::Task<void> ExtractionProgressCenter::cancelAll(std::chrono::milliseconds waitingUpTo) {
    return cancelMatching([](const ExtractionJob&) { return true; }, waitingUpTo);
}

// Returns normally both when the matching jobs have ended and when time runs out, so the caller
// has to check which it was. Matching jobs begun during the wait are waited for but not cancelled.
QCoro::Task<void> ExtractionProgressCenter::cancelMatching(std::function<bool(const ExtractionJob&)> matches,
                                                           std::chrono::milliseconds waitingUpTo) {
    std::vector<QUuid> ids;
    for (const auto& j : jobs_)
        if (matches(j) && !j.isFinished()) ids.push_back(j.id);
    // The ids are gathered first because a handler may change jobs_ while it runs.
    for (const auto& id : ids) requestCancel(id);

    const auto deadline = JobClock::now() + waitingUpTo;
    auto anyRunning = [this, &matches] {
        return std::any_of(jobs_.begin(), jobs_.end(),
                           [&matches](const ExtractionJob& j) { return matches(j) && !j.isFinished(); });
    };
    while (anyRunning() && JobClock::now() < deadline) {
        // Suspends instead of blocking, so the event loop can go on delivering the calls that
        // finish the jobs.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
}

void ExtractionProgressCenter::clearFinished() {
    const auto before = jobs_.size();
    std::erase_if(jobs_, [](const ExtractionJob& j) { return j.isFinished(); });
    if (jobs_.size() != before) emit jobsChanged();
}

// The action is taken by value so that its captures live in this coroutine until the awaited task
// ends. The count drops on failure too, and the exception passes on to the caller.
QCoro::Task<void> ExtractionProgressCenter::run(std::function<QCoro::Task<void>()> action) {
    ++actionsUnderWay_;
    try {
        co_await action();
    } catch (...) {
        --actionsUnderWay_;
        throw;
    }
    --actionsUnderWay_;
}

bool ExtractionProgressCenter::hasActiveJobs() const {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const ExtractionJob& j) { return !j.isFinished(); });
}

bool ExtractionProgressCenter::hasFailedJobs() const {
    return std::any_of(jobs_.begin(), jobs_.end(), [](const ExtractionJob& j) { return j.state.kind == State::Case::failed; });
}

// A running extraction takes precedence over a running compression, whatever their order; absent
// when nothing runs.
std::optional<ExtractionJob::Kind> ExtractionProgressCenter::runningKind() const {
    std::optional<Kind> kind;
    for (const auto& j : jobs_) {
        if (j.isFinished()) continue;
        if (j.kind == Kind::extraction) return Kind::extraction;
        kind = Kind::compression;
    }
    return kind;
}

}  // namespace Core
