/*
 * Opens archives through libarchive and answers questions about them: which volumes belong
 * together, what an error means, what to call the format, and what a zip's central directory
 * records. openRead goes through openWith, which builds a handle with in-process filters and
 * chosen formats and feeds it from a ReadSet through callbacks. It then tries again as a bare
 * compressed stream when no archive format fits. The handle and its ReadSet live and die together,
 * the set being freed from the close callback. The zip directory is read separately from the file,
 * and its records are then matched by name bytes.
 */
#include "XADMaster/ArchiveInput.h"

#include "XADMaster/XADErrors.h"

#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace XAD::detail {

namespace fs = std::filesystem;

// Switches only the calling thread to a UTF-8 character type, so the object must be destroyed on
// the thread that made it. Nested objects must go in reverse order, since each puts back the
// locale it found.
Utf8Locale::Utf8Locale()
{
    // Made once on first use and kept for the life of the process; a locale must not be freed
    // while a thread still uses it.
    static locale_t utf8 = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (!l)
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", nullptr);
        return l;
    }();
    // If neither locale exists, previous_ is not set here and the thread keeps the locale it had.
    if (utf8)
        previous_ = uselocale(utf8);
}

Utf8Locale::~Utf8Locale()
{
    if (previous_)
        uselocale(previous_);
}

namespace {

using FilterSupport = int (*)(struct archive*);

// Decompression filters, each registered on its own. Some of them fall back to
// running an outside program when libarchive was built without the library
// for it (they then answer ARCHIVE_WARN); those are left out, as are the
// filters that always run one (lrzip, grzip, lzop without liblzo). Never the
// "all filters" call: it would start programs chosen by the file's first bytes.
const std::vector<FilterSupport>& inProcessFilters()
{
    // Probed once, on the first call; later calls reuse the list, so opening an archive costs no
    // further probing.
    static const std::vector<FilterSupport> filters = [] {
        const FilterSupport candidates[] = {
            archive_read_support_filter_gzip, archive_read_support_filter_bzip2, archive_read_support_filter_compress,
            archive_read_support_filter_xz,   archive_read_support_filter_lzma,  archive_read_support_filter_lzip,
            archive_read_support_filter_zstd, archive_read_support_filter_lz4,   archive_read_support_filter_uu,
            archive_read_support_filter_rpm,
        };
        std::vector<FilterSupport> ok;
        for (FilterSupport f : candidates) {
            // Each candidate gets a throwaway handle of its own, so a filter that answers
            // ARCHIVE_WARN is never registered on a handle used for reading.
            struct archive* probe = archive_read_new();
            if (f(probe) == ARCHIVE_OK)
                ok.push_back(f);
            archive_read_free(probe);
        }
        return ok;
    }();
    return filters;
}

// Only the message is lowered, so `part` must be given in lower case or it can never match. A null
// message contains nothing.
bool contains(const char* message, const char* part)
{
    if (!message)
        return false;
    std::string m(message), p(part);
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return std::tolower(c); });
    return m.find(p) != std::string::npos;
}

