// Extracting a whole archive through the archive extractor (7-Zip engine,
// staging folder, moves into the destination, progress thinned to the GUI
// thread) against `7zz x` on the same file. Every run is a child process
// writing into a fresh folder on the same file system; the folder is removed
// outside the timing. The extractor's runs also count the progress calls of
// the engine and the reports that reached the GUI thread (at most one per
// 0.2 s).
//
// Usage: extractor_whole [ARCHIVE...]   (default: the fixtures of make_fixtures.py)
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Extraction/ArchiveExtractor.h"
#include "Core/Extraction/ProgressThrottle.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRounds = 5;

using bench::cacheDir;

class SevenZipOnly : public Core::ArchiveEngineSelectorProtocol {
public:
    std::shared_ptr<Core::ArchiveEngine> engine(std::string_view) const override {
        return Core::makeArchiveEngine(Core::ArchiveEngineType::sevenZip);
    }
    std::shared_ptr<Core::ArchiveEngine> engine(Core::ArchiveEngineType type) const override {
        return Core::makeArchiveEngine(type);
    }
    std::optional<Core::ArchiveEngineType> engineType(std::string_view) const override {
        return Core::ArchiveEngineType::sevenZip;
    }
};

QCoro::Task<void> extractWhole(fs::path archive, fs::path dest, Core::ArchiveProgressCallback progress, int* status) {
    Core::ArchivePasswordResolver noPassword = [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    Core::ArchiveExtractor extractor(std::make_shared<SevenZipOnly>(), noPassword);
    try {
        co_await extractor.extractAll(archive, archive.extension() == ".zip" ? "zip" : "7z", dest, std::nullopt,
                                      progress);
        *status = 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", archive.c_str(), error.what());
        *status = 1;
    }
    QCoreApplication::quit();
}

// In the child: the whole extraction on a Qt event loop; the counts of engine
// progress calls and GUI-thread reports go to `countsFd`.
int extractThroughExtractor(const std::string& archive, const fs::path& dest, int countsFd) {
    int argc = 1;
    char name[] = "extractor_whole";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    fs::create_directories(dest);

    std::atomic<long> calls{0};
    long guiReports = 0;
    auto throttle = std::make_shared<Core::ProgressThrottle>(Core::ProgressThrottle::Seconds(0.2));
    QObject gui;
    Core::ArchiveProgressCallback progress = [&, throttle](std::int64_t, std::int64_t) {
        ++calls;
        if (throttle->shouldEmit()) {
            QMetaObject::invokeMethod(&gui, [&guiReports] { ++guiReports; }, Qt::QueuedConnection);
        }
        return true;
    };
    int status = 1;
    auto task = extractWhole(archive, dest, progress, &status);
    app.exec();
    QCoreApplication::processEvents();  // reports queued just before the end
    const long counts[2] = {calls.load(), guiReports};
    if (::write(countsFd, counts, sizeof counts) != static_cast<ssize_t>(sizeof counts)) return 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const auto archives = bench::archivesToMeasure(argc, argv, {"real-files.7z", "real-files.zip", "many-files.7z", "many-files.zip"});
    const fs::path scratch = cacheDir() / "extractor-scratch";
    int failures = 0;
    for (const std::string& archive : archives) {
        if (!bench::present(archive)) {
            ++failures;
            continue;
        }
        int counts[2];
        if (pipe(counts) != 0) return 1;
        double extractor = 1e9, reference = 1e9, lastRun = 1;
        long calls = 0, guiReports = 0;
        bool ok = true;
        const std::vector<std::pair<double*, std::function<int()>>> runs{
            {&reference, [&] { return bench::extractWith7zz(archive, scratch); }},
            {&extractor, [&] { return extractThroughExtractor(archive, scratch, counts[1]); }},
        };
        for (int round = 0; round < kRounds && ok; ++round) {
            for (size_t n = 0; n < runs.size() && ok; ++n) {
                const auto& [best, body] = runs[(n + static_cast<size_t>(round)) % runs.size()];
                const double seconds = bench::timedExtraction(scratch, body);
                ok = seconds >= 0;
                *best = std::min(*best, seconds);
                if (best == &extractor && ok) {
                    lastRun = seconds;
                    long got[2];
                    if (read(counts[0], got, sizeof got) == static_cast<ssize_t>(sizeof got)) {
                        calls = got[0];
                        guiReports = got[1];
                    }
                }
            }
        }
        close(counts[0]);
        close(counts[1]);
        if (!ok) {
            std::fprintf(stderr, "%s: a run failed\n", archive.c_str());
            ++failures;
            continue;
        }
        std::printf("%s\n  7zz x:      %.3f s\n  extractor:  %.3f s  ratio %.3f x 7zz x (target <= 1.05)\n"
                    "  progress (last run, %.2f s):  %ld engine calls, %ld reached the GUI thread (allowed: %ld)\n",
                    archive.c_str(), reference, extractor, extractor / reference, lastRun, calls, guiReports,
                    1 + static_cast<long>(lastRun / 0.2));
    }
    fs::remove_all(scratch);
    return failures ? 1 : 0;
}
