// Compressing a folder of real files through the bridge, against `7zz a` with
// the same settings: 7z at level 5 and zip at level 5, both with the
// library's default (multi-threaded) settings. Each run is a child process;
// the best of a few rounds counts, the two sides taking turns.
//
// Usage: bridge_compress [FOLDER]   (default: usr-lib of make_fixtures.py)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SevenZipBridge/sevenzip_bridge_write.h"

namespace fs = std::filesystem;

namespace {

using bench::runChild;
using bench::Sample;
constexpr int kRounds = 3;

// Runs in the child: every file and folder below root, in name order, paths
// relative to root, times and modes from the files themselves.
int compressThroughBridge(const fs::path& root, const fs::path& out, const char* format) {
    // Directory iteration has no defined order, so the set sorts the paths. Paths compare
    // component by component, which puts a folder ahead of everything inside it.
    std::set<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.insert(e.path());
    // The items hold raw pointers into these strings. A deque never moves existing elements on
    // push_back, whereas a growing vector could relocate them and leave earlier pointers dangling.
    std::deque<std::string> texts;
    std::vector<SZUpdateItem> items;
    items.reserve(paths.size());
    for (const fs::path& p : paths) {
        SZUpdateItem item{};
        // symlink_status does not follow links, so a link to a folder is added with the file
        // operation. The iterator above does not descend into such a link either.
        item.is_directory = fs::is_directory(fs::symlink_status(p));
        item.op = item.is_directory ? SZ_OP_ADD_DIRECTORY : SZ_OP_ADD_FILE;
        item.source_index = UINT32_MAX;
        texts.push_back(p.lexically_relative(root).string());
        item.archive_path = texts.back().c_str();
        texts.push_back(p.string());
        item.disk_path = texts.back().c_str();
        item.mtime = -1;
        items.push_back(item);
    }
    SZUpdateOptions o{};
    o.format = format;
    o.level = 5;
    o.solid = -1;
    char* error = nullptr;
    const int32_t r = sz_update_archive(nullptr, nullptr, out.c_str(), items.data(), static_cast<uint32_t>(items.size()),
                                        &o, nullptr, nullptr, &error);
    // The message can still be null after a failure, hence the fallback text; freeing a null
    // pointer does nothing.
    if (r != 0) std::fprintf(stderr, "bridge: %s\n", error ? error : "failed");
    std::free(error);
    return r;
}

// Must run in a child: it changes the working directory, redirects stdout and then replaces the
// process. Entering root and adding "." makes the stored paths relative to root, as on the bridge
// side. A relative `out` would resolve inside root.
int compressWith7zz(const fs::path& root, const fs::path& out, const char* format) {
    if (chdir(root.c_str()) != 0) return 1;
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    const std::string type = std::string("-t") + format;
    execlp("7zz", "7zz", "a", type.c_str(), "-mx=5", "-bd", out.c_str(), ".", static_cast<char*>(nullptr));
    // Reached only when execlp fails, for example because 7zz is not on the PATH.
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root;
    if (argc > 1) {
        root = argv[1];
    } else {
        root = bench::cacheDir() / "usr-lib";
    }
    if (!bench::present(root)) return 1;
    root = fs::absolute(root);
    uintmax_t inputBytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) inputBytes += e.file_size();
    const fs::path work = fs::temp_directory_path() / ("bridge_compress." + std::to_string(getpid()));
    fs::create_directories(work);
    std::printf("input: %s, %.1f MB\n", root.c_str(), inputBytes / 1e6);

    int failures = 0;
    for (const char* format : {"7z", "zip"}) {
        const fs::path ours = work / (std::string("bridge.") + format);
        const fs::path theirs = work / (std::string("7zz.") + format);
        // Larger than any real run, so the first round replaces it.
        double bestOurs = 1e9, bestTheirs = 1e9;
        bool ok = true;
        for (int round = 0; round < kRounds && ok; ++round) {
            // `7zz a` updates an archive that already exists, so a leftover from the previous
            // round would change the work being timed. Removing a file that is not there is no
            // error.
            fs::remove(ours);
            fs::remove(theirs);
            const Sample a = runChild([&] { return compressThroughBridge(root, ours, format); });
            const Sample b = runChild([&] { return compressWith7zz(root, theirs, format); });
            ok = a.ok && b.ok;
            bestOurs = std::min(bestOurs, a.seconds);
            bestTheirs = std::min(bestTheirs, b.seconds);
        }
        if (!ok) {
            std::fprintf(stderr, "%s: a run failed\n", format);
            ++failures;
            // The other format is still measured; the failure shows in the exit code.
            continue;
        }
        // Sizes come from the last round, while the times are the best of all rounds.
        const double sizeOurs = static_cast<double>(fs::file_size(ours));
        const double sizeTheirs = static_cast<double>(fs::file_size(theirs));
        // For example, 10.5 s against 10.0 s prints a ratio of 1.050, and 99 MB against 100 MB
        // prints -1.00 %.
        std::printf("%s level 5\n  bridge: %.2f s, %.0f bytes\n  7zz a:  %.2f s, %.0f bytes\n"
                    "  time ratio: %.3f (target <= 1.05), size difference: %+.2f %% (target within 1 %%)\n",
                    format, bestOurs, sizeOurs, bestTheirs, sizeTheirs, bestOurs / bestTheirs,
                    (sizeOurs / sizeTheirs - 1) * 100);
    }
    fs::remove_all(work);
    return failures ? 1 : 0;
}
