/*
 * Takes an ExtractionProgressCenter through the life of its jobs and checks what it keeps: bytes,
 * speed samples, fractions, the outcome and the log records. A job is begun, fed engine reports
 * that carry their own time points, asked to cancel, and finished by its owner; the id from begin
 * ties these calls together. The fixture holds the centre's clock still, so speeds and curves come
 * out as exact numbers. The tests that wait for cancelAll install the real clock first, because
 * there time has to pass.
 */
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "CoroWait.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Core::ExtractionJob;
using Core::ExtractionProgressCenter;
using Core::JobClock;
using Kind = ExtractionJob::Kind;
using State = ExtractionJob::State;

namespace {

struct ProgressCenter : ::testing::Test {
    TestSupport::TempDir logs;
    ExtractionProgressCenter center;
    // The centre reads its time from `now`, through the lambda set in the constructor, so a test
    // moves the clock by assigning `now`. Reports carry times written as offsets from t0.
    JobClock::time_point t0 = JobClock::time_point{} + 1000s;
    JobClock::time_point now = t0;
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now() - 1s;

    ProgressCenter() {
        Platform::LogStore::useFolderForTesting(logs.path());
        center.setClock([this] { return now; });
    }

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.category == "extraction") out.push_back(e.message);
        return out;
    }
};

