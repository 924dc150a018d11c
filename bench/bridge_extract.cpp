// Extracting a whole archive through the bridge, against `7zz x` on the same
// file, and the bridge with a progress function against the bridge without.
// Every run is a child process writing into a fresh folder on the same file
// system; the folder is removed outside the timing.
//
// Usage: bridge_extract [ARCHIVE...]   (default: the fixtures of make_fixtures.py)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"

namespace {

namespace fs = std::filesystem;
using bench::cacheDir;
constexpr int kRounds = 6;

bool countProgress(uint64_t, uint64_t, void* context) {
    ++*static_cast<uint64_t*>(context);
    return true;
}

int extractThroughBridge(const std::string& archive, const fs::path& dest, bool withProgress) {
    char* error = nullptr;
    SZArchiveHandle* h = sz_open(archive.c_str(), nullptr, nullptr, &error);
    if (!h) {
        std::fprintf(stderr, "%s: %s\n", archive.c_str(), error ? error : "open failed");
        std::free(error);
        return 1;
    }
    uint64_t calls = 0;
    const int32_t result = sz_extract_all(h, dest.c_str(), withProgress ? &countProgress : nullptr,
                                          withProgress ? &calls : nullptr, &error);
    if (result != 0) std::fprintf(stderr, "%s: result %d %s\n", archive.c_str(), result, error ? error : "");
    std::free(error);
    sz_close(h);
    return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto archives = bench::archivesToMeasure(argc, argv, {"real-files.7z", "real-files.zip", "many-files.7z", "many-files.zip"});
    const fs::path scratch = cacheDir() / "extract-scratch";
    int failures = 0;
    for (const std::string& archive : archives) {
        if (!bench::present(archive)) {
            ++failures;
            continue;
        }
        double bridge = 1e9, progress = 1e9, reference = 1e9;
        bool ok = true;
        // Interleaved, and in a rotating order, so that neither a busy moment
        // of the machine nor the place in a round favours one of the three.
        const std::vector<std::pair<double*, std::function<int()>>> runs{
            {&reference, [&] { return bench::extractWith7zz(archive, scratch); }},
            {&bridge, [&] { return extractThroughBridge(archive, scratch, false); }},
            {&progress, [&] { return extractThroughBridge(archive, scratch, true); }},
        };
        for (int round = 0; round < kRounds && ok; ++round) {
            for (size_t n = 0; n < runs.size() && ok; ++n) {
                const auto& [best, body] = runs[(n + static_cast<size_t>(round)) % runs.size()];
                const double seconds = bench::timedExtraction(scratch, body);
                ok = seconds >= 0;
                *best = std::min(*best, seconds);
            }
        }
        if (!ok) {
            std::fprintf(stderr, "%s: a run failed\n", archive.c_str());
            ++failures;
            continue;
        }
        std::printf("%s\n  7zz x:                  %.3f s\n  bridge:                 %.3f s  ratio %.3f x 7zz x "
                    "(target <= 1.0)\n  bridge with progress:   %.3f s  %+.1f %% against without (target <= +2 %%)\n",
                    archive.c_str(), reference, bridge, bridge / reference, progress,
                    (progress / bridge - 1.0) * 100.0);
    }
    fs::remove_all(scratch);
    return failures ? 1 : 0;
}
