#include "Core/Extraction/CacheCleaner.h"

#include "Core/Async/RunBlocking.h"
#include "Platform/XdgPaths.h"
#include "SevenZipBridge/sevenzip_bridge_write.h"
#include "lk/Logger.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Core {

namespace fs = std::filesystem;

namespace {

const lk::Logger log("app.Zolvane", "cache");

std::error_code lastError() { return {errno, std::generic_category()}; }

// A file descriptor closed when the value goes away.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The lock this process holds on its launch folder.
struct LaunchLock {
    std::mutex mutex;
    Fd fd;
};

// Taken when the program loads, before any save of this process can begin.
const fs::file_time_type processStart = fs::file_time_type::clock::now();

std::mutex saveFoldersMutex;
constexpr std::size_t kNotedFolderLimit = 256;

fs::path saveFoldersFile() { return Platform::XdgPaths::stateHome() / Platform::XdgPaths::kAppFolderName / "save-folders"; }

std::vector<fs::path> readSaveFolders() {
    std::vector<fs::path> folders;
    std::ifstream in(saveFoldersFile());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() == '/') folders.emplace_back(line);
    }
    return folders;
}

// Written whole under a temporary name and renamed, private to the user.
void writeSaveFolders(const std::vector<fs::path>& folders) {
    const fs::path file = saveFoldersFile();
    std::error_code ec;
    if (folders.empty()) {
        fs::remove(file, ec);
        return;
    }
    fs::create_directories(file.parent_path(), ec);
    const fs::path temporary = file.parent_path() / (".save-folders-" + std::to_string(::getpid()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text;
    for (const auto& folder : folders) text += folder.string() + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

LaunchLock& launchLock() {
    static LaunchLock* lock = new LaunchLock;  // held until the process ends
    return *lock;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `fd` is still the file at `path`: clearing the cache unlinks the
// lock file while the descriptor stays open.
bool isCurrent(const Fd& fd, const fs::path& path) {
    struct stat held {}, current {};
    return fd && ::fstat(fd.get(), &held) == 0 && ::lstat(path.c_str(), &current) == 0 && sameFile(held, current);
}

std::error_code makeFolders(const fs::path& folder) {
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return lastError();
        // Something is in the way unless it is a folder (the cache home may
        // be a symbolic link to one).
        struct stat st {};
        if (::stat(partial.c_str(), &st) != 0) return lastError();
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

// Takes the lock of a launch folder that is not this launch's, so that no
// process starts using it while it is deleted. Absent when another live
// process holds it; otherwise the lock to keep until the deletion has ended
// (an empty one when the entry is no folder or has no usable lock file: it is
// deleted all the same).
std::optional<Fd> claimLaunchFolder(int parent, const std::string& name) {
    Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return Fd();
    // Made when missing: a process that is just creating the folder then
    // waits for this lock and finds its folder gone afterwards.
    Fd lock(::openat(folder.get(), CacheCleaner::lockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return Fd();
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;
    return lock;
}

struct Target {
    fs::path url;
    Fd lock;
};

void removeItem(const fs::path& url) {
    std::error_code error;
    // remove_all removes symbolic links themselves and never descends through them.
    fs::remove_all(url, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        log.error("Could not clear cache", {{"error", error.message()}});
    }
}

class Batch {
public:
    Batch() : start_(std::chrono::steady_clock::now()) {}
    void finish(std::size_t count) const {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", elapsed.count());
        log.info("Cache cleared", {{"folders", std::to_string(count)}, {"seconds", seconds}});
    }

private:
    std::chrono::steady_clock::time_point start_;
};

void deleteTargets(std::vector<Target> targets) {
    if (targets.empty()) return;
    Batch batch;
    for (auto& target : targets) {
        removeItem(target.url);
        target.lock.reset();
    }
    batch.finish(targets.size());
}

// The entries directly inside `folder` that may go: all but the one named
// `keeping` and the launch folders other live processes hold. Empty when the
// folder cannot be listed. `skipped` tells whether a held folder was left out.
std::vector<Target> claimEntries(const fs::path& folder, const std::string& keeping, bool* skipped = nullptr) {
    std::vector<Target> targets;
    Fd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return targets;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return targets;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name == keeping) continue;
        auto lock = claimLaunchFolder(parent.get(), name);
        if (!lock) {
            if (skipped) *skipped = true;
            continue;
        }
        targets.push_back({entries->path(), std::move(*lock)});
    }
    return targets;
}

struct InUseRegistry {
    std::mutex mutex;
    std::set<fs::path> folders;
};

InUseRegistry& inUse() {
    static InUseRegistry* registry = new InUseRegistry;  // used until the process ends
    return *registry;
}

fs::path registryKey(const fs::path& folder) { return folder.lexically_normal(); }

// Whether `inner` is `outer` or lies below it, by path text.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    const auto relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

bool isCacheFolder(const fs::path& folder) {
    return (folder / "").lexically_normal() == (CacheCleaner::folder() / "").lexically_normal();
}

}  // namespace

const fs::path& CacheCleaner::folder() {
    static const fs::path folder = Platform::XdgPaths::cacheHome() / Platform::XdgPaths::kAppFolderName / "ta";
    return folder;
}

const fs::path& CacheCleaner::launchFolder() {
    static const fs::path launch =
        folder() / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return launch;
}

std::error_code CacheCleaner::createLaunchFolder() {
    auto& state = launchLock();
    std::lock_guard guard(state.mutex);
    const fs::path lockFile = launchFolder() / lockFileName;
    // Another process may be deleting a folder of this name as a leftover at
    // this very moment (it made it before our lock existed); it holds the lock
    // while it deletes, and we start over once it is done.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (auto error = makeFolders(launchFolder())) return error;
        if (isCurrent(state.fd, lockFile)) return {};
        Fd lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock) {
            if (errno == ENOENT) continue;
            return lastError();
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return lastError();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (isCurrent(lock, lockFile)) {
            state.fd = std::move(lock);
            return {};
        }
    }
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

void CacheCleaner::noteInUse(const fs::path& folder) {
    auto& registry = inUse();
    std::lock_guard guard(registry.mutex);
    registry.folders.insert(registryKey(folder));
}

void CacheCleaner::release(const fs::path& folder) {
    const fs::path key = registryKey(folder);
    auto& registry = inUse();
    std::lock_guard guard(registry.mutex);
    std::erase_if(registry.folders, [&](const fs::path& noted) { return isWithin(noted, key); });
}

bool CacheCleaner::isInUse(const fs::path& folder) {
    const fs::path key = registryKey(folder);
    auto& registry = inUse();
    std::lock_guard guard(registry.mutex);
    return registry.folders.contains(key);
}

QCoro::Task<void> CacheCleaner::remove(std::vector<fs::path> urls) {
    // The work is a named local: g++ 12 mishandles capturing temporaries
    // built inside a co_await expression.
    auto work = [urls = std::move(urls)] {
        std::vector<Target> targets;
        for (const auto& url : urls) targets.push_back({url, Fd()});
        deleteTargets(std::move(targets));
        for (const auto& url : urls) release(url);
    };
    co_await runBlocking(std::move(work));
}

QCoro::Task<void> CacheCleaner::removeAll(fs::path folder) {
    auto work = [folder = std::move(folder)] {
        if (!isCacheFolder(folder)) {
            std::vector<Target> targets;
            targets.push_back({folder, Fd()});
            deleteTargets(std::move(targets));
            release(folder);
            return;
        }
        // This launch's folder goes with the rest (its lock is released by
        // the unlink; the next temporary folder makes and locks a new one).
        Batch batch;
        bool skipped = false;
        auto claimed = claimEntries(folder, launchFolder().filename().string(), &skipped);
        if (skipped) {
            for (auto& target : claimed) removeItem(target.url);
            removeItem(launchFolder());
        } else {
            removeItem(folder);
        }
        release(launchFolder());
        batch.finish(1);
    };
    co_await runBlocking(std::move(work));
}

QCoro::Task<void> CacheCleaner::clearUnused() {
    auto work = [] {
        std::vector<Target> targets = claimEntries(folder(), launchFolder().filename().string());
        // A folder noted after this listing was made after it, so it is not
        // among the entries; one released meanwhile simply stays until later.
        std::error_code error;
        for (fs::directory_iterator it(launchFolder(), error), end; !error && it != end; it.increment(error)) {
            if (it->path().filename() == lockFileName || isInUse(it->path())) continue;
            targets.push_back({it->path(), Fd()});
        }
        deleteTargets(std::move(targets));
    };
    co_await runBlocking(std::move(work));
}

void CacheCleaner::noteSaveFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    if (ec || absolute.empty() || absolute.string().find('\n') != std::string::npos) return;
    std::lock_guard guard(saveFoldersMutex);
    auto folders = readSaveFolders();
    if (std::find(folders.begin(), folders.end(), absolute) != folders.end()) return;
    folders.push_back(std::move(absolute));
    if (folders.size() > kNotedFolderLimit) folders.erase(folders.begin());
    writeSaveFolders(folders);
}

void CacheCleaner::removeStalePartialOutputs(fs::file_time_type writtenBefore) {
    const std::string prefix = SZ_PARTIAL_OUTPUT_PREFIX;
    std::lock_guard guard(saveFoldersMutex);
    std::vector<fs::path> stillNoted;
    std::size_t removed = 0;
    for (const auto& folder : readSaveFolders()) {
        bool keep = false;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            struct stat st {};
            // Never through a link, never someone else's file.
            if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
            std::error_code timeError;
            const auto written = fs::last_write_time(it->path(), timeError);
            if (timeError || written >= writtenBefore) {
                keep = true;
                continue;
            }
            if (::unlink(it->path().c_str()) == 0) {
                ++removed;
            } else {
                keep = true;
            }
        }
        if (keep) stillNoted.push_back(folder);
    }
    writeSaveFolders(stillNoted);
    if (removed > 0) log.info("Stale partial outputs removed", {{"count", std::to_string(removed)}});
}

QCoro::Task<void> CacheCleaner::removeStalePartialOutputs() {
    auto work = [] { removeStalePartialOutputs(processStart); };
    co_await runBlocking(std::move(work));
}

QCoro::Task<void> CacheCleaner::removeLeftovers(fs::path folder, fs::path keeping) {
    auto work = [folder = std::move(folder), keeping = std::move(keeping)] {
        deleteTargets(claimEntries(folder, keeping.filename().string()));
    };
    co_await runBlocking(std::move(work));
}

}  // namespace Core
