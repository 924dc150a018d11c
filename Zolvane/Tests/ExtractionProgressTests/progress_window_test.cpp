/*
 * Checks the progress list and its rows against a real progress center. The Jobs helper begins
 * jobs and reports progress at chosen times, the view makes a row for each job and keeps it up to
 * date, and the tests read the row's child widgets by object name. Changes reach the widgets
 * through the event loop, so settle() has to come between a change and its check. Rows compare job
 * times with the real monotonic clock, which is why the reported times lie in the past.
 */
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Utilities/Text.h"
#include "Features/ExtractionProgress/ExtractionProgressRow.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"
#include "Features/ExtractionProgress/LinearProgressBar.h"
#include "Features/ExtractionProgress/ProgressStyle.h"
#include "Features/ExtractionProgress/SpeedChartWidget.h"
#include "Features/ExtractionProgress/ProgressFormat.h"
#include "TestSupport.h"

#include <QGraphicsEffect>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Core::ExtractionJob;
using Core::ExtractionProgressCenter;
using Core::JobClock;
using Kind = ExtractionJob::Kind;
using State = ExtractionJob::State;
using Zolvane::ExtractionProgressRow;
using Zolvane::ExtractionProgressView;

namespace {

// Row updates and layout requests are posted events, so a check made without this could still see
// old texts and sizes. The optional wait gives fades and repaints real time to finish.
void settle(int ms = 0) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    if (ms > 0) QTest::qWait(ms);
    QCoreApplication::processEvents();
}

// Looks a widget up by the object name its row gave it, also through nested children. It gives
// null when the name or the type does not match, so renaming a part in the row means changing it
// here too.
template <typename T>
T* part(ExtractionProgressRow* row, const char* name) {
    return row->findChild<T*>(QString::fromLatin1(name));
}

// Jobs of a centre whose clock the test sets; times are real monotonic times
// in the past, so the rows' "now" sees the elapsed time the test meant.
struct Jobs {
    ExtractionProgressCenter center;
    // Sixty seconds back leaves room for the latest report in these tests, at 30.1 seconds, to
    // stay in the past.
    JobClock::time_point t0 = JobClock::now() - 60s;
    // Has to be declared after t0, since members are initialised in order of declaration.
    JobClock::time_point now = t0;
    Jobs() {
        // The clock keeps a pointer to this object, so a Jobs must stay where it was made for as
        // long as the center uses it.
        center.setClock([this] { return now; });
    }
    QUuid begin(const char* name, std::optional<std::int64_t> total, Kind kind = Kind::extraction) {
        return center.begin(kind, name, std::nullopt, 1, total);
    }
    // atSeconds counts from t0, not from the previous report, so calls for a job should use rising
    // values. The test clock is moved first so that the center's own time and the time passed with
    // the report agree.
    void report(const QUuid& id, std::int64_t done, std::int64_t total, double atSeconds) {
        // A duration in fractional seconds does not convert implicitly to the clock's whole ticks,
        // hence the cast.
        now = t0 + std::chrono::duration_cast<JobClock::duration>(std::chrono::duration<double>(atSeconds));
        center.reportEngineProgress(id, done, total, now);
    }
};

}  // namespace

