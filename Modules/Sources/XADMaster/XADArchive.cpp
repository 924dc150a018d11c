/*
 * Lists the entries of an archive through libarchive and writes them to disk. Opening reads the
 * headers into `entries_`, or for a tar opened for one pass stops after the first and lets the
 * extraction list the rest. Extraction then moves a forward-only cursor, `reader_`, to the wanted
 * entry, streams its data blocks into a DiskWriter and reports to the delegate. Going back means
 * opening a new handle, so taking entries in index order is cheapest. Failures are kept as a last
 * error code and detail, which `extractTo` also reads to tell the end of the listing from a
 * failure.
 */
#include "XADMaster/XADArchive.h"

#include "XADMaster/ArchiveInput.h"
#include "XADMaster/DiskWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace XAD {

namespace fs = std::filesystem;
using detail::Components;
using detail::DiskWriter;

// One listed entry, copied out of libarchive's header object, which is reused for the next header.
// An entry's position in `entries_` equals its header's position in the archive, and `seekTo`
// relies on that.
struct Archive::Entry {
    Path name;
    enum class Kind { File, Directory, Symlink, HardLink, Special } kind = Kind::File;
    // Set for symlinks and hard links, as the archive states it; hard link targets go through
    // `stripDotSlash` before they are compared with names.
    std::string linkTarget;
    bool encrypted = false;
    // When false, `size` is 0 and means unknown, so the byte count check after extraction is
    // skipped.
    bool hasSize = false;
    int64_t size = 0;
    // -1 when unknown; `compressedSizeOfEntry` then answers with the uncompressed size.
    int64_t compressedSize = -1;
    std::optional<std::chrono::system_clock::time_point> mtime;
    int64_t permissions = 0;
    // Above 0 for a file stored with holes, whose data blocks may add up to less than `size`.
    int64_t sparseCount = 0;
};

// The cursor: a libarchive handle it owns, and how far that handle has gone. `current` starts at
// -1, before the first header, and must go up by one with each header read or entries get the
// wrong data.
struct Archive::Reader {
    struct archive* a = nullptr;
    detail::StopLatch stop;
    int current = -1;  // the entry whose header was read last
    // Once true, the entry's data cannot be read from its start again on this handle; `seekTo`
    // then opens a new one.
    bool dataRead = false;
    ~Reader()
    {
        if (a)
            archive_read_free(a);
    }
};

std::string versionString()
{
    // A std::string must not be built from a null pointer, hence the fallback to an empty one.
    const char* v = archive_version_string();
    return v ? v : "";
}