// Opens without waiting (a FIFO would block a plain open) and keeps the
// descriptor only for a regular file; -1 with errno set otherwise.
int openRegularFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Chosen before close(), which may change errno. When fstat itself fails, st is still all
        // zero, so the answer is EINVAL.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    // The flag was only needed for the open; reads afterwards go through an ordinary blocking
    // descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool startsWithRarSignature(const fs::path& p)
{
    const int fd = openRegularFile(p);
    if (fd < 0)
        return false;
    char sig[6] = {};
    // A file shorter than six bytes gives a short read and so counts as having no signature.
    const ssize_t n = ::read(fd, sig, sizeof sig);
    ::close(fd);
    return n == 6 && std::memcmp(sig, "Rar!\x1a\x07", 6) == 0;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

namespace {

// The files libarchive reads, one client data per volume, read through our
// own callbacks so that a stop asked from another thread ends the reading at
// the next block. libarchive calls the close callback once for every volume
// when it lets the handle go (also after a failed open; switching volumes
// goes through the switch callback), so the last of those frees the set.
struct ReadSet;

// What libarchive hands back as client data. The fd is -1 while the volume is closed, and the
// callbacks rely on that to know whether to open or close it.
struct ReadVolume {
    ReadSet* set = nullptr;
    fs::path path;
    int fd = -1;
};

// Shared by all volumes of one handle. libarchive holds pointers to the elements of `volumes`, so
// that vector must not be resized once they are registered.
struct ReadSet {
    std::vector<ReadVolume> volumes;
    StopCheck shouldStop;
    // One buffer serves every volume: a block given to libarchive is overwritten by the next read,
    // and only one block is in use at a time.
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    // Counts close callbacks, not closed descriptors: a volume already shut by switchVolume still
    // counts when its callback comes.
    size_t closed = 0;
};

constexpr int stoppedErrno = ECANCELED;

// Serves both the first open and each switch. A descriptor left by openWith is reused from offset
// 0; otherwise the path is opened here.
int openVolume(struct archive* a, void* data)
{
    auto* volume = static_cast<ReadVolume*>(data);
    if (volume->fd >= 0) {
        // Opened when it was checked: read from its start.
        if (::lseek(volume->fd, 0, SEEK_SET) < 0) {
            archive_set_error(a, errno, "Error seeking in '%s'", volume->path.c_str());
            return ARCHIVE_FATAL;
        }
        return ARCHIVE_OK;
    }
    volume->fd = openRegularFile(volume->path);
    if (volume->fd < 0) {
        archive_set_error(a, errno, "Failed to open '%s'", volume->path.c_str());
        return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
}

la_ssize_t readVolume(struct archive* a, void* data, const void** block)
{
    auto* volume = static_cast<ReadVolume*>(data);
    ReadSet& set = *volume->set;
    // Asked before each block, so a stop takes effect after at most one read of 64 KiB.
    if (set.shouldStop && set.shouldStop()) {
        archive_set_error(a, stoppedErrno, "Cancelled");
        return -1;
    }
    ssize_t n;
    // A signal that interrupts the read before any data arrives is no error; the read is simply
    // repeated.
    do {
        n = ::read(volume->fd, set.buffer.data(), set.buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "Error reading '%s'", volume->path.c_str());
        return -1;
    }
    *block = set.buffer.data();
    // Zero marks the end of this volume; libarchive then moves to the next one, if there is one.
    return n;
}

// Skips by seeking rather than reading. Returning 0 is no error: libarchive then reads and
// discards the bytes itself, so each doubtful case falls back to that.
la_int64_t skipVolume(struct archive*, void* data, la_int64_t request)
{
    auto* volume = static_cast<ReadVolume*>(data);
    if (volume->set->shouldStop && volume->set->shouldStop())
        return 0;  // the next read fails
    struct stat st;
    const off_t at = ::lseek(volume->fd, 0, SEEK_CUR);
    if (at < 0 || ::fstat(volume->fd, &st) != 0 || !S_ISREG(st.st_mode) || request <= 0)
        return 0;
    // Never past the end: libarchive counts what was skipped.
    const la_int64_t left = st.st_size > at ? st.st_size - at : 0;
    // With 1000 bytes in the file, the position at 900 and a request for 500, left is 100 and only
    // 100 is skipped and reported.
    const la_int64_t skip = std::min(request, left);
    if (::lseek(volume->fd, static_cast<off_t>(skip), SEEK_CUR) < 0)
        return 0;
    return skip;
}

la_int64_t seekVolume(struct archive* a, void* data, la_int64_t offset, int whence)
{
    auto* volume = static_cast<ReadVolume*>(data);
    const off_t at = ::lseek(volume->fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        archive_set_error(a, errno, "Error seeking in '%s'", volume->path.c_str());
        return ARCHIVE_FATAL;
    }
    return at;
}

// The old volume is closed before the next is opened, so a long set holds one descriptor at a
// time. `next` may be null, which only closes.
int switchVolume(struct archive* a, void* previous, void* next)
{
    auto* old = static_cast<ReadVolume*>(previous);
    if (old && old->fd >= 0) {
        ::close(old->fd);
        // Reset so that closeVolumes does not close the number again, and so that a later return
        // to this volume opens it anew from its path.
        old->fd = -1;
    }
    return next ? openVolume(a, next) : ARCHIVE_OK;
}

int closeVolumes(struct archive*, void* data)
{
    auto* volume = static_cast<ReadVolume*>(data);
    if (!volume)
        return ARCHIVE_OK;
    if (volume->fd >= 0) {
        ::close(volume->fd);
        volume->fd = -1;
    }
    ReadSet* set = volume->set;
    // With three volumes the count goes 1, 2, 3 and the third call frees the set. `volume` lies
    // inside the set, so neither may be touched after this.
    if (++set->closed == set->volumes.size())
        delete set;
    return ARCHIVE_OK;
}

// Returns a handle the caller must free with archive_read_free, or null with *code set. On success
// *code and *detail are left as they were.
struct archive* openWith(const std::vector<fs::path>& volumes, PassphraseCallback callback, void* callbackData,
                         int32_t* code, std::string* detail, ReadAs readAs, StopCheck shouldStop)
{
    struct archive* a = archive_read_new();
    if (!a) {
        *code = OutOfMemoryError;
        return nullptr;
    }
    for (FilterSupport f : inProcessFilters())
        f(a);
    // The raw format accepts any bytes at all, so it is registered alone here, and callers must
    // check with isCompressedStream that something was really decompressed.
    if (readAs == ReadAs::stream) {
        archive_read_support_format_raw(a);
    } else {
        // Every format of libarchive's own "all" set but mtree: an mtree
        // reader bids on plain text, so a compressed text file would list as
        // an empty directory description instead of its content.
        using FormatSupport = int (*)(struct archive*);
        const FormatSupport formats[] = {
            archive_read_support_format_ar,   archive_read_support_format_cpio, archive_read_support_format_empty,
            archive_read_support_format_lha,  archive_read_support_format_tar,  archive_read_support_format_xar,
            archive_read_support_format_warc, archive_read_support_format_7zip, archive_read_support_format_cab,
            archive_read_support_format_rar,  archive_read_support_format_rar5, archive_read_support_format_iso9660,
            archive_read_support_format_zip,
        };
        for (FormatSupport f : formats)
            f(a);
    }
    if (callback)
        archive_read_set_passphrase_callback(a, callbackData, callback);

    // A FIFO or device named like an archive would block an open() for ever;
    // every volume is looked at without waiting first. The first volume's
    // descriptor is the one read, so nothing can be swapped in between; the
    // others are opened the same careful way when libarchive reaches them.
    std::vector<int> checked;
    for (const fs::path& v : volumes) {
        const int fd = openRegularFile(v);
        if (fd < 0) {
            *code = OpenFileError;
            *detail = v.filename().string() + ": " + std::strerror(errno);
            for (int open : checked)
                ::close(open);
            archive_read_free(a);
            return nullptr;
        }
        checked.push_back(fd);
    }
    // The later volumes were opened only to check them; openVolume opens each again when its turn
    // comes.
    for (size_t i = 1; i < checked.size(); ++i)
        ::close(checked[i]);

    // Latched here too: the set is gone when a failed open is reported.
    std::shared_ptr<std::atomic<bool>> stopped;
    // Owned by hand until the callback data is registered; from then on closeVolumes frees it when
    // the handle lets its volumes go.
    auto* set = new ReadSet;
    if (shouldStop) {
        StopLatch latch = latchedStop(std::move(shouldStop));
        stopped = latch.stopped;
        set->shouldStop = std::move(latch.check);
    }
    // Sized in one step before any element's address is taken, so the pointers given to libarchive
    // below stay valid.
    set->volumes.resize(volumes.size());
    for (size_t i = 0; i < volumes.size(); ++i) {
        set->volumes[i].set = set;
        set->volumes[i].path = volumes[i];
    }
    if (!set->volumes.empty())
        set->volumes.front().fd = checked.front();
    archive_read_set_open_callback(a, openVolume);
    archive_read_set_read_callback(a, readVolume);
    archive_read_set_skip_callback(a, skipVolume);
    archive_read_set_seek_callback(a, seekVolume);
    archive_read_set_switch_callback(a, switchVolume);
    archive_read_set_close_callback(a, closeVolumes);
    archive_read_set_callback_data(a, set->volumes.empty() ? nullptr : &set->volumes.front());
    for (size_t i = 1; i < set->volumes.size(); ++i)
        archive_read_append_callback_data(a, &set->volumes[i]);
    // With no volume the client data is null and closeVolumes has no way to reach the set, so it
    // is deleted here.
    if (set->volumes.empty()) {
        delete set;
        archive_read_free(a);
        *code = OpenFileError;
        return nullptr;
    }
    const int r = archive_read_open1(a);
    // Anything but ARCHIVE_OK counts as failure, a warning included.
    if (r != ARCHIVE_OK) {
        // A stop is tested first, whatever error it left behind. Errors of the file itself become
        // OpenFileError here, although errorCodeFor would call some of them, such as EIO,
        // InputError.
        const int err = archive_errno(a);
        *code = stopped && stopped->load() ? BreakError
                : err == ENOENT || err == EACCES || err == EISDIR || err == ENOTDIR || err == ELOOP || err == EIO
                    ? OpenFileError
                    : errorCodeFor(a, false);
        // The text belongs to the handle, so it is copied before the handle is freed.
        if (const char* m = archive_error_string(a))
            *detail = m;
        archive_read_free(a);
        return nullptr;
    }
    return a;
}

}  // namespace

// Unless a stream was asked for, tries archive formats first and the bare stream only after
// UnknownFormatError. Thus a damaged archive or a wrong password is reported as such and not shown
// as one raw entry.
struct archive* openRead(const std::vector<fs::path>& volumes, PassphraseCallback callback, void* callbackData,
                         int32_t* code, std::string* detail, ReadAs readAs, StopCheck shouldStop)
{
    struct archive* a = openWith(volumes, callback, callbackData, code, detail, readAs, shouldStop);
    // Without this test a plain text file would open as a "stream" of itself.
    if (a && readAs == ReadAs::stream && !isCompressedStream(a)) {
        archive_read_free(a);
        *code = UnknownFormatError;
        return nullptr;
    }
    if (a || readAs == ReadAs::stream || *code != UnknownFormatError)
        return a;
    // Compressed data that holds no archive: its content is the one entry.
    int32_t streamCode = NoError;
    std::string streamDetail;
    // This attempt writes to its own code and detail; if it fails, the caller still gets
    // UnknownFormatError from the first one.
    a = openWith(volumes, callback, callbackData, &streamCode, &streamDetail, ReadAs::stream, shouldStop);
    if (a && !isCompressedStream(a)) {
        archive_read_free(a);
        return nullptr;
    }
    if (a)
        *code = NoError;
    return a;
}

// Needs an opened handle, since the filters are known only after libarchive has examined the data.
// Filter 0 is the one nearest the format reader; uu and rpm are wrappers, not compression, and
// give false.
bool isCompressedStream(struct archive* a)
{
    switch (archive_filter_code(a, 0)) {
    case ARCHIVE_FILTER_GZIP:
    case ARCHIVE_FILTER_BZIP2:
    case ARCHIVE_FILTER_COMPRESS:
    case ARCHIVE_FILTER_LZMA:
    case ARCHIVE_FILTER_XZ:
    case ARCHIVE_FILTER_LZIP:
    case ARCHIVE_FILTER_ZSTD:
    case ARCHIVE_FILTER_LZ4:
        // The count includes the client's own pass-through filter, so an uncompressed file has 1
        // and a gzip file 2.
        return archive_filter_count(a) > 1;
    default:
        return false;
    }
}

// Names the single entry of a compressed stream: "notes.txt.gz" gives "notes.txt" and "src.TGZ"
// gives "src.tar". A name with no dot, or with only a leading one like ".gz", is kept whole.
std::string streamEntryName(const fs::path& path)
{
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    static const char* const tarAliases[] = {"tgz", "tbz", "tbz2", "tb2", "txz", "tzst", "tlz", "taz"};
    const std::string ext = lower(name.substr(dot + 1));
    for (const char* alias : tarAliases)
        if (ext == alias)
            return name.substr(0, dot) + ".tar";
    return name.substr(0, dot);
}

// Gives the volumes in reading order, found by name on disk. Whenever the names do not form a
// believable set, the answer is just the given path, so the result is never empty.
std::vector<fs::path> findVolumes(const fs::path& path)
{
    const std::string name = path.filename().string();
    const std::string lname = lower(name);
    if (lname.size() <= 4 || lname.compare(lname.size() - 4, 4, ".rar") != 0)
        return {path};
    const fs::path dir = path.parent_path();
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string ext = name.substr(name.size() - 4);  // keeps the stored case
    std::vector<fs::path> volumes;

    // "name.partN.rar": every part from 1 on, the width of N kept.
    const std::string lstem = lower(stem);
    // Lowering works byte by byte and keeps the length, so a position found in lstem is valid in
    // stem too.
    const size_t at = lstem.rfind(".part");
    if (at != std::string::npos && at + 5 < stem.size() &&
        std::all_of(stem.begin() + static_cast<long>(at) + 5, stem.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // For "film.part01.rar" the width is 2 and the base "film.part", so "film.part01.rar",
        // "film.part02.rar" and so on are tried.
        const size_t width = stem.size() - at - 5;
        const std::string base = stem.substr(0, at + 5);
        for (int k = 1;; ++k) {
            std::string digits = std::to_string(k);
            // Ends the numbering when it outgrows the width: with one digit, part 9 is the last
            // one tried.
            if (digits.size() > width)
                break;
            digits.insert(0, width - digits.size(), '0');
            fs::path candidate = dir / (base + digits + ext);
            std::error_code ec;
            // The first gap ends the set; parts beyond it are not looked for.
            if (!fs::is_regular_file(candidate, ec))
                break;
            volumes.push_back(candidate);
        }
        // If part 2 is missing and part 3 was chosen, the list holds only part 1. The chosen file
        // must not be dropped, so it is returned alone.
        if (volumes.empty() || std::find(volumes.begin(), volumes.end(), path) == volumes.end())
            return {path};
    } else {
        // "name.rar" followed by "name.r00", "name.r01"...
        volumes.push_back(path);
        // Follows the case of the extension, so "NAME.RAR" looks for "NAME.R00" on a
        // case-sensitive file system.
        const char r = ext[1] == 'R' ? 'R' : 'r';
        for (int k = 0; k < 1000; ++k) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, ".%c%02d", r, k);
            fs::path candidate = dir / (stem + suffix);
            std::error_code ec;
            if (!fs::is_regular_file(candidate, ec))
                break;
            volumes.push_back(candidate);
        }
    }
    // Neighbouring names alone do not prove a set; the first file must also start as a RAR
    // archive. A single file is returned without this test.
    if (volumes.size() > 1 && !startsWithRarSignature(volumes.front()))
        return {path};
    return volumes;
}

// Works mostly from libarchive's message text, because many different failures share one errno.
// The order matters: the first match wins, so "passphrase" comes before "encrypt", and encryption
// before the general "unsupported".
int32_t errorCodeFor(struct archive* a, bool readingData)
{
    const int err = archive_errno(a);
    const char* m = archive_error_string(a);
    if (err == ENOMEM)
        return OutOfMemoryError;
    if (contains(m, "passphrase"))
        return PasswordError;
    if (contains(m, "encrypt") || contains(m, "decryption"))
        return UnsupportedEncryptionError;
    if (contains(m, "truncated") || contains(m, "premature") || contains(m, "unexpected end") ||
        contains(m, "missing volume"))
        return ShortDataError;
    if (contains(m, "crc") || contains(m, "checksum") || contains(m, "integrity"))
        return ChecksumError;
    if (contains(m, "unsupported") || contains(m, "not supported"))
        return NotSupportedError;
    // Reached only when the message matched nothing above, so a recognised text outranks these
    // errno values.
    if (err == EIO || err == ENOENT || err == EACCES)
        return InputError;
    if (contains(m, "unrecognized archive format"))
        return UnknownFormatError;
    // The same unknown failure means bad compressed data while an entry is being read, and a bad
    // archive structure otherwise.
    return readingData ? DecrunchError : IllegalDataError;
}

// The mask drops the variant, so ustar and pax archives are both "Tar". A compression filter is
// added in brackets: a gzipped tar becomes "Tar (gzip)".
std::string formatDisplayName(struct archive* a)
{
    std::string name;
    switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_CPIO: name = "CPIO"; break;
    case ARCHIVE_FORMAT_SHAR: name = "Shar"; break;
    case ARCHIVE_FORMAT_TAR: name = "Tar"; break;
    case ARCHIVE_FORMAT_ISO9660: name = "ISO 9660"; break;
    case ARCHIVE_FORMAT_ZIP: name = "Zip"; break;
    case ARCHIVE_FORMAT_AR: name = "Ar"; break;
    case ARCHIVE_FORMAT_MTREE: name = "Mtree"; break;
    case ARCHIVE_FORMAT_XAR: name = "XAR"; break;
    case ARCHIVE_FORMAT_LHA: name = "LHA"; break;
    case ARCHIVE_FORMAT_CAB: name = "CAB"; break;
    case ARCHIVE_FORMAT_RAR: name = "RAR"; break;
    case ARCHIVE_FORMAT_7ZIP: name = "7-Zip"; break;
    case ARCHIVE_FORMAT_WARC: name = "WARC"; break;
    case ARCHIVE_FORMAT_RAR_V5: name = "RAR 5"; break;
    default: {
        const char* n = archive_format_name(a);
        name = n ? n : "";
    }
    }
    if (archive_filter_count(a) > 1) {
        const char* filter = archive_filter_name(a, 0);
        if (filter && *filter)
            name += std::string(" (") + filter + ")";
    }
    return name;
}

