// How long a cancelled open of a zip of 400,000 entries takes to end, from the
// status bar's cancel until the open's task has finished (its engine has
// stopped reading). Goal: under 0.5 s, whenever the cancel comes. The zip is
// made once into the bench cache folder (bench::cacheDir()).
#include "BenchSupport.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveState.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The zip is written under a .part name and renamed when complete, so a file with the final name
// can be reused without looking inside. Entry 401 becomes d001/f000401.txt: 400 folders of 1,000
// files each.
bool makeZip(const fs::path& zip) {
    if (fs::exists(zip)) return true;
    fs::create_directories(zip.parent_path());
    const fs::path partial = zip.string() + ".part";
    QProcess python;
    python.start("python3", {"-c",
                             "import sys,zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                             "    for i in range(400000): z.writestr('d%03d/f%06d.txt' % (i % 400, i), 'x')\n",
                             QString::fromStdString(partial.string())});
    // -1 waits without a limit. A python3 that can't be started also ends here, since the wait
    // then returns false.
    if (!python.waitForFinished(-1) || python.exitCode() != 0) return false;
    fs::rename(partial, zip);
    return true;
}

// Runs the event loop instead of sleeping, so that work the open posts to this thread goes on
// until the cancel.
void spinFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Asked for before XDG_CACHE_HOME is pointed at the scratch folder, which is deleted when the
    // run ends.
    const fs::path zip = bench::cacheDir() / "entries-400k.zip";
    std::printf("making %s if missing...\n", zip.c_str());
    if (!makeZip(zip)) {
        std::printf("could not make the zip\n");
        return 2;
    }
    QTemporaryDir scratch;
    qputenv("XDG_CACHE_HOME", QDir(scratch.path()).filePath("cache").toUtf8());
    Platform::UserDefaults defaults(QDir(scratch.path()).filePath("defaults.json").toStdString());
    auto catalog = std::make_shared<Core::ArchiveTypeCatalog>();
    auto store = std::make_shared<Core::ArchiveEngineConfigStore>(catalog, defaults);
    auto selector = std::make_shared<Core::ArchiveEngineSelector>(*catalog, store);
    Core::ArchiveState state(*catalog, selector);
    // The state keeps a plain pointer, so defaults is declared before it and destroyed after it.
    state.defaults = &defaults;

    // A whole open, for scale.
    QElapsedTimer timer;
    timer.start();
    state.open(zip);
    while (!state.openTask()->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("whole open: %lld ms (%lld entries)\n", static_cast<long long>(timer.elapsed()),
                static_cast<long long>(state.itemCount()));

    double worst = 0;
    for (int delay : {20, 100, 250, 500}) {
        state.open(zip);
        spinFor(delay);
        // Noted before the cancel, because the loop below runs until the task is finished in
        // either case. An open that ended within the delay is marked in the output, and its short
        // time can't raise the worst figure.
        const bool running = !state.openTask()->isFinished();
        timer.restart();
        state.cancelCurrentOperation();
        while (!state.openTask()->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Nanoseconds keep the fraction that elapsed() would cut off: 1,250,000 ns is 1.25 ms.
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        worst = std::max(worst, ms);
        std::printf("cancel after %3d ms: ended in %6.1f ms%s, model %s\n", delay, ms,
                    running ? "" : " (had finished)", state.hasArchive() ? "still open" : "empty");
    }
    std::printf("worst %.1f ms (goal 500)\n", worst);
    // 1 means the goal was missed; 2, returned above, means there was no zip to measure with.
    return worst < 500 ? 0 : 1;
}
