// The application's start-up, measured on the real program (offscreen, in
// temporary XDG folders):
//   start to launch window: a first launch, from the process start until the
//     launch window is up ("applicationDidFinishLaunching done" in the log),
//   hand-off: a later launch naming a file, from its start until it has
//     exited with the running instance's answer.
// Each is run 10 times; the medians are printed against their budgets.
//
//   shell_launch [path/to/zolvane]   (default: ../bin/zolvane beside bench/)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The bench's own environment, a null-terminated array of NAME=value strings, which Sandbox copies
// for the programs it starts.
extern char** environ;

namespace {

constexpr int kRounds = 10;

// A temporary folder and the environment that points a child at it. Programs started from one box
// share its five folders, so logHas can read their logs. The box owns root and deletes it at its
// end; a copy would delete the folder under the first.
struct Sandbox {
    fs::path root;
    std::vector<std::string> env;

    Sandbox() {
        char pattern[] = "/tmp/zolvane-shell-launch-XXXXXX";
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // array.
        root = ::mkdtemp(pattern);
        env = {"XDG_CONFIG_HOME=" + (root / "c").string(), "XDG_STATE_HOME=" + (root / "s").string(),
               "XDG_DATA_HOME=" + (root / "d").string(),   "XDG_CACHE_HOME=" + (root / "ca").string(),
               "XDG_RUNTIME_DIR=" + (root / "r").string(), "QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Inherited values would stand beside the ones set above as duplicates. The equals
            // sign limits the second test to that one name: QT_QPA_PLATFORMTHEME still reaches the
            // child.
            if (entry.starts_with("XDG_") || entry.starts_with("QT_QPA_PLATFORM=")) continue;
            env.push_back(entry);
        }
        reset();
    }
    ~Sandbox() {
        // The error code keeps remove_all from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Fresh folders: every first launch starts from nothing.
    void reset() {
        for (const char* name : {"c", "s", "d", "ca", "r"}) {
            std::error_code ec;
            fs::remove_all(root / name, ec);
            fs::create_directories(root / name);
        }
        // The XDG rules want the runtime folder open to its owner alone. create_directories leaves
        // the mode to the umask, 0755 with 022 for example.
        fs::permissions(root / "r", fs::perms::owner_all, fs::perm_options::replace);
    }

    // Returns as soon as the child is forked. The caller has to wait for the pid, through stop or
    // waitpid.
    pid_t start(const fs::path& program, const std::vector<std::string>& args) const {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // execve takes pointers to writable characters, and env is const in this method, so the
        // child gets a copy.
        std::vector<std::string> environment = env;
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> a, e;
            for (auto& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            for (auto& s : environment) e.push_back(s.data());
            e.push_back(nullptr);
            // Only stderr is dropped; stdout stays the bench's own. Should execve return,
            // _exit(127) ends the child without flushing the stdio buffers it shares by copy with
            // the parent, and the hand-off loop counts that status as a failure.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        return pid;
    }

    bool logHas(const std::string& text) const {
        std::error_code ec;
        // Until the program has made its log folder, ec takes the error, the loop has no rounds
        // and the answer is false.
        for (const auto& file : fs::directory_iterator(root / "s" / "zolvane" / "log", ec)) {
            std::ifstream in(file.path());
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (content.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// Polls about every millisecond, so a time measured through it includes up to one sleep and one
// reading of the logs. A text left by an earlier run would match at once.
bool waitForLog(const Sandbox& box, const std::string& text, std::chrono::seconds patience = 20s) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        if (box.logHas(text)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The wait has no time limit. Once it returns, the process is gone and its folders can be reset.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Takes a copy, so the caller's order stays. Ten values give the mean of the fifth and sixth after
// sorting; the list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // From /x/bench/shell_launch the two parent steps lead to /x, and so to /x/bin/zolvane.
    fs::path program = argc > 1 ? fs::path(argv[1]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zolvane";
    if (!fs::exists(program)) {
        std::fprintf(stderr, "%s: missing (build the default preset)\n", program.c_str());
        return 1;
    }
    Sandbox box;
    const std::string done = "applicationDidFinishLaunching done";

    std::vector<double> firstLaunch;
    for (int i = 0; i < kRounds; ++i) {
        // Needed in each round: the last round's log already holds the text that ends the wait.
        box.reset();
        const auto started = Clock::now();
        const pid_t pid = box.start(program, {});
        if (!waitForLog(box, done)) {
            std::fprintf(stderr, "the first launch did not finish launching\n");
            stop(pid);
            return 1;
        }
        firstLaunch.push_back(ms(Clock::now() - started));
        stop(pid);
    }

    // This instance stays up for all the hand-offs, so the box is not reset again until it has
    // stopped.
    box.reset();
    const pid_t primary = box.start(program, {});
    if (!waitForLog(box, done)) {
        std::fprintf(stderr, "the first launch did not finish launching\n");
        stop(primary);
        return 1;
    }
    std::vector<double> handOff;
    for (int i = 0; i < kRounds; ++i) {
        const fs::path file = box.root / ("file" + std::to_string(i) + ".txt");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the clock starts.
        std::ofstream(file) << "text\n";
        const auto started = Clock::now();
        const pid_t later = box.start(program, {"--open", file.string()});
        int status = 0;
        ::waitpid(later, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "a later launch failed\n");
            // Stopped before the return, because the box's destructor deletes the folders the
            // instance is using.
            stop(primary);
            return 1;
        }
        handOff.push_back(ms(Clock::now() - started));
    }
    stop(primary);

    const double first = median(firstLaunch);
    const double later = median(handOff);
    std::printf("%-40s %10s %10s %6s\n", "measure (median of 10)", "ms", "budget", "met");
    // The unrounded median is compared: 1000.04 prints as 1000.0 and still gets "no". A missed
    // budget leaves the exit code at 0.
    std::printf("%-40s %10.1f %10.0f %6s\n", "start to launch window", first, 1000.0, first <= 1000 ? "yes" : "no");
    std::printf("%-40s %10.1f %10.0f %6s\n", "later launch hand-off (--open FILE)", later, 150.0, later <= 150 ? "yes" : "no");
    return 0;
}
