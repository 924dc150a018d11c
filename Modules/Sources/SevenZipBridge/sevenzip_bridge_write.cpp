// Writing archives through the 7-Zip format library: the update callback that
// answers the library about every entry of the new archive, the numbered
// volume stream, and the single-file output that only replaces its
// destination once the archive is complete.
#include "SevenZipBridge/sevenzip_bridge_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "SevenZipBridge/sevenzip_bridge_internal.h"
#include "Windows/PropVariant.h"
#include "7zip/Common/StreamObjects.h"
#include "7zip/IPassword.h"

// Turns a list of items (kept, changed, or added from disk or memory) into an archive by driving
// the library's IOutArchive. The C entry points for updating go through runUpdate, which turns
// exceptions into error text, into updateArchive, which picks a writer, sets its options, creates
// the output and calls UpdateItems. During that call the library pulls item properties and data
// from CUpdateCallback and pushes bytes into either the volume stream or the temporary file. Both
// sides keep error text that updateArchive reads after a failure, so they must outlive the call. A
// single output is closed before it is renamed over the destination.
STDAPI GetNumberOfFormats(UINT32* numFormats);
STDAPI GetHandlerProperty2(UInt32 formatIndex, PROPID propID, PROPVARIANT* value);
STDAPI CreateArchiver(const GUID* clsid, const GUID* iid, void** outObject);

using NWindows::NCOM::CPropVariant;