namespace {

// These read little-endian numbers byte by byte, so alignment and the host's byte order do not
// matter: bytes 34 12 give 0x1234. They check no bounds; the caller must have 2, 4 or 8 bytes
// there.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) { return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

}  // namespace

// Expects lookups mostly in directory order. The next record is tried first, which also gives two
// entries of the same name their own records in turn. The result points into records_; null means
// no such name.
const ZipDirectory::Record* ZipDirectory::find(const std::string& bytes)
{
    if (next_ < records_.size()) {
        const Record& r = records_[next_];
        if (r.name == bytes || (!r.unicodeName.empty() && r.unicodeName == bytes)) {
            ++next_;
            return &r;
        }
    }
    // Built only at the first lookup that is out of order, so a straight walk through the archive
    // never pays for it. Both names of a record lead to it.
    if (index_.empty() && !records_.empty()) {
        index_.reserve(records_.size() * 2);
        for (size_t i = 0; i < records_.size(); ++i) {
            if (!records_[i].unicodeName.empty())
                index_.emplace(records_[i].unicodeName, i);
            index_.emplace(records_[i].name, i);
        }
    }
    const auto found = index_.find(bytes);
    if (found == index_.end())
        return nullptr;
    // Moves the cursor behind the match: in a, b, c, d, finding c after a sets it to 3, and d then
    // matches without the index.
    next_ = found->second + 1;
    return &records_[found->second];
}