TEST(ExtractionProgressRows, EveryStateShowsItsTextsControlAndBar) {
    Jobs jobs;
    const QUuid noTotal = jobs.begin("stream.tar", std::nullopt);
    const QUuid waiting = jobs.begin("backup.tar.gz", 5'000'000);
    const QUuid running = jobs.begin("photos.zip", 5'000'000);
    jobs.report(running, 1'250'000, 5'000'000, 1);
    const QUuid done = jobs.begin("disk.dmgpart", 2'000'000);
    // A reported total of 0 leaves the total given at the start in force: the row still shows 2
    // MB. Finishing as done then counts everything as processed, so 1 MB reported becomes 2 MB / 2
    // MB.
    jobs.report(done, 1'000'000, 0, 1);
    jobs.center.finish(done, State::done());
    const QUuid cancelled = jobs.begin("music.7z", 4000);
    jobs.report(cancelled, 1000, 0, 1);
    jobs.center.finish(cancelled, State::cancelled());
    const QUuid failed = jobs.begin("broken.rar", 100);
    // Fails without any engine report, which is why its row has no chevron.
    jobs.center.finish(failed, State::failed("The archive is damaged."));

    ExtractionProgressView view(jobs.center);
    view.show();
    settle();

    // What one row should show. The symbol also tells whether the job is running, because only
    // running jobs use the cancel symbol.
    struct Expect {
        QUuid id;
        const char* badge;
        const char* bytes;      // nullptr: no bytes text
        const char* symbol;     // trailing control; the cancel button while running
        int barMaximum;         // -1: no bar, 0: indeterminate, 1000: determinate
        int barValue;
        bool secondaryTint;
        const char* failure;    // nullptr: no message
        bool chevron;
    };
    // A determinate bar counts in thousandths: 1,250,000 of 5,000,000 is 250, and so is 1000 of
    // 4000 for the cancelled job. A job with a known total but no report yet is still
    // indeterminate. The chevron appears just for the three jobs that had engine progress, whether
    // or not they have ended.
    const Expect rows[] = {
        {noTotal, "TAR", nullptr, "xmark.circle.fill", 0, 0, false, nullptr, false},
        {waiting, "GZ", "Zero bytes / 5 MB", "xmark.circle.fill", 0, 0, false, nullptr, false},
        {running, "ZIP", "1.2 MB / 5 MB", "xmark.circle.fill", 1000, 250, false, nullptr, true},
        {done, "DMGP", "2 MB / 2 MB", "checkmark.circle.fill", 1000, 1000, true, nullptr, true},
        {cancelled, "7Z", "1 KB / 4 KB", "slash.circle", 1000, 250, true, nullptr, true},
        {failed, "RAR", "Zero bytes / 100 bytes", "exclamationmark.triangle.fill", -1, 0, false, "The archive is damaged.", false},
    };
    ASSERT_EQ(view.rows().size(), std::size(rows));
    for (const auto& e : rows) {
        ExtractionProgressRow* row = view.row(e.id);
        ASSERT_TRUE(row);
        SCOPED_TRACE(e.badge);
        EXPECT_EQ(part<QLabel>(row, "progressRow.badgeText")->text(), QString::fromUtf8(e.badge));
        auto* bytes = part<QLabel>(row, "progressRow.bytes");
        // Asks whether the label would be seen if its row were, so the result does not depend on
        // the row being scrolled into view.
        EXPECT_EQ(bytes->isVisibleTo(row), e.bytes != nullptr);
        if (e.bytes) {
            EXPECT_EQ(bytes->text().toStdString(), e.bytes);
        }

        auto* cancel = part<QToolButton>(row, "progressRow.cancel");
        auto* icon = part<QLabel>(row, "progressRow.stateIcon");
        // The cancel button and the state icon share the trailing place, so exactly one of them
        // may be visible.
        const bool runningState = std::string(e.symbol) == "xmark.circle.fill";
        EXPECT_EQ(cancel->isVisibleTo(row), runningState);
        EXPECT_EQ(icon->isVisibleTo(row), !runningState);
        if (!runningState) {
            EXPECT_EQ(icon->property("symbol").toString().toStdString(), e.symbol);
        }

        auto* bar = part<QProgressBar>(row, "progressRow.bar");
        EXPECT_EQ(bar->isVisibleTo(row), e.barMaximum >= 0);
        if (e.barMaximum >= 0) {
            EXPECT_EQ(bar->maximum(), e.barMaximum);
            // An indeterminate bar has no meaningful value, so value and tint are compared only
            // for determinate ones.
            if (e.barMaximum > 0) {
                EXPECT_EQ(bar->value(), e.barValue);
                // Ended jobs use the quieter colour and running ones the accent; both are asked of
                // the row, so the check follows its palette.
                const QColor tint = e.secondaryTint ? Zolvane::ProgressStyle::secondary(row) : Zolvane::ProgressStyle::accent(row);
                EXPECT_EQ(bar->palette().color(QPalette::Highlight), tint);
            }
        }
        auto* failure = part<Zolvane::ElidedLabel>(row, "progressRow.failure");
        EXPECT_EQ(failure->isVisibleTo(row), e.failure != nullptr);
        if (e.failure) {
            EXPECT_EQ(failure->text().toStdString(), e.failure);
        }
        EXPECT_EQ(part<QLabel>(row, "progressRow.chevron")->isVisibleTo(row), e.chevron);
    }
    // Done and failed icons carry their status colours.
    EXPECT_EQ(part<QLabel>(view.row(done), "progressRow.stateIcon")->property("symbolColor").value<QColor>(),
              Zolvane::ProgressStyle::green(&view));
    EXPECT_EQ(part<QLabel>(view.row(failed), "progressRow.stateIcon")->property("symbolColor").value<QColor>(),
              Zolvane::ProgressStyle::red(&view));
}

