/*
 * Builds names for new archives and finds a free path by trying numbered variants until one is
 * neither on disk nor held by a reservation. The held names live in one process-wide set guarded
 * by a mutex. A Reservation object owns its entry in that set and removes it when destroyed or
 * overwritten by a move, so a caller must keep the object alive for as long as the name has to
 * stay taken.
 */
#include "Core/ArchiveSupport/CompressDestination.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <system_error>

#include "Core/ArchiveSupport/CatalogText.h"
#include "SevenZipKit/Volumes.h"

namespace Core::CompressDestination {

namespace fs = std::filesystem;

namespace {

// Names held by live reservations, as absolute normal paths.
std::mutex reservedLock;
// The set has no lock of its own: hold reservedLock for as long as the returned reference is used.
std::set<fs::path>& reservedNames() {
    static std::set<fs::path> names;
    return names;
}

// Makes different spellings compare equal, such as "/a/x/../b.zip" and "/a/b.zip". The work is on
// text alone, so symbolic links are not resolved.
fs::path key(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

// Takes reservedLock itself, so it must not be called while the lock is held.
bool isReserved(const fs::path& candidate) {
    std::lock_guard lock(reservedLock);
    return reservedNames().contains(key(candidate));
}

std::string lastComponent(const fs::path& path) {
    auto normal = path.lexically_normal();
    // A trailing slash leaves an empty file name: "/a/b/" is first reduced to "/a/b", which then
    // gives "b".
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal.filename().string();
}

// Looks at the link itself and not its target, so a dangling symbolic link also counts as taken.
bool taken(const fs::path& candidate) {
    std::error_code ec;
    // A folder that cannot be examined reports the candidate as free.
    if (fs::exists(fs::symlink_status(candidate, ec))) return true;
    return SevenZipKit::existingVolume(candidate).has_value();
}

bool takenOrReserved(const fs::path& candidate) { return isReserved(candidate) || taken(candidate); }

template <typename Taken>
fs::path firstFree(const std::string& named, const fs::path& folder, Taken isTaken) {
    auto first = folder / named;
    if (!isTaken(first)) return first;
    const auto stem = CatalogText::deletingPathExtension(named);
    const auto extension = CatalogText::pathExtension(named);
    const auto suffix = extension.empty() ? std::string() : "." + extension;
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = folder / (stem + " " + std::to_string(n) + suffix);
        if (!isTaken(candidate)) return candidate;
    }
}

}  // namespace

std::string name(const std::vector<fs::path>& files, const fs::path& target, const std::string& ext) {
    if (files.size() == 1) return CatalogText::deletingPathExtension(lastComponent(files.front())) + "." + ext;
    return lastComponent(target) + "." + ext;
}

fs::path unique(const std::string& named, const fs::path& folder) {
    return firstFree(named, folder, takenOrReserved);
}

Reservation::Reservation(fs::path path) : path_(std::move(path)), held_(true) {}

Reservation::Reservation(Reservation&& other) noexcept : path_(std::move(other.path_)), held_(other.held_) {
    // The moved-from object must give up its claim, or its destructor would free a name the new
    // owner still holds.
    other.held_ = false;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The name held so far is freed first; once path_ is overwritten, its entry could no
        // longer be found.
        release();
        path_ = std::move(other.path_);
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

Reservation::~Reservation() { release(); }

void Reservation::release() {
    if (!held_) return;
    held_ = false;
    std::lock_guard lock(reservedLock);
    reservedNames().erase(key(path_));
}

Reservation reserve(const std::string& named, const fs::path& folder) {
    // Choosing and recording under one lock: two callers never leave with
    // the same name.
    std::lock_guard lock(reservedLock);
    auto& names = reservedNames();
    // Looks in the set directly because isReserved() would lock the same non-recursive mutex
    // again.
    auto path = firstFree(named, folder, [&](const fs::path& candidate) {
        return names.contains(key(candidate)) || taken(candidate);
    });
    names.insert(key(path));
    return Reservation(path);
}

}  // namespace Core::CompressDestination
