// Opening an archive through the archive loader (detection, engine choice,
// listing, entry tree) against `7zz l` on the same file. Each side runs in a
// child process of its own, so each peak RSS figure is a whole process.
// Afterwards the entry tree alone is timed at 50k, 100k and 200k synthetic
// entries to show that it grows linearly.
//
// Usage: loader_list [ARCHIVE...]   (default: the fixtures of make_fixtures.py)
#include "BenchSupport.h"
#include "Core/ArchiveSupport/ArchiveLoader.h"
#include "Core/ArchiveSupport/EntryTree.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Platform/ProcessMemory.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::best;
using bench::runChild;
using bench::Sample;
constexpr int kRounds = 5;

Sample run7zz(const std::string& path) {
    return runChild([&] {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        execlp("7zz", "7zz", "l", path.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

// Resident memory now, in MB.
double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// In the child: the application's path from a file name to an entry tree.
QCoro::Task<int> openThroughLoader(fs::path path, fs::path settings, bool verbose) {
    const double atRest = residentMB();
    auto catalog = std::make_shared<Core::ArchiveTypeCatalog>();
    Platform::UserDefaults defaults(settings);
    auto store = std::make_shared<Core::ArchiveEngineConfigStore>(catalog, defaults);
    auto selector = std::make_shared<Core::ArchiveEngineSelector>(*catalog, store);
    Core::ArchiveTypeDetector detector(*catalog);
    Core::ArchivePasswordResolver passwords = [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    Core::FolderAccessResolver folders = [](fs::path) -> QCoro::Task<bool> { co_return true; };
    Core::ArchiveLoader loader(detector, selector, passwords, folders);
    std::size_t count = 0;
    try {
        if (verbose) {
            // The engine's listing alone, without the loader around it.
            auto type = detector.detect(path, true);
            auto engine = type ? selector->engine(type->type.id) : nullptr;
            if (engine) {
                const auto engineStart = Clock::now();
                auto listing = co_await engine->loadArchive(path, passwords);
                std::fprintf(stderr, "  engine listing alone: %.3f s, %zu entries, resident %.1f MB\n",
                             std::chrono::duration<double>(Clock::now() - engineStart).count(), listing.items.size(),
                             residentMB());
            }
        }
        const auto loadStart = Clock::now();
        auto result = co_await loader.loadEntries(path);
        const auto loaded = Clock::now();
        const double afterLoad = residentMB();
        if (!result.hasTree) {
            result.entries = {};  // as the archive state does before the tree
            auto tree = co_await loader.buildTree(result.root);
            count = tree.entries.size();
        } else {
            count = result.entries.size();
        }
        const auto built = Clock::now();
        if (verbose) {
            std::fprintf(stderr, "  resident: %.1f MB at rest, %.1f MB after loading, %.1f MB with the tree\n", atRest,
                         afterLoad, residentMB());
            std::fprintf(stderr, "  loader phases: load %.3f s, tree %.3f s, %zu items (engine tree: %s)\n",
                         std::chrono::duration<double>(loaded - loadStart).count(),
                         std::chrono::duration<double>(built - loaded).count(), count, result.hasTree ? "yes" : "no");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.what());
        co_return 1;
    }
    co_return count > 0 ? 0 : 1;
}

int loadInChild(const std::string& path, const fs::path& scratch, bool verbose) {
    int argc = 1;
    char name[] = "loader_list";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::optional<QCoro::Task<int>> task;
    auto drive = [&]() -> QCoro::Task<> {
        const int code = co_await openThroughLoader(path, scratch / "engines.json", verbose);
        std::fflush(stderr);
        _exit(code);  // the engines' worker threads need no orderly stop
    };
    std::optional<QCoro::Task<>> driver;
    QTimer::singleShot(0, [&] { driver.emplace(drive()); });
    return app.exec();
}

// The tree alone over `n` synthetic entries in folders of 1,000, as a
// listing without folder entries gives it.
// Returns the seconds of the tree and of a plain walk over the same table
// reading each entry's path once: the walk shows what the table's size alone
// costs in cache misses.
std::pair<double, double> timeTree(std::size_t n) {
    Core::ArchiveItemMap entries;
    entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto path = "folder" + std::to_string(i / 1000) + "/file" + std::to_string(i % 1000) + ".txt";
        auto item = std::make_shared<Core::ArchiveItem>(static_cast<std::uint32_t>(i), "file", std::move(path),
                                                        Core::ArchiveItemType::file);
        entries.emplace(item->id(), std::move(item));
    }
    auto root = std::make_shared<Core::ArchiveItem>(std::nullopt, "x", std::nullopt, Core::ArchiveItemType::root);
    const auto walkStart = Clock::now();
    std::size_t bytes = 0;
    for (const auto& [id, item] : entries) bytes += item->virtualPath()->size() + (item->parent() ? 1 : 0);
    const double walk = std::chrono::duration<double>(Clock::now() - walkStart).count();
    if (bytes == 0) std::abort();
    const auto start = Clock::now();
    Core::EntryTree::build(entries, root, [](Core::EngineStatus) {});
    return {std::chrono::duration<double>(Clock::now() - start).count(), walk};
}

}  // namespace

int main(int argc, char** argv) {
    Platform::tuneMemoryAllocator();  // as the application does; the children inherit it
    const auto archives = bench::archivesToMeasure(argc, argv, {"many-files.zip", "many-files.7z"});
    // Settings, logs and caches of the runs go to a scratch folder.
    char scratchTemplate[] = "/tmp/loader-bench-XXXXXX";
    const fs::path scratch = mkdtemp(scratchTemplate);
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        setenv(variable, (scratch / variable).c_str(), 1);

    int failures = 0;
    for (const std::string& path : archives) {
        if (!bench::present(path)) {
            ++failures;
            continue;
        }
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        runChild([&] { return loadInChild(path, scratch, true); });
        std::vector<Sample> loader, reference;
        for (int round = 0; round < kRounds; ++round) {
            loader.push_back(runChild([&] { return loadInChild(path, scratch, false); }));
            reference.push_back(run7zz(path));
        }
        const Sample l = best(loader), r = best(reference);
        if (!l.ok || !r.ok) {
            std::fprintf(stderr, "%s: a run failed (loader %d, 7zz %d)\n", path.c_str(), l.ok, r.ok);
            ++failures;
            continue;
        }
        std::printf("  loader: %.3f s, peak RSS %.1f MB (target <= 60 MB)\n  7zz l:  %.3f s, peak RSS %.1f MB\n"
                    "  ratio:  %.3f x 7zz l (target <= 0.5)\n",
                    l.seconds, l.maxRssKiB / 1024.0, r.seconds, r.maxRssKiB / 1024.0, l.seconds / r.seconds);
    }

    std::printf("entry tree alone (best of %d):\n", kRounds);
    for (std::size_t n : {50000u, 100000u, 200000u}) {
        double tree = 1e9, walk = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            auto [t, w] = timeTree(n);
            tree = std::min(tree, t);
            walk = std::min(walk, w);
        }
        std::printf("  %6zu entries: %.3f s (%.2f us per entry; a plain walk of the table: %.2f us per entry)\n", n,
                    tree, tree / static_cast<double>(n) * 1e6, walk / static_cast<double>(n) * 1e6);
    }
    fs::remove_all(scratch);
    return failures ? 1 : 0;
}
