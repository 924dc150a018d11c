// The preview of a zip with 100,000 entries at its top level, on the
// offscreen platform: loadPreview plus the first paint of the outline against
// the core's open of the same file (an archive state opened and awaited), and
// how many listings the outline computes while it is scrolled to the end and
// back, twice. Best of the rounds; the two sides take turns.
//
//   preview_outline [--rounds N] [ZIP]
//
// Without ZIP it makes (once) root-100000.zip in the bench cache folder.
#include "ArchivePreviewUI/ArchivePreviewLoader.h"
#include "ArchivePreviewUI/PreviewHostWindow.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

namespace fs = std::filesystem;

// Tests the condition between batches of events, so a condition that already holds returns at
// once. There is no time limit: done must become true through events handled on this thread or
// through work finishing elsewhere.
void spinUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Returns the fixture's path, or an empty path when the script exits with an error, which main
// turns into exit status 1. An existing file is used as it is, without a look at its contents.
fs::path makeFixture() {
    const fs::path file = bench::cacheDir() / "root-100000.zip";
    if (fs::exists(file)) return file;
    fs::create_directories(file.parent_path());
    QProcess python;
    // The script gets the final path as sys.argv[1] but writes to that name plus ".part". Entry i
    // holds i % 97 bytes, so sizes run from 0 to 96: entry 96 has 96 bytes and entry 97 is empty
    // again.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, zipfile\n"
                                                       "with zipfile.ZipFile(sys.argv[1] + '.part', 'w') as z:\n"
                                                       "    for i in range(100000):\n"
                                                       "        z.writestr('entry-%06d.txt' % i, 'x' * (i % 97))\n"),
                  QString::fromStdString(file.string())});
    python.waitForFinished(-1);
    if (python.exitCode() != 0) return {};
    // Only a completely written zip gets the final name. An interrupted run leaves just the
    // ".part" file, which the exists test above does not take for a fixture.
    fs::rename(file.string() + ".part", file);
    return file;
}

// The baseline of the ratio: the timer covers making the state as well as opening the file, and
// stops once the open task is finished.
double coreOpen(const fs::path& file) {
    QElapsedTimer timer;
    timer.start();
    auto state = ArchivePreviewUI::ArchivePreviewLoader::makeState();
    state->open(file);
    // The task pointer is tested first because openTask() may be null; only a task that exists and
    // is finished ends the wait.
    spinUntil([&] { return state->openTask() && state->openTask()->isFinished(); });
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (!state->root() || state->error()) std::fprintf(stderr, "core open failed\n");
    return seconds;
}

// Both times come from one timer started just before loadPreview, so seconds includes loaded and
// adds the first paint to it. The listing counts stay 0 unless previewOpen is asked to scroll.
struct PreviewRun {
    double seconds = 0;
    double loaded = 0;
    std::int64_t listingsFirstPass = 0;
    std::int64_t listingsLaterPasses = 0;
    int rows = 0;
};

PreviewRun previewOpen(const fs::path& file, bool scroll) {
    PreviewRun run;
    ArchivePreviewUI::PreviewHostWindow window;
    // Showing the window and handling its first events before the timer starts keeps the cost of
    // making an empty window out of the figures.
    window.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    // Connected before loadPreview is called, so a signal sent during that call is not missed.
    QObject::connect(window.preview(), &ArchivePreviewUI::ArchivePreviewViewController::loadFinished,
                     [&finished] { finished = true; });
    window.preview()->loadPreview(file);
    spinUntil([&] { return finished; });
    run.loaded = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // repaint() draws at once, where update() would only schedule it, so the paint falls inside
    // the measured time.
    window.repaint();
    QCoreApplication::processEvents();
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    auto* outline = window.preview()->contentViewController()->archiveViewController();
    run.rows = outline->model()->rowCount();
    if (!scroll) return run;
    QScrollBar* bar = outline->outlineView()->verticalScrollBar();
    // Goes down one page at a time and paints at each stop, so rows are really drawn instead of
    // being jumped over. The loop relies on a page step above zero.
    auto pass = [&] {
        for (int value = bar->minimum(); value <= bar->maximum(); value += bar->pageStep()) {
            bar->setValue(value);
            outline->outlineView()->viewport()->repaint();
        }
        // The last page step can stop short of the end: with a maximum of 105 and a step of 10 the
        // loop ends at 100. This shows the remaining rows before the jump back to the top.
        bar->setValue(bar->maximum());
        outline->outlineView()->viewport()->repaint();
        bar->setValue(bar->minimum());
    };
    // Read after the first paint, so listings computed for the rows shown at the start are not
    // counted in the first pass.
    const auto before = outline->model()->listingsComputed();
    pass();
    run.listingsFirstPass = outline->model()->listingsComputed() - before;
    const auto middle = outline->model()->listingsComputed();
    pass();
    // The second pass visits the same positions, so a count above 0 means that listings were
    // computed again instead of being kept.
    run.listingsLaterPasses = outline->model()->listingsComputed() - middle;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when the platform plugin is chosen.
    // A value already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int rounds = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // Zero, a negative number or text that is no number becomes one round, so both best
            // times get set.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            files.emplace_back(argv[i]);
        }
    }
    QApplication app(argc, argv);
    const fs::path file = files.empty() ? makeFixture() : fs::path(files.front());
    if (file.empty() || !bench::present(file)) return 1;

    // Start values far above a real run, so the first round replaces them.
    double bestCore = 1e9, bestPreview = 1e9;
    PreviewRun scrolled;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first.
        if (round % 2 == 0) {
            bestCore = std::min(bestCore, coreOpen(file));
            bestPreview = std::min(bestPreview, previewOpen(file, false).seconds);
        } else {
            bestPreview = std::min(bestPreview, previewOpen(file, false).seconds);
            bestCore = std::min(bestCore, coreOpen(file));
        }
    }
    // With this variable set, one more open is printed with its load and paint times apart; no
    // target is checked and the exit status is 0.
    if (std::getenv("PREVIEW_OUTLINE_NO_SCROLL")) {
        const auto once = previewOpen(file, false);
        std::printf("loaded %.3f painted %.3f core %.3f\n", once.loaded, once.seconds, bestCore);
        return 0;
    }
    // Scrolling has its own run after the timed rounds; its times are not used, only its row and
    // listing counts.
    scrolled = previewOpen(file, true);
    const double ratio = bestPreview / bestCore;
    std::printf("file                 %s\n", file.c_str());
    std::printf("top-level rows       %d\n", scrolled.rows);
    std::printf("core open            %.3f s\n", bestCore);
    std::printf("preview + paint      %.3f s\n", bestPreview);
    std::printf("ratio                %.2f (target <= 1.20) %s\n", ratio, ratio <= 1.2 ? "met" : "NOT MET");
    std::printf("listings, 1st scroll %lld (each row's listing once, at most)\n",
                static_cast<long long>(scrolled.listingsFirstPass));
    std::printf("listings, 2nd pass    %lld (target 0) %s\n", static_cast<long long>(scrolled.listingsLaterPasses),
                scrolled.listingsLaterPasses == 0 ? "met" : "NOT MET");
    // Only the ratio and the second pass decide the exit status; the count of the first pass is
    // just printed.
    return ratio <= 1.2 && scrolled.listingsLaterPasses == 0 ? 0 : 1;
}
