#pragma once
// What the benchmark programs share: where make_fixtures.py keeps its data,
// and running one measured side in a child process of its own, so that its
// peak RSS belongs to that side alone.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace bench {

// $XDG_CACHE_HOME/zolvane-bench, else ~/.cache/zolvane-bench.
inline std::filesystem::path cacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base =
        xdg && *xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/tmp") / ".cache";
    return base / "zolvane-bench";
}

struct Sample {
    double seconds = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

// Forks, runs `body` in the child (its answer is the exit code) and waits:
// wall time from fork to reaping, and the child's own peak RSS.
inline Sample runChild(const std::function<int()>& body) {
    using Clock = std::chrono::steady_clock;
    Sample s;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    s.maxRssKiB = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// The shortest time and the highest peak RSS of the runs; the first failed
// run when one failed.
inline Sample best(const std::vector<Sample>& samples) {
    Sample b = samples.front();
    for (const Sample& s : samples) {
        if (!s.ok) return s;
        b.seconds = std::min(b.seconds, s.seconds);
        b.maxRssKiB = std::max(b.maxRssKiB, s.maxRssKiB);
    }
    return b;
}

}  // namespace bench
