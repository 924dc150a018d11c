/*
 * Gives tests real system resources: temporary folders, whole-file reads and writes, child
 * processes, and a ready-made encrypted ZIP. python() builds on run(), which empties the child's
 * output pipes through drain(). Errors surface in different ways: folder creation and writeFile
 * throw, run() and runAsUnprivileged() report through exit codes, and killWhenHiddenFileGrows()
 * returns a bool.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace TestSupport {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 rng(rd());
    for (int i = 0; i < 100; ++i) {
        fs::path p = fs::temp_directory_path() / ("zolvane-test-" + std::to_string(rng()));
        std::error_code ec;
        // create_directory gives false for a name that already exists, so a folder left by
        // something else is never adopted; another random name is tried instead.
        if (fs::create_directory(p, ec)) {
            // Resolves symbolic links in the temporary path, so that it compares equal to paths
            // the tested code has resolved.
            path_ = fs::canonical(p);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again in case a test took write bits away.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second check a link could change permissions
        // on a folder outside the tree. The bits are added before the iterator advances, which is
        // when it opens this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

// Reads until end of file, which a pipe reports only once every copy of its write end is closed.
static std::string drain(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) s.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return s;
}

// The exit code is the child's own, 127 if the folder change or exec failed, or -1 if a signal
// ended it.
ProcessResult run(const std::vector<std::string>& argv, const std::optional<fs::path>& cwd,
                  const std::optional<std::string>& input) {
    ProcessResult r;
    int outp[2], errp[2], inp[2];
    // O_CLOEXEC closes the child's original pipe ends on exec, while the dup2 copies on 0, 1 and 2
    // stay open. Otherwise the child would hold the write end of its own input and never see it
    // end.
    if (pipe2(outp, O_CLOEXEC) || pipe2(errp, O_CLOEXEC) || pipe2(inp, O_CLOEXEC)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        if (input) dup2(inp[0], 0);
        else {
            int nul = open("/dev/null", O_RDONLY);
            dup2(nul, 0);
        }
        // _exit skips the exit handlers and stdio buffers copied from the test program.
        if (cwd && chdir(cwd->c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // With these write ends still open here, both drain() calls would wait forever.
    close(outp[1]);
    close(errp[1]);
    close(inp[0]);
    // Input, output and errors must move at the same time. A pipe holds a limited amount, so a
    // child blocked on a full output pipe would stop reading its input, and both sides would hang.
    std::thread writer([&] {
        if (input) {
            size_t off = 0;
            while (off < input->size()) {
                ssize_t n = ::write(inp[1], input->data() + off, input->size() - off);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
        }
        // Closing is what tells the child that its input has ended.
        close(inp[1]);
    });
    std::thread errReader([&] { r.err = drain(errp[0]); });
    r.out = drain(outp[0]);
    errReader.join();
    writer.join();
    close(outp[0]);
    close(errp[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The arguments follow the script, so it sees them from sys.argv[1] on. A nonzero exit marks the
// test as failed, but the result is still returned.
ProcessResult python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv);
    EXPECT_EQ(r.exitCode, 0) << "python failed: " << r.err;
    return r;
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open too, since that already leaves the stream in a failed state.
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool runningAsRoot() { return geteuid() == 0; }

// fn runs in a forked copy, so changes it makes in memory, including recorded test failures, do
// not reach the caller. Only the code does: 0 for true, 1 for false, 3 if privileges could not be
// dropped, 2 if the child did not exit normally.
int runAsUnprivileged(const std::function<bool()>& fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            struct passwd* pw = getpwnam("nobody");
            uid_t uid = pw ? pw->pw_uid : 65534;
            gid_t gid = pw ? pw->pw_gid : 65534;
            // The user ID goes last, because after giving up root the process may no longer change
            // its groups.
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
        }
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// Polls about every millisecond and must be called from the parent of child, as waitpid needs.
// True means that SIGKILL was sent after a dot file passed the size and that a signal did end the
// child.
bool killWhenHiddenFileGrows(int child, const fs::path& folder, std::uintmax_t bytes) {
    bool killed = false;
    bool endedFirst = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!killed && !endedFirst && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            std::error_code sizeError;
            if (name[0] == '.' && e.is_regular_file(sizeError) && e.file_size(sizeError) > bytes) {
                ::kill(child, SIGKILL);
                killed = true;
                break;
            }
        }
        int status = 0;
        // WNOHANG keeps the poll from blocking. A match also reaps the child, so the path for an
        // early end returns without waiting again.
        if (!killed && ::waitpid(child, &status, WNOHANG) == child) {
            endedFirst = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (endedFirst) return false;
    // On timeout the child is killed as well, or the blocking wait below might not return; the
    // result is still false.
    if (!killed) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child may have exited by itself just before the signal, so its status is checked too.
    return killed && WIFSIGNALED(status);
}

const std::string zipCryptoSampleText = std::string(5000, 's') + "end";

fs::path writeZipCryptoWhereWrongPassesTheCheck(const fs::path& path) {
    static const unsigned char bytes[] = {
        0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x01, 0x00, 0x08, 0x00, 0x45, 0x20, 0x92, 0x5d, 0xb4, 0x97,
        0xb4, 0x54, 0x27, 0x00, 0x00, 0x00, 0x8b, 0x13, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x73, 0x65,
        0x63, 0x72, 0x65, 0x74, 0x2e, 0x74, 0x78, 0x74, 0x40, 0xf9, 0x4f, 0xc8, 0xda, 0x74, 0xb4, 0xa0,
        0x35, 0xf9, 0x7f, 0xd6, 0x3c, 0x5e, 0x83, 0x54, 0xbe, 0x59, 0xab, 0xae, 0x14, 0x08, 0xd4, 0x6a,
        0xf9, 0xc7, 0x43, 0xd1, 0x39, 0x6f, 0xf4, 0xf9, 0x59, 0x90, 0x5d, 0x6c, 0x77, 0x9c, 0xa5, 0x50,
        0x4b, 0x01, 0x02, 0x3f, 0x03, 0x14, 0x00, 0x01, 0x00, 0x08, 0x00, 0x45, 0x20, 0x92, 0x5d, 0xb4,
        0x97, 0xb4, 0x54, 0x27, 0x00, 0x00, 0x00, 0x8b, 0x13, 0x00, 0x00, 0x0a, 0x00, 0x24, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x80, 0xa4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x73, 0x65, 0x63,
        0x72, 0x65, 0x74, 0x2e, 0x74, 0x78, 0x74, 0x0a, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x18, 0x00, 0x53, 0xab, 0xb6, 0x8d, 0xa4, 0x8e, 0xdd, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x5c, 0x00, 0x00, 0x00, 0x4f, 0x00, 0x00, 0x00, 0x00,
        0x00,
    };
    // The explicit length matters: the table contains zero bytes, where a plain C string would
    // end.
    writeFile(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    return path;
}

// Goes up three levels: /src/Modules/Tests/TestSupport gives /src. A trailing slash in the macro
// would use up one of the steps.
fs::path sourceDir() { return fs::path(ZOLVANE_TEST_SUPPORT_DIR).parent_path().parent_path().parent_path(); }

fs::path binaryDir() { return ZOLVANE_BINARY_DIR; }

}  // namespace TestSupport
