// zolvane-update-handoff: finishes an update after the application has quit.
//
//   zolvane-update-handoff PID NEW-TREE TARGET WORK-FOLDER PACKAGE
//                          VERSION SHA512-HEX SIGNATURE-HEX [ELEVATION-COMMAND...]
//     Waits while the process PID (the same process: its start time is kept)
//     lives, puts NEW-TREE in TARGET's place, removes the work folder and the
//     package, and starts TARGET/bin/zolvane in a session of its own. When the
//     user cannot write TARGET's folder, the exchange runs through the
//     elevation command (pkexec) with the helper installed in TARGET, which
//     trusts nothing the user can write; a declined prompt keeps the old tree.
//
//   zolvane-update-handoff --elevated TARGET PACKAGE VERSION SHA512-HEX SIGNATURE-HEX
//     As root: copies the package into a root-owned folder, checks that it is
//     the package the application checked (its SHA-512) and that its signature
//     matches the key installed in TARGET, unpacks and checks it there, and
//     exchanges it with TARGET.
//
// Arguments are passed as an argument list; no shell ever sees them.
#include "UpdateInstall/UpdateInstall.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace UpdateInstall;

void say(const std::string& line) { std::cerr << "zolvane-update-handoff: " << line << std::endl; }

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks.
std::optional<unsigned long long> startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3, start time field 22.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

void waitForExit(pid_t pid) {
    const auto started = startTime(pid);
    while (::kill(pid, 0) == 0 || errno == EPERM) {
        // A reused number is another process: ours has ended.
        if (started && startTime(pid) != started) return;
        if (!started) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int spawn(const std::vector<std::string>& argv, bool newSession, bool wait) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (newSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = ::posix_spawn(&child, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
        say("cannot start " + argv[0] + ": " + std::strerror(error));
        return 127;
    }
    if (!wait) return 0;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<std::uint8_t> bytesFromHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    if (text.size() % 2) return bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return {};
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Copies a file the user could change into our own folder, never following
// a link, so what is checked is what is installed.
void copyIn(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) throw Error("cannot open the package: " + std::string(std::strerror(errno)));
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        throw Error("the package is not a regular file");
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        throw Error("cannot copy the package");
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    if (!ok) throw Error("cannot copy the package");
}

// What the elevation command runs must be root's alone: owned by root and
// writable by nobody else, as must every folder above it up to the target.
bool ownedByRootAlone(const fs::path& target) {
    std::vector<fs::path> chain{target / kHandoffPath, target / "libexec/zolvane", target / "libexec", target};
    for (const fs::path& path : chain) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
            return false;
    }
    return true;
}

// The elevated side runs only as the helper installed in the target.
bool runsFromTarget(const fs::path& target) {
    std::error_code ec;
    return fs::equivalent(fs::read_symlink("/proc/self/exe", ec), target / kHandoffPath, ec);
}

int runElevated(const fs::path& target, const fs::path& package, const std::string& version,
                const std::string& digestHex, const std::string& signatureHex) {
    if (!runsFromTarget(target)) {
        say("refused: the elevated side must be the helper installed in " + target.string());
        return 2;
    }
    const auto expected = digestFromHex(digestHex);
    if (!expected) {
        say("malformed digest");
        return 2;
    }
    const fs::path staging = fs::path(target.string() + ".check-" + newUuid());
    ::umask(022);
    if (::mkdir(staging.c_str(), 0700) != 0) {
        say("cannot create " + staging.string());
        return 1;
    }
    try {
        const fs::path copy = staging / "package.zip";
        copyIn(package, copy);
        if (sha512OfFile(copy) != *expected) throw Error("the package changed after it was checked");
        verifySignature(target / kPublicKeyPath, *expected, bytesFromHex(signatureHex));
        unpack(copy, staging / "unpacked");
        const auto tree = locateTree(staging / "unpacked");
        if (!tree) throw Error("no program tree in the package");
        checkTree(*tree, target, version);
        replaceTree(*tree, target);
    } catch (const std::exception& e) {
        say(e.what());
        removeTree(staging);
        return 1;
    }
    removeTree(staging);
    return 0;
}

bool parentIsWritable(const fs::path& target) { return ::access(target.parent_path().c_str(), W_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--elevated") {
        if (args.size() != 6) {
            say("usage: --elevated TARGET PACKAGE VERSION SHA512 SIGNATURE");
            return 2;
        }
        return runElevated(args[1], args[2], args[3], args[4], args[5]);
    }
    if (args.size() < 8) {
        say("usage: PID NEW-TREE TARGET WORK-FOLDER PACKAGE VERSION SHA512 SIGNATURE [ELEVATION-COMMAND...]");
        return 2;
    }
    pid_t pid = 0;
    try {
        pid = static_cast<pid_t>(std::stol(args[0]));
    } catch (...) {
        return 2;
    }
    const fs::path newTree = args[1], target = args[2], workFolder = args[3], package = args[4];
    const std::vector<std::string> elevation(args.begin() + 8, args.end());

    waitForExit(pid);

    if (parentIsWritable(target)) {
        try {
            replaceTree(newTree, target);
            say("installed");
        } catch (const std::exception& e) {
            say(std::string("kept the installed version: ") + e.what());
        }
    } else if (!elevation.empty() && !ownedByRootAlone(target)) {
        say("kept the installed version: its helper is not root's alone");
    } else if (!elevation.empty()) {
        std::vector<std::string> command = elevation;
        for (const std::string& a : {(target / kHandoffPath).string(), std::string("--elevated"), target.string(),
                                     package.string(), args[5], args[6], args[7]})
            command.push_back(a);
        const int status = spawn(command, false, true);
        say(status == 0 ? "installed" : "kept the installed version (status " + std::to_string(status) + ")");
    } else {
        say("kept the installed version: its folder cannot be written");
    }

    removeTree(workFolder);
    std::error_code ec;
    fs::remove(package, ec);
    fs::remove(fs::path(package.string() + ".sig"), ec);
    spawn({(target / kProgramPath).string()}, true, false);
    return 0;
}
