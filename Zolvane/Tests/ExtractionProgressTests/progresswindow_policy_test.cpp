/*
 * Drives the rules that show, retitle and close the extraction progress window, with a real job
 * centre but a fake window and a clock moved by hand. A change to the jobs queues a signal,
 * deliver() hands it to the policy, the policy schedules or cancels timers, and a timer that falls
 * due calls into the fake window, which records what it was asked. No event loop runs here, so a
 * scene sees no queued reaction until it delivers it. A table walks through the window's states;
 * the other tests cover log details, content size and destruction.
 */
#include "Features/ExtractionProgress/ProgressWindowPolicy.h"

#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Utilities/Text.h"
#include "FakeTimerService.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Core::ExtractionProgressCenter;
using Kind = Core::ExtractionJob::Kind;
using State = Core::ExtractionJob::State;
using Zolvane::ProgressWindowPolicy;

namespace {

// Holds the window's state in plain fields. The policy pointer must be set before anything closes
// the window, because closing calls back through it.
struct FakeWindow : Zolvane::ProgressWindowInterface {
    ProgressWindowPolicy* policy = nullptr;
    bool shown = false;
    // Separate from shown: a minimised window is not visible, yet it was never closed, so the
    // policy gets no windowWillClose for it.
    bool minimised = false;
    bool applicationActive = true;
    QString currentTitle = Zolvane::text("commonExtracting");
    int titleSets = 0;
    std::vector<bool> presents;  // whether each present activated
    int closes = 0;
    QRect geometry{100, 200, 640, 180};
    int geometrySets = 0;

    bool isVisible() const override { return shown && !minimised; }
    QString title() const override { return currentTitle; }
    void setTitle(const QString& t) override {
        currentTitle = t;
        ++titleSets;
    }
    bool isApplicationActive() const override { return applicationActive; }
    // Clears minimised too, so presenting a minimised window makes isVisible() true again.
    void present(bool activate) override {
        presents.push_back(activate);
        shown = true;
        minimised = false;
    }
    // Goes through userClose(), so the policy's own close re-enters it by windowWillClose() before
    // close() has returned, just as a close by the user does.
    void close() override {
        ++closes;
        userClose();
    }
    void userClose() {
        // Cleared before the callback, so the policy already finds the window hidden while it
        // handles the close.
        shown = false;
        policy->windowWillClose();
    }
    QRect contentGeometry() const override { return geometry; }
    void setContentGeometry(const QRect& g) override {
        geometry = g;
        // Counting the calls tells "left alone" apart from "set again to the same rectangle",
        // which the geometry by itself cannot show.
        ++geometrySets;
    }
};

// One complete setup per case. The policy takes references to center, window and timers, so it is
// declared after them: it is built last of the four and destroyed first.
struct Scene {
    TestSupport::TempDir logs;
    // Lower bound for reading the log back, one second before the scene exists, so that what the
    // scene writes falls after it.
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now() - 1s;
    ExtractionProgressCenter center;
    Zolvane::Testing::FakeTimerService timers;
    FakeWindow window;
    ProgressWindowPolicy policy{center, window, timers};
    QUuid a, b;

    Scene() {
        Platform::LogStore::useFolderForTesting(logs.path());
        window.policy = &policy;
        // As in the application: the reaction runs after the change, from the event loop.
        QObject::connect(&center, &ExtractionProgressCenter::jobsChanged, &policy, &ProgressWindowPolicy::jobsChanged,
                         Qt::QueuedConnection);
    }
    // Runs before the members are destroyed, so the log store has let go of the folder by the time
    // the temporary directory goes.
    ~Scene() { Platform::LogStore::useFolderForTesting({}); }