namespace {

bool isAscii(const std::string& s)
{
    // The lambda takes unsigned char on purpose: where char is signed, a byte such as 0xE9 would
    // be negative and pass as below 0x80.
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// Formats that declare every name's character set.
bool formatDeclaresEncoding(int format)
{
    // The mask strips the variant from the format code, so every 7-Zip, RAR 5 or XAR variant
    // matches. Tar is the exception, compared unmasked below: pax interchange (0x30002) counts,
    // while ustar (0x30001) and GNU tar (0x30004) share its base 0x30000 but do not.
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_7ZIP:
    case ARCHIVE_FORMAT_RAR_V5:
    case ARCHIVE_FORMAT_XAR:
        return true;
    default:
        return format == ARCHIVE_FORMAT_TAR_PAX_INTERCHANGE;
    }
}

// libarchive can decrypt Zip entries only.
bool formatCanDecrypt(int format) { return (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP; }

// A symlink or a non-folder where a folder should be: the entry would be
// written through it, so it is refused.
int32_t writeFailureCode(int err) { return err == ELOOP || err == ENOTDIR ? UnsafeEntryError : OutputError; }

// Puts the pieces back together with "/" for messages: {"a", "b"} gives "a/b", with no leading
// slash.
std::string joined(const Components& rel)
{
    std::string path;
    for (const std::string& piece : rel)
        path += (path.empty() ? "" : "/") + piece;
    return path;
}

// What a failed write says: the entry's path below the destination, and why.
std::string writeFailureDetail(const Components& rel, int err) { return joined(rel) + ": " + std::strerror(err); }

// Asks for the UTF-8 form first when the encoding is declared, otherwise for the stored bytes.
// Either can be null when a conversion fails, so the other is tried next, and a name with neither
// comes back empty.
std::string pathnameBytes(struct archive_entry* e, bool known)
{
    const char* p = known ? archive_entry_pathname_utf8(e) : archive_entry_pathname(e);
    if (!p)
        p = known ? archive_entry_pathname(e) : archive_entry_pathname_utf8(e);
    return p ? p : "";
}

// Makes "./a" and "a" compare equal, since a tar may write an entry's name one way and a link to
// it the other. "././a" gives "a"; a bare "./" is left as it is, because the loop needs more than
// two characters. Names and targets must both pass through here before a lookup.
std::string stripDotSlash(std::string s)
{
    while (s.size() > 2 && s.compare(0, 2, "./") == 0)
        s.erase(0, 2);
    return s;
}

}  // namespace

// Defaulted here rather than in the class, because destroying `entries_` and `reader_` needs the
// complete Entry and Reader types.
Archive::~Archive() = default;

// The entries listed so far: during a one-pass extraction this grows as `listNext` goes on.
int Archive::numberOfEntries() const { return static_cast<int>(entries_.size()); }

// Always returns false, so a caller can record the failure and leave in one statement.
bool Archive::fail(int32_t code, std::string detail)
{
    lastError_ = code;
    lastErrorDetail_ = std::move(detail);
    return false;
}

// None when there is no error; otherwise the code's text, with the detail in brackets if there is
// one, such as "... (a/b: Permission denied)".
std::optional<std::string> Archive::describeLastError() const
{
    if (lastError_ == NoError)
        return std::nullopt;
    std::string text = describeError(lastError_);
    if (!lastErrorDetail_.empty())
        text += " (" + lastErrorDetail_ + ")";
    return text;
}

// Null for an index out of range, which the accessors below turn into none, false or 0. The
// pointer goes stale once another entry is listed, as `entries_` may then move its storage.
const Archive::Entry* Archive::entry(int index) const
{
    if (index < 0 || index >= numberOfEntries())
        return nullptr;
    return &entries_[static_cast<size_t>(index)];
}

// libarchive asks once per encrypted entry it cannot open with the passwords
// it already tried; it gets one answer per ask, so a wrong password ends in
// PasswordError rather than a loop.
std::optional<std::string> Archive::passphrase()
{
    // The count is set back to 0 by `extractOne` before it reads an entry's data, so every entry
    // gets its own single ask.
    if (passwordAsks_++ > 0)
        return std::nullopt;
    // The delegate is asked only while no password is set; what it sets during the call is
    // returned below and kept for later entries.
    if (!password_ && delegate_)
        delegate_->archiveNeedsPassword(*this);
    return password_;
}

namespace {

// The entry a header describes, named by `bytes` (declared Unicode when
// `known`). libarchive gives no compressed size: the caller sets it.
Archive::Entry entryFrom(struct archive_entry* e, std::string bytes, bool known)
{
    using Entry = Archive::Entry;
    Entry entry;
    // Pure ASCII bytes read the same in UTF-8 and the usual legacy encodings, so such a name needs
    // no guess even where the format declares nothing.
    known = known || isAscii(bytes);
    entry.name = Path(std::move(bytes), known);

    const mode_t type = archive_entry_filetype(e);
    // Tested before the file type, because a hard link's header can also carry an ordinary file
    // type and would otherwise be listed as a plain file.
    if (const char* hl = archive_entry_hardlink(e)) {
        entry.kind = Entry::Kind::HardLink;
        entry.linkTarget = hl;
    } else if (type == AE_IFDIR) {
        entry.kind = Entry::Kind::Directory;
    } else if (type == AE_IFLNK) {
        entry.kind = Entry::Kind::Symlink;
        const char* target = archive_entry_symlink(e);
        // A missing target becomes an empty one, which `extractOne` refuses.
        entry.linkTarget = target ? target : "";
    } else if (type == AE_IFREG || type == 0) {
        // A header without any type counts as a regular file.
        entry.kind = Entry::Kind::File;
    } else {
        entry.kind = Entry::Kind::Special;
    }
    entry.encrypted = archive_entry_is_encrypted(e) != 0;
    entry.hasSize = archive_entry_size_is_set(e) != 0;
    entry.size = entry.hasSize ? archive_entry_size(e) : 0;
    if (archive_entry_mtime_is_set(e)) {
        using namespace std::chrono;
        // The clock counts nanoseconds in 64 bits (about 292 years either
        // side of 1970); a stored date beyond that is treated as absent.
        constexpr int64_t limit = duration_cast<seconds>(system_clock::duration::max()).count() - 1;
        const int64_t secs = archive_entry_mtime(e);
        // With a nanosecond clock the largest whole second is 9223372036, so `limit` is
        // 9223372035. The second held back leaves room for the nanoseconds added below, which
        // could otherwise overflow the sum.
        if (secs >= -limit && secs <= limit)
            entry.mtime = system_clock::time_point(
                duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(archive_entry_mtime_nsec(e))));
    }
    entry.permissions = archive_entry_perm(e);
    entry.sparseCount = archive_entry_sparse_count(e);
    return entry;
}

// The total on disk that input-based progress is measured against. A volume whose size cannot be
// read adds nothing, so the total may be too small, and `reportGlobalProgress` caps its figure for
// that.
int64_t sizeOfVolumes(const std::vector<fs::path>& volumes)
{
    int64_t total = 0;
    for (const fs::path& v : volumes) {
        std::error_code ec;
        const auto size = fs::file_size(v, ec);
        if (!ec)
            total += static_cast<int64_t>(size);
    }
    return total;
}

}  // namespace