namespace {

// Given to the library as the source index of an item that has no counterpart in the source
// archive.
constexpr UInt32 kNoIndex = 0xFFFFFFFFu;
constexpr uint64_t kWindowsEpochOffset = 11644473600ull;  // seconds from 1601-01-01 to 1970-01-01
constexpr uint32_t kAttribDirectory = 0x10;
constexpr uint32_t kAttribUnixExtension = 0x8000;  // the high 16 bits hold a POSIX mode

using ProgressFn = bool (*)(uint64_t, uint64_t, void*);

// Changes only A to Z, so the result does not depend on the locale and bytes of multi-byte UTF-8
// characters pass through. Format and method names are compared in this form: "PPMd" and "ppmd"
// both match "ppmd".
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Allocated with malloc because the text is handed across the C interface and outlives the
// std::string. Null when memory runs out; the caller then has only the result code to go by.
char* makeCError(const std::string& message) {
    char* copy = static_cast<char*>(malloc(message.size() + 1));
    if (copy) memcpy(copy, message.c_str(), message.size() + 1);
    return copy;
}

// FILETIME counts 100-nanosecond ticks from 1601, hence the factor of ten million after the epoch
// shift. Times before 1970 are clamped to 1970. For 0 seconds the ticks are 116444736000000000,
// split into high 0x019DB1DE and low 0xD53E8000.
FILETIME unixToFileTime(int64_t seconds) {
    const uint64_t s = seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
    const uint64_t ticks = (s + kWindowsEpochOffset) * 10000000ull;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

// readlink neither terminates its result nor reports truncation, so a completely filled buffer is
// taken as possibly cut off and retried at double the size. A 300-byte target fills the first 256
// bytes, then fits in 512 and is trimmed to 300. `target` is left alone on failure.
bool readLinkTarget(const char* path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path, buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// ---------------------------------------------------------------------------
// Answers the library about every entry of the new archive.
class CUpdateCallback final : public IArchiveUpdateCallback, public ICryptoGetTextPassword2, public CMyUnknownImp {
    // Generates QueryInterface and the reference counting for both interfaces; the library asks
    // for the password interface through QueryInterface. IProgress is the base of
    // IArchiveUpdateCallback, so its SetTotal and SetCompleted are declared separately on the next
    // line.
    Z7_IFACES_IMP_UNK_2(IArchiveUpdateCallback, ICryptoGetTextPassword2)
    Z7_IFACE_COM7_IMP(IProgress)

public:
    // The items are borrowed, not copied: the array, and the paths and data it points to, must
    // stay valid until UpdateItems has returned. The password is the callback's own copy.
    CUpdateCallback(const SZUpdateItem* items, uint32_t count, IInArchive* source, ProgressFn progress,
                    void* context, std::string password)
        : items_(items), count_(count), source_(source), progress_(progress), context_(context),
          password_(std::move(password)) {}

    bool cancelled() const { return cancelled_; }
    const std::string& message() const { return message_; }

private:
    // Zero means that the mode is unknown, not that all permissions are denied.
    uint32_t effectivePosixMode(const SZUpdateItem& item) const;
    HRESULT report(uint64_t completed);

    const SZUpdateItem* items_;
    uint32_t count_;
    IInArchive* source_;  // borrowed: the opened source archive, or null
    ProgressFn progress_;
    void* context_;
    uint64_t total_ = 0;
    // Set when the progress function asks to stop, so that updateArchive can tell a cancellation
    // from other failures once UpdateItems has returned.
    bool cancelled_ = false;
    std::string password_;
    std::string message_;
    std::deque<std::string> linkTargets_;  // a deque never moves its elements, so streams may point into them
};

// An explicit mode in the item wins; otherwise an added file is looked up on disk. lstat is used
// so that a symbolic link reports its own mode, including the link type bits, which matches
// GetStream storing the link's target text as its data.
uint32_t CUpdateCallback::effectivePosixMode(const SZUpdateItem& item) const {
    if (item.posix_permissions != 0) return item.posix_permissions;
    if (item.op == SZ_OP_ADD_FILE && item.disk_path) {
        struct stat st;
        if (::lstat(item.disk_path, &st) == 0) return st.st_mode;
    }
    return 0;
}

// The progress function returns false to cancel. E_ABORT then makes the library give up, and the
// flag records the reason. Without a progress function the work simply goes on.
HRESULT CUpdateCallback::report(uint64_t completed) {
    if (progress_ && !progress_(completed, total_, context_)) {
        cancelled_ = true;
        return E_ABORT;
    }
    return S_OK;
}

Z7_COM7F_IMF(CUpdateCallback::SetTotal(UInt64 total)) {
    total_ = total;
    // Reports zero progress at once, so the caller learns the total, and may cancel, before data
    // has been processed.
    return report(0);
}

Z7_COM7F_IMF(CUpdateCallback::SetCompleted(const UInt64* completed)) {
    // The library may pass null when it has no figure; that is neither progress nor an error.
    if (!completed) return S_OK;
    return report(*completed);
}

// Tells the library what to reuse from the source. KEEP gives newData 0 and newProps 0, so the
// entry is taken over whole; SET_PROPERTIES gives 0 and 1, so the packed data is reused under new
// properties; the adding operations give 1 and 1 with no source index. Each out pointer may be
// null.
Z7_COM7F_IMF(CUpdateCallback::GetUpdateItemInfo(UInt32 index, Int32* newData, Int32* newProps,
                                                UInt32* indexInArchive)) {
    if (index >= count_) return E_INVALIDARG;
    const SZUpdateItem& item = items_[index];
    const bool fromSource = item.op == SZ_OP_KEEP || item.op == SZ_OP_SET_PROPERTIES;
    if (newData) *newData = fromSource ? 0 : 1;
    if (newProps) *newProps = item.op == SZ_OP_KEEP ? 0 : 1;
    if (indexInArchive) *indexInArchive = fromSource ? item.source_index : kNoIndex;
    return S_OK;
}

// A property that ends up unset is returned as VT_EMPTY with S_OK, which tells the library that
// the value is not known. Errors are kept for cases where going on would write a wrong entry.
Z7_COM7F_IMF(CUpdateCallback::GetProperty(UInt32 index, PROPID propID, PROPVARIANT* value)) {
    if (index >= count_) return E_INVALIDARG;
    const SZUpdateItem& item = items_[index];
    // A moved entry keeps whatever the record leaves unset (folder status,
    // time, mode) from its source entry; otherwise a rename would turn a
    // folder into an empty file and drop its time and permissions.
    IInArchive* moved = item.op == SZ_OP_SET_PROPERTIES && source_ ? source_ : nullptr;
    CPropVariant prop;
    switch (propID) {
        case kpidPath:
            if (item.archive_path) prop = UTF8ToUString(item.archive_path);
            break;
        case kpidIsDir: {
            bool isDir = item.is_directory;
            if (moved && !isDir) {
                CPropVariant p;
                // The source is asked only when the item does not itself claim to be a folder. A
                // failed call or a value that is not a boolean counts as "not a folder".
                isDir = moved->GetProperty(item.source_index, kpidIsDir, &p) == S_OK && p.vt == VT_BOOL &&
                        p.boolVal != VARIANT_FALSE;
            }
            prop = isDir;
            break;
        }
        case kpidSize: {
            UInt64 size = 0;
            if (item.op == SZ_OP_ADD_FILE && !item.is_directory) {
                // The 7z writer never asks for the stream of an entry of size
                // 0, so a file that cannot be read must fail here: reported as
                // 0 bytes it would silently become an empty entry.
                if (!item.disk_path) {
                    message_ = "Missing disk path for ADD_FILE item";
                    return E_FAIL;
                }
                struct stat st;
                std::string target;
                // Uses the same link test as GetStream, so the size announced here fits the bytes
                // delivered later: a link to "../lib/a.so" counts 11 bytes, whatever the size of
                // the file it points to.
                if (::lstat(item.disk_path, &st) == 0 && S_ISLNK(st.st_mode) && readLinkTarget(item.disk_path, target)) {
                    size = target.size();
                } else if (::stat(item.disk_path, &st) == 0 && S_ISREG(st.st_mode)) {
                    size = static_cast<UInt64>(st.st_size);
                } else {
                    message_ = std::string("Cannot open file: ") + item.disk_path;
                    return E_FAIL;
                }
            } else if (item.op == SZ_OP_ADD_DATA) {
                size = item.data_size;
            }
            prop = size;
            break;
        }
        case kpidAttrib:
        case kpidPosixAttrib: {
            const uint32_t mode = effectivePosixMode(item);
            // With no mode of its own, a changed entry passes the source's answer straight through
            // for the property asked for. Building it here from mode 0 would discard the stored
            // attributes.
            if (moved && mode == 0) return moved->GetProperty(item.source_index, propID, value);
            if (propID == kpidPosixAttrib) {
                if (mode != 0) prop = static_cast<UInt32>(mode);
            } else {
                uint32_t attrib = item.is_directory ? kAttribDirectory : 0;
                // The POSIX mode goes into the high half and the flag says that it is there. For a
                // regular file with mode 0100644 (0x81A4) the result is 0x81A48000.
                if (mode != 0) attrib |= kAttribUnixExtension | (mode << 16);
                prop = static_cast<UInt32>(attrib);
            }
            break;
        }
        case kpidMTime:
            // Zero is a real time, the start of 1970; a negative value means "not given". The time
            // then comes from the disk for added files and folders, or from the source for a
            // changed entry.
            if (item.mtime >= 0) {
                prop = unixToFileTime(item.mtime);
            } else if ((item.op == SZ_OP_ADD_FILE || item.op == SZ_OP_ADD_DIRECTORY) && item.disk_path) {
                struct stat st;
                // lstat gives a link's own time. If it fails the time stays unset and the entry is
                // still written.
                if (::lstat(item.disk_path, &st) == 0) prop = unixToFileTime(st.st_mtime);
            } else if (moved) {
                return moved->GetProperty(item.source_index, kpidMTime, value);
            }
            break;
        case kpidIsAnti:
            prop = false;
            break;
        default:
            break;
    }
    // Hands ownership of the value, including any string it holds, to the library, so the
    // destructor of `prop` has nothing left to free.
    return prop.Detach(value);
}

// The null result set first stands for "no data" wherever no stream is made, as for folders and
// operations that add no data. A stream handed out carries one reference, which Detach passes to
// the library.
Z7_COM7F_IMF(CUpdateCallback::GetStream(UInt32 index, ISequentialInStream** inStream)) {
    *inStream = nullptr;
    if (index >= count_) return E_INVALIDARG;
    const SZUpdateItem& item = items_[index];
    if (item.is_directory) return S_OK;
    if (item.op == SZ_OP_ADD_FILE) {
        if (!item.disk_path) {
            message_ = "Missing disk path for ADD_FILE item";
            return E_FAIL;
        }
        struct stat st;
        std::string target;
        if (::lstat(item.disk_path, &st) == 0 && S_ISLNK(st.st_mode) && readLinkTarget(item.disk_path, target)) {
            // A link is stored as its target text, never followed.
            linkTargets_.push_back(std::move(target));
            const std::string& kept = linkTargets_.back();
            // The smart pointer takes the new object at once, so it is released if anything fails
            // before Detach. The stream reads the text in place, which is why the target was first
            // moved into linkTargets_.
            CBufInStream* buffer = new CBufInStream;
            CMyComPtr<ISequentialInStream> stream(buffer);
            buffer->Init(reinterpret_cast<const Byte*>(kept.data()), kept.size());
            *inStream = stream.Detach();
            return S_OK;
        }
        // Only regular files are read: a FIFO or device would block or never end.
        CMyComPtr<IInStream> file = openRegularFileStream(item.disk_path);
        if (!file) {
            // updateArchive appends this text to its general failure message, so the user learns
            // which file stopped the run.
            message_ = std::string("Cannot open file: ") + item.disk_path;
            return E_FAIL;
        }
        *inStream = file.Detach();
        return S_OK;
    }
    if (item.op == SZ_OP_ADD_DATA) {
        CBufInStream* buffer = new CBufInStream;
        CMyComPtr<ISequentialInStream> stream(buffer);
        // Reads the caller's buffer in place, so that memory must not change or go away while the
        // archive is being written.
        buffer->Init(static_cast<const Byte*>(item.data), static_cast<size_t>(item.data_size));
        *inStream = stream.Detach();
    }
    return S_OK;
}

Z7_COM7F_IMF(CUpdateCallback::SetOperationResult(Int32)) { return S_OK; }

// An empty password means that the new archive is not encrypted: the call succeeds with the
// "defined" flag at 0. Otherwise the library receives a newly allocated BSTR and becomes its
// owner.
Z7_COM7F_IMF(CUpdateCallback::CryptoGetTextPassword2(Int32* passwordIsDefined, BSTR* password)) {
    *password = nullptr;
    *passwordIsDefined = password_.empty() ? 0 : 1;
    if (password_.empty()) return S_OK;
    const UString wide = UTF8ToUString(password_);
    *password = ::SysAllocString(wide.Ptr());
    return *password ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------
// Supplies the password while the source archive is opened. It offers no
// volume callback: a source archive is always read from its one file.
class CSourceOpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword, public CMyUnknownImp {
    // The library discovers through QueryInterface that this open callback can also supply a
    // password.
    Z7_IFACES_IMP_UNK_2(IArchiveOpenCallback, ICryptoGetTextPassword)

public:
    // Keeps the pointer only, so the caller's string must outlive the open.
    explicit CSourceOpenCallback(const char* password) : password_(password) {}

private:
    const char* password_;
};

Z7_COM7F_IMF(CSourceOpenCallback::SetTotal(const UInt64*, const UInt64*)) { return S_OK; }
Z7_COM7F_IMF(CSourceOpenCallback::SetCompleted(const UInt64*, const UInt64*)) { return S_OK; }

Z7_COM7F_IMF(CSourceOpenCallback::CryptoGetTextPassword(BSTR* password)) {
    *password = nullptr;
    // Without a password the open of an encrypted source is aborted rather than tried with an
    // empty one. A non-null empty string does count as a password and is passed on.
    if (!password_) return E_ABORT;
    const UString wide = UTF8ToUString(password_);
    *password = ::SysAllocString(wide.Ptr());
    return *password ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------
// Splits the output into numbered volume files of a fixed size. A volume name
// that already exists is never opened: each volume is created exclusively, and
// only the volumes this stream created are reopened or removed.
class COutVolumeStream final : public IOutStream, public CMyUnknownImp {
    Z7_COM_UNKNOWN_IMP_2(IOutStream, ISequentialOutStream)
    Z7_IFACE_COM7_IMP(ISequentialOutStream)
    Z7_IFACE_COM7_IMP(IOutStream)

public:
    // `volumeSize` must not be zero, since it is used as a divisor; updateArchive creates this
    // stream only for a non-zero volume size.
    COutVolumeStream(std::string basePath, uint64_t volumeSize)
        : basePath_(std::move(basePath)), volumeSize_(volumeSize) {}
    ~COutVolumeStream() { closeOpen(); }

    // Volume numbers start at 1 while indices start at 0: index 0 gives ".001" and index 11 gives
    // ".012". Three digits are a minimum, so index 999 gives ".1000".
    std::string path(size_t index) const {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%03zu", index + 1);
        return basePath_ + suffix;
    }
    // Clears the flags as it goes, so a second call does nothing, and a volume needed again later
    // would once more be created exclusively.
    void removeAll() {
        closeOpen();
        for (size_t i = 0; i < created_.size(); ++i)
            if (created_[i]) {
                ::unlink(path(i).c_str());
                created_[i] = false;
            }
    }
    const std::string& message() const { return message_; }

private:
    bool volume(size_t index);
    // At most one volume is open at a time, however many there are, so large sets do not use up
    // file descriptors.
    void closeOpen() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string basePath_;
    uint64_t volumeSize_;
    // Position and length refer to the joined output, not to a single volume.
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    int fd_ = -1;
    size_t fdIndex_ = 0;
    // True for the volumes that this stream has created and not removed. This is what decides
    // between creating and reopening a file, and which files may be deleted.
    std::vector<bool> created_;
    std::string message_;
};

// Makes the given volume the open one, creating it on first use. Indices may skip ahead, in which
// case the volumes in between are only noted as not created. On failure message_ is set and no
// volume is open.
bool COutVolumeStream::volume(size_t index) {
    if (fd_ >= 0 && fdIndex_ == index) return true;
    closeOpen();
    if (created_.size() <= index) created_.resize(index + 1, false);
    const std::string name = path(index);
    // O_EXCL makes creation fail if the name is taken. A volume already created here is reopened
    // without it and without truncation, because the writer may seek back to fill in a header at
    // the start.
    const int flags = created_[index] ? (O_RDWR | O_CLOEXEC) : (O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC);
    const int fd = ::open(name.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == EEXIST && !created_[index]) {
            const size_t slash = name.rfind('/');
            message_ = (slash == std::string::npos ? name : name.substr(slash + 1)) +
                       " already exists. Pick another name, or move the old volumes away first.";
        } else {
            message_ = "Cannot create output file: " + name;
        }
        return false;
    }
    // Set only after open has succeeded, so a file that was already there under this name is not
    // deleted by removeAll or SetSize.
    created_[index] = true;
    fd_ = fd;
    fdIndex_ = index;
    return true;
}

// Cuts the data at volume borders. With 100-byte volumes and position 250, writing 120 bytes puts
// 50 into index 2 at offset 50, then 70 into index 3 at offset 0, and leaves the position at 370.
Z7_COM7F_IMF(COutVolumeStream::Write(const void* data, UInt32 size, UInt32* processedSize)) {
    if (processedSize) *processedSize = 0;
    const char* bytes = static_cast<const char*>(data);
    UInt32 left = size;
    while (left > 0) {
        const size_t index = static_cast<size_t>(position_ / volumeSize_);
        const uint64_t offset = position_ % volumeSize_;
        if (!volume(index)) return E_FAIL;
        const uint64_t room = volumeSize_ - offset;
        const size_t chunk = static_cast<size_t>(room < left ? room : left);
        ssize_t n;
        // pwrite takes the offset explicitly, so seeking needs no system call and reopening a
        // volume does not lose the place. It may write less than asked; the loop then continues
        // from the new position.
        do n = ::pwrite(fd_, bytes, chunk, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        // A result of zero is also a failure, because otherwise the loop could repeat without
        // advancing.
        if (n < 1) {
            message_ = "Cannot write output file: " + path(index);
            return E_FAIL;
        }
        bytes += n;
        left -= static_cast<UInt32>(n);
        position_ += static_cast<uint64_t>(n);
        // Rewriting earlier bytes leaves the length alone; it grows only when the position passes
        // the old end.
        if (position_ > length_) length_ = position_;
        if (processedSize) *processedSize += static_cast<UInt32>(n);
    }
    return S_OK;
}

// Moves only the logical position; no volume is opened or created until the next write. Going past
// the end is allowed, going before the start is refused and leaves the position unchanged.
Z7_COM7F_IMF(COutVolumeStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition)) {
    Int64 base;
    switch (seekOrigin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<Int64>(position_); break;
        case STREAM_SEEK_END: base = static_cast<Int64>(length_); break;
        default: return E_INVALIDARG;
    }
    const Int64 target = base + offset;
    if (target < 0) return E_INVALIDARG;
    position_ = static_cast<uint64_t>(target);
    if (newPosition) *newPosition = position_;
    return S_OK;
}

Z7_COM7F_IMF(COutVolumeStream::SetSize(UInt64 newSize)) {
    // The number of volumes that `newSize` bytes occupy, rounded up. With 100-byte volumes, 250
    // bytes need 3 and exactly 200 need 2, not a third empty one; zero bytes need none.
    const size_t needed = newSize == 0 ? 0 : static_cast<size_t>((newSize - 1) / volumeSize_ + 1);
    // Closed first when the open volume is among those about to be removed, so that later writes
    // cannot go to a deleted file.
    if (fd_ >= 0 && fdIndex_ >= needed) closeOpen();
    for (size_t i = needed; i < created_.size(); ++i)
        if (created_[i]) {
            ::unlink(path(i).c_str());
            created_[i] = false;
        }
    if (needed > 0) {
        if (!volume(needed - 1)) return E_FAIL;
        // What remains for the last volume: 250 bytes in 100-byte volumes leave 50, and 200 bytes
        // leave a full 100.
        const uint64_t lastSize = newSize - (needed - 1) * volumeSize_;
        if (::ftruncate(fd_, static_cast<off_t>(lastSize)) != 0) return E_FAIL;
    }
    length_ = newSize;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The single output file, written under a temporary name in the destination's
// folder so that an existing destination stays untouched until the new archive
// is complete.
class COutFdStream final : public IOutStream, public CMyUnknownImp {
    Z7_COM_UNKNOWN_IMP_2(IOutStream, ISequentialOutStream)
    Z7_IFACE_COM7_IMP(ISequentialOutStream)
    Z7_IFACE_COM7_IMP(IOutStream)

public:
    explicit COutFdStream(int fd) : fd_(fd) {}
    ~COutFdStream() { close(); }
    // Reports whether the system accepted the close, since a delayed write error can surface only
    // here. The descriptor is forgotten either way, so calling it again, as the destructor does,
    // returns true without closing anything.
    bool close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// Continues after partial writes and interrupted calls until everything is written. On failure
// processedSize still tells how many bytes went out before it.
Z7_COM7F_IMF(COutFdStream::Write(const void* data, UInt32 size, UInt32* processedSize)) {
    if (processedSize) *processedSize = 0;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return E_FAIL;
        bytes += n;
        size -= static_cast<UInt32>(n);
        if (processedSize) *processedSize += static_cast<UInt32>(n);
    }
    return S_OK;
}

Z7_COM7F_IMF(COutFdStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition)) {
    int whence;
    switch (seekOrigin) {
        case STREAM_SEEK_SET: whence = SEEK_SET; break;
        case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
        case STREAM_SEEK_END: whence = SEEK_END; break;
        default: return E_INVALIDARG;
    }
    // The kernel keeps the position for this stream, so the end is the file's current end and
    // later writes continue from the place set here.
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) return E_INVALIDARG;
    if (newPosition) *newPosition = static_cast<UInt64>(pos);
    return S_OK;
}

Z7_COM7F_IMF(COutFdStream::SetSize(UInt64 newSize)) {
    return ::ftruncate(fd_, static_cast<off_t>(newSize)) == 0 ? S_OK : E_FAIL;
}

// The temporary file beside the destination; removed unless committed.
class TemporaryOutput {
public:
    ~TemporaryOutput() {
        // An empty path means that nothing was created or that commit has handed the file over;
        // otherwise this removes the partial file on every way out, exceptions included.
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // Creates the file exclusively under a fresh name. When the destination
    // already exists, the new file gets its permission bits, as rewriting the
    // old file in place would have kept them.
    int create(const std::string& destination) {
        struct stat st;
        const bool exists = ::stat(destination.c_str(), &st) == 0;
        // A folder at the destination is refused now; otherwise the final rename would fail after
        // all the work was done.
        if (exists && S_ISDIR(st.st_mode)) return -1;
        const size_t slash = destination.rfind('/');
        // Keeps the trailing slash: "/out/a.7z" splits into "/out/" and "a.7z". The temporary file
        // must share the destination's folder because rename cannot cross file systems. Without a
        // slash the folder is empty and the name is relative to the current directory.
        const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            uint64_t random = 0;
            if (::getrandom(&random, sizeof random, 0) != sizeof random) return -1;
            char suffix[32];
            snprintf(suffix, sizeof suffix, "%016llx-", static_cast<unsigned long long>(random));
            const std::string candidate = folder + SZ_PARTIAL_OUTPUT_PREFIX + suffix + name + ".tmp";
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                // A name already in use is no error, just a reason to draw another random number,
                // up to 100 times. Other failures, such as a folder that cannot be written to,
                // would repeat and end the search.
                if (errno == EEXIST) continue;
                return -1;
            }
            path_ = candidate;
            // Done with fchmod because the mode given to open is reduced by the process's umask. A
            // new destination keeps the umask's result.
            if (exists && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
            return fd;
        }
        return -1;
    }

    // rename replaces an existing destination in one step, so other processes see either the old
    // archive or the new one. On failure the path is kept, and the destructor removes the
    // temporary file.
    bool commit(const std::string& destination) {
        if (::rename(path_.c_str(), destination.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
};

// The handler of the requested format, when it can write.
bool findWritableHandler(const std::string& format, GUID& clsid) {
    const std::string wanted = lowerAscii(format);
    UInt32 formats = 0;
    if (GetNumberOfFormats(&formats) != S_OK) return false;
    for (UInt32 i = 0; i < formats; ++i) {
        CPropVariant name;
        if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kName, &name) != S_OK) continue;
        if (lowerAscii(PropVariantToUTF8(name)) != wanted) continue;
        CPropVariant update;
        if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kUpdate, &update) != S_OK || update.vt != VT_BOOL ||
            update.boolVal == VARIANT_FALSE)
            continue;
        CPropVariant classId;
        // The class ID comes as the raw bytes of a GUID inside a BSTR, not as text, so its length
        // is checked in bytes before it is copied.
        if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kClassID, &classId) != S_OK || classId.vt != VT_BSTR ||
            !classId.bstrVal || SysStringByteLen(classId.bstrVal) != sizeof(GUID))
            continue;
        memcpy(&clsid, classId.bstrVal, sizeof(GUID));
        return true;
    }
    return false;
}