    // Sends the queued slot calls that an event loop would otherwise deliver; the null receiver
    // means those of any object. Repeating the pass leaves room for reactions that change the jobs
    // and thereby queue jobsChanged again.
    static void deliver() {
        for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    // With deliverNow false the signal stays queued, so a test can make a second change before the
    // policy reacts to the first.
    QUuid start(Kind kind = Kind::extraction, bool deliverNow = true) {
        const QUuid id = center.begin(kind, "a.zip", std::nullopt, 1, 1000);
        if (deliverNow) deliver();
        return id;
    }
    void report(const QUuid& id) {
        center.reportEngineProgress(id, 100, 1000, Core::JobClock::now());
        deliver();
    }
    void end(const QUuid& id, const State& state, bool deliverNow = true) {
        center.finish(id, state);
        if (deliverNow) deliver();
    }
    // Due timers run first and the queued signals after them, so job changes made by a timer
    // callback have reached the policy when this returns.
    void advance(std::chrono::milliseconds by) {
        timers.advance(by);
        deliver();
    }
    // Running job `a`, shown after the delay.
    void showWithA(Kind kind = Kind::extraction) {
        a = start(kind);
        // Exactly the show delay: a timer due at 600 ms fires when the clock reaches 600 ms, not
        // after it.
        advance(600ms);
    }

    // Reads the messages back from the log store and keeps those of this category that mention the
    // progress window, so other log output cannot disturb the counts.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.category == "extraction" && e.message.find("progress window") != std::string::npos) out.push_back(e.message);
        return out;
    }
};

std::vector<std::chrono::milliseconds> delays(std::initializer_list<int> ms) {
    std::vector<std::chrono::milliseconds> out;
    for (int m : ms) out.emplace_back(m);
    return out;
}

}  // namespace

