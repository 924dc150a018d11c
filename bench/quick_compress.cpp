// Quick compression against the layers below it and the 7zz command:
//  1. a folder compressed as one DropCompressor job, as ArchiveState::compress
//     alone, and by `7zz a` at the same settings (7z, level 5), each run a
//     child process, best of three, the sides taking turns;
//     then the job and the state alone side by side, on two copies of the
//     folder, so that both meet the same load of a shared machine;
//  2. the longest stall of the GUI thread's event loop while a drop of 10,000
//     small files is planned, scanned and written;
//  3. progress posts reaching the GUI thread per job, against the limit of
//     one per 0.2 s (plus the first and the last).
//
// Usage: quick_compress [FOLDER]   (default: usr-lib of make_fixtures.py)
//        quick_compress --side job|state|7zz FOLDER   (one side, untimed)
// Targets: job / state <= 1.02, job / 7zz <= 1.05, stall < 50 ms.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "CoroWait.h"
#include "Core/DropCompressor.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveState.h"

namespace fs = std::filesystem;
using bench::Clock;
using SevenZipKit::CompressionOptions;

namespace {

constexpr int kRounds = 3;

CompressionOptions settings() {
    return CompressionOptions(CompressionOptions::Format::sevenZ, 5, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
}

struct World {
    std::shared_ptr<Core::ArchiveTypeCatalog> catalog = std::make_shared<Core::ArchiveTypeCatalog>();
    std::shared_ptr<Core::ArchiveEngineConfigStore> store =
        std::make_shared<Core::ArchiveEngineConfigStore>(catalog, Platform::UserDefaults::standard());
    std::shared_ptr<Core::ArchiveEngineSelector> selector =
        std::make_shared<Core::ArchiveEngineSelector>(*catalog, store);
    Core::DropCompressor compressor{catalog, selector, [](fs::path) -> QCoro::Task<bool> { co_return true; }};
};

int argcStore = 1;
char arg0[] = "quick_compress";
char* argvStore[] = {arg0, nullptr};

// Every side writes the archive beside the folder, as a drop does.
fs::path archiveOf(const fs::path& folder) { return folder.parent_path() / (folder.filename().string() + ".7z"); }

// In a child: one job through the compressor.
int viaCompressor(const fs::path& folder) {
    QCoreApplication app(argcStore, argvStore);
    World world;
    auto job = world.compressor.compress({folder}, settings());
    const auto outcome = TestSupport::wait(job->wait(), 3600 * 1000);
    if (outcome.kind != Core::DropJobOutcome::Kind::done) std::fprintf(stderr, "job: %s\n", outcome.message.c_str());
    return outcome.kind == Core::DropJobOutcome::Kind::done && outcome.url == archiveOf(folder) ? 0 : 1;
}

// In a child: the state's compress alone.
int viaState(const fs::path& folder) {
    QCoreApplication app(argcStore, argvStore);
    World world;
    Core::ArchiveState state(*world.catalog, world.selector);
    const auto written = TestSupport::wait(state.compress({folder}, archiveOf(folder), settings(), true), 3600 * 1000);
    return written == archiveOf(folder) ? 0 : 1;
}

int via7zz(const fs::path& folder) {
    const std::string archive = archiveOf(folder).string();
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::chdir(folder.parent_path().c_str());
    execlp("7zz", "7zz", "a", "-t7z", "-mx=5", "-mmt=on", archive.c_str(), folder.filename().c_str(),
           static_cast<char*>(nullptr));
    return 127;
}

int stallAndPosts(const fs::path& scratch) {
    QCoreApplication app(argcStore, argvStore);
    World world;
    const fs::path many = scratch / "many";
    fs::create_directories(many);
    std::vector<fs::path> files;
    for (int i = 0; i < 10000; ++i) {
        files.push_back(many / ("file-" + std::to_string(i) + ".txt"));
        std::ofstream(files.back()) << "small file number " << i << '\n';
    }
    int posts = 0;
    // From the drop on: the job's planning on the GUI thread counts too.
    bench::Heartbeat heartbeat(std::chrono::milliseconds(1));
    heartbeat.start();
    const auto start = Clock::now();
    auto job = world.compressor.compress(files, settings());
    // A post carries a percentage; the resets to none at the start and end do not.
    Core::ArchiveState* state = job->state();
    QObject::connect(state, &Core::ArchiveState::progressChanged, [&posts, state] { posts += state->progress().has_value(); });
    const auto outcome = TestSupport::wait(job->wait(), 3600 * 1000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double stallMs = heartbeat.stop();
    const double allowed = seconds / 0.2 + 2;
    std::printf("10,000-file drop: %.2f s, longest GUI stall %.1f ms (target < 50) %s\n", seconds, stallMs,
                stallMs < 50 ? "met" : "NOT MET");
    std::printf("progress posts: %d in %.2f s, allowed %.0f %s\n", posts, seconds, allowed,
                posts <= allowed ? "met" : "NOT MET");
    std::fflush(stdout);
    return outcome.kind == Core::DropJobOutcome::Kind::done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // `--side job|state|7zz FOLDER`: that side once in this process, untimed,
    // for a profiler or a counter of instructions to watch.
    const bool oneSide = argc > 2 && std::string(argv[1]) == "--side";
    const fs::path folder = oneSide ? fs::path(argc > 3 ? argv[3] : "")
                            : argc > 1 ? fs::path(argv[1])
                                       : bench::cacheDir() / "usr-lib";
    if (!bench::present(folder)) return 1;
    if (oneSide) {
        const std::string side = argv[2];
        const int status = side == "job"     ? viaCompressor(folder)
                           : side == "state" ? viaState(folder)
                           : side == "7zz"   ? via7zz(folder)
                                             : 2;
        fs::remove(archiveOf(folder));
        return status;
    }
    const fs::path scratch = fs::temp_directory_path() / ("zolvane-quick-compress-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::vector<bench::Sample> job, state, tool;
    if (fs::exists(archiveOf(folder))) {
        std::fprintf(stderr, "%s exists: remove it first\n", archiveOf(folder).c_str());
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        auto measure = [&](const char* side) {
            ::sync();
            const std::string name = side;
            if (name == "job") job.push_back(bench::runChild([&] { return viaCompressor(folder); }));
            if (name == "state") state.push_back(bench::runChild([&] { return viaState(folder); }));
            if (name == "7zz") tool.push_back(bench::runChild([&] { return via7zz(folder); }));
            fs::remove(archiveOf(folder));
        };
        if (round % 2 == 0) {
            measure("job"), measure("state"), measure("7zz");
        } else {
            measure("7zz"), measure("state"), measure("job");
        }
    }
    const auto j = bench::best(job), s = bench::best(state), t = bench::best(tool);
    if (!j.ok || !s.ok || !t.ok) {
        std::fprintf(stderr, "a run failed (job %d, state %d, 7zz %d)\n", j.ok, s.ok, t.ok);
        fs::remove_all(scratch);
        return 1;
    }
    std::printf("job %.2f s, ArchiveState::compress %.2f s, 7zz a %.2f s\n", j.seconds, s.seconds, t.seconds);
    std::printf("  CPU time: job %.2f s, state %.2f s, 7zz %.2f s\n", j.cpuSeconds, s.cpuSeconds, t.cpuSeconds);
    std::printf("job / state %.3f (target <= 1.02) %s\n", j.seconds / s.seconds,
                j.seconds / s.seconds <= 1.02 ? "met" : "NOT MET");
    std::printf("job / 7zz %.3f (target <= 1.05) %s\n", j.seconds / t.seconds,
                j.seconds / t.seconds <= 1.05 ? "met" : "NOT MET");
    std::fflush(stdout);

    // The job and the state alone side by side, each on its own copy of the
    // folder (the copies swap sides every round), so both meet the same load.
    const fs::path twin = scratch / "twin" / folder.filename();
    fs::create_directories(twin.parent_path());
    fs::copy(folder, twin, fs::copy_options::recursive);
    std::vector<double> ratios;
    bool pairedOk = true;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path& forJob = round % 2 == 0 ? folder : twin;
        const fs::path& forState = round % 2 == 0 ? twin : folder;
        ::sync();
        const auto pair = bench::runTogether({[&] { return viaCompressor(forJob); }, [&] { return viaState(forState); }});
        fs::remove(archiveOf(folder));
        fs::remove(archiveOf(twin));
        pairedOk = pairedOk && pair[0].ok && pair[1].ok;
        ratios.push_back(pair[0].seconds / pair[1].seconds);
        std::printf("  side by side, round %d: job %.2f s (CPU %.2f s), state %.2f s (CPU %.2f s)\n", round + 1,
                    pair[0].seconds, pair[0].cpuSeconds, pair[1].seconds, pair[1].cpuSeconds);
    }
    fs::remove_all(twin.parent_path());
    std::sort(ratios.begin(), ratios.end());
    const double pairedRatio = ratios[ratios.size() / 2];
    std::printf("job / state side by side, median of %d: %.3f (target <= 1.02) %s\n", kRounds, pairedRatio,
                !pairedOk ? "FAILED" : pairedRatio <= 1.02 ? "met" : "NOT MET");
    std::fflush(stdout);

    const auto posts = bench::runChild([&] { return stallAndPosts(scratch); });
    fs::remove_all(scratch);
    return posts.ok ? 0 : 1;
}