// The "b" suffix marks a plain byte count, as in "1048576b"; 7-Zip can read a small number without
// a unit as a power of two.
std::string bytesText(uint64_t bytes) { return std::to_string(bytes) + "b"; }

// The options as the library's named properties, in the order it is given them.
HRESULT applyOptions(IOutArchive* writer, const SZUpdateOptions& o) {
    CMyComPtr<ISetProperties> setter;
    writer->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(&setter));
    // A handler without settable properties is not an error: the options are ignored and its
    // defaults apply.
    if (!setter) return S_OK;

    std::vector<UString> names;
    std::vector<CPropVariant> values;
    // Names and values are kept in step, because SetProperties takes two parallel arrays and one
    // count.
    auto add = [&](const wchar_t* name, const CPropVariant& value) {
        names.emplace_back(name);
        values.push_back(value);
    };
    // PPMd names its parameters differently: memory size "mem" and model order "o" take the place
    // of dictionary "d" and word size "fb".
    const bool ppmd = o.method && lowerAscii(o.method) == "ppmd";
    add(L"x", CPropVariant(static_cast<UInt32>(o.level)));
    if (o.method) add(L"0", CPropVariant(UTF8ToUString(o.method)));
    if (o.dictionary_size != 0) add(ppmd ? L"mem" : L"d", CPropVariant(UTF8ToUString(bytesText(o.dictionary_size))));
    if (o.word_size != 0) add(ppmd ? L"o" : L"fb", CPropVariant(static_cast<UInt32>(o.word_size)));
    // The order matters: solid 0 switches solid mode off even when a block size is given, and
    // UINT64_MAX means one unlimited block, so it must be caught before it is formatted as a byte
    // count. When neither setting says anything, no "s" is sent and the library's default stands.
    if (o.solid == 0) {
        add(L"s", CPropVariant(false));
    } else if (o.solid_block_size == UINT64_MAX) {
        add(L"s", CPropVariant(true));
    } else if (o.solid_block_size != 0) {
        add(L"s", CPropVariant(UTF8ToUString(bytesText(o.solid_block_size))));
    } else if (o.solid == 1) {
        add(L"s", CPropVariant(true));
    }
    // Encryption settings are sent only together with a non-empty password. Zip gets an encryption
    // method, AES256 unless another is named; other formats get header encryption, and only when
    // it is set to exactly 1.
    if (o.password && o.password[0]) {
        const bool zip = o.format && lowerAscii(o.format) == "zip";
        if (zip) add(L"em", CPropVariant(UTF8ToUString(o.zip_encryption ? o.zip_encryption : "AES256")));
        else if (o.encrypt_headers == 1) add(L"he", CPropVariant(true));
    }

    // Collected only after the last add, because growing `names` can move the strings and leave
    // earlier pointers invalid.
    std::vector<const wchar_t*> namePointers;
    for (const UString& n : names) namePointers.push_back(n.Ptr());
    return setter->SetProperties(namePointers.data(), values.data(), static_cast<UInt32>(values.size()));
}

