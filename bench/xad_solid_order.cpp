// Extracting every entry of a 2,000-entry solid 7z archive one by one, in
// path order, against extracting the whole archive at once. The layer keeps
// its read cursor between entries, so the one-by-one run must stay within
// 3x of the whole run instead of growing with the square of the entry count.
#include "XADMaster/XADArchive.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// run hands this to posix_spawnp, so the child gets the same environment as this process.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts args[0], looked up in PATH, with cwd as its working directory and its standard output
// discarded, then waits for it to end. Only a normal exit with status 0 gives true; a failed
// spawn, death by a signal or a non-zero status gives false.
bool run(std::vector<std::string> args, const fs::path& cwd)
{
    // These pointers borrow the buffers of args, so args must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Makes the "." that main passes mean the source folder. The archive path is absolute and is
    // not affected.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: after a failed spawn pid may still be 0, and waitpid(0) would wait for
    // any child of the process group. WEXITSTATUS has a meaning only once WIFEXITED holds.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main()
{
    const int count = 2000;
    char tmpl[] = "/tmp/xad-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const fs::path work = tmpl;
    const fs::path src = work / "src";
    // A fixed seed gives the same word sequence, and so the same file contents, on every run.
    std::mt19937 rng(42);
    const std::string words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon ", "zeta ", "eta ", "theta "};
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Neighbouring numbers land in different folders: files 0, 40 and 80 go to dir00, file 1
        // to dir01. Path order therefore jumps through the numbers in steps of 40.
        std::snprintf(name, sizeof name, "dir%02d/file%04d.txt", i % 40, i);
        fs::create_directories((src / name).parent_path());
        std::ofstream out(src / name);
        for (int w = 0; w < 800; ++w)
            out << words[rng() % 8];
    }
    const fs::path archivePath = work / "solid.7z";
    if (!run({"7zz", "a", "-t7z", "-ms=on", "-mx=5", archivePath.string(), "."}, src)) {
        std::fprintf(stderr, "7zz failed\n");
        return 1;
    }

    int32_t error = 0;
    auto archive = XAD::Archive::open(archivePath, nullptr, &error);
    if (!archive) {
        std::fprintf(stderr, "open failed: %d\n", error);
        return 1;
    }
    // Pairs compare by name first and by index second, so entries with equal names, or with no
    // name, stay in archive order.
    std::vector<std::pair<std::string, int>> order;
    for (int i = 0; i < archive->numberOfEntries(); ++i)
        order.emplace_back(archive->nameOfEntry(i).value_or(""), i);
    std::stable_sort(order.begin(), order.end());

    const auto t0 = std::chrono::steady_clock::now();
    if (!archive->extractTo(work / "whole")) {
        std::fprintf(stderr, "whole extraction failed: %s\n", archive->describeLastError().value_or("").c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    // A second handle, so the one-by-one run cannot profit from a cursor left by the whole
    // extraction. Its opening falls between t1 and t2 and counts towards the one-by-one time.
    auto fresh = XAD::Archive::open(archivePath, nullptr, &error);
    const fs::path dest = work / "each";
    for (const auto& [name, index] : order) {
        if (!fresh->extractEntry(index, dest / name, dest)) {
            std::fprintf(stderr, "entry %d failed: %s\n", index, fresh->describeLastError().value_or("").c_str());
            return 1;
        }
    }
    const auto t2 = std::chrono::steady_clock::now();

    const double whole = seconds(t1 - t0), each = seconds(t2 - t1);
    const double ratio = each / whole;
    std::printf("entries: %d\nwhole extraction: %.3f s\none by one in path order: %.3f s\nratio: %.2f (goal <= 3)\n",
                archive->numberOfEntries(), whole, each, ratio);
    fs::remove_all(work);
    // Status 2 means the goal was missed, 1 that a step failed. For example 0.5 s whole and 1.2 s
    // one by one give 2.4 and status 0; 1.6 s gives 3.2 and status 2.
    return ratio <= 3.0 ? 0 : 2;
}
