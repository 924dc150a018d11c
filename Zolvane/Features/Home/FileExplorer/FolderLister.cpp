/*
 * Reads a folder from disk, either as full items with their metadata or as a sorted list of
 * subfolder paths. Both calls open the folder once and stat its entries relative to that
 * descriptor, so the handle has to stay open until the last stat is done. The full listing
 * collects the names first and then builds the items by index, on several threads when the folder
 * is large. Nothing is kept between calls.
 */
#include "Features/Home/FileExplorer/FolderLister.h"

#include "Core/Models/NaturalSortKey.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace Zolvane {
namespace {

// closedir also closes the descriptor underneath, so a descriptor that fdopendir has taken over
// must not be closed separately.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// Opens a folder for reading; on failure errno tells why.
DirHandle openFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        // close may overwrite errno, and list() turns errno into its error text, so the value left
        // by fdopendir is put back.
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return DirHandle(dir);
}

// Hidden entries count here, so the number can be higher than what list() would return for the
// same subfolder. A subfolder that cannot be opened gives nullopt, which keeps it apart from an
// empty one with 0.
std::optional<std::int64_t> countEntriesAt(int parentFd, const char* name) {
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return std::nullopt;
    }
    DirHandle handle(dir);
    std::int64_t count = 0;
    while (const dirent* e = readdir(dir))
        if (!isDotOrDotDot(e->d_name)) ++count;
    return count;
}

}  // namespace

FolderListing SystemFolderLister::list(const fs::path& folder) {
    FolderListing listing;
    DirHandle dir = openFolder(folder);
    if (!dir) {
        listing.error = QString::fromLocal8Bit(std::strerror(errno));
        return listing;
    }
    const int fd = dirfd(dir.get());
    std::vector<std::string> names;
    while (const dirent* e = readdir(dir.get()))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);

    // One stat per entry, links followed, and the item with its keys. A large
    // folder is shared out among a few threads, each taking a run of entries,
    // so the listing keeps the file system's order.
    listing.items.resize(names.size());
    // Each index belongs to one range, so the threads write to separate slots and need no lock. An
    // entry whose stat fails, such as a dangling link, keeps its slot and is made from a null
    // stat.
    auto makeRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const char* name = names[i].c_str();
            struct stat st {};
            const bool found = fstatat(fd, name, &st, 0) == 0;
            std::optional<std::int64_t> count;
            if (found && S_ISDIR(st.st_mode)) count = countEntriesAt(fd, name);
            listing.items[i] = FileItem::make(folder / names[i], found ? &st : nullptr, count);
        }
    };
    constexpr std::size_t kEntriesPerThread = 2500;
    // 6000 names on four cores give 6000 / 2500 = 2 threads with a chunk of 3000.
    // hardware_concurrency may return 0, and the max with 1 then keeps clamp's upper bound from
    // dropping below its lower one.
    const std::size_t threads = std::clamp<std::size_t>(names.size() / kEntriesPerThread, 1,
                                                        std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
    std::vector<std::thread> helpers;
    const std::size_t chunk = (names.size() + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t) {
        const std::size_t begin = t * chunk, end = std::min(names.size(), (t + 1) * chunk);
        try {
            helpers.emplace_back(makeRange, begin, end);
        } catch (const std::system_error&) {
            makeRange(begin, end);  // no thread to be had: this one does the work
        }
    }
    makeRange(0, std::min(names.size(), chunk));
    // The helpers hold references to names, listing and fd, which are locals here, so they must
    // end before the return.
    for (auto& h : helpers) h.join();
    return listing;
}

std::vector<fs::path> SystemFolderLister::listSubfolders(const fs::path& folder) {
    std::vector<std::pair<std::string, fs::path>> keyed;
    DirHandle dir = openFolder(folder);
    if (!dir) return {};
    const int fd = dirfd(dir.get());
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The sort key is computed once per name here instead of at every comparison.
        keyed.emplace_back(Core::naturalSortKey(e->d_name), folder / e->d_name);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> out;
    out.reserve(keyed.size());
    for (auto& k : keyed) out.push_back(std::move(k.second));
    return out;
}

}  // namespace Zolvane
