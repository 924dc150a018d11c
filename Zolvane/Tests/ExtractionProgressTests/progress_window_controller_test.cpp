/*
 * Checks when the progress window appears, what it shows and when it goes away. Jobs are begun and
 * finished only in the progress center, and the controller has to follow it by itself. Most tests
 * give the controller a fake timer service and step its delays with advance(), while the last one
 * waits for real timers. After each change settle() must run before the window is inspected,
 * because updates may still be queued.
 */
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Utilities/Text.h"
#include "FakeTimerService.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"
#include "Platform/LogStore.h"

#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Core::ExtractionProgressCenter;
using Kind = Core::ExtractionJob::Kind;
using State = Core::ExtractionJob::State;
using Zolvane::ExtractionProgressWindowController;

namespace {

// Several passes are made because handling one event can post another. The optional wait is real
// time and does not move the fake timers.
void settle(int ms = 0) {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    if (ms > 0) QTest::qWait(ms);
    QCoreApplication::processEvents();
}

// Collects, in log order, the messages about this window, so that tests can check both their
// number and their sequence.
std::vector<std::string> windowRecords(std::chrono::system_clock::time_point since) {
    std::vector<std::string> out;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since))
        if (e.category == "extraction" && e.message.find("progress window") != std::string::npos) out.push_back(e.message);
    return out;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the string
// is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(ExtractionProgressWindow, IsMadeHiddenWithItsSettings) {
    ExtractionProgressCenter center;
    Zolvane::Testing::FakeTimerService timers;
    ExtractionProgressWindowController controller(center, nullptr, timers);
    QWidget* window = controller.window();
    EXPECT_EQ(window->objectName(), "progress.window");
    EXPECT_EQ(window->windowTitle(), Zolvane::text("commonExtracting"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(640, 180));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
    // Closing must only hide the window: the controller shows the same widget again for later
    // jobs, and the pointers held here stay valid.
    EXPECT_FALSE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(window->property("excludedFromWindowsMenu").toBool());
    // There may be no primary screen, and then there is nothing to centre on.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centred, give or take the rounding of the two centres.
        EXPECT_LE((window->geometry().center() - screen->availableGeometry().center()).manhattanLength(), 2);
    }
    settle();
    EXPECT_FALSE(window->isVisible());
    // Without jobs no delay may be running, or the window could appear with nothing in it.
    EXPECT_EQ(timers.pendingCount(), 0u);
}

TEST(ExtractionProgressWindow, ShowsAfterTheDelayFitsItsRowsAndClosesWhenAllIsDone) {
    const auto since = std::chrono::system_clock::now() - 1s;
    ExtractionProgressCenter center;
    Zolvane::Testing::FakeTimerService timers;
    ExtractionProgressWindowController controller(center, nullptr, timers);
    QWidget* window = controller.window();
    // Moved away from the centre so that the later checks can tell whether showing and growing
    // keep the place.
    window->move(50, 60);
    settle();

    const QUuid a = center.begin(Kind::compression, "a.zip", std::nullopt, 1, 1000);
    settle();
    // The title follows the job's kind at once, while the window is still hidden.
    EXPECT_EQ(window->windowTitle(), Zolvane::text("commonCompressing"));
    EXPECT_FALSE(window->isVisible());
    // Takes fake time past the delay before showing; a job that ended sooner would not need a
    // window.
    timers.advance(600ms);
    settle(20);
    ASSERT_TRUE(window->isVisible());
    // The window takes its size from the view, so the fixed size set when it was made gives way to
    // the rows.
    EXPECT_EQ(window->size(), controller.view()->contentSize());
    const QRect oneRow = window->geometry();
    EXPECT_EQ(oneRow.topLeft(), QPoint(50, 60));

    // A second row makes it taller, downward from the same top edge.
    const QUuid b = center.begin(Kind::extraction, "b.zip", std::nullopt, 1, 1000);
    settle(20);
    // With one compression and one extraction running, the title is the one for extracting.
    EXPECT_EQ(window->windowTitle(), Zolvane::text("commonExtracting"));
    EXPECT_EQ(window->geometry().topLeft(), oneRow.topLeft());
    EXPECT_GT(window->height(), oneRow.height());

    center.finish(a, State::done());
    center.finish(b, State::done());
    settle();
    // Finished rows stay readable for a moment: no fake time has passed since finish(), so the
    // window is still open.
    EXPECT_TRUE(window->isVisible());
    timers.advance(1200ms);
    settle();
    EXPECT_FALSE(window->isVisible());
    // Closing also takes the finished jobs out of the center, so the next job starts with an empty
    // list.
    EXPECT_TRUE(center.jobs().empty());

    const auto records = windowRecords(since);
    // One record for showing and one for closing; the second job joined an open window and must
    // not log another.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(startsWith(records[0], "Extraction progress window shown")) << records[0];
    EXPECT_NE(records[0].find(R"("reason":"active jobs")"), std::string::npos) << records[0];
    EXPECT_TRUE(startsWith(records[1], "Extraction progress window closing (all jobs finished)")) << records[1];
}

TEST(ExtractionProgressWindow, AFailureShowsAtOnceAndStaysUntilTheUserCloses) {
    const auto since = std::chrono::system_clock::now() - 1s;
    ExtractionProgressCenter center;
    Zolvane::Testing::FakeTimerService timers;
    ExtractionProgressWindowController controller(center, nullptr, timers);
    QWidget* window = controller.window();
    const QUuid a = center.begin(Kind::extraction, "a.zip", std::nullopt, 1, 1000);
    settle();
    center.finish(a, State::failed("The archive is damaged."));
    settle();
    // No fake time has passed since the job began, so a failure does not wait for the show delay.
    EXPECT_TRUE(window->isVisible());
    // Far beyond the 1200 ms that were enough to close the window after successful jobs.
    timers.advance(10s);
    settle();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(center.jobs().size(), 1u);

    window->close();  // as the user does
    settle();
    EXPECT_FALSE(window->isVisible());
    // The user's close dismisses the failed job as well; left in the center, it would still be
    // listed when the window next opens.
    EXPECT_TRUE(center.jobs().empty());

    const auto records = windowRecords(since);
    // Only the showing is recorded, with its reason and the number of jobs; the user's own close
    // adds no record of this kind.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find(R"("reason":"failure","jobs":"1")"), std::string::npos) << records[0];
}

TEST(ExtractionProgressWindow, RealTimersShowAndCloseIt) {
    ExtractionProgressCenter center;
    // Without a timer service the controller falls back to real timers, so from here on the delays
    // take real time.
    ExtractionProgressWindowController controller(center);
    QWidget* window = controller.window();
    const QUuid a = center.begin(Kind::extraction, "a.zip", std::nullopt, 1, 1000);
    // 100 ms is shorter than the show delay, so the window must still be hidden.
    settle(100);
    EXPECT_FALSE(window->isVisible());
    // Polls while the event loop runs and goes on as soon as the window is seen; the ten seconds
    // are only an upper limit for slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 10'000);
    center.finish(a, State::done());
    settle();
    EXPECT_TRUE(window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 10'000);
    EXPECT_TRUE(center.jobs().empty());
}