std::unique_ptr<Archive> Archive::open(const fs::path& path, Delegate* delegate, int32_t* error, bool wholeStream)
{
    return openWith(path, delegate, error, wholeStream, false);
}

std::unique_ptr<Archive> Archive::openForOnePass(const fs::path& path, Delegate* delegate, int32_t* error)
{
    return openWith(path, delegate, error, false, true);
}

// Reads headers until the end of the archive, or until the one-pass condition hands the open
// handle over. On failure it returns null with `*error` set; there is no Archive left to ask for a
// detail.
std::unique_ptr<Archive> Archive::openWith(const fs::path& path, Delegate* delegate, int32_t* error, bool wholeStream,
                                           bool onePass)
{
    detail::Utf8Locale utf8;
    int32_t dummy = 0;
    if (!error)
        error = &dummy;
    *error = NoError;

    std::unique_ptr<Archive> archive(new Archive());
    archive->delegate_ = delegate;
    // A whole stream is just the given file; otherwise the other volumes of its set are looked up.
    archive->volumes_ = wholeStream ? std::vector<fs::path>{path} : detail::findVolumes(path);

    using detail::ReadAs;
    ReadAs readAs = wholeStream ? ReadAs::stream : ReadAs::contents;
    std::string detail;
    detail::StopLatch stop;
    // Without a delegate the check stays empty, which `openRead` accepts as never stopping.
    if (delegate)
        stop = detail::latchedStop([delegate] { return delegate->archiveReadingShouldStop(); });
    struct archive* a = detail::openRead(archive->volumes_, nullptr, nullptr, error, &detail, readAs, stop.check);
    if (!a)
        return nullptr;
    // Frees the handle on every way out, until the one-pass branch releases it to a Reader.
    std::unique_ptr<struct archive, decltype(&archive_read_free)> guard(a, &archive_read_free);

    detail::ZipDirectory zip;
    bool zipRead = false;
    struct archive_entry* e = nullptr;
    for (;;) {
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF)
            break;
        // ARCHIVE_WARN is -20, so a header that came with a warning is still listed, while
        // ARCHIVE_FAILED (-25) and ARCHIVE_FATAL (-30) end the listing. The stop is tested first,
        // since a stopped read reaches libarchive as an ordinary read error.
        if (r < ARCHIVE_WARN) {
            *error = stop.hasStopped()      ? BreakError
                     : archive_format(a) == 0 ? UnknownFormatError
                                              : detail::errorCodeFor(a, false);
            return nullptr;
        }
        const int format = archive_format(a);
        // `openRead` may have fallen back to a stream by itself. Noting it here gives the entry a
        // name made from the file's and makes later handles open the same way.
        if (format == ARCHIVE_FORMAT_RAW)
            readAs = ReadAs::stream;
        // The format is settled once the first header has been read, so what describes the whole
        // archive is taken here, once.
        if (archive->entries_.empty()) {
            archive->formatName_ = detail::formatDisplayName(a);
            archive->canDecrypt_ = formatCanDecrypt(format);
            archive->compressedTar_ =
                (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR && detail::isCompressedStream(a);
            // Read for what libarchive's header does not pass on: whether a name was declared as
            // Unicode, and the compressed size. If it cannot be read, names stay of unknown
            // encoding and sizes at -1.
            if ((format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP && archive->volumes_.size() == 1)
                zipRead = detail::readZipDirectory(archive->volumes_.front(), zip);
        }

        bool known = formatDeclaresEncoding(format);
        std::string bytes = readAs == ReadAs::stream ? detail::streamEntryName(path) : pathnameBytes(e, known);
        int64_t compressedSize = -1;
        if (!known && zipRead) {
            if (const detail::ZipDirectory::Record* record = zip.find(bytes)) {
                known = record->declaresUnicode(bytes);
                compressedSize = record->compressedSize;
            }
        }
        Entry entry = entryFrom(e, std::move(bytes), known);
        entry.compressedSize = compressedSize;
        // Collected while listing, so that `extractOne` knows which written files a later link
        // will need.
        if (entry.kind == Entry::Kind::HardLink)
            archive->hardLinkTargets_.insert(stripDotSlash(entry.linkTarget));
        archive->entries_.push_back(std::move(entry));

        // A tar holds its headers between the data: the extraction goes on
        // from here and lists what follows as it reaches it. A first name of
        // unknown encoding needs the others to decide how to read it.
        if (onePass && (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
            archive->entries_.front().name.encodingIsKnown()) {
            // Kept so that `seekTo` and `listRest` open their handles the same way; a different
            // mode could give other entries under the same indexes.
            archive->readAs_ = static_cast<int>(readAs);
            archive->listedInFull_ = false;
            archive->inputSize_ = sizeOfVolumes(archive->volumes_);
            archive->reader_ = std::make_unique<Reader>();
            // Ownership moves from the guard to the Reader. The handle stands just after the first
            // header with its data unread, hence `current` 0 below, and `seekTo(0)` then has
            // nothing to do.
            archive->reader_->a = guard.release();
            // The copy shares its flag with the check libarchive calls, so a stop during later
            // reads shows here too. That check holds the delegate's pointer, which must stay valid
            // as long as the reader.
            archive->reader_->stop = stop;
            archive->reader_->current = 0;
            return archive;
        }
    }
    archive->readAs_ = static_cast<int>(readAs);
    // No entries: either nothing was recognised or the input was empty, both an unknown format, or
    // it is a real archive that holds nothing, which opens successfully with a format name.
    if (archive->entries_.empty()) {
        const int base = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
        if (base == 0 || base == ARCHIVE_FORMAT_EMPTY) {
            *error = UnknownFormatError;
            return nullptr;
        }
        archive->formatName_ = detail::formatDisplayName(a);
    }
    return archive;
}

// Lists one more entry during a one-pass extraction. False means either the end or a failure; only
// the latter sets the last error, so callers need it cleared beforehand.
bool Archive::listNext()
{
    if (listedInFull_)
        return false;
    const int last = numberOfEntries() - 1;
    // The cursor must stand on the last listed entry for the next header to be a new one. It may
    // be gone, or behind after a hard link had an earlier entry's data written again: with 5
    // entries listed and the cursor on 2, it first moves to 4.
    if ((!reader_ || reader_->current < last) && !seekTo(last))
        return false;
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(reader_->a, &e);
    if (r == ARCHIVE_EOF) {
        listedInFull_ = true;
        return false;
    }
    if (r < ARCHIVE_WARN) {
        // The message belongs to the handle, so it is copied before the reader is dropped.
        const char* m = archive_error_string(reader_->a);
        const int32_t code = reader_->stop.hasStopped() ? BreakError : detail::errorCodeFor(reader_->a, false);
        std::string detail = m ? m : "";
        reader_.reset();
        return fail(code, detail);
    }
    ++reader_->current;
    reader_->dataRead = false;
    const bool known = formatDeclaresEncoding(archive_format(reader_->a));
    Entry entry = entryFrom(e, pathnameBytes(e, known), known);
    const bool settled = entry.name.encodingIsKnown();
    if (entry.kind == Entry::Kind::HardLink)
        hardLinkTargets_.insert(stripDotSlash(entry.linkTarget));
    entries_.push_back(std::move(entry));
    // A name of unknown encoding can only be judged together with the others, so the rest is
    // listed at once, before this entry is written under a wrong name.
    return settled || listRest();
}

// Lists everything left through a second handle, so `reader_` stays on the entry just listed with
// its data unread and the extraction can go on from there.
bool Archive::listRest()
{
    int32_t code = NoError;
    std::string detail;
    detail::StopLatch stop;
    if (delegate_)
        stop = detail::latchedStop([delegate = delegate_] { return delegate->archiveReadingShouldStop(); });
    struct archive* a = detail::openRead(volumes_, nullptr, nullptr, &code, &detail,
                                         static_cast<detail::ReadAs>(readAs_), stop.check);
    if (!a)
        return fail(code, detail);
    std::unique_ptr<struct archive, decltype(&archive_read_free)> guard(a, &archive_read_free);
    const size_t listed = entries_.size();
    struct archive_entry* e = nullptr;
    for (size_t n = 0;; ++n) {
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const char* m = archive_error_string(a);
            return fail(stop.hasStopped() ? BreakError : detail::errorCodeFor(a, false), m ? m : "");
        }
        // The new handle starts at the first header, so those already listed are passed over: with
        // 3 listed, n = 0, 1 and 2 are skipped and n = 3 is the first one added.
        if (n < listed)
            continue;
        const bool known = formatDeclaresEncoding(archive_format(a));
        Entry entry = entryFrom(e, pathnameBytes(e, known), known);
        if (entry.kind == Entry::Kind::HardLink)
            hardLinkTargets_.insert(stripDotSlash(entry.linkTarget));
        entries_.push_back(std::move(entry));
    }
    // Set before the delegate is called, so it sees a complete listing when it is asked for the
    // encoding.
    listedInFull_ = true;
    if (delegate_)
        delegate_->archiveNeedsNameEncoding(*this);
    return true;
}

std::optional<std::string> Archive::nameOfEntry(int index) const
{
    const Entry* e = entry(index);
    if (!e)
        return std::nullopt;
    // `nameEncoding_` is applied at each call and not stored in the entry, so a change of encoding
    // shows in names asked for afterwards.
    return e->name.visibleStringWithEncoding(nameEncoding_);
}

std::optional<ParserDictionary> Archive::dataForkParserDictionaryForEntry(int index) const
{
    const Entry* e = entry(index);
    if (!e)
        return std::nullopt;
    return ParserDictionary{e->name};
}

std::optional<ParserDictionary> Archive::resourceForkParserDictionaryForEntry(int) const { return std::nullopt; }

std::optional<Attributes> Archive::attributesOfEntry(int index) const
{
    const Entry* e = entry(index);
    if (!e)
        return std::nullopt;
    Attributes attributes;
    // The date key is left out when the archive gave no usable date; the permissions are always
    // there.
    if (e->mtime)
        attributes[FileModificationDateKey] = *e->mtime;
    attributes[FilePosixPermissionsKey] = e->permissions;
    return attributes;
}

bool Archive::entryIsDirectory(int index) const
{
    const Entry* e = entry(index);
    return e && e->kind == Entry::Kind::Directory;
}

bool Archive::entryIsSymbolicLink(int index) const
{
    const Entry* e = entry(index);
    return e && e->kind == Entry::Kind::Symlink;
}

bool Archive::entryIsHardLink(int index) const
{
    const Entry* e = entry(index);
    return e && e->kind == Entry::Kind::HardLink;
}

bool Archive::entryIsSpecial(int index) const
{
    const Entry* e = entry(index);
    return e && e->kind == Entry::Kind::Special;
}

bool Archive::entryIsEncrypted(int index) const
{
    const Entry* e = entry(index);
    return e && e->encrypted;
}

bool Archive::entryHasSize(int index) const
{
    const Entry* e = entry(index);
    return e && e->hasSize;
}

int64_t Archive::compressedSizeOfEntry(int index) const
{
    const Entry* e = entry(index);
    if (!e)
        return 0;
    return e->compressedSize >= 0 ? e->compressedSize : e->size;
}

// 0 can mean an empty file, an unknown size or a bad index; `entryHasSize` tells the first from
// the others.
int64_t Archive::uncompressedSizeOfEntry(int index) const
{
    const Entry* e = entry(index);
    return e ? e->size : 0;
}

std::optional<std::string> Archive::linkTargetOfEntry(int index) const
{
    const Entry* e = entry(index);
    if (!e || (e->kind != Entry::Kind::Symlink && e->kind != Entry::Kind::HardLink))
        return std::nullopt;
    return e->linkTarget;
}

// Puts the cursor on entry `index` with its data unread: forward from where
// it stands, or from a fresh handle when the entry lies behind it.
bool Archive::seekTo(int index)
{
    // With the cursor on entry 4, asking for 4 keeps it while the data is unread; asking for 4
    // after reading it, or for 2, drops it.
    if (reader_ && (reader_->current > index || (reader_->current == index && reader_->dataRead)))
        reader_.reset();
    if (!reader_) {
        int32_t code = NoError;
        std::string detail;
        auto thunk = [](struct archive*, void* data) -> const char* {
            // libarchive gets a bare pointer, so the text must outlive this call; a local string
            // would be gone on return.
            static thread_local std::string answer;
            auto answerOpt = static_cast<Archive*>(data)->passphrase();
            if (!answerOpt)
                return nullptr;
            answer = *answerOpt;
            return answer.c_str();
        };
        detail::StopLatch stop;
        if (delegate_)
            stop = detail::latchedStop([delegate = delegate_] { return delegate->archiveReadingShouldStop(); });
        // `this` is handed to libarchive for the password callback, so the Archive must stay at
        // the same address while the handle is open.
        struct archive* a = detail::openRead(volumes_, thunk, this, &code, &detail,
                                             static_cast<detail::ReadAs>(readAs_), stop.check);
        if (!a)
            return fail(code, detail);
        reader_ = std::make_unique<Reader>();
        reader_->a = a;
        reader_->stop = stop;
    }
    // A new reader starts at -1, so reaching index 2 reads three headers; libarchive skips the
    // data in between.
    while (reader_->current < index) {
        struct archive_entry* e = nullptr;
        int r = archive_read_next_header(reader_->a, &e);
        // The listing already saw entry `index`, so an end of archive before it means that the
        // file now holds less: that is ShortDataError, not a normal end.
        if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) {
            const char* m = archive_error_string(reader_->a);
            int32_t code = r == ARCHIVE_EOF                         ? ShortDataError
                           : reader_->stop.hasStopped()            ? BreakError
                                                                   : detail::errorCodeFor(reader_->a, false);
            std::string detail = m ? m : "";
            // Dropped so that the next call starts from a new handle and not from one that has
            // failed.
            reader_.reset();
            return fail(code, detail);
        }
        ++reader_->current;
        reader_->dataRead = false;
    }
    return true;
}

