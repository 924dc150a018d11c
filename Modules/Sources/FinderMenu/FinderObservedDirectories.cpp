/*
 * Works out which folders to observe and reports a new set when volumes come and go. Mount table
 * text passes through parseMountInfo() and visibleVolumes(), and urls() merges volume paths with
 * the home folders. VolumeNotifications keeps the table open and turns the difference between two
 * readings into signals. Watcher answers each signal by asking its own callback for the volumes,
 * so it doesn't rely on the list VolumeNotifications keeps.
 */
#include "FinderMenu/FinderObservedDirectories.h"

#include "lk/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace FinderMenu::FinderObservedDirectories {

namespace {

static const lk::Logger log("app.Zolvane", "finder");

// "." and ".." resolved lexically, no trailing "/" except for the root.
std::filesystem::path folderForm(const std::filesystem::path& path) {
    // Normalising can leave a final slash, which the loop removes: "/home/a/../b/" becomes
    // "/home/b/" and then "/home/b". One spelling per folder lets the set and the comparison in
    // Watcher::report() work on plain text. Symbolic links are not followed.
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string unescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure three characters follow the backslash. "\040" gives 0*64 + 4*8 + 0
        // = 32, a space; a backslash without three octal digits is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The views point into the caller's text and are valid only as long as it is. Runs of spaces
// produce no empty fields.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto end = line.find(' ', pos);
        const auto field = line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!field.empty()) fields.push_back(field);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return fields;
}

bool isAtOrBelow(const std::filesystem::path& path, std::string_view root) {
    const std::string& text = path.native();
    // The character after the root must be a slash, so "/media/usb" counts as below "/media" but
    // "/mediabox" doesn't.
    return text.starts_with(root) && (text.size() == root.size() || text[root.size()] == '/');
}

bool inHiddenFolder(const std::filesystem::path& path) {
    for (const auto& part : path)
        if (!part.empty() && part.native().front() == '.' && part != "." && part != "..") return true;
    return false;
}

std::optional<std::filesystem::path> passwdHome(const std::string& userName) {
    if (userName.empty()) return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when there is no fixed limit, so the size is only a first guess; the
    // loop below doubles it for as long as the lookup reports ERANGE.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &result)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // An unknown user shows up as rc 0 with a null result, so both need checking.
    if (rc != 0 || !result || !result->pw_dir || result->pw_dir[0] != '/') return std::nullopt;
    // pw_dir points into buffer, so the path must be copied out before the function returns.
    return std::filesystem::path(result->pw_dir);
}

