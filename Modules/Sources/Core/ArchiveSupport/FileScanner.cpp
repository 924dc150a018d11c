/*
 * Walks files and folders on disk and lists them as archive entries paired with pending additions.
 * Each given path is first reduced to one named item, then examined with lstat, so a symbolic link
 * is recorded as an entry of type file and never descended into. The recursion appends to one
 * shared FileScan, a folder before its contents, and children refer to their folder by its
 * position there. The coroutine form runs the same blocking walk on the worker pool.
 */
#include "Core/ArchiveSupport/FileScanner.h"

#include "Core/Async/CancellationError.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Sandbox/Sandbox.h"
#include "lk/Logger.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace Core {

namespace {
const lk::Logger log("app.Zolvane", "archive");

// Absent when lstat fails; such a path still becomes a file entry, with size -1 and no date or
// permissions.
std::optional<struct stat> lstatOf(const fs::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool isFolder(const std::optional<struct stat>& st) { return st && S_ISDIR(st->st_mode); }

// The given path as one named item: "Docs/" (as shell completion writes it),
// "Docs/." and "./Docs" all name Docs, so no entry path comes out empty or
// with a leading "/". Relative paths are taken from the working folder.
fs::path namedItem(const fs::path& url) {
    std::error_code ec;
    fs::path path = fs::absolute(url, ec);
    if (ec) path = url;
    // "/w/Docs/." becomes "/w/Docs/" here, and the loop then strips the empty last piece to give
    // "/w/Docs". "/" has no relative part, so it stays and is skipped by scanBlocking.
    path = path.lexically_normal();
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// Names sort by the Unicode scalar values of their composed form, which is
// the byte order of their NFC UTF-8. Bytes that are not UTF-8 sort as they are.
std::string sortKey(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    // Decoding replaces malformed bytes with U+FFFD, so only valid UTF-8 survives the round trip
    // unchanged.
    std::string check;
    text.toUTF8String(check);
    if (check != name) return name;  // not valid UTF-8
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) return name;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

struct Walk {
    FileScan& scan;
    const ExtractionCancelFlag& cancel;

    void read(const fs::path& url, const std::optional<struct stat>& st, const std::string& archivePath,
              std::optional<std::size_t> parent) {
        std::vector<std::pair<std::string, fs::path>> children;
        const bool folder = isFolder(st);
        if (folder) {
            // The throw unwinds the whole recursion, and the entries gathered so far go with it.
            if (cancel.isCancelled()) throw CancellationError();
            std::error_code ec;
            fs::directory_iterator it(url, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec))
                children.emplace_back(sortKey(it->path().filename().string()), it->path());
            if (ec) {
                log.error("Failed to read folder for add \xE2\x80\x94 skipping",
                          {{"path", url.string()}, {"error", ec.message() + " (" + std::to_string(ec.value()) + ")"}});
                // Returning before the entry is added leaves out the folder and whatever was
                // listed of it; its siblings are still read. A later failure overwrites this
                // message.
                scan.unreadable = ec.message();
                return;
            }
        }

        std::optional<QUuid> parentId;
        if (parent) parentId = scan.entries[*parent].item->id();
        std::optional<ArchiveItem::Date> date;
        std::optional<std::int64_t> permissions;
        std::int64_t size = -1;
        if (st) {
            size = st->st_size;
            date = ArchiveItem::Date(std::chrono::duration_cast<ArchiveItem::Date::duration>(
                std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec)));
            // Drops the file type bits: mode 0100644 is stored as 0644.
            permissions = st->st_mode & ~S_IFMT;
        }
        auto item = std::make_shared<ArchiveItem>(std::nullopt, url.filename().string(), archivePath,
                                                  folder ? ArchiveItemType::directory : ArchiveItemType::file, parentId,
                                                  -1, size, date, permissions);
        // The parent was appended before its children were read, so its position is already valid.
        if (parent) scan.entries[*parent].item->addChild(item->id());
        auto update = folder ? SevenZipKit::ArchiveUpdateItem::addDirectory(archivePath, url)
                             : SevenZipKit::ArchiveUpdateItem::addFile(archivePath, url);
        // An index rather than a reference, because the recursion below grows the vector and may
        // move its elements.
        const std::size_t position = scan.entries.size();
        scan.entries.push_back({std::move(item), std::move(update), parent});

        if (!folder) return;
        // Children are appended in this order, which makes the result independent of the order the
        // file system lists them in.
        std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [key, child] : children)
            read(child, lstatOf(child), archivePath + "/" + child.filename().string(), position);
    }
};

}  // namespace

FileScan FileScanner::scanBlocking(const std::vector<fs::path>& urls, const std::string& under,
                                   const ExtractionCancelFlag& cancel) {
    FileScan scan;
    Walk walk{scan, cancel};
    for (const auto& given : urls) {
        const fs::path url = namedItem(given);
        if (url.filename().empty()) {
            log.error("Cannot add a folder without a name \xE2\x80\x94 skipping", {{"path", given.string()}});
            continue;
        }
        const auto st = lstatOf(url);
        // With `under` "docs/" and a file "a.txt" this gives "docs/a.txt"; with an empty `under`,
        // "a.txt".
        const std::string archivePath = under + url.filename().string();
        if (isFolder(st)) {
            // The entire walk below the folder runs inside this one call, while other items need
            // only the metadata already read.
            Sandbox::accessSync(url, [&] { walk.read(url, st, archivePath, std::nullopt); });
        } else {
            walk.read(url, st, archivePath, std::nullopt);
        }
    }
    return scan;
}

QCoro::Task<FileScan> FileScanner::scan(std::vector<fs::path> urls, std::string under,
                                        std::shared_ptr<ExtractionCancelFlag> cancel) {
    // The work owns the paths and shares ownership of the flag, so both outlast the caller's use
    // of them.
    auto work = [urls = std::move(urls), under = std::move(under), cancel] {
        return scanBlocking(urls, under, *cancel);
    };
    co_return co_await runBlocking(work);
}

}  // namespace Core
