// Decoding 2 GB of zeros (a few MB of LZ4 frames made by the lz4 command)
// through the LZ4 engine. The engine streams, so the process's peak resident
// size must stay below 64 MB instead of growing with the decoded size.
#include "Core/Engine/ArchiveLz4Engine.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The ull suffix keeps the product in 64 bits: 2147483648 is one more than a 32-bit int can hold.
constexpr std::uint64_t decodedSize = 2ull * 1024 * 1024 * 1024;

// Feeds `decodedSize` zero bytes through a pipe into `lz4 -c`, whose output
// goes to `packed`. No shell is involved.
bool compressZeros(const fs::path& packed) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    // Close-on-exec drops this descriptor in lz4, but the copy that dup2 places on stdout does not
    // inherit the flag and stays open.
    int out = open(packed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // Without this, lz4 would hold a write end of its own stdin and never see end of file.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<std::string> args{"lz4", "-q", "-c"};
    std::vector<char*> argv;
    // These pointers refer into `args`, which must stay unchanged until the spawn call; the null
    // entry ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's read end closed, lz4 is the only reader, so a write cannot block forever
    // on a full pipe after lz4 has gone.
    close(pipeFds[0]);
    close(out);
    if (rc != 0) {
        close(pipeFds[1]);
        return false;
    }
    std::vector<char> zeros(1 << 20, 0);
    bool fed = true;
    // A write may take fewer bytes than offered, so only the count returned is subtracted. All
    // bytes are equal, so each write can start at the front of the buffer. Full writes make 2048
    // rounds of 1 MiB.
    for (std::uint64_t left = decodedSize; left > 0 && fed;) {
        std::size_t size = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
        ssize_t written = write(pipeFds[1], zeros.data(), size);
        if (written < 0 && errno == EINTR) continue;
        fed = written > 0;
        if (fed) left -= static_cast<std::uint64_t>(written);
    }
    // Signals end of input. It has to come before waitpid, or lz4 and this process would wait for
    // each other.
    close(pipeFds[1]);
    int status = 0;
    return fed && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The figure is a high-water mark that never falls, in KiB on Linux. It covers this process only,
// so the memory of lz4 is left out.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The engine, `error` and `loop` are borrowed and must outlive the coroutine; the paths are taken
// by value and live in its frame.
QCoro::Task<> decode(Core::ArchiveLz4Engine& engine, fs::path archive, fs::path to, std::exception_ptr* error,
                     QEventLoop* loop) {
    try {
        auto noPasswords = [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
            co_return std::nullopt;
        };
        Core::ArchivePasswordResolver resolver = noPasswords;
        co_await engine.extractArchive(archive, to, resolver);
    } catch (...) {
        *error = std::current_exception();
    }
    // Placed after the catch so that a failed decode also ends the loop main is waiting in.
    loop->quit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/lz4-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path work = tmpl;
    const fs::path packed = work / "zeros.lz4";
    fs::create_directory(work / "out");

    if (!compressZeros(packed)) {
        std::fprintf(stderr, "could not run lz4\n");
        fs::remove_all(work);
        return 1;
    }
    std::printf("compressed: %ju bytes of LZ4 for %ju bytes of zeros\n", static_cast<std::uintmax_t>(fs::file_size(packed)),
                static_cast<std::uintmax_t>(decodedSize));
    // Taken after compression, to show how much of the final peak was already there before
    // decoding.
    const long before = peakRssKiB();

    auto engine = std::make_shared<Core::ArchiveLz4Engine>();
    std::exception_ptr error;
    QEventLoop loop;
    const auto start = std::chrono::steady_clock::now();
    auto task = decode(*engine, packed, work / "out", &error, &loop);
    loop.exec();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int rc = 0;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "decoding failed: %s\n", e.what());
        }
        rc = 1;
    } else if (fs::file_size(work / "out" / "zeros") != decodedSize) {
        std::fprintf(stderr, "decoded size is wrong\n");
        rc = 1;
    }
    const long peak = peakRssKiB();
    std::printf("decoded in %.2f s; peak RSS %ld KiB before decoding, %ld KiB after (target < 65536 KiB): %s\n", elapsed,
                before, peak, peak < 65536 ? "ok" : "TOO HIGH");
    fs::remove_all(work);
    // Success needs both a correct decode and a peak below 65536 KiB, which is 64 MiB.
    return rc == 0 && peak < 65536 ? 0 : 1;
}
