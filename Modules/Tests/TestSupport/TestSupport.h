#pragma once
// Small helpers for tests: scratch folders, running programs with argument
// lists (never through a shell), reading and writing files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh folder under the system temporary folder, removed with everything in
// it when the value goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exitCode = -1;  // -1 when the program could not be started or died from a signal
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs a program with the given arguments (argv[0] is looked up in PATH) and
// waits for it. Standard input is /dev/null unless `input` is given.
ProcessResult run(const std::vector<std::string>& argv,
                  const std::optional<std::filesystem::path>& cwd = std::nullopt,
                  const std::optional<std::string>& input = std::nullopt);

// Runs python3 with an inline script and extra arguments; fails the current
// test when python exits with an error.
ProcessResult python(const std::string& script, const std::vector<std::string>& args = {});

void writeFile(const std::filesystem::path& p, const std::string& bytes);
std::string readFile(const std::filesystem::path& p);

// Whether the tests run as root (CI does): permission bits do not stop root,
// so tests that need an ordinary user drop privileges in a child process.
bool runningAsRoot();

// Runs `fn` in a forked child that has switched to the "nobody" user (when
// root) and returns the child's exit status (0 = fn returned true).
int runAsUnprivileged(const std::function<bool()>& fn);

// For tests that kill a write half-way: waits (up to two minutes) until a
// hidden regular file in `folder` is larger than `bytes`, then kills `child`
// with SIGKILL. The child is reaped in every case. True only when it was
// killed that way; false when it ended first or the time ran out.
bool killWhenHiddenFileGrows(int child, const std::filesystem::path& folder, std::uintmax_t bytes);

// The source tree's root, for checked-in fixtures and tools.
std::filesystem::path sourceDir();

// The build folder's root, for the project's own programs (tools/, bench/).
std::filesystem::path binaryDir();

// A zip whose one entry, secret.txt (`zipCryptoSampleText`), is ZipCrypto
// encrypted with "right horse". ZipCrypto checks a password against a single
// stored byte, so about one wrong password in 256 gets past the check; this
// archive was picked from 7zz runs because "wrong" is one of them: it fails
// only once the garbled data is decompressed. Writes it to `path`.
extern const std::string zipCryptoSampleText;
std::filesystem::path writeZipCryptoWhereWrongPassesTheCheck(const std::filesystem::path& path);

}  // namespace TestSupport
