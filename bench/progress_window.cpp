// The progress window under load: the real progress centre and window on the
// offscreen platform, N running jobs each reporting five times a second from
// another thread (as the engines' throttled reports arrive), every row
// expanded so its chart is live. Prints, per N: the GUI thread's busy share
// of one core, the 99th percentile lateness of a 10 ms probe timer, rows made
// again after their first making, and the most chart paints of any job
// against that job's sample changes. Then the two drawing costs alone.
//
//   progress_window [--seconds S] [--jobs N,N,...]
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Theme/AppTheme.h"
#include "Features/ExtractionProgress/ExtractionProgressRow.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"
#include "Features/ExtractionProgress/SpeedChartGeometry.h"
#include "Features/ExtractionProgress/SpeedChartWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Core::ExtractionProgressCenter;
using Core::JobClock;
using namespace std::chrono_literals;

// Counts CPU time of the calling thread only. runScenario takes the difference of two calls on the
// GUI thread, so the producer thread's work does not show up in the busy share.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Result {
    int jobs = 0;
    double busyShare = 0;
    double p99LatenessMs = 0;
    int rebuilds = 0;
    int maxPaints = 0;
    int sampleChangesOfThatJob = 0;
    bool paintsWithinBudget = true;
    bool windowShown = false;
};

