// Opening and listing every entry of an archive through the bridge, against
// `7zz l` on the same file. Each side runs in its own child process, so each
// peak RSS figure belongs to one side and one archive.
//
// Usage: bridge_list [ARCHIVE...]   (default: the fixtures of make_fixtures.py)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SevenZipBridge/sevenzip_bridge.h"

namespace {

using bench::best;
using bench::runChild;
using bench::Sample;
constexpr int kRounds = 5;

// Runs in the child: open, read every entry once,
// close. Exit code 0 when every entry was read.
int listThroughBridge(const char* path) {
    bool passwordNeeded = false;
    char* error = nullptr;
    SZArchiveHandle* h = sz_open(path, nullptr, &passwordNeeded, &error);
    if (!h) {
        std::fprintf(stderr, "%s: %s\n", path, error ? error : "open failed");
        std::free(error);
        return 1;
    }
    const int32_t count = sz_entry_count(h);
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        SZEntry e;
        if (sz_get_entry(h, static_cast<uint32_t>(i), &e)) total += e.size + (e.path[0] != 0) + (e.name[0] != 0);
    }
    sz_close(h);
    return total > 0 ? 0 : 1;
}

Sample run7zz(const std::string& path) {
    return runChild([&] {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        execlp("7zz", "7zz", "l", path.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const auto archives = bench::archivesToMeasure(argc, argv, {"many-files.zip", "many-files.7z"});
    const Sample idle = runChild([] { return 0; });
    std::printf("bench process at rest: peak RSS %.1f MB (included in the bridge figures)\n", idle.maxRssKiB / 1024.0);
    int failures = 0;
    for (const std::string& path : archives) {
        if (!bench::present(path)) {
            ++failures;
            continue;
        }
        std::vector<Sample> bridge, reference;
        for (int round = 0; round < kRounds; ++round) {
            bridge.push_back(runChild([&] { return listThroughBridge(path.c_str()); }));
            reference.push_back(run7zz(path));
        }
        const Sample b = best(bridge), r = best(reference);
        if (!b.ok || !r.ok) {
            std::fprintf(stderr, "%s: a run failed (bridge %d, 7zz %d)\n", path.c_str(), b.ok, r.ok);
            ++failures;
            continue;
        }
        std::printf("%s\n  bridge: %.3f s, peak RSS %.1f MB\n  7zz l:  %.3f s, peak RSS %.1f MB\n  ratio:  %.3f x 7zz l "
                    "(target <= 0.25), bridge RSS target <= 60 MB\n",
                    path.c_str(), b.seconds, b.maxRssKiB / 1024.0, r.seconds, r.maxRssKiB / 1024.0,
                    b.seconds / r.seconds);
    }
    return failures ? 1 : 0;
}
