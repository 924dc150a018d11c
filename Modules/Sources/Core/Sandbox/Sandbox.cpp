/*
 * Stores a record of a path with its device and inode under a key made from that path, and later
 * finds the nearest usable record at or above a given path. Storing and looking up both build the
 * key from the normalised, percent-encoded path, with a final "/" for folders. The two sides must
 * keep agreeing on that form, or stored records are no longer found. A record counts only while
 * the same item still sits at its path.
 */
#include "Core/Sandbox/Sandbox.h"

#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

namespace Core {

static const lk::Logger log("app.Zolvane", "sandbox");

namespace fs = std::filesystem;

namespace {

fs::path normalized(const fs::path& url) {
    std::error_code ec;
    auto absolute = fs::absolute(url, ec);
    // Works on the text alone: "." and ".." are folded away but symbolic links stay. If no
    // absolute path can be made, the path is normalised as given.
    auto path = (ec ? url : absolute).lexically_normal();
    // "a/b/" normalises to "a/b/" with an empty last element; drop it.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

std::string percentEncoded(const fs::path& path) {
    const auto& native = path.native();
    // Separators stay readable and other special or non-ASCII bytes are escaped, so "/a b" becomes
    // "/a%20b" and the result is plain ASCII whatever bytes the name holds.
    return QByteArray(native.data(), static_cast<qsizetype>(native.size())).toPercentEncoding("/").toStdString();
}

bool writtenAsFolder(const fs::path& url) {
    const auto& native = url.native();
    return !native.empty() && native.back() == '/';
}

bool isFolderOnDisk(const fs::path& url) {
    std::error_code ec;
    return fs::is_directory(url, ec);
}

// Whether two paths name the same item: by device and inode, else (when
// either cannot be examined) by their paths with symbolic links resolved.
bool sameItem(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    // stat follows symbolic links, so a link and its target count as the same item.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    std::error_code ea, eb;
    auto ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
    return (ea ? a.lexically_normal() : ca) == (eb ? b.lexically_normal() : cb);
}

// Without `url`, `error` holds the reason; `leftPath` has a meaning only when `url` is set.
struct Resolved {
    std::optional<fs::path> url;
    std::string error;
    bool leftPath = false;
};

// Where the stored record points now: absent, with the reason, when the item
// is gone or the data is damaged; marked as having left its path when another
// item now sits at the recorded path.
Resolved resolve(const std::vector<std::uint8_t>& data) {
    auto record = BookmarkRecord::decode(data);
    if (!record) return {std::nullopt, "The bookmark data is damaged.", false};
    struct stat st {};
    if (::stat(record->path.c_str(), &st) != 0) return {std::nullopt, std::strerror(errno), false};
    // Both numbers must match. A file replaced by renaming a new one over it has another inode, so
    // its record counts as having left the path.
    bool same = static_cast<std::uint64_t>(st.st_dev) == record->device &&
                static_cast<std::uint64_t>(st.st_ino) == record->inode;
    return {record->path, {}, !same};
}

}  // namespace

std::optional<BookmarkRecord> BookmarkRecord::make(const fs::path& path, std::string& error) {
    // Made absolute before it is recorded, since decode refuses a path that does not start with
    // "/".
    auto target = normalized(path);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return BookmarkRecord{target, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::uint8_t> BookmarkRecord::encoded() const {
    // The path is percent-encoded: file names need not be valid UTF-8.
    nlohmann::json j = {{"path", percentEncoded(path)}, {"device", device}, {"inode", inode}};
    auto text = j.dump();
    return {text.begin(), text.end()};
}

std::optional<BookmarkRecord> BookmarkRecord::decode(const std::vector<std::uint8_t>& data) {
    // With exceptions turned off, damaged text gives a discarded value, which is not an object and
    // so fails the next check.
    auto j = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto path = j.find("path"), device = j.find("device"), inode = j.find("inode");
    // Negative or fractional numbers are refused here, so the reads into 64-bit unsigned values
    // below cannot meet a wrong type.
    if (path == j.end() || !path->is_string() || device == j.end() || !device->is_number_unsigned() ||
        inode == j.end() || !inode->is_number_unsigned()) {
        return std::nullopt;
    }
    auto text = path->get<std::string>();
    auto raw = QByteArray::fromPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    if (raw.isEmpty() || raw.front() != '/') return std::nullopt;
    return BookmarkRecord{fs::path(raw.toStdString()), device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

std::string Sandbox::absoluteString(const fs::path& url, bool isDirectory) {
    auto text = "file://" + percentEncoded(normalized(url));
    if (isDirectory && text.back() != '/') text.push_back('/');
    return text;
}

std::string Sandbox::bookmarkKey(const fs::path& url) {
    // The ending is read from the path as given, because normalising drops it. A folder that
    // exists gets the same key with or without a final "/".
    return "bd_" + absoluteString(url, writtenAsFolder(url) || isFolderOnDisk(url));
}

void Sandbox::storeBookmark(const fs::path& url) { storeBookmark(url, Platform::UserDefaults::standard()); }

void Sandbox::storeBookmark(const fs::path& url, Platform::UserDefaults& defaults) {
    std::string error;
    auto record = BookmarkRecord::make(url, error);
    if (!record) {
        // An item that cannot be examined leaves the defaults unchanged, and the caller learns of
        // it only through the log.
        log.error("Could not store the bookmark: " + error);
        return;
    }
    defaults.set(bookmarkKey(url), Platform::DefaultsData{record->encoded()});
}

std::optional<fs::path> Sandbox::securityScopedURL(const fs::path& url) {
    return getSecurityUrl(url, Platform::UserDefaults::standard());
}

std::optional<fs::path> Sandbox::getSecurityUrl(const fs::path& url, const Platform::UserDefaults& defaults) {
    if (url.empty()) return std::nullopt;
    auto current = normalized(url);
    bool isDirectory = writtenAsFolder(url) || isFolderOnDisk(current);
    // The root folder is never looked up: a grant there would cover everything.
    while (percentEncoded(current).size() >= 2) {
        if (auto data = defaults.data("bd_" + absoluteString(current, isDirectory))) {
            auto resolved = resolve(data->bytes);
            const auto name = current.filename().string();
            if (!resolved.url) {
                log.notice("Bookmark cannot be resolved, passing it over", {{"name", name}, {"error", resolved.error}});
            } else if (resolved.leftPath || !sameItem(*resolved.url, current)) {
                log.notice("Bookmark has left the path it was stored for, passing it over", {{"name", name}});
            } else {
                // This is the path the record was stored for, which may be a folder above the one
                // asked about.
                return resolved.url;
            }
        }
        current = current.parent_path();
        // Whatever the starting item was, its parents are folders, and their keys end in "/".
        isDirectory = true;
    }
    return std::nullopt;
}

// Access needs no opening here, so this succeeds for any path, and the matching stop has nothing
// to release.
bool Sandbox::startAccessingSecurityScopedResource(const fs::path&) { return true; }

void Sandbox::stopAccessingSecurityScopedResource(const fs::path&) {}

}  // namespace Core