// Every situation and event of the window's state table, and the edge cases
// around them. `presents` and `logged` count only what the event caused.
TEST(ProgressWindowPolicy, StateTable) {
    // One row of the table: arrange brings the scene into the situation, act is the event under
    // test. The visible, pending, jobsLeft and title columns describe the final state, not the
    // change.
    struct Row {
        const char* situation;
        const char* event;
        std::function<void(Scene&)> arrange;
        std::function<void(Scene&)> act;
        bool visible;
        // Time still to run on each timer after act, not the delay it was scheduled with.
        std::vector<std::chrono::milliseconds> pending;
        std::vector<bool> presents;
        std::vector<std::string> logged;  // beginnings of the records written
        // Jobs still listed in the centre, including finished ones not yet cleared.
        std::size_t jobsLeft;
        // A text key, resolved when compared. The default is also the fake window's initial title,
        // so most rows expect no retitling.
        const char* title = "commonExtracting";
    };
    const std::string shownActive = "Extraction progress window shown ⟦lk1⟧";
    // The pending column follows from two waits, 600 ms before a show and 1200 ms before a close.
    // Reports during a pending show leave it alone, so after 200 ms and 100 ms there are 300 ms
    // left; an all-finished change 500 ms into a close leaves 700 ms. Where a job ends undelivered
    // at 500 ms and the timers advance by 100 ms, the show timer fires before the policy has heard
    // of the end, so the callback itself has to check for running jobs.
    const Row rows[] = {
        {"hidden, nothing pending", "a job starts", [](Scene&) {}, [](Scene& s) { s.a = s.start(); },
         false, delays({600}), {}, {}, 1},
        {"show pending", "more reports: the show is not restarted",
         [](Scene& s) { s.a = s.start(); s.advance(200ms); },
         [](Scene& s) { s.report(s.a); s.b = s.start(); s.advance(100ms); s.report(s.a); },
         false, delays({300}), {}, {}, 2},
        {"show pending", "the job ends: show cancelled, job cleared at once",
         [](Scene& s) { s.a = s.start(); s.advance(300ms); },
         [](Scene& s) { s.end(s.a, State::done()); s.advance(2s); },
         false, {}, {}, {}, 0},
        {"show pending", "the job fails in the background: shown at once without activating",
         [](Scene& s) { s.window.applicationActive = false; s.a = s.start(); },
         [](Scene& s) { s.end(s.a, State::failed("disk full")); },
         true, {}, {false}, {"Extraction progress window shown"}, 1},
        {"show pending", "the list empties: the pending show is only cancelled",
         [](Scene& s) { s.a = s.start(); },
         [](Scene& s) { s.end(s.a, State::done(), false); s.center.clearFinished(); s.deliver(); },
         false, {}, {}, {}, 0},
        {"show pending", "timer fires with a job running: shown and activated",
         [](Scene& s) { s.a = s.start(); },
         [](Scene& s) { s.advance(600ms); },
         true, {}, {true}, {"Extraction progress window shown"}, 1},
        {"show pending", "timer fires with nothing running: nothing",
         [](Scene& s) { s.a = s.start(); s.advance(500ms); },
         [](Scene& s) { s.end(s.a, State::done(), false); s.timers.advance(100ms); s.deliver(); },
         false, {}, {}, {}, 0},
        {"hidden after the user closed it", "the job fails: shown at once",
         [](Scene& s) { s.showWithA(); s.window.userClose(); s.window.applicationActive = false; },
         [](Scene& s) { s.end(s.a, State::failed("bad data")); s.advance(10s); },
         true, {}, {false}, {"Extraction progress window shown"}, 1},
        {"hidden after the user closed it", "the next report schedules the show again",
         [](Scene& s) { s.showWithA(); s.window.userClose(); },
         [](Scene& s) { s.report(s.a); },
         false, delays({600}), {}, {}, 1},
        {"visible", "a compression starts during the close delay: close cancelled, retitled",
         [](Scene& s) { s.showWithA(); s.end(s.a, State::done()); s.advance(1000ms); },
         [](Scene& s) { s.b = s.start(Kind::compression); s.advance(2s); },
         true, {}, {}, {}, 2, "commonCompressing"},
        {"visible with compressions", "an extraction starts: the title says extracting",
         [](Scene& s) { s.showWithA(Kind::compression); },
         [](Scene& s) { s.b = s.start(Kind::extraction); },
         true, {}, {}, {}, 2, "commonExtracting"},
        {"visible with compressions", "all end: the title is left as it was",
         [](Scene& s) { s.showWithA(Kind::compression); },
         [](Scene& s) { s.end(s.a, State::done()); },
         true, delays({1200}), {}, {}, 1, "commonCompressing"},
        {"visible", "all finished, none failed: close pending",
         [](Scene& s) { s.showWithA(); s.b = s.start(); },
         [](Scene& s) { s.end(s.a, State::cancelled()); s.end(s.b, State::done()); },
         true, delays({1200}), {}, {}, 2},
        {"close pending", "another all-finished change: the pending close stands",
         [](Scene& s) { s.showWithA(); s.end(s.a, State::done()); s.advance(500ms); },
         [](Scene& s) { s.b = s.start(Kind::extraction, false); s.end(s.b, State::done()); },
         true, delays({700}), {}, {}, 2},
        {"visible", "one failed, later ones succeed: no close ever",
         [](Scene& s) { s.showWithA(); s.b = s.start(); },
         [](Scene& s) { s.end(s.a, State::failed("x")); s.end(s.b, State::done()); s.advance(10s); },
         true, {}, {}, {}, 2},
        {"close pending", "timer fires: logged, closed, finished jobs cleared",
         [](Scene& s) { s.showWithA(); s.end(s.a, State::done()); },
         [](Scene& s) { s.advance(1200ms); },
         false, {}, {}, {"Extraction progress window closing (all jobs finished)"}, 0},
        {"close pending", "the user closes: close cancelled, finished jobs cleared",
         [](Scene& s) { s.showWithA(); s.end(s.a, State::done()); },
         [](Scene& s) { s.window.userClose(); s.advance(5s); },
         false, {}, {}, {}, 0},
        {"visible", "the user closes with a job running: it stays, the show is scheduled again",
         [](Scene& s) { s.showWithA(); s.b = s.start(); s.end(s.b, State::failed("y")); },
         [](Scene& s) { s.window.userClose(); s.deliver(); },
         false, delays({600}), {}, {}, 1},
        {"minimised", "jobs keep running: presented again after the delay",
         [](Scene& s) { s.showWithA(); s.window.minimised = true; },
         [](Scene& s) { s.report(s.a); s.advance(600ms); },
         true, {}, {true}, {"Extraction progress window shown"}, 1},
        {"minimised", "all end: finished jobs cleared at once, no close scheduled",
         [](Scene& s) { s.showWithA(); s.window.minimised = true; },
         [](Scene& s) { s.end(s.a, State::done()); },
         false, {}, {}, {}, 0},
        {"hidden, nothing pending", "a job done within 0.6 s never shows the window",
         [](Scene&) {},
         [](Scene& s) { s.a = s.start(); s.report(s.a); s.advance(590ms); s.end(s.a, State::done()); s.advance(3s); },
         false, {}, {}, {}, 0},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.situation) + " | " + row.event);
        // A new scene for each row, so no timers, jobs or log records carry over.
        Scene s;
        row.arrange(s);
        // Marks how far arrange got; the entries after these two marks are the ones act caused.
        const std::size_t presentsBefore = s.window.presents.size();
        const std::size_t recordsBefore = s.records().size();
        row.act(s);

        EXPECT_EQ(s.window.isVisible(), row.visible);
        EXPECT_EQ(s.timers.pendingDelays(), row.pending);
        EXPECT_EQ(std::vector<bool>(s.window.presents.begin() + static_cast<long>(presentsBefore), s.window.presents.end()),
                  row.presents);
        auto records = s.records();
        records.erase(records.begin(), records.begin() + static_cast<long>(recordsBefore));
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(records.size(), row.logged.size());
        // rfind at position 0 is a prefix test: the reason and job count that follow the message
        // are left to the next test.
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].rfind(row.logged[i], 0), 0u) << records[i];
        EXPECT_EQ(s.center.jobs().size(), row.jobsLeft);
        EXPECT_EQ(s.window.title(), Zolvane::text(row.title));
    }
}

