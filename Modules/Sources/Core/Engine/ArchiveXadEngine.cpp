/*
 * Lists and extracts archives through the XAD layer, as coroutines. Each operation makes a
 * delegate that carries the progress callback and the cancel flag, then calls open(), which
 * settles the password and the name encoding before anything else touches the archive. Item
 * extraction surveys the targets first, writes the entries parents first, and puts folder dates
 * right last, since writing into a folder changes its date. Paths are compared as standardised
 * text, while dates are read and set through folder descriptors. Once the operation is known to be
 * cancelled or stopped, errors from the layer surface as CancellationError.
 */
#include "Core/Engine/ArchiveXadEngine.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Engine/XAD/XADArchiveDelegate.h"
#include "Core/Engine/XAD/XADArchiveWithPasswordSupport.h"
#include "XADMaster/XADArchive.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <unordered_set>

namespace Core {

namespace fs = std::filesystem;
using Date = ArchiveItem::Date;

namespace {

// --- Paths below the destination ---------------------------------------------

// The path as text, "." and ".." resolved by its text alone, with no
// trailing "/" (the root stays "/").
std::string standardised(const fs::path& path) {
    // Made absolute first, so that a relative destination and the targets built from it compare as
    // the same kind of text. Normalising keeps a trailing "/", which would upset the equality and
    // prefix tests in isContained, so the loop below strips it: "/out/a/../b/" ends as "/out/b".
    std::string text = fs::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The destination joined with an in-archive path. Joined as text: an
// absolute in-archive path lands below the destination instead of replacing it.
std::string targetFor(const std::string& destination, const std::string& virtualPath) {
    // With the destination "/out", the path "/etc/x" gives "/out/etc/x", while "../x" gives "/x",
    // which isContained then turns down.
    return standardised(fs::path(destination + "/" + virtualPath));
}

// True when `path` lies strictly inside `base` (both standardised).
bool isContained(const std::string& path, const std::string& base) {
    // The closing "/" keeps "/outer/x" from counting as inside "/out". The root already ends in
    // one; a second would make "//", which no standardised target starts with.
    const std::string prefix = base.ends_with('/') ? base : base + "/";
    return path != base && path.starts_with(prefix);
}

// The pieces of a contained target below the destination.
std::vector<std::string> piecesBelow(const std::string& target, const std::string& destination) {
    std::vector<std::string> pieces;
    // "/out/a/b" below "/out" yields "a" and "b". The target must have passed isContained,
    // otherwise ".." pieces could turn up here.
    for (const auto& piece : fs::path(target).lexically_relative(destination)) pieces.push_back(piece.string());
    return pieces;
}

// A descriptor of the folder holding the last piece, reached from the
// destination without following any symlink on the way; -1 when there is none.
int openParentBelow(const std::string& destination, const std::vector<std::string>& pieces) {
    // Opened without O_NOFOLLOW, so the destination itself may be a symlink; only the pieces below
    // it must be real folders.
    int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Stops one short of the last piece, so a single piece returns the destination's own
    // descriptor. Each round closes the parent after trying the child; a failed openat leaves -1
    // in fd, which ends the loop with nothing left open. The caller must close a descriptor it
    // gets back.
    for (std::size_t i = 0; fd >= 0 && i + 1 < pieces.size(); ++i) {
        const int next = ::openat(fd, pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// The modification date of what is at the target itself (a symlink is not
// followed); none when nothing can be read there.
std::optional<Date> modificationDateBelow(const std::string& destination, const std::vector<std::string>& pieces) {
    if (pieces.empty()) return std::nullopt;
    const int parent = openParentBelow(destination, pieces);
    if (parent < 0) return std::nullopt;
    struct stat st {};
    const bool ok = ::fstatat(parent, pieces.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(parent);
    if (!ok) return std::nullopt;
    using namespace std::chrono;
    return Date(duration_cast<Date::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// Sets a folder's modification date; anything but a real folder at the target
// is left alone, and failures are ignored.
void setFolderDateBelow(const std::string& destination, const std::vector<std::string>& pieces, Date date) {
    if (pieces.empty()) return;
    const int parent = openParentBelow(destination, pieces);
    if (parent < 0) return;
    struct stat st {};
    if (::fstatat(parent, pieces.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        using namespace std::chrono;
        const auto since = date.time_since_epoch();
        // Rounded down, not towards zero, because tv_nsec must lie between 0 and 999,999,999 for
        // dates before 1970 too: -0.25 s becomes -1 s plus 750,000,000 ns.
        const auto secs = floor<seconds>(since);
        struct timespec times[2];
        times[0].tv_sec = 0;
        // Leaves the access time as it is; only the modification time in times[1] is written.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(secs.count());
        times[1].tv_nsec = static_cast<long>(duration_cast<nanoseconds>(since - secs).count());
        (void)::utimensat(parent, pieces.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    ::close(parent);
}

// --- Extraction order ----------------------------------------------------------

// The NFC form as UTF-8: its bytes compare in Unicode scalar order.
std::string nfcKey(const std::optional<std::string>& text) {
    // An absent path and an empty one share the empty key and sort before everything else.
    if (!text || text->empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normaliser the raw bytes serve as the key: the order is still well defined, but
    // differently composed spellings of a name no longer compare equal.
    if (U_FAILURE(status)) return *text;
    // "e" followed by U+0301 and the single character U+00E9 both come out as U+00E9, so a folder
    // and its contents sort together even when their paths are composed differently.
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(*text), status);
    if (U_FAILURE(status)) return *text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// --- Listing -------------------------------------------------------------------

struct ListedEntry {
    std::string path;
    bool directory = false;
    bool encrypted = false;
    std::int64_t compressedSize = 0;
    // Stays -1 for directories; loadArchive adds up only sizes above zero, so the marker never
    // lowers the total.
    std::int64_t uncompressedSize = -1;
    std::optional<Date> modificationDate;
    std::optional<std::int64_t> posixPermissions;
};

// Copies everything the listing needs into plain values within one read call, so loadArchive can
// build its items without going back to the archive for each entry.
std::vector<ListedEntry> listEntries(XAD::Archive& archive) {
    std::vector<ListedEntry> entries;
    const int count = archive.numberOfEntries();
    entries.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        ListedEntry entry;
        // An entry without a name is kept under an empty path instead of being dropped, so
        // positions in the result still match the archive's entry indexes, which loadArchive
        // passes on to the items.
        entry.path = archive.nameOfEntry(i).value_or("");
        entry.directory = archive.entryIsDirectory(i);
        entry.encrypted = archive.entryIsEncrypted(i);
        entry.compressedSize = archive.compressedSizeOfEntry(i);
        if (!entry.directory) {
            // When no size is recorded the compressed size stands in: an entry of 500 packed bytes
            // and unknown length is listed as 500 bytes, not as -1.
            entry.uncompressedSize =
                archive.entryHasSize(i) ? archive.uncompressedSizeOfEntry(i) : archive.compressedSizeOfEntry(i);
        }
        // Attributes are optional, and each value is taken only if it holds the expected type; a
        // value of another type is treated like a missing one and leaves the field absent.
        if (auto attributes = archive.attributesOfEntry(i)) {
            if (auto found = attributes->find(XAD::FileModificationDateKey); found != attributes->end()) {
                if (auto* date = std::get_if<Date>(&found->second)) entry.modificationDate = *date;
            }
            if (auto found = attributes->find(XAD::FilePosixPermissionsKey); found != attributes->end()) {
                if (auto* permissions = std::get_if<std::int64_t>(&found->second)) entry.posixPermissions = *permissions;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The last non-empty piece of the path; the whole path when it has none.
std::string lastPiece(const std::string& path) {
    // For "a/b/" the loop moves end to 3, the slash before it is at 1, and the result is "b". A
    // path made of slashes alone brings end to 0 and is returned whole.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return path;
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

// --- Folder dates after an item extraction -----------------------------------

struct PlannedItem {
    // Holds copies of the few item fields that the survey and the date step need, so both lambdas
    // can own their data by value.
    QUuid id;
    std::optional<std::string> virtualPath;
    bool directory = false;
    std::optional<Date> modificationDate;
};

// Whether an item that was absent before the extraction sits directly inside
// the folder.
bool extractionCreatesEntry(const PlannedItem& folder, const std::vector<PlannedItem>& items,
                            const std::unordered_set<QUuid, UuidHash>& creating) {
    if (!folder.virtualPath) return false;
    // For the folder "docs" the prefix is "docs/": a new "docs/a.txt" counts, while "docs/x/a.txt"
    // does not, because a further "/" follows the prefix. An entry deeper down changes the date of
    // its own parent, not of this folder.
    const std::string prefix = folder.virtualPath->ends_with('/') ? *folder.virtualPath : *folder.virtualPath + "/";
    return std::any_of(items.begin(), items.end(), [&](const PlannedItem& item) {
        return item.id != folder.id && creating.contains(item.id) && item.virtualPath &&
               item.virtualPath->starts_with(prefix) &&
               item.virtualPath->find('/', prefix.size()) == std::string::npos;
    });
}

// Must run after the last entry is written. A folder that was there before gets its old date back,
// unless the extraction added something directly inside it, in which case the new date stands. A
// folder that was not there gets the archive's date. The order of items does not matter, since
// setting a folder's date does not alter its parent's.
void restoreDirectoryDates(const std::string& destination, const std::vector<PlannedItem>& items,
                           const ArchiveExtractionResult::URLMap& urls,
                           const std::unordered_map<QUuid, Date, UuidHash>& preexisting,
                           const std::unordered_set<QUuid, UuidHash>& creating) {
    for (const auto& item : items) {
        if (!item.directory || !item.modificationDate) continue;
        auto url = urls.find(item.id);
        // Skipped items have no URL, so only folders that were really extracted are touched.
        if (url == urls.end()) continue;
        const auto pieces = piecesBelow(url->second.string(), destination);
        if (auto before = preexisting.find(item.id); before != preexisting.end()) {
            if (!extractionCreatesEntry(item, items, creating)) setFolderDateBelow(destination, pieces, before->second);
        } else {
            setFolderDateBelow(destination, pieces, *item.modificationDate);
        }
    }
}

}  // namespace

ArchiveXadEngine::ArchiveXadEngine(std::optional<ArchiveNameEncoding> nameEncoding, bool wholeStream,
                                   bool compressedTarOnly)
    : nameEncoding_(nameEncoding), wholeStream_(wholeStream), compressedTarOnly_(compressedTarOnly) {}

AsyncStream<EngineStatus> ArchiveXadEngine::statusStream() { return statusFeed_.makeStream(EngineStatus::idle()); }

// Like the two methods below, this builds a new engine and leaves the settings of this one alone,
// so an operation already running here keeps the encoding it started with.
std::shared_ptr<ArchiveEngine> ArchiveXadEngine::readingNames(std::optional<ArchiveNameEncoding> encoding) {
    return std::make_shared<ArchiveXadEngine>(encoding, wholeStream_, compressedTarOnly_);
}

std::shared_ptr<ArchiveEngine> ArchiveXadEngine::readingStreamWhole() {
    return std::make_shared<ArchiveXadEngine>(nameEncoding_, true);
}

std::shared_ptr<ArchiveEngine> ArchiveXadEngine::readingCompressedTar() {
    return std::make_shared<ArchiveXadEngine>(nameEncoding_, false, true);
}

// Common first step of listing and both kinds of extraction. The archive is opened with a fresh
// password counter, then its names are read with the chosen encoding, or with none given when the
// user chose nothing; the encoding that readNames returns goes back to the caller beside the
// archive.
QCoro::Task<ArchiveXadEngine::Opened> ArchiveXadEngine::open(std::filesystem::path url,
                                                             ArchivePasswordResolver passwordResolver,
                                                             std::shared_ptr<XADArchiveDelegate> delegate,
                                                             bool onePass) {
    auto attempts = std::make_shared<ArchivePasswordAttempts>(url, std::move(passwordResolver));
    auto cancelled = cancelled_;
    if (cancelled->load()) throw CancellationError();
    Opened opened;
    try {
        // Set before opening, so the choice is already in place for any callback made while the
        // archive is being opened.
        delegate->setChosenNameEncoding(nameEncoding_);
        opened.archive = co_await XADArchiveWithPasswordSupport::open(url, attempts, delegate, wholeStream_, onePass);
    } catch (...) {
        // A read failed because of the cancel: not a damaged archive.
        if (cancelled->load()) throw CancellationError();
        throw;
    }
    // The flag is checked again after each await, because a cancel may arrive while this coroutine
    // is suspended and the call may still return normally.
    if (cancelled->load()) throw CancellationError();
    opened.encoding = co_await opened.archive->readNames(nameEncoding_);
    if (cancelled->load()) throw CancellationError();
    co_return opened;
}

QCoro::Task<ArchiveEngineLoadResult> ArchiveXadEngine::loadArchive(std::filesystem::path url,
                                                                   ArchivePasswordResolver passwordResolver) {
    // A listing has no progress to report, hence the empty callback and the total of 0; the
    // delegate is still needed to carry the cancel flag into the layer.
    auto delegate = std::make_shared<XADArchiveDelegate>(ArchiveProgressCallback(), 0, false, cancelled_);
    Opened opened = co_await open(url, std::move(passwordResolver), delegate);
    // Only an engine made for compressed tars applies this test. Anything else then fails as an
    // invalid archive before its entries are listed.
    if (compressedTarOnly_) {
        auto isCompressedTar = [](XAD::Archive& archive) { return archive.isCompressedTar(); };
        const bool compressedTar = co_await opened.archive->read(isCompressedTar);
        if (!compressedTar) throw ArchiveError::invalidArchive(url.filename().string() + " holds no compressed tar.");
    }
    // One blocking call for the whole listing, not one per entry.
    const std::vector<ListedEntry> entries = co_await opened.archive->read(&listEntries);
    if (cancelled_->load()) throw CancellationError();

    ArchiveEngineLoadResult result;
    result.items.reserve(entries.size());
    ArchiveItemBatch batch(entries.size());
    bool anyEncrypted = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = entries[i];
        anyEncrypted = anyEncrypted || entry.encrypted;
        auto item = batch.make(static_cast<std::uint32_t>(i), lastPiece(entry.path), entry.path,
                               entry.directory ? ArchiveItemType::directory : ArchiveItemType::file, std::nullopt,
                               entry.compressedSize, entry.uncompressedSize, entry.modificationDate,
                               entry.posixPermissions);
        if (entry.uncompressedSize > 0) result.uncompressedSize += entry.uncompressedSize;
        result.items.emplace(item->id(), std::move(item));
    }
    result.hasTree = false;
    // An archive that needed a password to open counts as encrypted even when none of its entries
    // is marked so.
    result.isEncrypted = anyEncrypted || opened.archive->wasOpenedWithAPassword();
    result.nameEncoding = opened.encoding;
    emitStatus(EngineStatus::done());
    co_return result;
}

QCoro::Task<ArchiveExtractionResult> ArchiveXadEngine::extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                                    std::filesystem::path from,
                                                                    std::filesystem::path to,
                                                                    ArchivePasswordResolver passwordResolver) {
    co_return co_await extractItemsWithProgress(std::move(items), std::move(from), std::move(to),
                                                std::move(passwordResolver), ArchiveProgressCallback());
}

QCoro::Task<void> ArchiveXadEngine::extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                                   ArchivePasswordResolver passwordResolver) {
    co_await extractArchiveWithProgress(std::move(archive), std::move(to), std::move(passwordResolver),
                                        ArchiveProgressCallback());
}

QCoro::Task<ArchiveExtractionResult> ArchiveXadEngine::extractItemsWithProgress(
    std::vector<std::shared_ptr<ArchiveItem>> items, std::filesystem::path from, std::filesystem::path to,
    ArchivePasswordResolver passwordResolver, ArchiveProgressCallback onProgress) {
    std::int64_t total = 0;
    std::vector<PlannedItem> planned;
    planned.reserve(items.size());
    for (const auto& item : items) {
        // Unknown sizes are negative and count as 0, so they cannot shrink the total that progress
        // is measured against.
        total += std::max<std::int64_t>(item->uncompressedSize(), 0);
        planned.push_back({item->id(), item->virtualPath(), item->type() == ArchiveItemType::directory,
                           item->modificationDate()});
    }

    auto delegate = std::make_shared<XADArchiveDelegate>(std::move(onProgress), total, false, cancelled_);
    Opened opened = co_await open(from, std::move(passwordResolver), delegate);
    auto archive = opened.archive;
    const std::string destination = standardised(to);

    // What is already at the targets, read before anything is written.
    struct Survey {
        std::unordered_map<QUuid, Date, UuidHash> preexisting;
        std::unordered_set<QUuid, UuidHash> creating;
    };
    // Captures copies, so the work does not lean on the item objects or on this coroutine's
    // locals.
    auto survey = [planned, destination]() {
        Survey found;
        for (const auto& item : planned) {
            if (!item.virtualPath) continue;
            const std::string target = targetFor(destination, *item.virtualPath);
            std::optional<Date> date;
            if (isContained(target, destination)) date = modificationDateBelow(destination, piecesBelow(target, destination));
            // No readable date means the item counts as one the extraction will create. Of the
            // targets that do exist, only folders are remembered; an existing file lands in
            // neither set, because replacing it needs no date put back.
            if (!date) {
                found.creating.insert(item.id);
            } else if (item.directory) {
                found.preexisting.emplace(item.id, *date);
            }
        }
        return found;
    };
    // Has to finish before the loop below: once entries are written, new and old targets can no
    // longer be told apart and the old folder dates are lost.
    Survey before = co_await runBlocking(std::move(survey));

    // Parents before what they hold: by path, compared after canonical
    // composition; equal paths keep their given order.
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& item : items) keys.push_back(nfcKey(item->virtualPath()));
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A path sorts before any longer path that starts with it, so "a" comes before "a/b".
    // Something like "a-b" may fall between the two, which does no harm. Sorting positions instead
    // of items leaves the given list untouched.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    ArchiveExtractionResult::URLMap urls;
    ArchiveExtractionResult::IDSet skipped;
    for (std::size_t position : order) {
        const auto& item = items[position];
        // The only way to stop this operation from outside is the progress
        // callback, so it is asked between entries too.
        if (!delegate->reportBetweenEntries()) throw CancellationError();
        // An item without a path ends the whole operation, unlike one whose target falls outside
        // the destination, which is merely skipped.
        if (!item->virtualPath()) throw ArchiveError::extractionFailed("Could not extract file: missing virtual path");

        const std::string target = targetFor(destination, *item->virtualPath());
        bool extracted = false;
        // A target outside the destination is never handed to the layer; extracted stays false and
        // the item is reported as skipped, just as when extractEntry returns false.
        if (isContained(target, destination)) {
            try {
                // The layer writes under a temporary name and removes what a
                // failed entry created, so nothing is removed here by path
                // (a path could lead through a symlink the archive made).
                extracted = co_await archive->extractEntry(*item->virtualPath(), fs::path(target), fs::path(destination));
            } catch (...) {
                // Asked before passing the error on, because a stop can show up as an ordinary
                // read or write failure.
                if (delegate->wasStopped()) throw CancellationError();
                throw;
            }
        }
        // Covers a stop after which extractEntry returned normally; without it the entry would be
        // recorded as extracted or skipped and the loop would go on.
        if (delegate->wasStopped()) throw CancellationError();
        // Moves on for skipped items as well, since the total above included their sizes.
        delegate->advanceBase(item->uncompressedSize());
        if (extracted)
            urls[item->id()] = fs::path(target);
        else
            skipped.insert(item->id());
    }

    auto restore = [destination, planned, urls, before]() {
        restoreDirectoryDates(destination, planned, urls, before.preexisting, before.creating);
    };
    // Reached only when every item was handled; an error or a cancel leaves the loop earlier, and
    // folder dates then stay as the writing left them.
    co_await runBlocking(std::move(restore));
    co_return ArchiveExtractionResult(std::move(urls), std::move(skipped));
}

QCoro::Task<void> ArchiveXadEngine::extractArchiveWithProgress(std::filesystem::path archive,
                                                               std::filesystem::path to,
                                                               ArchivePasswordResolver passwordResolver,
                                                               ArchiveProgressCallback onProgress) {
    // No item list is given here, so there are no sizes to add up and the total is passed as 0.
    auto delegate = std::make_shared<XADArchiveDelegate>(std::move(onProgress), 0, true, cancelled_);
    // The last argument asks for one-pass opening, which only this operation does: it extracts
    // everything with a single call instead of picking out entries.
    Opened opened = co_await open(archive, std::move(passwordResolver), delegate, true);
    try {
        co_await opened.archive->extract(to);
    } catch (...) {
        if (delegate->wasStopped()) throw CancellationError();
        throw;
    }
    // As with single items, a stop may end the extraction without an exception; the check keeps a
    // partial result from passing as a finished one.
    if (delegate->wasStopped()) throw CancellationError();
}

}  // namespace Core
