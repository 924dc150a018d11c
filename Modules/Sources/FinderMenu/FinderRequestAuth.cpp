/*
 * Keeps short-lived URL tokens in one JSON file that several processes may change. Adding and
 * consuming follow the same path: find the file, take the lock, load the whole list, drop what has
 * expired, change the list and write all of it back. The load and save helpers take no lock
 * themselves, so the caller must hold it from before the load until after the save. When the file
 * cannot be located or locked, adding does nothing and consuming answers false.
 */
#include "FinderMenu/FinderRequestAuth.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FinderMenu::FinderRequestAuth {

namespace {

constexpr const char* kFileName = "pending-finder-requests.json";
constexpr const char* kLockName = "pending-finder-requests.json.lock";
// Tokens are tiny and short-lived; anything larger is not ours.
constexpr off_t kMaxFileSize = 1 << 20;

struct Record {
    std::string url;
    double expiresAt;
};

// Only what this user alone can have written counts.
bool ownedAndPrivate(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 022) == 0; }

// Serialises read-modify-write cycles between threads (the mutex) and between
// processes (flock on a sibling file, so the token file itself can be replaced
// by rename while the lock is held).
class StoreLock {
public:
    explicit StoreLock(const std::filesystem::path& lockFile) : guard_(mutex()) {
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        struct stat st {};
        // Checks the opened descriptor rather than the path, so the file tested is the one that
        // gets locked. A failure leaves held() false.
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            release();
            return;
        }
        int rc;
        // Waits without a time limit; a signal that interrupts the wait only starts it again.
        do rc = ::flock(fd_, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) release();
    }
    // The body runs before guard_ is destroyed, so the flock goes first and the mutex last.
    ~StoreLock() { release(); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    void release() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the flock
        fd_ = -1;
    }
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

std::vector<Record> loadRecords(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO, which the S_ISREG test below
    // then turns away.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ownedAndPrivate(st) && st.st_size <= kMaxFileSize) {
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                text.clear();
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            // The file can grow after fstat, so the limit of 1048576 bytes is applied again to
            // what was really read.
            if (text.size() > static_cast<std::size_t>(kMaxFileSize)) {
                text.clear();
                break;
            }
        }
    }
    ::close(fd);

    // With exceptions off, empty or broken text gives a discarded value, which is no array and so
    // counts as an empty list.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array()) return {};
    std::vector<Record> records;
    records.reserve(json.size());
    for (const auto& element : json) {
        // One malformed element voids the whole list, including the records already collected.
        if (!element.is_object()) return {};
        const auto url = element.find("url");
        const auto expiresAt = element.find("expiresAt");
        if (url == element.end() || !url->is_string() || expiresAt == element.end() || !expiresAt->is_number())
            return {};
        records.push_back({url->get<std::string>(), expiresAt->get<double>()});
    }
    return records;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part: of 100 bytes with 60 written, the next round offers the last
        // 40.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Written aside and renamed over the old file, so a reader never sees half a list.
bool saveRecords(const std::vector<Record>& records, const std::filesystem::path& file) {
    nlohmann::json json = nlohmann::json::array();
    for (const auto& r : records) json.push_back({{"url", r.url}, {"expiresAt", r.expiresAt}});
    std::string bytes;
    try {
        bytes = json.dump();
    } catch (const nlohmann::json::exception&) {
        return false;  // a URL that is not UTF-8 cannot be stored
    }

    // The temporary file sits in the same folder because rename cannot cross file systems.
    std::string temp = file.native() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
    // close comes first in the expression so that it runs even after a failed write; its own error
    // also counts as a failed save.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void dropExpired(std::vector<Record>& records, double now) {
    // A token recorded at 100 expires at 130: it is kept at 129.9 and dropped at exactly 130. The
    // negated comparison would drop a NaN as well.
    std::erase_if(records, [now](const Record& r) { return !(r.expiresAt > now); });
}

}  // namespace

std::optional<std::filesystem::path> storeURL() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(runtime) / "zolvane";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
    // test.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ownedAndPrivate(st)) return std::nullopt;
    return folder / kFileName;
}

void record(std::string_view urlString, Date now) {
    const double t = now.time_since_epoch().count();
    // A non-finite expiry would be dumped as null, and loadRecords would then reject the entire
    // list.
    if (!std::isfinite(t)) return;
    const auto file = storeURL();
    if (!file) return;
    StoreLock lock(file->parent_path() / kLockName);
    if (!lock.held()) return;
    std::vector<Record> records = loadRecords(*file);
    dropExpired(records, t);
    // Duplicates are not merged: a URL recorded twice can be consumed twice.
    records.push_back({std::string(urlString), t + kLifetimeSeconds});
    saveRecords(records, *file);
}

bool consumeIfValid(std::string_view urlString, Date now) {
    const double t = now.time_since_epoch().count();
    if (!std::isfinite(t)) return false;
    const auto file = storeURL();
    if (!file) return false;
    StoreLock lock(file->parent_path() / kLockName);
    if (!lock.held()) return false;
    std::vector<Record> records = loadRecords(*file);
    dropExpired(records, t);
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const Record& r) { return r.url == urlString; });
    if (found == records.end()) {
        // Saved even without a match, so that expired records leave the file; the answer is false
        // whether or not this succeeds.
        saveRecords(records, *file);
        return false;
    }
    records.erase(found);
    // A token that stays in the file could be used again.
    return saveRecords(records, *file);
}

}  // namespace FinderMenu::FinderRequestAuth