// Writes one entry at `rel`, which need not match the entry's own name: `extractHardLink` passes a
// link's path with another entry's index. On failure the last error is set and what the entry had
// created is removed through the writer's `abort`.
bool Archive::extractOne(int index, DiskWriter& writer, const Components& rel, int64_t& globalDone,
                         int64_t globalTotal, bool reportGlobal)
{
    const Entry& e = entries_[static_cast<size_t>(index)];
    switch (e.kind) {
    case Entry::Kind::Special:
        return true;  // devices, FIFOs and sockets are never written
    case Entry::Kind::Directory:
        if (!writer.makeDirectory(rel, static_cast<mode_t>(e.permissions), e.mtime)) {
            const int err = errno;
            writer.abort();
            return fail(writeFailureCode(err), writeFailureDetail(rel, err));
        }
        return true;
    case Entry::Kind::Symlink:
        // Checked ahead of the writer, which has the same limit, for the sake of the error code:
        // its ENAMETOOLONG would become OutputError and end `extractTo`, while UnsafeEntryError
        // lets the other entries go on.
        if (e.linkTarget.empty() || e.linkTarget.size() > 4096)
            return fail(UnsafeEntryError, writeFailureDetail(rel, ENAMETOOLONG));
        if (!writer.makeSymlink(rel, e.linkTarget)) {
            const int err = errno;
            writer.abort();
            return fail(writeFailureCode(err), writeFailureDetail(rel, err));
        }
        return true;
    case Entry::Kind::HardLink:
        if (!e.hasSize || e.size == 0)
            return extractHardLink(index, writer, rel, globalDone, globalTotal, reportGlobal);
        break;  // a hard link that carries its own data is written as a file
    case Entry::Kind::File:
        break;
    }

    // Done before anything is created, so an entry that cannot be reached leaves no file behind.
    if (!seekTo(index))
        return false;
    // Needs the reader that `seekTo` has just provided, since the format is asked of its handle.
    if (e.encrypted && !formatCanDecrypt(archive_format(reader_->a)))
        return fail(UnsupportedEncryptionError, formatName_);

    if (!writer.beginFile(rel, static_cast<mode_t>(e.permissions))) {
        const int err = errno;
        writer.abort();
        return fail(writeFailureCode(err), writeFailureDetail(rel, err));
    }
    // Set before the first block, so that after a failure or a stop midway the handle is not taken
    // for one standing at the start of this entry's data.
    reader_->dataRead = true;
    passwordAsks_ = 0;
    // `written` adds up the bytes received, `covered` is the furthest end reached. Blocks of 100
    // bytes at offsets 0 and 900 give 200 and 1000: the two part ways when a file has holes.
    int64_t written = 0, covered = 0;
    for (;;) {
        const void* buffer = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(reader_->a, &buffer, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const char* m = archive_error_string(reader_->a);
            int32_t code = detail::errorCodeFor(reader_->a, true);
            std::string detail = m ? m : "";
            writer.abort();
            reader_.reset();  // the handle may be unusable after a data error
            return fail(code, detail);
        }
        // Blocks go to their own offsets, so a gap between two of them becomes a hole that reads
        // as zeros.
        if (size > 0 && !writer.write(buffer, size, offset)) {
            const int err = errno;
            writer.abort();
            return fail(OutputError, writeFailureDetail(rel, err));
        }
        written += static_cast<int64_t>(size);
        covered = std::max<int64_t>(covered, offset + static_cast<int64_t>(size));
        if (delegate_) {
            delegate_->extractionProgressForEntry(*this, index, written, e.size);
            if (reportGlobal)
                reportGlobalProgress(globalDone, globalTotal, size);
            // Asked after each block, so a large file can be stopped midway; the partly written
            // file is removed.
            if (delegate_->archiveExtractionShouldStop(*this)) {
                writer.abort();
                reader_.reset();
                return fail(BreakError);
            }
        }
    }
    // A volume set with a missing part can end an entry early without an
    // error from the reader: the byte count is the check.
    if (e.hasSize) {
        // A sparse file may end in a hole no block covers, so only too much is an error there: 900
        // of 1000 passes and `finishFile` extends the file. For any other file 900 of 1000 is
        // short data.
        const int64_t got = e.sparseCount > 0 ? covered : written;
        if (e.sparseCount > 0 ? got > e.size : got != e.size) {
            writer.abort();
            return fail(ShortDataError, std::to_string(got) + " of " + std::to_string(e.size) + " bytes");
        }
    }
    // Only files that a hard link entry names are remembered: a table of
    // every written file would grow by about half a kilobyte per entry.
    std::string name = stripDotSlash(entries_[static_cast<size_t>(index)].name.data());
    const bool linkedTo = hardLinkTargets_.count(name) != 0;
    // With null pointers `finishFile` skips its fstat, which saves a system call for every file
    // that no link needs.
    const bool identify = linkedTo || recordingIdentities_;
    dev_t dev = 0;
    ino_t ino = 0;
    // -1 keeps the length written, for an entry whose size the archive did not state.
    if (!writer.finishFile(e.hasSize ? e.size : -1, e.mtime, identify ? &dev : nullptr, identify ? &ino : nullptr)) {
        const int err = errno;
        writer.abort();
        return fail(OutputError, writeFailureDetail(rel, err));
    }
    // The destination is stored too, because one Archive can extract to several folders and a link
    // must stay within its own.
    if (linkedTo)
        writtenByName_.emplace(std::move(name), Written{writer.root(), rel, dev, ino});
    if (recordingIdentities_) {
        // Slots in between are filled with {0, 0}, and inode 0 means "not written in this pass":
        // writing index 5 into a table of 2 makes it 6 long with 2 to 4 marked that way.
        if (writtenIdentities_.size() <= static_cast<size_t>(index))
            writtenIdentities_.resize(static_cast<size_t>(index) + 1, {0, 0});
        writtenIdentities_[static_cast<size_t>(index)] = {dev, ino};
    }
    return true;
}