TEST(ExtractionProgressRows, CancelAsksTheCentreOnceAndTheButtonStaysUntilTheEnd) {
    Jobs jobs;
    const QUuid id = jobs.begin("a.zip", 100);
    int cancels = 0;
    jobs.center.setOnCancel(id, [&] { ++cancels; });
    ExtractionProgressView view(jobs.center);
    view.show();
    settle();
    auto* cancel = part<QToolButton>(view.row(id), "progressRow.cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    // A second click before the job has ended must not reach the cancel handler again.
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_EQ(cancels, 1);
    // Asking to cancel does not end the job. The button goes only when the center is told that the
    // job is cancelled.
    EXPECT_TRUE(cancel->isVisibleTo(view.row(id)));
    EXPECT_TRUE(view.expandedJobs().empty());  // the button's click is not the row's

    jobs.center.finish(id, State::cancelled());
    settle();
    EXPECT_FALSE(cancel->isVisibleTo(view.row(id)));
}

TEST(ExtractionProgressRows, ClicksExpandOnlyJobsWithEngineProgressAndTheChartFadesIn) {
    Jobs jobs;
    const QUuid quiet = jobs.begin("quiet.zip", 1000);
    const QUuid busy = jobs.begin("busy.zip", 420'000);
    // Twenty reports half a second apart, 10,000 bytes each, make a steady 20,000 bytes a second.
    // They stop at 200,000 of 420,000, so there is a speed to show and still time left to
    // estimate.
    for (int i = 1; i <= 20; ++i) jobs.report(busy, i * 10'000, 420'000, i * 0.5);
    ExtractionProgressView view(jobs.center);
    view.show();
    settle();

    QTest::mouseClick(view.row(quiet), Qt::LeftButton);
    settle();
    EXPECT_FALSE(view.row(quiet)->isExpanded());
    // The chart is not even made for a job that has nothing to plot.
    EXPECT_FALSE(view.row(quiet)->chart());
    EXPECT_FALSE(part<QLabel>(view.row(quiet), "progressRow.chevron")->isVisibleTo(view.row(quiet)));

    ExtractionProgressRow* row = view.row(busy);
    // Kept to prove that collapsing gives back all the height that expanding took.
    const int collapsedHeight = view.contentSize().height();
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    ASSERT_TRUE(row->isExpanded());
    ASSERT_TRUE(row->chart());
    EXPECT_EQ(part<QLabel>(row, "progressRow.chevron")->property("symbol").toString(), "chevron.up");
    // The expanded part replaces the bar, which comes back on collapse.
    EXPECT_FALSE(part<QProgressBar>(row, "progressRow.bar")->isVisibleTo(row));
    auto* expanded = row->findChild<QWidget*>(QStringLiteral("progressRow.expanded"));
    ASSERT_TRUE(expanded->graphicsEffect());  // fading in
    EXPECT_EQ(part<QLabel>(row, "progressRow.speed")->text().toStdString(),
              Zolvane::ProgressFormat::formatSpeed(jobs.center.job(busy)->currentBytesPerSecond()).toStdString());
    const auto remaining = jobs.center.job(busy)->estimatedSecondsRemaining(JobClock::now());
    ASSERT_TRUE(remaining);
    EXPECT_EQ(part<QLabel>(row, "progressRow.timeLeft")->text(),
              Zolvane::text("archiveExtractTimeLeft", Zolvane::ProgressFormat::formatDuration(*remaining)));
    // Real time, long enough for the fade to end.
    settle(350);
    EXPECT_FALSE(expanded->graphicsEffect());  // opaque: the effect is gone
    // The chart alone accounts for chartHeight; the speed and time line needs more on top of it.
    EXPECT_GT(view.contentSize().height(), collapsedHeight + Zolvane::SpeedChartWidget::chartHeight);

    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    EXPECT_FALSE(row->isExpanded());
    EXPECT_FALSE(expanded->isVisibleTo(row));
    EXPECT_EQ(part<QLabel>(row, "progressRow.chevron")->property("symbol").toString(), "chevron.down");
    settle(50);
    EXPECT_EQ(view.contentSize().height(), collapsedHeight);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    // The same container is reused on the second expansion, so the pointer from before is still
    // good and the fade has to be started anew.
    EXPECT_TRUE(expanded->graphicsEffect());  // fades in again

    // An expanded failed job shows no message; collapsed, it shows it again.
    jobs.center.finish(busy, State::failed("Out of space"));
    settle();
    EXPECT_FALSE(part<Zolvane::ElidedLabel>(row, "progressRow.failure")->isVisibleTo(row));
    EXPECT_TRUE(part<QLabel>(row, "progressRow.speed")->text().isEmpty());  // ended: the line is empty
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    EXPECT_TRUE(part<Zolvane::ElidedLabel>(row, "progressRow.failure")->isVisibleTo(row));
}

TEST(ExtractionProgressRows, FourJobsFitFiveScrollAndOnlyTheLastRowHasNoDivider) {
    Jobs jobs;
    ExtractionProgressView view(jobs.center);
    view.show();
    std::vector<QUuid> ids;
    int fourHeight = 0;
    for (int n = 1; n <= 6; ++n) {
        // Jobs are added one at a time so that the list is checked at every length, on both sides
        // of the step from four rows to five.
        ids.push_back(jobs.begin(("job" + std::to_string(n) + ".zip").c_str(), 1000));
        settle(20);
        SCOPED_TRACE(n);
        const auto rows = view.rows();
        // Stops here on a mismatch, because the checks below index the rows.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
        // A divider separates a row from the next, so the row that was last has to gain one when
        // another job arrives.
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->isDividerVisible(), i + 1 < rows.size()) << i;
        EXPECT_EQ(view.isScrolling(), n > 4);
        auto* scroll = view.findChild<QScrollArea*>();
        EXPECT_EQ(scroll->verticalScrollBarPolicy(), n > 4 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(view.contentSize().width(), ExtractionProgressView::listWidth);
        if (n > 4) {
            // Once it scrolls, the list has a fixed height, and further jobs only lengthen the
            // content inside.
            EXPECT_EQ(view.contentSize().height(), ExtractionProgressView::scrollingHeight);
        }
        if (n == 4) fourHeight = view.contentSize().height();
    }
    EXPECT_LT(fourHeight, ExtractionProgressView::scrollingHeight);
    // A floor of 40 pixels a row shows that the four rows were really laid out and not squeezed
    // together.
    EXPECT_GT(fourHeight, 4 * 40);

    // Removing jobs removes their rows; the others stay the same widgets.
    ExtractionProgressRow* third = view.row(ids[2]);
    // Finishes jobs 1, 2, 4 and 5, which leaves the third and the sixth. Finishing alone keeps the
    // rows; clearFinished() is what removes them.
    for (int i : {0, 1, 3, 4}) jobs.center.finish(ids[static_cast<std::size_t>(i)], State::done());
    jobs.center.clearFinished();
    settle(20);
    ASSERT_EQ(view.rows().size(), 2u);
    // Compares the pointers: a rebuilt row would look the same but lose its expansion and any
    // running fade.
    EXPECT_EQ(view.rows()[0], third);
    EXPECT_TRUE(view.rows()[0]->isDividerVisible());
    EXPECT_FALSE(view.rows()[1]->isDividerVisible());
    EXPECT_FALSE(view.isScrolling());
    // One row for each job ever begun, so neither adding nor removing jobs made the others anew.
    EXPECT_EQ(view.rowsMade(), 6);
}

TEST(ExtractionProgressRows, RowsAreUpdatedInPlaceAndTheChartRepaintsOnlyForNewInputs) {
    Jobs jobs;
    const std::int64_t total = 4'200'000;  // a sample every 10,000 bytes, the fraction's step every 21,000
    const QUuid id = jobs.begin("big.7z", total);
    jobs.report(id, 100'000, total, 30);
    ExtractionProgressView view(jobs.center);
    view.show();
    settle();
    ExtractionProgressRow* row = view.row(id);
    view.toggleExpanded(id);
    // The fade repaints the chart, so it has to be over before the paint count is taken as a
    // baseline.
    settle(350);
    auto* chart = row->chart();
    ASSERT_TRUE(chart);
    ASSERT_GT(chart->paintCount(), 0);
    const auto samplesBefore = jobs.center.job(id)->speedSamples.size();
    const int paintsBefore = chart->paintCount();

    // Reports inside one sample step and one fraction step: the bytes text
    // changes, the chart's inputs do not.
    for (int i = 1; i <= 8; ++i) {
        // Ends at 100,800 bytes: below the next sample at 110,000 and inside the fraction step
        // from 84,000 to 105,000. The bytes text still moves, since 100.8 KB rounds to 101 KB.
        jobs.report(id, 100'000 + i * 100, total, 30 + i * 0.001);
        settle();
    }
    settle(20);
    EXPECT_EQ(jobs.center.job(id)->speedSamples.size(), samplesBefore);
    EXPECT_EQ(chart->paintCount(), paintsBefore);
    EXPECT_EQ(part<QLabel>(row, "progressRow.bytes")->text().toStdString(), "101 KB / 4.2 MB");

    // A new sample is a new input: painted once more.
    jobs.report(id, 130'000, total, 30.1);
    settle(20);
    EXPECT_GT(jobs.center.job(id)->speedSamples.size(), samplesBefore);
    // Exactly one more paint, although both the samples and the fraction changed: updates asked
    // for before the next paint are merged.
    EXPECT_EQ(chart->paintCount(), paintsBefore + 1);
    EXPECT_EQ(view.row(id), row);
    EXPECT_EQ(view.rowsMade(), 1);
}

TEST(ExtractionProgressRows, LongNamesGiveWayToTheBytesText) {
    Jobs jobs;
    const std::string longName = std::string(300, 'x') + ".zip";
    // The large total rounds to 10 GB, so the name competes with a bytes text of realistic length.
    const QUuid id = jobs.begin(longName.c_str(), 9'999'999'999);
    ExtractionProgressView view(jobs.center);
    view.show();
    settle(20);
    ExtractionProgressRow* row = view.row(id);
    auto* bytes = part<QLabel>(row, "progressRow.bytes");
    auto* name = part<Zolvane::ElidedLabel>(row, "progressRow.name");
    // The bytes text gets its full preferred width, and the name gives up the difference by being
    // shortened.
    EXPECT_EQ(bytes->width(), bytes->sizeHint().width());
    EXPECT_LT(name->width(), name->sizeHint().width());
    EXPECT_LE(row->width(), ExtractionProgressView::listWidth);
}

TEST(ExtractionProgressRows, AnIndeterminateBarSweepsOnlyWhileItIsSeen) {
    Jobs jobs;
    const QUuid id = jobs.begin("a.zip", 1000);
    ExtractionProgressView view(jobs.center);
    // Deliberately before show(): the row already exists, but nothing of it is on screen.
    settle();
    auto* bar = part<Zolvane::LinearProgressBar>(view.row(id), "progressRow.bar");
    // The bar drives its sweep with a child timer, so whether that timer is active tells whether
    // the bar is using up repaints.
    auto sweeping = [bar] { return bar->findChild<QTimer*>()->isActive(); };
    // The total of 1000 is known, but without a first report there is no fraction to draw.
    ASSERT_TRUE(bar->isIndeterminate());
    EXPECT_FALSE(sweeping());  // the view is not on screen
    view.show();
    settle();
    EXPECT_TRUE(sweeping());
    view.hide();
    settle();
    // Hiding the whole view has to stop the timer too, not just hiding the bar itself.
    EXPECT_FALSE(sweeping());
    view.show();
    // Reported before the events of show() are handled; the bar turns determinate, so being
    // visible again must not leave the sweep running.
    jobs.report(id, 10, 1000, 1);
    settle();
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_FALSE(sweeping());
}