std::optional<std::string> readWhole(int fd) {
    // VolumeNotifications reads the same descriptor again and again, so each reading has to start
    // from the beginning.
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);

        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto fields = splitFields(line);
        if (fields.size() < 9) continue;
        // The number of optional fields varies, so the "-" is searched for from index 6 on; with
        // one optional field it sits at index 7.
        const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
        // The distance includes the "-" itself, so 3 guarantees the type and source read below.
        if (separator == fields.end() || fields.end() - separator < 3) continue;
        MountEntry entry;
        entry.device = std::string(fields[2]);
        entry.root = unescapeMountField(fields[3]);
        entry.mountPoint = unescapeMountField(fields[4]);
        entry.fsType = unescapeMountField(separator[1]);
        entry.source = unescapeMountField(separator[2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::filesystem::path> visibleVolumes(std::string_view mountInfoText) {
    std::vector<std::filesystem::path> volumes;
    for (const auto& entry : parseMountInfo(mountInfoText)) {
        if (!entry.source.starts_with("/dev/")) continue;
        const auto& point = entry.mountPoint;
        if (!point.is_absolute()) continue;
        if (!isAtOrBelow(point, "/media") && !isAtOrBelow(point, "/run/media") && !isAtOrBelow(point, "/mnt"))
            continue;
        if (inHiddenFolder(point)) continue;
        // Several mounts can share one mount point; the first one fixes its place in the list.
        if (std::find(volumes.begin(), volumes.end(), point) == volumes.end()) volumes.push_back(point);
    }
    return volumes;
}

std::vector<std::filesystem::path> visibleVolumes() {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const auto text = readWhole(fd);
    ::close(fd);
    return text ? visibleVolumes(*text) : std::vector<std::filesystem::path>{};
}

DirectorySet urls(const std::filesystem::path& homeDirectory, const std::string& userName,
                  const std::vector<std::filesystem::path>& mountedVolumes) {
    DirectorySet set;
    if (homeDirectory.is_absolute()) set.insert(folderForm(homeDirectory));
    if (auto home = passwdHome(userName)) set.insert(folderForm(*home));
    for (const auto& volume : mountedVolumes) {
        if (!volume.is_absolute()) continue;
        auto folder = folderForm(volume);
        if (folder != "/") set.insert(std::move(folder));
    }
    return set;
}

VolumeNotifications::VolumeNotifications(std::filesystem::path mountInfoFile, QObject* parent)
    : QObject(parent), file_(std::move(mountInfoFile)) {
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    // After a failed open the object stays usable but silent: fd_ remains -1, no notifier is made
    // and refresh() returns at once.
    if (fd_ < 0) {
        log.warning("Cannot watch the mount table", {{"file", file_.string()}, {"error", std::strerror(errno)}});
        return;
    }
    // This first reading is the baseline, so volumes already mounted are not announced later as
    // new.
    if (auto text = readWhole(fd_)) volumes_ = visibleVolumes(*text);
    // The mount table signals a change as an exceptional condition (POLLPRI).
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &VolumeNotifications::refresh);
}

VolumeNotifications::~VolumeNotifications() {
    // The notifier must go before the descriptor is closed, or it would still be watching a number
    // that is no longer open.
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void VolumeNotifications::refresh() {
    if (fd_ < 0) return;
    const auto text = readWhole(fd_);
    // A failed reading keeps the old list, so the next good one still finds the changes since
    // then.
    if (!text) return;
    std::vector<std::filesystem::path> now = visibleVolumes(*text);
    // The new list is stored before any signal goes out. A slot that calls refresh() again then
    // compares against it and doesn't announce the same change twice.
    const std::vector<std::filesystem::path> before = std::exchange(volumes_, now);
    for (const auto& volume : before)
        if (std::find(now.begin(), now.end(), volume) == now.end()) emit didUnmount(volume);
    for (const auto& volume : now)
        if (std::find(before.begin(), before.end(), volume) == before.end()) emit didMount(volume);
}

Watcher::Watcher(std::filesystem::path homeDirectory, std::string userName, VolumeNotifications& notifications,
                 std::function<std::vector<std::filesystem::path>()> mountedVolumes,
                 std::function<void(const DirectorySet&)> onChange, QObject* parent)
    : QObject(parent),
      homeDirectory_(std::move(homeDirectory)),
      userName_(std::move(userName)),
      mountedVolumes_(std::move(mountedVolumes)),
      onChange_(std::move(onChange)) {
    connect(&notifications, &VolumeNotifications::didMount, this, [this] { report(std::nullopt); });
    connect(&notifications, &VolumeNotifications::didUnmount, this,
            [this](const std::optional<std::filesystem::path>& volume) { report(volume); });
    // onChange runs here, before the constructor has returned, so the callback can't count on the
    // caller already holding the finished Watcher.
    report(std::nullopt);
}

void Watcher::report(const std::optional<std::filesystem::path>& without) {
    std::vector<std::filesystem::path> volumes = mountedVolumes_();
    if (without) {
        // Both sides are brought to the same form, so "/media/usb/" in the list is still removed
        // when "/media/usb" is announced.
        const auto excluded = folderForm(*without);
        std::erase_if(volumes, [&](const std::filesystem::path& v) { return folderForm(v) == excluded; });
    }
    onChange_(urls(homeDirectory_, userName_, volumes));
}

}  // namespace FinderMenu::FinderObservedDirectories