// `opened`: the source archive already open (its owner closes it); else
// the source is opened from `sourcePath` here, when there is one.
int32_t updateArchive(IInArchive* opened, const char* sourcePath, const char* sourcePassword,
                      const char* destinationPath, const SZUpdateItem* items, uint32_t count,
                      const SZUpdateOptions* options, ProgressFn progress, void* context, std::string& message) {
    const std::string format = options && options->format ? options->format : "7z";
    GUID clsid;
    // The format must be writable even when a source is given, but the class ID is used only to
    // create a new archive. An update writes through the source's own handler and so stays in the
    // source's format.
    if (!findWritableHandler(format, clsid)) {
        message = "Unsupported or non-writable format: " + format;
        return 1;
    }

    CMyComPtr<IInArchive> source;
    CMyComPtr<IOutArchive> writer;
    if (opened) {
        // The handler that opened the source also does the writing; this is what lets the library
        // copy kept entries without unpacking them.
        opened->QueryInterface(IID_IOutArchive, reinterpret_cast<void**>(&writer));
        if (!writer) {
            message = "Source archive format does not support writing";
            return 1;
        }
    } else if (sourcePath) {
        CMyComPtr<IInStream> sourceStream = openRegularFileStream(sourcePath);
        if (!sourceStream) {
            message = std::string("Cannot open source archive: ") + sourcePath;
            return 1;
        }
        CMyComPtr<IArchiveOpenCallback> openCallback(new CSourceOpenCallback(sourcePassword));
        std::string sourceFormat;
        if (sz_open_stream(sourceStream, source, sourceFormat, openCallback) != 0) {
            message = std::string("Failed to open source archive (no format matched): ") + sourcePath;
            return 1;
        }
        source->QueryInterface(IID_IOutArchive, reinterpret_cast<void**>(&writer));
        if (!writer) {
            // Closed by hand because the guard that closes the source on the later ways out does
            // not exist yet.
            source->Close();
            message = "Source archive format does not support writing";
            return 1;
        }
    } else if (CreateArchiver(&clsid, &IID_IOutArchive, reinterpret_cast<void**>(&writer)) != S_OK || !writer) {
        message = "Failed to create output archive handler";
        return 1;
    }
    // Closes a source opened in this function on every return below, and also when an exception
    // passes through. It holds null when the archive is new or belongs to the caller.
    struct SourceCloser {
        IInArchive* archive;
        ~SourceCloser() {
            if (archive) archive->Close();
        }
    } closeSource{source};
    if (opened) source = opened;  // after the closer: the owner of `opened` closes it

    // Settings are applied before the output is created, so rejected ones leave no file behind.
    if (options && applyOptions(writer, *options) != S_OK) {
        message = "7-Zip does not accept these settings for this format and method";
        return 1;
    }

    // Without this check the callback would read items through a null pointer. An empty list is
    // allowed and needs no array.
    if (count > 0 && !items) {
        message = "UpdateItems failed";
        return 1;
    }

    const std::string destination = destinationPath;
    COutVolumeStream* volumes = nullptr;
    COutFdStream* single = nullptr;
    TemporaryOutput temporary;
    CMyComPtr<IOutStream> output;
    // Volumes are created directly under their final names and need no commit, while the single
    // file is written to the temporary name.
    if (options && options->volume_size != 0) {
        volumes = new COutVolumeStream(destination, options->volume_size);
        output = volumes;
    } else {
        const int fd = temporary.create(destination);
        if (fd < 0) {
            message = "Cannot create output file: " + destination;
            return 1;
        }
        single = new COutFdStream(fd);
        output = single;
    }

    const std::string password = options && options->password ? options->password : "";
    // The raw pointer is kept to read cancelled() and message() after the run; the smart pointer
    // on the next line owns the object and keeps it alive until the function returns.
    CUpdateCallback* updateCallback = new CUpdateCallback(items, count, source, progress, context, password);
    CMyComPtr<IArchiveUpdateCallback> callback(updateCallback);

    const HRESULT result = writer->UpdateItems(output, count, callback);
    if (result == S_OK) {
        if (!single) return 0;
        // Close comes first so that a write error reported only then prevents the rename, and the
        // old destination survives. If either step fails, `temporary` deletes the file.
        if (single->close() && temporary.commit(destination)) return 0;
        message = "Cannot create output file: " + destination;
        return 1;
    }

    std::string volumeMessage;
    if (volumes) {
        volumeMessage = volumes->message();
        // Removes the volumes written so far; files that existed before were not created by the
        // stream and stay.
        volumes->removeAll();
    }
    // The temporary file goes with `temporary`; the destination was never touched.
    if (!volumeMessage.empty()) {
        // A volume error comes first because it is the direct cause, such as a name already taken,
        // whereas the library's own result says only that writing failed.
        message = volumeMessage;
        return 1;
    }
    if (updateCallback->cancelled()) {
        message = "Aborted by progress callback";
        // 2 is used only for cancellation, so callers can tell it from the failures, which give 1.
        return 2;
    }
    message = "UpdateItems failed";
    if (!updateCallback->message().empty()) message += ": " + updateCallback->message();
    return 1;
}