// Runs one load on a fresh centre and window. The producer thread only computes byte counts and
// posts them; the centre, the view and sampleChanges are touched on the GUI thread alone, which is
// why none of them needs a lock.
Result runScenario(int jobCount, double seconds) {
    Result result;
    result.jobs = jobCount;
    ExtractionProgressCenter center;
    Zolvane::ExtractionProgressWindowController controller(center);
    Zolvane::ExtractionProgressView* view = controller.view();

    const double speed = 40e6;  // bytes per second per job, wandering around this
    // Sized so that a job at average speed is done about when the run ends: 30 seconds give 1.2e9
    // bytes.
    const auto total = static_cast<std::int64_t>(speed * seconds);
    std::vector<QUuid> ids;
    for (int j = 0; j < jobCount; ++j)
        ids.push_back(center.begin(Core::ExtractionJob::Kind::extraction, "job" + std::to_string(j) + ".zip", std::nullopt,
                                   1, total));

    std::map<QUuid, int> sampleChanges;
    std::vector<double> lateness;
    // A 10 ms timer fires about 100 times a second, so 110 per second leaves room and the probe
    // does not normally reallocate while it measures.
    lateness.reserve(static_cast<std::size_t>(seconds * 110));
    QElapsedTimer probeClock;
    probeClock.start();
    qint64 lastProbe = probeClock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    // Lateness is the gap since the previous tick beyond the 10 ms interval: a tick 27 ms after
    // the last one counts as 17 ms. Ticks that come early count as 0.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probeClock.nsecsElapsed();
        lateness.push_back(std::max(0.0, static_cast<double>(now - lastProbe) / 1e6 - 10.0));
        lastProbe = now;
    });

    // The reports: five a second per job, the jobs spread over each fifth of
    // a second, posted to the GUI thread as the engines' throttled reports are.
    std::atomic<bool> stop{false};
    const auto start = JobClock::now();
    // Reads ids without a lock, which holds because the list is filled before the thread starts
    // and not changed afterwards.
    std::thread producer([&] {
        // The fixed seed gives the same sequence of speeds in each scenario and each run.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> wobble(0.7, 1.3);
        std::vector<double> done(static_cast<std::size_t>(jobCount), 0.0);
        for (int tick = 1; !stop; ++tick) {
            for (int j = 0; j < jobCount && !stop; ++j) {
                // Each report has an absolute due time, so delays do not add up over the run. With
                // 10 jobs, the first tick's reports fall at 0.02, 0.04 and so on to 0.20 s, and
                // the second tick starts at 0.22 s.
                const auto due = start + std::chrono::duration_cast<JobClock::duration>(
                                             std::chrono::duration<double>((tick - 1) * 0.2 + (j + 1) * 0.2 / jobCount));
                std::this_thread::sleep_until(due);
                // A report adds 5.6 to 10.4 MB (8 MB times 0.7 to 1.3), capped so that a job never
                // reports more than its total.
                done[static_cast<std::size_t>(j)] =
                    std::min(static_cast<double>(total), done[static_cast<std::size_t>(j)] + speed * 0.2 * wobble(random));
                const auto bytes = static_cast<std::int64_t>(done[static_cast<std::size_t>(j)]);
                const QUuid id = ids[static_cast<std::size_t>(j)];
                // The queued call runs in the event loop of the thread the centre lives in, here
                // the GUI thread. id and bytes are captured by value because the producer has
                // moved on by then; everything else is captured by reference and outlives the
                // call.
                QMetaObject::invokeMethod(
                    &center,
                    [&, id, bytes] {
                        // The size before and after the report tells whether it changed the
                        // samples; those changes are what the chart's paints are later held
                        // against.
                        const auto before = center.job(id)->speedSamples.size();
                        // Read before the report is made, as the report can change it. It makes
                        // the toggle below run for a job's first report only; a second toggle
                        // would undo the first.
                        const bool first = !center.job(id)->hasEngineProgress;
                        center.reportEngineProgress(id, bytes, total, JobClock::now());
                        if (center.job(id)->speedSamples.size() != before) ++sampleChanges[id];
                        if (first) view->toggleExpanded(id);
                    },
                    Qt::QueuedConnection);
            }
        }
    });

    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long>(seconds * 1000)), &loop, &QEventLoop::quit);
    probe.start();
    // Taken on the GUI thread just before the loop, so making the jobs and the window is not part
    // of the busy share.
    const double cpu0 = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    const double busy = threadCpuSeconds() - cpu0;
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    probe.stop();
    // The order matters: the producer is stopped and joined first, so nothing more is posted, and
    // then processEvents runs the reports still queued. They refer to locals of this function, and
    // the counts read below should include them. The busy time was taken earlier and leaves this
    // out.
    stop = true;
    producer.join();
    QCoreApplication::processEvents();

    // Read while the jobs are still unfinished, before the finish calls below can affect the
    // window.
    result.windowShown = controller.window()->isVisible();
    result.busyShare = busy / wallSeconds;
    std::sort(lateness.begin(), lateness.end());
    // Rounds down to an existing element: 3000 sorted samples give index 2969. With no samples the
    // result stays 0.
    if (!lateness.empty()) result.p99LatenessMs = lateness[static_cast<std::size_t>(0.99 * static_cast<double>(lateness.size() - 1))];
    // Making one row per job is expected; anything above that is a row made again.
    result.rebuilds = view->rowsMade() - jobCount;
    for (auto* row : view->rows()) {
        const int paints = row->chart() ? row->chart()->paintCount() : 0;
        // A job without recorded changes gets 0 here, as the map inserts a zero count.
        const int changes = sampleChanges[row->jobId()];
        // The budget is one paint per sample change plus a fixed 205: a job with 150 changes may
        // paint up to 355 times. Every row is checked, not just the one reported.
        if (paints > changes + 200 + 5) result.paintsWithinBudget = false;
        // With >= even a row with no paints records its job's changes, and of equal counts the
        // later row is kept.
        if (paints >= result.maxPaints) {
            result.maxPaints = paints;
            result.sampleChangesOfThatJob = changes;
        }
    }
    for (const auto& id : ids) center.finish(id, Core::ExtractionJob::State::done());
    QCoreApplication::processEvents();
    return result;
}

// A fixed wavy curve, the same in both drawing benchmarks. The loop includes its upper bound, so
// there is one sample more than maxSpeedSamples. Speeds cannot exceed 2.5e7, as the factor is at
// most 1.2 + 1 + 0.3.
std::vector<Core::ExtractionSpeedSample> chartSamples() {
    std::vector<Core::ExtractionSpeedSample> samples;
    for (int k = 0; k <= Core::ExtractionJob::maxSpeedSamples; ++k) {
        const double t = k * 0.1;
        samples.push_back({t, static_cast<std::int64_t>(k) * 1'000'000, 1e7 * (1.2 + std::sin(t) + 0.3 * std::sin(t * 5.1))});
    }
    return samples;
}

