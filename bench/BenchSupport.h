#pragma once
// What the benchmark programs share: where make_fixtures.py keeps its data,
// running one measured side in a child process of its own, so that its
// peak RSS belongs to that side alone, and the GUI thread's heartbeat.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// $XDG_CACHE_HOME/zolvane-bench, else ~/.cache/zolvane-bench.
inline std::filesystem::path cacheDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base =
        xdg && *xdg ? std::filesystem::path(xdg) : std::filesystem::path(home ? home : "/tmp") / ".cache";
    return base / "zolvane-bench";
}

// The archives named on the command line, else these fixtures of the cache.
inline std::vector<std::string> archivesToMeasure(int argc, char** argv, const std::vector<const char*>& fixtures) {
    std::vector<std::string> archives(argv + 1, argv + argc);
    if (archives.empty()) {
        for (const char* name : fixtures) archives.push_back((cacheDir() / name).string());
    }
    return archives;
}

// Says so on stderr when the data set is not there.
inline bool present(const std::filesystem::path& path) {
    if (std::filesystem::exists(path)) return true;
    std::fprintf(stderr, "%s: missing (run bench/make_fixtures.py)\n", path.c_str());
    return false;
}

struct Sample {
    double seconds = 0;
    // User plus system time of the child: on a busy machine it tells work
    // done from time spent waiting for a core.
    double cpuSeconds = 0;
    long maxRssKiB = 0;
    bool ok = false;
};

// Forks, runs `body` in the child (its answer is the exit code) and waits:
// wall time from fork to reaping, and the child's own peak RSS.
inline Sample runChild(const std::function<int()>& body) {
    Sample s;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return s;
    s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    s.cpuSeconds = cpu(usage.ru_utime) + cpu(usage.ru_stime);
    s.maxRssKiB = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// Several bodies at once, each in a child of its own: on a machine others
// load too, sides run together meet the same load, so their ratio holds
// where times taken one after the other drift with that load. Each sample's
// time runs from the common start to that child's reaping. Only for a
// process with no other children.
inline std::vector<Sample> runTogether(const std::vector<std::function<int()>>& bodies) {
    std::vector<Sample> samples(bodies.size());
    std::vector<pid_t> pids;
    const auto start = Clock::now();
    for (const auto& body : bodies) {
        const pid_t pid = fork();
        if (pid == 0) _exit(body());
        pids.push_back(pid);
    }
    for (std::size_t left = std::count_if(pids.begin(), pids.end(), [](pid_t p) { return p > 0; }); left > 0;) {
        int status = 0;
        rusage usage{};
        const pid_t pid = wait4(-1, &status, 0, &usage);
        if (pid < 0) break;
        const auto at = std::find(pids.begin(), pids.end(), pid);
        if (at == pids.end()) continue;
        Sample& s = samples[static_cast<std::size_t>(at - pids.begin())];
        s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        s.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        s.maxRssKiB = usage.ru_maxrss;
        s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        --left;
    }
    return samples;
}

// The shortest time, the least CPU time and the highest peak RSS of the
// runs; the first failed run when one failed.
inline Sample best(const std::vector<Sample>& samples) {
    Sample b = samples.front();
    for (const Sample& s : samples) {
        if (!s.ok) return s;
        b.seconds = std::min(b.seconds, s.seconds);
        b.cpuSeconds = std::min(b.cpuSeconds, s.cpuSeconds);
        b.maxRssKiB = std::max(b.maxRssKiB, s.maxRssKiB);
    }
    return b;
}

// The reference side of an extraction benchmark: `7zz x` into dest, output
// silenced. Runs in the child that runChild made (it replaces the process).
inline int extractWith7zz(const std::string& archive, const std::filesystem::path& dest) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    const std::string out = "-o" + dest.string();
    execlp("7zz", "7zz", "x", "-y", "-bd", "-bso0", "-bsp0", out.c_str(), archive.c_str(), static_cast<char*>(nullptr));
    return 127;
}

// Seconds of one extraction run into an emptied dest, or a negative value
// when it failed; dest is emptied again afterwards.
inline double timedExtraction(const std::filesystem::path& dest, const std::function<int()>& body) {
    std::filesystem::remove_all(dest);
    sync();
    const Sample s = runChild(body);
    std::filesystem::remove_all(dest);
    return s.ok ? s.seconds : -1;
}

inline double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Turns the event loop until `done` answers true or the time is up.
inline void spinUntil(const std::function<bool()>& done, int timeoutMs = 900000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The longest time between two ticks of a timer (10 ms unless told) on the
// GUI thread while it runs: how long the thread was kept from its event loop.
// Whatever a measurement prepares (removing an earlier run's files, closing a
// window) comes before start(), or it is counted as the application's stall.
class Heartbeat {
public:
    explicit Heartbeat(std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            if (last_) longest_ = std::max(longest_, now - *last_);
            last_ = now;
        });
    }
    void start() {
        last_ = Clock::now();
        longest_ = {};
        timer_.start();
    }
    // Milliseconds of the longest gap since start().
    double stop() {
        timer_.stop();
        if (last_) longest_ = std::max(longest_, Clock::now() - *last_);
        return millis(longest_);
    }

private:
    QTimer timer_;
    std::optional<Clock::time_point> last_;
    Clock::duration longest_{};
};

}  // namespace bench