// The C entry points' common frame: a missing destination, exceptions and
// the error text handed out.
template <typename Update>
int32_t runUpdate(char** error_out, const char* destination_path, Update update) {
    // Cleared first, so the caller finds null after a success and does not free a stale pointer.
    if (error_out) *error_out = nullptr;
    sz_force_utf8_paths();
    std::string message;
    int32_t result;
    try {
        if (!destination_path) {
            message = "Cannot create output file: ";
            result = 1;
        } else {
            result = update(message);
        }
    } catch (...) {
        // Exceptions must not leave through the C interface. Whatever was thrown, such as a failed
        // allocation, becomes an ordinary failure; the destructors have by then removed a
        // temporary file.
        message = "UpdateItems failed";
        result = 1;
    }
    if (result != 0 && error_out) *error_out = makeCError(message);
    return result;
}

}  // namespace

// With a null `source_path` a new archive is created; otherwise that archive is opened with the
// given password and its entries can be kept or changed by their index.
extern "C" int32_t sz_update_archive(const char* source_path, const char* source_password,
                                     const char* destination_path, const SZUpdateItem* items, uint32_t count,
                                     const SZUpdateOptions* options,
                                     bool (*progress)(uint64_t completed, uint64_t total, void* context),
                                     void* context, char** error_out) {
    return runUpdate(error_out, destination_path, [&](std::string& message) {
        return updateArchive(nullptr, source_path, source_password, destination_path, items, count, options, progress,
                             context, message);
    });
}

extern "C" bool sz_can_update_from(SZArchiveHandle* source) {
    // activeArchive comes before the look at `levels` because it may reopen a released handle.
    // Exactly one level is required: an archive found inside another one cannot serve as the
    // source.
    return source && source->activeArchive() && source->levels.size() == 1 && source->levels.front().archive;
}

extern "C" int32_t sz_update_archive_from(SZArchiveHandle* source, const char* destination_path,
                                          const SZUpdateItem* items, uint32_t count, const SZUpdateOptions* options,
                                          bool (*progress)(uint64_t completed, uint64_t total, void* context),
                                          void* context, char** error_out) {
    return runUpdate(error_out, destination_path, [&](std::string& message) -> int32_t {
        // Repeats the check instead of relying on an earlier call, since the handle may have been
        // released in between; this also reopens it if needed.
        if (!sz_can_update_from(source)) {
            message = "Failed to open source archive (no format matched)";
            return 1;
        }
        // Passed as already open, so no path or password is needed and the archive remains open in
        // the handle afterwards.
        return updateArchive(source->levels.front().archive, nullptr, nullptr, destination_path, items, count, options,
                             progress, context, message);
    });
}