// A hard link without data: linked to a file this archive object wrote
// earlier below the same destination; otherwise the linked entry's data is
// written again.
bool Archive::extractHardLink(int index, DiskWriter& writer, const Components& rel, int64_t& globalDone,
                              int64_t globalTotal, bool reportGlobal)
{
    const Entry& e = entries_[static_cast<size_t>(index)];
    const std::string target = stripDotSlash(e.linkTarget);
    auto range = writtenByName_.equal_range(target);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.root != writer.root())
            continue;
        // The writer compares device and inode before linking, so a file replaced since it was
        // written is not linked to; the loop then tries the next candidate.
        if (writer.makeHardLink(rel, it->second.rel, it->second.dev, it->second.ino))
            return true;
        writer.abort();
    }
    // Goes backwards, so if a name occurs more than once, the nearest entry before the link is the
    // one used.
    for (int j = index - 1; j >= 0; --j) {
        const Entry& source = entries_[static_cast<size_t>(j)];
        if (source.kind != Entry::Kind::File || stripDotSlash(source.name.data()) != target)
            continue;
        // Written in this pass before the link was listed: its identity was
        // kept, and the link is made only to that very file.
        if (static_cast<size_t>(j) < writtenIdentities_.size() && writtenIdentities_[static_cast<size_t>(j)].second != 0) {
            const auto [dev, ino] = writtenIdentities_[static_cast<size_t>(j)];
            // The path is rebuilt from the name just as `extractTo` built it. That holds because
            // identities are recorded during its passes alone, not by `extractEntry`.
            std::optional<std::string> sourceName = nameOfEntry(j);
            std::optional<Components> sourceRel = detail::safeComponents(sourceName ? *sourceName : source.name.data());
            if (sourceRel && writer.makeHardLink(rel, *sourceRel, dev, ino))
                return true;
            writer.abort();
        }
        // Writes a separate copy of the data at the link's path. Entry j is a plain file, so this
        // cannot come back here, but it moves the cursor backwards and so costs a new handle.
        return extractOne(j, writer, rel, globalDone, globalTotal, reportGlobal);
    }
    return fail(UnsafeEntryError,
                joined(rel) + ": hard link to an entry that is not in the archive before it: " + e.linkTarget);
}

