// The progress window's list: rows in every state, an expanded row with its
// speed chart, and a list long enough to scroll.
#include "Screenshots.h"

#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Features/ExtractionProgress/ExtractionProgressView.h"

#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace {

using namespace std::chrono_literals;
using Core::ExtractionProgressCenter;
using Core::JobClock;
using Kind = Core::ExtractionJob::Kind;
using State = Core::ExtractionJob::State;

// A centre whose jobs began a while ago, so speeds and times left look as
// they would during real work.
struct Scene {
    ExtractionProgressCenter* center;
    // The longest run in the scenes lasts 40 seconds, so its last report falls on the moment the
    // scene was made and none lies in the future. A longer run needs an earlier start.
    JobClock::time_point t0 = JobClock::now() - 40s;
    // Initialised from t0 and therefore declared after it.
    JobClock::time_point now = t0;

    explicit Scene(QObject* owner) : center(new ExtractionProgressCenter(owner)) {
        // The centre reads its time from this very object, so a Scene must not be copied or moved
        // while the centre is in use. list() keeps it on the heap.
        center->setClock([this] { return now; });
    }
    // Sets the clock back to t0, so all jobs of a scene start at the same moment however far an
    // earlier run() moved it. Without a total the size of the job stays unknown.
    QUuid begin(const char* name, std::optional<std::int64_t> total, Kind kind = Kind::extraction) {
        now = t0;
        return center->begin(kind, name, std::nullopt, 1, total);
    }
    // Reports five times a second for `seconds`, at a speed that wanders
    // around `bytesPerSecond`, up to `share` of the total.
    void run(const QUuid& id, std::int64_t total, double seconds, double share, double bytesPerSecond) {
        double done = 0;
        // Twenty seconds give 100 reports, 0.2 s apart.
        for (int i = 1; i <= static_cast<int>(seconds * 5); ++i) {
            const double t = i / 5.0;
            // Stays between 0.5 and 1.5, so the speed varies but the amount done never shrinks.
            const double wobble = 1 + 0.35 * std::sin(t * 0.7) + 0.15 * std::sin(t * 2.3);
            // Progress stops at the share even if the speed would carry it further: 512'000'000
            // bytes with a share of 0.9 end at 460'800'000.
            done = std::min(done + bytesPerSecond * wobble / 5, share * static_cast<double>(total));
            // The clock moves along with the reports, so a finish() after run() falls at the time
            // of the last one.
            now = t0 + std::chrono::duration_cast<JobClock::duration>(std::chrono::duration<double>(t));
            center->reportEngineProgress(id, static_cast<std::int64_t>(done), total, now);
        }
    }
};