// Returns false when the directory cannot be found or read. A false from a bad record comes after
// earlier ones were added, so `out` may then hold part of the list.
bool readZipDirectory(const fs::path& path, ZipDirectory& out)
{
    // Read through the descriptor's own name, so that a FIFO put in the
    // archive's place meanwhile can never block the read.
    const int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
    ::close(fd);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const int64_t fileSize = in.tellg();
    if (fileSize < 22)
        return false;
    // 22 bytes of end record, the longest possible comment of 65535, and 20 for the Zip64 locator
    // that may stand just before the record.
    const int64_t tailSize = std::min<int64_t>(fileSize, 22 + 65535 + 20);
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    in.seekg(fileSize - tailSize);
    in.read(reinterpret_cast<char*>(tail.data()), tailSize);
    if (in.gcount() != tailSize)
        return false;

    int64_t eocd = -1;
    // Searched from the back, so the signature nearest the end of the file is taken.
    for (int64_t i = tailSize - 22; i >= 0; --i) {
        if (std::memcmp(&tail[static_cast<size_t>(i)], "PK\x05\x06", 4) == 0) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return false;
    const unsigned char* e = &tail[static_cast<size_t>(eocd)];
    uint64_t count = le16(e + 10);
    uint64_t cdSize = le32(e + 12);
    uint64_t cdOffset = le32(e + 16);
    // Turns the position in the tail into one in the file: with 100000 bytes the tail is 65577
    // long, and a record at 65555 in it lies at 99978.
    const int64_t eocdPos = fileSize - tailSize + eocd;
    // A field filled with ones says that the real value is in the Zip64 record. The locator gives
    // that record's offset; if the record cannot be read, the short values stay in use.
    if ((cdOffset == 0xFFFFFFFFu || cdSize == 0xFFFFFFFFu || count == 0xFFFF) && eocd >= 20 &&
        std::memcmp(&tail[static_cast<size_t>(eocd - 20)], "PK\x06\x07", 4) == 0) {
        const uint64_t z64 = le64(&tail[static_cast<size_t>(eocd - 20 + 8)]);
        unsigned char rec[56];
        in.seekg(static_cast<std::streamoff>(z64));
        in.read(reinterpret_cast<char*>(rec), sizeof rec);
        if (in.gcount() == sizeof rec && std::memcmp(rec, "PK\x06\x06", 4) == 0) {
            count = le64(rec + 32);
            cdSize = le64(rec + 40);
            cdOffset = le64(rec + 48);
        }
    }
    // Data prepended to the archive (self-extractors) shifts every offset.
    if (cdSize > static_cast<uint64_t>(fileSize))
        return false;
    int64_t start = static_cast<int64_t>(cdOffset);
    {
        char sig[4] = {};
        in.seekg(start);
        in.read(sig, 4);
        // If no directory starts at the recorded offset, it is taken to end where the end record
        // begins. With 5000 bytes in front, a recorded 10000, a size of 300 and the end record at
        // 15300, the start becomes 15000.
        if (in.gcount() != 4 || std::memcmp(sig, "PK\x01\x02", 4) != 0)
            start = eocdPos - static_cast<int64_t>(cdSize);
    }
    if (start < 0)
        return false;
    // cdSize was compared with the file size above, so a false size cannot ask for more memory
    // than the file has bytes.
    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    // The signature probe may have run past the end and left the stream failed; without clearing
    // it, the seek and read would do nothing.
    in.clear();
    in.seekg(start);
    in.read(reinterpret_cast<char*>(cd.data()), static_cast<std::streamsize>(cdSize));
    if (static_cast<uint64_t>(in.gcount()) != cdSize)
        return false;

    size_t pos = 0;
    // Each record has 46 fixed bytes and then name, extra data and comment. The loop ends at the
    // stated count or when no full header fits any more.
    for (uint64_t n = 0; n < count && pos + 46 <= cd.size(); ++n) {
        const unsigned char* h = &cd[pos];
        if (std::memcmp(h, "PK\x01\x02", 4) != 0)
            return false;
        const uint16_t flags = le16(h + 8);
        uint64_t compressed = le32(h + 20);
        const uint64_t uncompressed = le32(h + 24);
        const size_t nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
        // Checked before the variable parts are touched; everything read below lies within this
        // sum.
        if (pos + 46 + nameLen + extraLen + commentLen > cd.size())
            return false;
        const std::string name(reinterpret_cast<const char*>(h + 46), nameLen);
        std::string unicodeName;
        const unsigned char* x = h + 46 + nameLen;
        // Each extra field is a two-byte id and a two-byte size followed by its data. One that
        // claims to reach past the end stops the walk, and the record is kept with what was found.
        for (size_t off = 0; off + 4 <= extraLen;) {
            const uint16_t id = le16(x + off), size = le16(x + off + 2);
            const unsigned char* d = x + off + 4;
            if (off + 4 + size > extraLen)
                break;
            // The Unicode Path field has a version byte and a four-byte CRC before the UTF-8 name,
            // so a size of 13 leaves 8 bytes of name.
            if (id == 0x7075 && size > 5)
                unicodeName.assign(reinterpret_cast<const char*>(d + 5), size - 5u);
            // The Zip64 field holds only the values that did not fit, uncompressed size first. The
            // compressed size is therefore at 8 if both overflowed and at 0 if it alone did.
            if (id == 0x0001) {
                size_t at = 0;
                if (uncompressed == 0xFFFFFFFFu)
                    at += 8;
                if (compressed == 0xFFFFFFFFu && at + 8 <= size)
                    compressed = le64(d + at);
            }
            off += 4u + size;
        }
        // Bit 11 of the flags says that the name is stored as UTF-8. The name is passed on as raw
        // bytes, since find compares bytes.
        out.add({name, unicodeName, (flags & (1u << 11)) != 0, static_cast<int64_t>(compressed)});
        pos += 46 + nameLen + extraLen + commentLen;
    }
    return true;
}

}  // namespace XAD::detail