// Called for each data block, with a delegate set. `globalDone` is the caller's running count and
// goes up in both modes.
void Archive::reportGlobalProgress(int64_t& globalDone, int64_t globalTotal, size_t size)
{
    globalDone += static_cast<int64_t>(size);
    if (!progressByInput_) {
        delegate_->extractionProgressBytes(*this, globalDone, globalTotal);
        return;
    }
    // The sizes of the entries not yet listed are unknown: the share of the
    // file read so far stands for the share of the work done.
    const int64_t read = reader_ ? archive_filter_bytes(reader_->a, -1) : 0;
    // Reading 30 MB of a 120 MB file reports 30 of 120, however much that unpacked to. The cap
    // keeps the share at or below the whole.
    delegate_->extractionProgressBytes(*this, std::min(read, inputSize_), inputSize_);
}

bool Archive::extractEntry(int index, const fs::path& target, const fs::path& within)
{
    detail::Utf8Locale utf8;
    clearLastError();
    if (!entry(index))
        return fail(BadParametersError, "no entry " + std::to_string(index));
    std::error_code ec;
    const fs::path absTarget = fs::absolute(target, ec).lexically_normal();
    // Without `within`, the target's own folder is the destination, leaving just the file name as
    // the relative path.
    fs::path root = within.empty() ? absTarget.parent_path() : fs::absolute(within, ec).lexically_normal();
    if (ec)
        return fail(BadParametersError, ec.message());
    // The target must lie strictly inside the destination, by its text.
    const fs::path rel = absTarget.lexically_relative(root);
    // With destination /out, the target /out/a/b gives {"a", "b"}; /tmp/x gives "../tmp/x" and is
    // refused at its ".."; /out itself gives "." and is refused below for having no piece left.
    Components parts;
    for (const fs::path& piece : rel) {
        const std::string s = piece.string();
        if (s.empty() || s == ".")
            continue;
        if (s == "..")
            return fail(UnsafeEntryError, target.string());
        parts.push_back(s);
    }
    if (rel.empty() || parts.empty())
        return fail(UnsafeEntryError, target.string());

    // An error here is not looked at, since a folder that could not be made shows when the writer
    // fails to open it.
    fs::create_directories(root, ec);
    DiskWriter writer(root);
    if (!writer.ok())
        return fail(OutputError, root.string() + ": " + std::strerror(errno));
    int64_t globalDone = 0;
    // Total progress means nothing for a single entry, so it is switched off and the total is 0.
    return extractOne(index, writer, parts, globalDone, 0, false);
}