// The list as the window shows it, in a frame of the list's own size.
QWidget* list(const std::function<void(Scene&, Zolvane::ExtractionProgressView&)>& fill) {
    auto* frame = new QWidget;
    frame->setWindowTitle(QStringLiteral("progress"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    Scene* scene = nullptr;
    auto* holder = new QObject(frame);
    scene = new Scene(holder);
    // Scene is not a QObject and has no parent to delete it. The frame owns `holder`, which owns
    // the centre, so destroying the frame also frees the scene.
    QObject::connect(holder, &QObject::destroyed, [scene] { delete scene; });
    auto* view = new Zolvane::ExtractionProgressView(*scene->center, frame);
    layout->addWidget(view, 0, Qt::AlignTop);
    view->syncNow();
    fill(*scene, *view);
    // Brings the rows up to date with whatever `fill` did after its own last sync.
    view->syncNow();
    frame->show();
    // Expanded parts fade in over a quarter of a second.
    Screenshots::settle(400);
    // Measured only after the fade, since expanded rows add to the height. The short settle that
    // follows lets the layout take up the new size.
    frame->setFixedSize(view->contentSize());
    Screenshots::settle(50);
    return frame;
}

}  // namespace

ZOLVANE_SCREENSHOT("progress", "rows-running") {
    return list([](Scene& s, Zolvane::ExtractionProgressView&) {
        // Neither this job nor the next gets a report: the first has no known size, the second has
        // one but stays at its start.
        s.begin("stream-without-size.tar", std::nullopt);
        s.begin("backup-2026-12-17.tar.gz", 1'843'000'000);
        const QUuid photos = s.begin("holiday photos.zip", 734'000'000);
        s.run(photos, 734'000'000, 20, 0.42, 15'000'000);
        const QUuid compressing = s.begin("project sources.7z", 96'000'000, Kind::compression);
        s.run(compressing, 96'000'000, 10, 0.8, 7'000'000);
    });
}

ZOLVANE_SCREENSHOT("progress", "rows-ended") {
    return list([](Scene& s, Zolvane::ExtractionProgressView&) {
        const QUuid done = s.begin("installer-disk.dmgpart", 512'000'000);
        s.run(done, 512'000'000, 8, 0.9, 60'000'000);
        // The four jobs cover each way to end: done, cancelled, failed on the way, and failed
        // before any progress was reported.
        s.center->finish(done, State::done());
        const QUuid cancelled = s.begin("music library.7z", 2'400'000'000);
        s.run(cancelled, 2'400'000'000, 12, 0.3, 55'000'000);
        s.center->finish(cancelled, State::cancelled());
        const QUuid failed = s.begin("old-mail-archive-with-a-long-name-that-does-not-fit.rar", 88'000'000);
        s.run(failed, 88'000'000, 3, 0.2, 5'000'000);
        s.center->finish(failed, State::failed("The archive is damaged: a block checksum does not match its data."));
        // begin() has set the clock back, so this job ends at the instant it started.
        const QUuid early = s.begin("notes.zip", 12'000);
        s.center->finish(early, State::failed("The file could not be read."));
    });
}

ZOLVANE_SCREENSHOT("progress", "expanded") {
    return list([](Scene& s, Zolvane::ExtractionProgressView& view) {
        const QUuid big = s.begin("virtual-machine-image.tar.xz", 4'200'000'000);
        s.run(big, 4'200'000'000, 40, 0.63, 66'000'000);
        // The view learns of the job only through a sync, so this has to come before
        // toggleExpanded().
        view.syncNow();
        view.toggleExpanded(big);
        const QUuid other = s.begin("fonts.zip", 31'000'000);
        s.run(other, 31'000'000, 4, 0.5, 3'000'000);
    });
}

ZOLVANE_SCREENSHOT("progress", "expanded-done") {
    return list([](Scene& s, Zolvane::ExtractionProgressView& view) {
        const QUuid job = s.begin("dataset.tar.zst", 900'000'000);
        // With a share of 1.0 the speed is high enough to reach the full 900'000'000 bytes before
        // the 30 seconds are over, so the job ends complete.
        s.run(job, 900'000'000, 30, 1.0, 30'000'000);
        s.center->finish(job, State::done());
        view.syncNow();
        view.toggleExpanded(job);
    });
}

ZOLVANE_SCREENSHOT("progress", "scrolling") {
    return list([](Scene& s, Zolvane::ExtractionProgressView& view) {
        const char* names[] = {"one.zip", "two.7z", "three.tar.gz", "four.rar", "five.iso", "six.cpio"};
        int i = 0;
        for (const char* name : names) {
            // Size, duration and share all grow with the index: one.zip runs 5 s up to 15% of 100
            // MB, six.cpio 10 s with a limit of 90% of 600 MB.
            const std::int64_t total = 100'000'000 * (i + 1);
            const QUuid id = s.begin(name, total);
            s.run(id, total, 5 + i, 0.15 * (i + 1), 9'000'000);
            // Only two.7z ends; the other five are left running.
            if (i == 1) s.center->finish(id, State::done());
            // Two expanded rows: more than the list's height.
            if (i == 0 || i == 2) {
                view.syncNow();
                view.toggleExpanded(id);
            }
            ++i;
        }
    });
}
