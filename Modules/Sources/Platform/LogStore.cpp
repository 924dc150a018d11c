#include "LogStore.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace Platform::LogStore {
namespace {

constexpr const char* kLockFileName = ".lock";

bool envFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, "1") == 0;
}

// Every thread of the process shares one open file; many processes append to
// the same file, each line with a single write() on an O_APPEND descriptor so
// lines never interleave. Rotation happens under an flock on the lock file.
struct Store {
    std::mutex mutex;
    fs::path overrideFolder;
    std::uint64_t maxBytes = kDefaultMaxFileBytes;
    int fd = -1;
    fs::path openFolder;  // where `fd` lives
    // Records of an earlier process that had our pid are older than this.
    Clock::time_point processStart = Clock::now();
};

Store& store();

void atforkPrepare() { store().mutex.lock(); }
void atforkParent() { store().mutex.unlock(); }
void atforkChild() {
    Store& s = store();
    s.processStart = Clock::now();
    s.mutex.unlock();
}

Store& store() {
    // Never destroyed: objects destroyed at exit may still log.
    static Store* s = [] {
        auto* created = new Store;
        pthread_atfork(atforkPrepare, atforkParent, atforkChild);
        return created;
    }();
    return *s;
}

fs::path defaultFolder() {
    fs::path base;
    const char* state = std::getenv("XDG_STATE_HOME");
    // The XDG rules say a relative value is to be ignored.
    if (state && *state && fs::path(state).is_absolute()) {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeDir = home && *home ? home : "";
        if (homeDir.empty()) {
            struct passwd pw{};
            struct passwd* result = nullptr;
            char buf[4096];
            if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result) homeDir = result->pw_dir;
        }
        if (homeDir.empty()) return {};
        base = fs::path(homeDir) / ".local" / "state";
    }
    return base / "zolvane" / "log";
}

fs::path currentFolder(const Store& s) { return s.overrideFolder.empty() ? defaultFolder() : s.overrideFolder; }

// Creates the missing folders of `dir` with mode 0700 and narrows the log
// folder itself to its owner.
bool ensureFolder(const fs::path& dir) {
    if (dir.empty()) return false;
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return true;
}

int openCurrent(const fs::path& dir) {
    fs::path p = dir / kCurrentFileName;
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    return fd;
}

int openLock(const fs::path& dir) {
    return ::open((dir / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void flockRetrying(int fd, int op) {
    while (::flock(fd, op) != 0 && errno == EINTR) {
    }
}

// Called with the mutex held once our file has reached the size cap (or was
// rotated away by another process): moves the full file aside unless someone
// already did, then reopens the current file.
void rotate(Store& s, const fs::path& dir) {
    int lock = openLock(dir);
    if (lock >= 0) flockRetrying(lock, LOCK_EX);
    struct stat ours{}, onDisk{};
    fs::path current = dir / kCurrentFileName;
    if (lock >= 0 && ::fstat(s.fd, &ours) == 0 && ::lstat(current.c_str(), &onDisk) == 0 &&
        ours.st_dev == onDisk.st_dev && ours.st_ino == onDisk.st_ino &&
        static_cast<std::uint64_t>(onDisk.st_size) >= s.maxBytes) {
        ::rename(current.c_str(), (dir / kPreviousFileName).c_str());
    }
    ::close(s.fd);
    s.fd = openCurrent(dir);
    if (lock >= 0) {
        flockRetrying(lock, LOCK_UN);
        ::close(lock);
    }
}

std::optional<Clock::time_point> parseTimestamp(const std::string& text) {
    struct tm tm{};
    int micros = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &micros, &consumed) != 7 ||
        static_cast<size_t>(consumed) != text.size())
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    std::time_t secs = timegm(&tm);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                                         std::chrono::microseconds(micros)));
}

void writeAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    // A short write (a full disk) would glue the next record onto this one;
    // end the torn line so that readers skip just it.
    if (off != 0 && off < bytes.size()) (void)!::write(fd, "\n", 1);
}

std::string readWhole(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) s.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else if (n < 0) throw std::system_error(errno, std::generic_category(), "The log store could not be read");
        else break;
    }
    return s;
}

std::optional<Entry> parseLine(std::string_view line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        auto ts = parseTimestamp(j.at("timestamp").get<std::string>());
        if (!ts) return std::nullopt;
        Entry e;
        e.timestamp = *ts;
        e.subsystem = j.at("subsystem").get<std::string>();
        e.category = j.at("category").get<std::string>();
        e.level = j.at("level").get<int>();
        e.process = j.at("process").get<std::string>();
        e.pid = j.at("pid").get<long long>();
        e.message = j.at("message").get<std::string>();
        return e;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string formatTimestamp(Clock::time_point t, int fractionDigits) {
    long long scale = 1;
    for (int i = 0; i < fractionDigits; ++i) scale *= 10;
    const auto us = std::chrono::floor<std::chrono::microseconds>(t.time_since_epoch()).count();
    const long long units = us >= 0 ? us / (1000000 / scale) : -((-us + 1000000 / scale - 1) / (1000000 / scale));
    const long long secs = units >= 0 ? units / scale : -((-units + scale - 1) / scale);
    const long long frac = units - secs * scale;
    std::time_t tt = static_cast<std::time_t>(secs);
    struct tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%0*lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fractionDigits, frac);
    return buf;
}