bool contains(const std::vector<std::string>& all, const std::string& part) {
    for (const auto& m : all)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(ProgressCenter, SamplesFollowTheTotalInStepsAndDoneCompletesTheCurve) {
    const QUuid id = center.begin(Kind::extraction, "a.zip", std::nullopt, 3, 4200);
    EXPECT_FALSE(center.job(id)->fractionCompleted().has_value());  // no engine progress yet
    center.reportEngineProgress(id, 25, 0, t0 + 1s);
    const ExtractionJob* job = center.job(id);
    // A total of 4200 is split into 420 steps of 10 bytes. 25 bytes have passed the marks 0, 10
    // and 20, which makes three samples.
    ASSERT_EQ(job->speedSamples.size(), 3u);
    EXPECT_EQ(job->speedSamples[0], (Core::ExtractionSpeedSample{0, 0, 25}));
    EXPECT_EQ(job->speedSamples[1].completedBytes, 10);
    EXPECT_EQ(job->speedSamples[2].completedBytes, 20);
    EXPECT_EQ(job->speedSamples[2].elapsed, 1.0);
    EXPECT_NEAR(*job->fractionCompleted(), 25.0 / 4200, 1e-12);

    now = t0 + 2s;
    center.finish(id, State::done());
    job = center.job(id);
    // Done fills in the marks not yet reached, from 30 to 4200: 420 steps plus the one at 0 make
    // 421.
    EXPECT_EQ(job->speedSamples.size(), 421u);
    EXPECT_EQ(job->speedSamples.back().completedBytes, 4200);
    EXPECT_EQ(job->completedBytes, 4200);
    EXPECT_EQ(*job->fractionCompleted(), 1.0);

    // Finished for good: neither a second finish nor progress changes it.
    center.finish(id, State::failed("late"));
    center.reportEngineProgress(id, 1, 1, t0 + 3s);
    EXPECT_EQ(center.job(id)->state, State::done());

    auto logged = messages();
    EXPECT_TRUE(contains(logged, "Extraction job started"));
    EXPECT_TRUE(contains(logged, "\"destination\":\"(temp)\""));
    EXPECT_TRUE(contains(logged, "Extraction job done"));
    EXPECT_FALSE(contains(logged, "job failed"));
}

TEST_F(ProgressCenter, SpeedIsSmoothedAndReportsWithoutATotalKeepTheFirst421) {
    const QUuid id = center.begin(Kind::compression, "b.7z", std::filesystem::path("/tmp"), 1, std::nullopt);
    center.reportEngineProgress(id, 1000, 0, t0 + 1s);
    center.reportEngineProgress(id, 3100, -5, t0 + 2s);
    const ExtractionJob* job = center.job(id);
    // The first second ran at 1000 bytes per second and the next at 2100 (3100 - 1000). The
    // smoothed value moves 2/11 of the way towards the new one: 1000 + 1100 * 2/11 = 1200.
    EXPECT_DOUBLE_EQ(job->smoothedSpeed, 1200);
    EXPECT_FALSE(job->fractionCompleted().has_value());  // an engine total of 0 or less counts as none
    EXPECT_FALSE(job->estimatedSecondsRemaining(now).has_value());

    // A report not later than the last one moves the bytes but not the curve.
    center.reportEngineProgress(id, 3200, 0, t0 + 2s);
    EXPECT_EQ(center.job(id)->completedBytes, 3200);
    EXPECT_EQ(center.job(id)->speedSamples.size(), 2u);

    // Two samples exist already, so the reports for i = 3 to 421 fill the remaining 419 places and
    // later ones add none. The one for i = 3 counts although its 3000 bytes lie below the 3200
    // reported before.
    for (int i = 3; i < 503; ++i) center.reportEngineProgress(id, 1000 * i, 0, t0 + std::chrono::seconds(i));
    job = center.job(id);
    EXPECT_EQ(job->speedSamples.size(), 421u);
    EXPECT_EQ(job->speedSamples.back().completedBytes, 1000 * 421);

    center.reportEngineProgress(id, -7, 0, t0 + 600s);
    EXPECT_EQ(center.job(id)->completedBytes, 0);
}

TEST_F(ProgressCenter, FractionAndRemainingTimeClampAboveTheTotal) {
    const QUuid id = center.begin(Kind::extraction, "c.zip", std::nullopt, 1, 100);
    // An engine total of 0 leaves the 100 given to begin in force. 150 of 100 bytes would be a
    // fraction of 1.5 with negative time left; both are held at their limits.
    center.reportEngineProgress(id, 150, 0, t0 + 1s);
    EXPECT_EQ(*center.job(id)->fractionCompleted(), 1.0);
    EXPECT_EQ(*center.job(id)->estimatedSecondsRemaining(now), 0.0);
}

TEST_F(ProgressCenter, CancelHandlersRunOnceAndOnlyForRunningJobs) {
    int calls = 0;
    const QUuid id = center.begin(Kind::extraction, "d.zip", std::nullopt, 1, std::nullopt);
    center.setOnCancel(id, [&] { ++calls; });
    center.requestCancel(id);
    center.requestCancel(id);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(center.job(id)->isFinished());  // the owner decides the outcome

    center.finish(id, State::cancelled());
    center.setOnCancel(id, [&] { ++calls; });
    center.requestCancel(id);
    EXPECT_EQ(calls, 1);
    center.finish(QUuid::createUuid(), State::done());  // unknown ids are ignored

    auto logged = messages();
    int requested = 0;
    for (const auto& m : logged) requested += m.find("Extraction cancel requested") != std::string::npos;
    EXPECT_EQ(requested, 1);
    EXPECT_TRUE(contains(logged, "Extraction job cancelled"));
}

TEST_F(ProgressCenter, DerivedStateAndClearFinished) {
    EXPECT_FALSE(center.runningKind().has_value());
    const QUuid a = center.begin(Kind::compression, "a", std::nullopt, 1, std::nullopt);
    const QUuid b = center.begin(Kind::compression, "b", std::nullopt, 1, std::nullopt);
    EXPECT_EQ(center.runningKind(), Kind::compression);
    const QUuid c = center.begin(Kind::extraction, "c", std::nullopt, 1, std::nullopt);
    // One running extraction decides the kind even though two compressions run beside it.
    EXPECT_EQ(center.runningKind(), Kind::extraction);
    center.finish(a, State::failed("disk full"));
    center.finish(c, State::done());
    // Running is not an outcome, so b stays active and is the one job clearFinished leaves behind.
    center.finish(b, State::running());  // ignored
    EXPECT_TRUE(center.hasFailedJobs());
    EXPECT_TRUE(center.hasActiveJobs());
    center.clearFinished();
    ASSERT_EQ(center.jobs().size(), 1u);
    EXPECT_EQ(center.jobs()[0].id, b);
    EXPECT_TRUE(contains(messages(), "Compression job failed"));
}

TEST_F(ProgressCenter, CancelAllWaitsForTheOwnersUpToTheDeadline) {
    center.setClock([] { return JobClock::now(); });
    TestSupport::wait(center.cancelAll(Kind::extraction, 5s));  // nothing running: returns at once

    const QUuid id = center.begin(Kind::extraction, "e.zip", std::nullopt, 1, std::nullopt);
    // The owner answers 60 ms later from a timer, so the event loop has to turn while cancelAll
    // waits. The lambdas hold `id` by reference, so it has to outlive the timer.
    center.setOnCancel(id, [&] { QTimer::singleShot(60, [&] { center.finish(id, State::cancelled()); }); });
    const auto started = JobClock::now();
    TestSupport::wait(center.cancelAll(Kind::extraction, 5s));
    EXPECT_TRUE(center.job(id)->isFinished());
    EXPECT_LT(JobClock::now() - started, 2s);

    const QUuid stuck = center.begin(Kind::extraction, "f.zip", std::nullopt, 1, std::nullopt);
    // This job has no cancel handler, so nobody finishes it. cancelAll gives up after 100 ms and
    // leaves it running instead of ending it itself.
    TestSupport::wait(center.cancelAll(Kind::extraction, 100ms));
    EXPECT_FALSE(center.job(stuck)->isFinished());
}

TEST_F(ProgressCenter, CancelAllOfEveryKindCancelsBothKindsWithinOneDeadline) {
    center.setClock([] { return JobClock::now(); });
    const QUuid extraction = center.begin(Kind::extraction, "e.zip", std::nullopt, 1, std::nullopt);
    const QUuid compression = center.begin(Kind::compression, "c.zip", std::nullopt, 1, std::nullopt);
    // The loop variable refers to a copy in a temporary list that is gone when the timers fire, so
    // the handlers capture the id by value.
    for (const QUuid& id : {extraction, compression})
        center.setOnCancel(id, [this, id] { QTimer::singleShot(40, [this, id] { center.finish(id, State::cancelled()); }); });
    const QUuid stuck = center.begin(Kind::compression, "s.zip", std::nullopt, 1, std::nullopt);
    const auto started = JobClock::now();
    TestSupport::wait(center.cancelAll(300ms));
    const auto took = JobClock::now() - started;
    EXPECT_EQ(center.job(extraction)->state, State::cancelled());
    EXPECT_EQ(center.job(compression)->state, State::cancelled());
    EXPECT_FALSE(center.job(stuck)->isFinished());  // its owner never answered
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

TEST_F(ProgressCenter, RunCountsActionsUnderWay) {
    bool seen = false;
    TestSupport::wait(center.run([&]() -> QCoro::Task<void> {
        // Read from inside the action, while run still counts it. The closure lives until the
        // whole wait expression ends, which the coroutine needs because its captures stay in the
        // closure.
        seen = center.isRunningAction();
        co_await QCoro::sleepFor(5ms);
    }));
    EXPECT_TRUE(seen);
    EXPECT_FALSE(center.isRunningAction());
}