bool Archive::extractTo(const fs::path& folder)
{
    detail::Utf8Locale utf8;
    clearLastError();
    std::error_code ec;
    fs::create_directories(folder, ec);
    DiskWriter writer(folder);
    if (!writer.ok())
        return fail(OutputError, folder.string() + ": " + std::strerror(errno));

    // Ended on every path: the flags hold for this pass only.
    struct PassState {
        // Ends the pass in its destructor, so each return below resets the flags and frees the
        // identity table without doing so itself.
        Archive& archive;
        ~PassState()
        {
            archive.progressByInput_ = false;
            archive.recordingIdentities_ = false;
            archive.writtenIdentities_ = {};
        }
    } pass{*this};
    // Fixed at the start: `listRest` may complete the listing midway, but the pass keeps one way
    // of measuring progress, so the bar does not jump between two scales.
    progressByInput_ = !listedInFull_;
    recordingIdentities_ = !listedInFull_;
    writtenIdentities_.clear();

    // Sums the entries listed up to now, which is the whole archive unless this is a one-pass
    // extraction, where the input size is reported instead.
    int64_t total = 0;
    for (const Entry& e : entries_)
        if (e.kind == Entry::Kind::File || e.kind == Entry::Kind::HardLink)
            total += std::max<int64_t>(e.size, 0);
    int64_t done = 0;
    std::vector<std::pair<Components, std::chrono::system_clock::time_point>> folderDates;
    std::vector<std::string> refused;
    for (int i = 0;; ++i) {
        // `entries_` can grow while this loop runs, so the count is asked again on each turn. The
        // error was cleared above and after each refused entry, so one found here comes from
        // `listNext`.
        if (i >= numberOfEntries() && !listNext()) {
            if (lastError_ != NoError)
                return false;
            break;
        }
        if (delegate_ && delegate_->archiveExtractionShouldStop(*this))
            return fail(BreakError);
        // Taken after `listNext`, which may move the entries when it adds one; a reference from
        // before it could dangle.
        const Entry& e = entries_[static_cast<size_t>(i)];
        std::optional<std::string> name = nameOfEntry(i);
        std::optional<Components> rel = detail::safeComponents(name ? *name : e.name.data());
        if (!rel)
            continue;  // absolute, or leads out through ".."
        if (!extractOne(i, writer, *rel, done, total, true)) {
            // An entry that would be written through a link (or a link that
            // cannot be made) does not stop the others, but is never dropped
            // silently: the extraction fails at the end and names it.
            if (lastError_ == UnsafeEntryError) {
                refused.push_back(lastErrorDetail_);
                clearLastError();
                continue;
            }
            return false;
        }
        // Folder dates wait until the loop is done, and only folders that were really made are
        // noted.
        if (e.kind == Entry::Kind::Directory && e.mtime)
            folderDates.emplace_back(*rel, *e.mtime);
    }
    // The cursor may stop short of the file's last byte, so the end is reported explicitly.
    if (progressByInput_ && delegate_)
        delegate_->extractionProgressBytes(*this, inputSize_, inputSize_);
    for (const auto& [rel, date] : folderDates)
        writer.setDirectoryDate(rel, date);
    // Everything else has been written by now; the refused entries are joined with "; " into one
    // detail, and the call still fails.
    if (!refused.empty()) {
        std::string detail;
        for (const std::string& r : refused)
            detail += (detail.empty() ? "" : "; ") + r;
        return fail(UnsafeEntryError, detail);
    }
    return true;
}

}  // namespace XAD