// Job b has finished before the window appears but is still listed, so the first record counts 2
// jobs. After the close empties the list, a single failing job brings the window back at once, and
// the second record gives the failure as its reason with 1 job.
TEST(ProgressWindowPolicy, ShownRecordsCarryTheReasonAndEveryJob) {
    Scene s;
    s.window.applicationActive = false;
    s.a = s.start();
    s.b = s.start(Kind::compression);
    s.end(s.b, State::done(), false);
    s.advance(600ms);
    EXPECT_EQ(s.window.presents, std::vector<bool>{false});  // in the background: not activated
    const QUuid c = s.start();
    s.end(s.a, State::failed("broken"), false);
    s.end(c, State::done());
    s.window.userClose();
    EXPECT_TRUE(s.center.jobs().empty());  // closing clears the failed job with the others
    // Clearing the list changed the jobs; delivering that now keeps it from being mixed with the
    // start of the next job.
    s.deliver();
    s.b = s.start();
    s.end(s.b, State::failed("again"));

    const auto records = s.records();
    // Also shows that the user's close wrote no record of its own.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].find(R"("reason":"active jobs","jobs":"2")"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find(R"("reason":"failure","jobs":"1")"), std::string::npos) << records[1];
}

// Sizes arrive as fractions while the window's rectangle is whole. The expected left, top and
// width are the same in each case; the height alone varies.
TEST(ProgressWindowPolicy, WindowFollowsItsContentSizeFromATopEdgeThatStays) {
    struct Case {
        QSizeF reported;
        QRect expected;
    };
    // Starting from 640 × 180 at (100, 200).
    const Case cases[] = {
        {{640, 180}, {100, 200, 640, 180}},
        {{640.4, 180.5}, {100, 200, 640, 180}},  // within half a point: left alone
        {{640, 181}, {100, 200, 640, 181}},
        {{640, 480}, {100, 200, 640, 480}},
        {{640, 96}, {100, 200, 640, 96}},        // shrinks upward, the top stays
        {{0, 300}, {100, 200, 640, 180}},        // zero sizes are ignored
        {{640, 0}, {100, 200, 640, 180}},
        {{-5, -5}, {100, 200, 640, 180}},
    };
    for (const auto& c : cases) {
        Scene s;
        s.policy.applyContentSize(c.reported);
        EXPECT_EQ(s.window.geometry, c.expected) << c.reported.width() << " x " << c.reported.height();
        // The count is derived from the expectation: a case that ends at the starting rectangle
        // must not have called setContentGeometry at all.
        EXPECT_EQ(s.window.geometrySets, c.expected == QRect(100, 200, 640, 180) ? 0 : 1);
    }
}

// The timers and the window outlive the policy here, so a timer left behind would call into a
// destroyed object.
TEST(ProgressWindowPolicy, PendingItemsDieWithThePolicy) {
    ExtractionProgressCenter center;
    Zolvane::Testing::FakeTimerService timers;
    FakeWindow window;
    {
        ProgressWindowPolicy policy(center, window, timers);
        window.policy = &policy;
        center.begin(Kind::extraction, "a.zip", std::nullopt, 1, 10);
        // Called by hand because this test makes no connection from the centre to the policy.
        policy.jobsChanged();
        EXPECT_EQ(timers.pendingCount(), 1u);
    }
    EXPECT_EQ(timers.pendingCount(), 0u);
    // Well past the 600 ms delay, so a show that had survived would fire here and be recorded in
    // presents.
    timers.advance(1s);
    EXPECT_TRUE(window.presents.empty());
}
