// One operation through the highest layer of this build, for bench/run, which
// starts it once per measured run beside the command-line tools and takes the
// wall time and peak RSS of the whole process. The layer is chosen when
// compiling: the loader, extractor and saver when their headers exist, else
// the engines and the writer below them. The first line of output names it.
//
// Usage:
//   bench_op list FILE               open, list and link the entry tree
//   bench_op extract FILE DEST       the whole archive into the folder DEST
//   bench_op compress 7z|zip FOLDER OUT
//                                    a new archive at level 5 from the
//                                    contents of FOLDER (not FOLDER itself)
//   bench_op delete FILE INDEX       remove entry INDEX, writing in place
//   bench_op engine-list xad|7zip FILE
//                                    the listing of one engine alone, chosen
//                                    by name whatever the selector would pick
//   bench_op pick FILE               (not timed) "INDEX<TAB>PATH" of a file
//                                    entry in the middle of the archive
// Engine settings live apart from the user's own, with automatic engine choice
// on, as a fresh installation has them: in the settings folder bench/run gives
// its runs (written by the first run only, so that later runs start as an
// installed application does, reading its settings without writing them), or
// in a scratch folder of the run's own when no settings folder is set.
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/ArchiveSupport/FileScanner.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Engine/ArchiveEngineType.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Platform/LocalTimeZone.h"
#include "Platform/ProcessMemory.h"
#include "Platform/UserDefaults.h"
#include "SevenZipKit/SevenZipArchive.h"

#if __has_include("Core/ArchiveSupport/ArchiveLoader.h")
#include "Core/ArchiveSupport/ArchiveLoader.h"
#define BENCH_HAS_LOADER 1
#endif
#if __has_include("Core/Extraction/ArchiveExtractor.h")
#include "Core/Extraction/ArchiveExtractor.h"
#define BENCH_HAS_EXTRACTOR 1
#endif
#if __has_include("Core/ArchiveSupport/ArchiveSaver.h")
#include "Core/ArchiveSupport/ArchiveSaver.h"
#define BENCH_HAS_SAVER 1
#endif

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Core;

namespace {

struct Context {
    std::string settingsFile() {
        if (const char* folder = std::getenv("XDG_CONFIG_HOME"); folder && *folder)
            return (fs::path(folder) / "zolvane-bench" / "engines.json").string();
        scratch.emplace();
        return scratch->filePath("engines.json").toStdString();
    }

    std::optional<QTemporaryDir> scratch;
    std::shared_ptr<ArchiveTypeCatalog> catalog = std::make_shared<ArchiveTypeCatalog>();
    Platform::UserDefaults defaults{settingsFile()};
    std::shared_ptr<ArchiveEngineConfigStore> store = std::make_shared<ArchiveEngineConfigStore>(catalog, defaults);
    std::shared_ptr<ArchiveEngineSelector> selector;
    ArchiveTypeDetector detector{*catalog};

    Context() {
        store->setAutomatic(true);
        selector = std::make_shared<ArchiveEngineSelector>(*catalog, store);
    }

