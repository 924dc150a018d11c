// Dragging a 1 GB entry out of an archive window: the time until the drag's
// uri-list is ready (the entry extracted into the drag's own folder) beside
// `7zz e` of the same entry, and the longest gap of a 10 ms timer meanwhile,
// since the extraction waits in a local event loop of the GUI thread.
// Goals: ratio <= 1.1, longest gap <= 50 ms.
//
//   ui_dragout [--rounds N]
//
// The archive (one 1 GB entry of random bytes, stored) is made under /tmp
// for the run and removed with everything extracted.
#include "BenchSupport.h"

#include "App/AppState.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveDragMimeData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

using bench::Clock;
using bench::Heartbeat;
using bench::spinUntil;
namespace fs = std::filesystem;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // Everything this run writes, the drag folders included, stays in one
    // scratch folder that is removed at the end.
    const fs::path scratch = fs::temp_directory_path() / ("zolvane-dragout-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "cache");
    setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    int rounds = 2;
    const QStringList args = QCoreApplication::arguments();
    if (const auto at = args.indexOf(QStringLiteral("--rounds")); at >= 0 && at + 1 < args.size())
        rounds = std::max(1, args[at + 1].toInt());

    const fs::path archive = scratch / "big.zip";
    std::printf("making %s (1 GB entry) ...\n", archive.c_str());
    std::fflush(stdout);
    QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    with z.open("big.bin", "w", force_zip64=True) as f:
        for _ in range(1024):
            f.write(os.urandom(1 << 20))
)"), QString::fromStdString(archive.string())});

    int status = 1;
    {
        Zolvane::AppState appState;
        Core::ArchiveState state(*appState.catalog(), appState.engineSelector());
        state.open(archive);
        spinUntil([&] { return state.hasArchive() && !state.isBusy() && state.childItems(); });
        Core::ArchiveState::ItemPtr entry;
        for (const auto& item : *state.childItems())
            if (item->name() == "big.bin") entry = item;
        if (!entry) {
            std::fprintf(stderr, "the entry was not listed\n");
        } else {
            double ours = 1e9, theirs = 1e9, gap = 0;
            for (int round = 0; round < rounds; ++round) {
                const fs::path out = scratch / "7zz-out";
                fs::remove_all(out);
                QProcess::execute(QStringLiteral("sync"), {});
                QElapsedTimer other;
                other.start();
                QProcess::execute(QStringLiteral("7zz"), {QStringLiteral("e"), QString::fromStdString(archive.string()),
                                                          QStringLiteral("-o") + QString::fromStdString(out.string()),
                                                          QStringLiteral("big.bin"), QStringLiteral("-y"),
                                                          QStringLiteral("-bso0"), QStringLiteral("-bsp0")});
                theirs = std::min(theirs, other.nsecsElapsed() / 1e9);
                fs::remove_all(out);
                QProcess::execute(QStringLiteral("sync"), {});

                Zolvane::ArchiveDragMimeData drag(&state, {entry});
                Heartbeat heartbeat;
                heartbeat.start();
                const auto start = Clock::now();
                const QList<QUrl> urls = drag.urls();
                const double took = seconds(Clock::now() - start);
                gap = std::max(gap, heartbeat.stop());
                ours = std::min(ours, took);
                if (urls.size() != 1 || fs::file_size(urls[0].toLocalFile().toStdString()) != (1u << 30)) {
                    std::fprintf(stderr, "the drag did not deliver the entry\n");
                    ours = 1e9;
                }
                if (drag.folder()) fs::remove_all(*drag.folder());
            }
            const double ratio = ours / theirs;
            std::printf("%-44s %8.2f s\n", "drag-out uri-list of a 1 GB entry", ours);
            std::printf("%-44s %8.2f s\n", "7zz e of the entry", theirs);
            std::printf("%-44s %8.2f     goal <= 1.10   %s\n", "ratio", ratio, ratio <= 1.1 ? "met" : "NOT MET");
            std::printf("%-44s %8.1f ms  goal <= 50 ms  %s\n", "longest gap of a 10 ms heartbeat", gap,
                        gap <= 50 ? "met" : "NOT MET");
            status = ratio <= 1.1 && gap <= 50 ? 0 : 1;
        }
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