double curveMicroseconds() {
    std::vector<QPointF> points;
    // Maps bytes to x over 640 and speed to y over 92, turned over because y grows downwards: a
    // speed of 1.2e7 lands at 92 - 36.8 = 55.2. The points are made before the timer starts.
    for (const auto& s : chartSamples()) points.emplace_back(s.completedBytes / 421e6 * 640, 92 - s.bytesPerSecond / 3e7 * 92);
    const int rounds = 20000;
    QElapsedTimer timer;
    timer.start();
    // The sum is used after the loop, so the compiler cannot drop the curve calls as having no
    // effect.
    std::size_t keep = 0;
    for (int i = 0; i < rounds; ++i) keep += Zolvane::SpeedChartGeometry::monotoneCurve(points).segments.size();
    const double micros = static_cast<double>(timer.nsecsElapsed()) / 1e3 / rounds;
    if (keep == 0) std::fprintf(stderr, "no curve\n");
    return micros;
}

// Average time of one chart drawn straight into an image, with no window or event loop involved.
// Clearing the image and opening the painter are part of the figure.
double paintMilliseconds() {
    Zolvane::SpeedChartWidget chart;
    chart.resize(640, 92);
    chart.setInput(chartSamples(), 421'000'000, 0.75, 1.2e7);
    QImage image(640, 92, QImage::Format_ARGB32_Premultiplied);
    const int rounds = 1000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        image.fill(Qt::transparent);
        // Made anew in each round so that it is destroyed, and the painting ended, before the next
        // fill touches the image.
        QPainter painter(&image);
        chart.paintChart(painter, QSizeF(640, 92));
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    double seconds = 30;
    std::vector<int> jobCounts{1, 10, 50};
    // Flags are read in pairs, so a last flag without a value is not looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (flag == "--jobs") {
            jobCounts.clear();
            std::string list = argv[i + 1];
            for (std::size_t pos = 0; pos < list.size();) {
                // For the last number find returns npos, and substr cuts the huge length down to
                // the end of the string. "1,10" gives 1, then 10.
                const std::size_t comma = list.find(',', pos);
                jobCounts.push_back(std::atoi(list.substr(pos, comma - pos).c_str()));
                pos = comma == std::string::npos ? list.size() : comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: progress_window [--seconds S] [--jobs N,N,...]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    // A set font and appearance keep the drawing cost from following the desktop's own settings.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    Zolvane::AppTheme::applyAppearance(Core::AppAppearance::light);

    std::printf("%-5s %-8s %-16s %-9s %-24s %s\n", "jobs", "busy", "p99 lateness", "rebuilds", "chart paints (of job)",
                "budget");
    bool ok = true;
    for (int n : jobCounts) {
        const Result r = runScenario(n, seconds);
        const bool met = r.busyShare < 0.25 && r.p99LatenessMs < 50 && r.rebuilds == 0 && r.paintsWithinBudget && r.windowShown;
        // Only the scenario with 50 jobs counts towards the exit status. The others are printed as
        // met or not, and a --jobs list without 50 leaves the status to the two drawing costs.
        ok = ok && (n != 50 || met);
        std::printf("%-5d %5.1f %%  %8.2f ms      %-9d %4d (%d sample changes)   %s%s\n", r.jobs, r.busyShare * 100,
                    r.p99LatenessMs, r.rebuilds, r.maxPaints, r.sampleChangesOfThatJob, met ? "met" : "NOT met",
                    r.windowShown ? "" : " (window never shown)");
        // Shows each line as soon as its scenario ends, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    const double curve = curveMicroseconds();
    const double paint = paintMilliseconds();
    std::printf("monotoneCurve, 421 points:        %7.2f us  (budget 50 us)  %s\n", curve, curve < 50 ? "met" : "NOT met");
    std::printf("chart painted, 640 x 92, 421 samples: %6.3f ms  (budget 1 ms)   %s\n", paint, paint < 1 ? "met" : "NOT met");
    ok = ok && curve < 50 && paint < 1;
    return ok ? 0 : 1;
}