    // The detected format's id, as the app hands it to the engines when it
    // extracts a file without opening it (for a compressed tar the first
    // format of the compound).
    std::string formatId(const fs::path& file) const {
        const auto detected = detector.detect(file);
        if (!detected) throw std::runtime_error(file.string() + ": unknown format");
        return detected->type.id;
    }
};

const ArchivePasswordResolver noPassword = [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
    co_return std::nullopt;
};

std::string engineName(const std::optional<ArchiveEngineType>& type) {
    return type ? std::string(caseName(*type)) : std::string("?");
}

QCoro::Task<void> list(Context& c, fs::path file) {
#ifdef BENCH_HAS_LOADER
    FolderAccessResolver granted = [](fs::path) -> QCoro::Task<bool> { co_return true; };
    // The loader and what it made are never freed: the window keeps them as
    // long as the archive is open, so their teardown is no part of opening.
    auto* loader = new ArchiveLoader(c.detector, c.selector, noPassword, granted);
    // Awaited into named objects: a temporary holding an awaited result
    // lives to the end of the coroutine, and g++ 12 tore the whole table down
    // there (a tenth of the measured time).
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto loaded = co_await loader->loadEntries(file);
    auto* result = new ArchiveLoaderLoadResult(std::move(loaded));
    const auto listed = Clock::now();
    std::size_t count = result->entries.size();
    if (!result->hasTree) {
        result->entries = {};  // as the archive state does before the tree
        auto built = co_await loader->buildTree(result->root);
        auto* tree = new ArchiveLoaderBuildTreeResult(std::move(built));
        count = tree->entries.size();
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr, "loadEntries %.1f ms, buildTree %.1f ms\n", ms(listed - started), ms(Clock::now() - listed));
    std::printf("layer: ArchiveLoader + tree (%s engine)\n", engineName(result->engineType).c_str());
    std::printf("entries: %zu\n", count);
    // Left for the runner to remove outside the timing.
    if (result->tempDirectory) std::printf("temp: %s\n", result->tempDirectory->c_str());
#else
    const std::string id = c.formatId(file);
    auto engine = c.selector->engine(id);
    if (!engine) throw std::runtime_error("no engine for " + id);
    auto* result = new ArchiveEngineLoadResult(co_await engine->loadArchive(file, noPassword));  // kept, as above
    std::printf("layer: engine listing, no tree (%s engine)\n", engineName(c.selector->engineType(id)).c_str());
    std::printf("entries: %zu\n", result->items.size());
#endif
}

QCoro::Task<void> engineList(const std::string& kind, fs::path file) {
    const std::optional<ArchiveEngineType> type = archiveEngineTypeFromConfigId(kind);
    if (!type) throw std::runtime_error("no engine named " + kind);
    auto engine = makeArchiveEngine(*type);
    auto* result = new ArchiveEngineLoadResult(co_await engine->loadArchive(file, noPassword));  // kept, as above
    std::printf("layer: engine listing, no tree (%s engine)\n", engineName(type).c_str());
    std::printf("entries: %zu\n", result->items.size());
}

QCoro::Task<void> extract(Context& c, fs::path file, fs::path dest) {
    const std::string id = c.formatId(file);
    fs::create_directories(dest);
    // As cheap as a callback can be: what the GUI makes of the counts is
    // measured elsewhere; the engine's cost of reporting them counts here.
    auto calls = std::make_shared<std::atomic<long>>(0);
    ArchiveProgressCallback progress = [calls](std::int64_t, std::int64_t) {
        ++*calls;
        return true;
    };
#ifdef BENCH_HAS_EXTRACTOR
    ArchiveExtractor extractor(c.selector, noPassword);
    co_await extractor.extractAll(file, id, dest, std::nullopt, progress);
    std::printf("layer: ArchiveExtractor (%s engine)\n", engineName(c.selector->engineType(id)).c_str());
#else
    auto engine = c.selector->engine(id);
    if (!engine) throw std::runtime_error("no engine for " + id);
    co_await engine->extractArchiveWithProgress(file, dest, noPassword, progress);
    std::printf("layer: engine extractArchive (%s engine)\n", engineName(c.selector->engineType(id)).c_str());
#endif
    std::printf("progress calls: %ld\n", calls->load());
}

SevenZipKit::CompressionOptions levelFive(SevenZipKit::CompressionOptions::Format format) {
    return SevenZipKit::CompressionOptions(format, 5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
}

// Writes `target` from `items` applied to `source` (none: a new archive).
QCoro::Task<void> write(std::optional<fs::path> source, fs::path target,
                        std::vector<SevenZipKit::ArchiveUpdateItem> items, SevenZipKit::CompressionOptions options) {
#ifdef BENCH_HAS_SAVER
    std::optional<FileStamp> stamp;
    if (source) stamp = FileStamp::of(*source);
    ArchiveSaver saver(source, std::nullopt, stamp, target, std::move(items), std::move(options), false, std::nullopt,
                       std::nullopt, noPassword, {}, {}, nullptr);
    co_await saver.save();
    std::printf("layer: ArchiveSaver\n");
#else
    SevenZipKit::SevenZipArchive::writeArchive(source, target, items, options, std::nullopt, false, {}, {});
    std::printf("layer: SevenZipWriter\n");
    co_return;
#endif
}

QCoro::Task<void> compress(std::string format, fs::path folder, fs::path out) {
    const auto parsed = SevenZipKit::CompressionOptions::formatFromRawValue(format);
    if (!parsed) throw std::runtime_error("format must be 7z or zip");
    // The folder's contents, as `7zz a OUT .` inside it takes them.
    std::vector<fs::path> top;
    for (const auto& e : fs::directory_iterator(folder)) top.push_back(e.path());
    std::sort(top.begin(), top.end());
    ExtractionCancelFlag never;
    FileScan scan = FileScanner::scanBlocking(top, "", never);
    if (scan.unreadable) throw std::runtime_error(*scan.unreadable);
    std::vector<SevenZipKit::ArchiveUpdateItem> items;
    items.reserve(scan.entries.size());
    for (auto& entry : scan.entries) items.push_back(std::move(entry.update));
    std::printf("items: %zu\n", items.size());
    co_await write(std::nullopt, out, std::move(items), levelFive(*parsed));
}

QCoro::Task<void> remove(fs::path file, std::uint32_t index) {
    const auto format = file.extension() == ".zip" ? SevenZipKit::CompressionOptions::Format::zip
                                                   : SevenZipKit::CompressionOptions::Format::sevenZ;
    std::vector<SevenZipKit::ArchiveUpdateItem> items{SevenZipKit::ArchiveUpdateItem::remove(index)};
    co_await write(file, file, std::move(items), levelFive(format));
}

void pick(const fs::path& file) {
    SevenZipKit::SevenZipArchive archive(file);
    std::vector<SevenZipKit::SevenZipEntry> files;
    for (auto& e : archive.entries())
        if (!e.isDirectory) files.push_back(std::move(e));
    if (files.empty()) throw std::runtime_error("no file entries");
    const auto& middle = files[files.size() / 2];
    std::printf("%u\t%s\n", middle.index, middle.path.c_str());
}

QCoro::Task<void> dispatch(std::vector<std::string> args, int* status) {
    Context c;
    const auto& op = args.at(0);
    try {
        if (op == "list" && args.size() == 2) {
            co_await list(c, fs::absolute(args[1]));
        } else if (op == "extract" && args.size() == 3) {
            co_await extract(c, fs::absolute(args[1]), fs::absolute(args[2]));
        } else if (op == "compress" && args.size() == 4) {
            co_await compress(args[1], fs::absolute(args[2]), fs::absolute(args[3]));
        } else if (op == "delete" && args.size() == 3) {
            co_await remove(fs::absolute(args[1]), static_cast<std::uint32_t>(std::stoul(args[2])));
        } else if (op == "engine-list" && args.size() == 3) {
            co_await engineList(args[1], fs::absolute(args[2]));
        } else if (op == "pick" && args.size() == 2) {
            pick(fs::absolute(args[1]));
        } else {
            std::fprintf(stderr, "bench_op: unknown operation or wrong arguments (see the source's header)\n");
            *status = 2;
            co_return;
        }
        *status = 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_op %s: %s\n", op.c_str(), error.what());
        *status = 1;
    }
}

QCoro::Task<void> drive(std::vector<std::string> args) {
    int status = 1;
    co_await dispatch(std::move(args), &status);
    std::fflush(stdout);
    // Straight out, as the app's own work ends here: worker threads and
    // caches need no orderly teardown for the measurement.
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    Platform::tuneMemoryAllocator();
    Platform::pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: bench_op list|engine-list|extract|compress|delete|pick ...\n");
        return 2;
    }
    std::optional<QCoro::Task<void>> task;
    QTimer::singleShot(0, [&] { task.emplace(drive(args)); });
    return app.exec();
}