bool isEnabled(Level level) {
    static const bool debugKept = envFlag("ZOLVANE_LOG_DEBUG");
    return level != Level::debug || debugKept;
}

void write(std::string_view subsystem, std::string_view category, Level level, std::string_view message) {
    static const bool echo = envFlag("ZOLVANE_LOG_STDERR");
    Store& s = store();
    std::lock_guard lock(s.mutex);
    std::string line;
    try {
        nlohmann::ordered_json j;
        j["timestamp"] = formatTimestamp(Clock::now(), 6);
        j["subsystem"] = subsystem;
        j["category"] = category;
        j["level"] = static_cast<int>(level);
        j["process"] = program_invocation_short_name;
        j["pid"] = static_cast<long long>(::getpid());
        j["message"] = message;
        // File names are bytes on Linux: a record keeps its line even when
        // the message is not valid UTF-8.
        line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        line += '\n';
    } catch (const std::exception&) {
        return;
    }
    if (echo) writeAll(STDERR_FILENO, line);

    if (s.fd < 0) {
        s.openFolder = currentFolder(s);
        if (!ensureFolder(s.openFolder)) return;
        s.fd = openCurrent(s.openFolder);
        if (s.fd < 0) return;
    }
    // Our file may have been rotated away by other processes since our last
    // record. Once it is unlinked the line was lost with it: write it again
    // to the new current file.
    for (int attempt = 0; attempt < 2 && s.fd >= 0; ++attempt) {
        writeAll(s.fd, line);
        struct stat st{};
        if (::fstat(s.fd, &st) != 0) break;
        if (static_cast<std::uint64_t>(st.st_size) >= s.maxBytes || st.st_nlink == 0) rotate(s, s.openFolder);
        if (st.st_nlink != 0) break;
    }
}

std::vector<Entry> readCurrentProcess(Clock::time_point since) {
    Store& s = store();
    fs::path dir;
    Clock::time_point start;
    {
        std::lock_guard lock(s.mutex);
        dir = currentFolder(s);
        start = s.processStart;
    }
    if (dir.empty()) throw std::system_error(ENOENT, std::generic_category(), "The log store has no folder");
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};  // nothing was ever written
        throw std::system_error(errno, std::generic_category(), "The log store could not be opened");
    }

    // Open both generations together under the shared lock, so that a
    // rotation in between cannot hide records.
    int lock = openLock(dir);
    if (lock < 0) throw std::system_error(errno, std::generic_category(), "The log store could not be opened");
    flockRetrying(lock, LOCK_SH);
    int fds[2] = {-1, -1};
    const char* names[2] = {kPreviousFileName, kCurrentFileName};
    int openError = 0;
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::open((dir / names[i]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fds[i] < 0 && errno != ENOENT) openError = errno;
    }
    flockRetrying(lock, LOCK_UN);
    ::close(lock);
    auto closeAll = [&] {
        for (int& fd : fds)
            if (fd >= 0) ::close(fd), fd = -1;
    };
    if (openError) {
        closeAll();
        throw std::system_error(openError, std::generic_category(), "The log store could not be opened");
    }

    std::vector<Entry> out;
    const long long pid = ::getpid();
    // Records keep whole microseconds: one written later in the microsecond
    // that `since` falls in carries an earlier stamp than `since` itself.
    const auto from = std::chrono::floor<std::chrono::microseconds>(std::max(since, start));
    try {
        for (int fd : fds) {
            if (fd < 0) continue;
            std::string text = readWhole(fd);
            size_t pos = 0;
            while (pos < text.size()) {
                size_t nl = text.find('\n', pos);
                if (nl == std::string::npos) break;  // a line still being written
                auto e = parseLine(std::string_view(text).substr(pos, nl - pos));
                pos = nl + 1;
                if (e && e->pid == pid && e->timestamp >= from) out.push_back(std::move(*e));
            }
        }
    } catch (...) {
        closeAll();
        throw;
    }
    closeAll();
    return out;
}

fs::path folder() {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    return currentFolder(s);
}

void useFolderForTesting(const fs::path& dir, std::uint64_t maxFileBytes) {
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.overrideFolder = dir;
    s.maxBytes = maxFileBytes;
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

}  // namespace Platform::LogStore
