// Opening and listing archives through the 7-Zip format library.
#include "SevenZipBridge/sevenzip_bridge_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "Common/StringConvert.h"
#include "Common/UTFConvert.h"
#include "Windows/PropVariant.h"
#include "7zip/IPassword.h"

// The library's formats are known by index, from 0 up to the count given here. GetHandlerProperty2
// tells a format's name and class ID, and CreateArchiver makes a reader from that class ID.
STDAPI GetNumberOfFormats(UINT32* numFormats);
STDAPI GetHandlerProperty2(UInt32 formatIndex, PROPID propID, PROPVARIANT* value);
STDAPI CreateArchiver(const GUID* clsid, const GUID* iid, void** outObject);

using NWindows::NCOM::CPropVariant;

namespace {

// This is 4 MiB. It is passed to a format's Open as the limit for its search, after a first round
// with limit 0.
constexpr UInt64 kWideStartOffset = 4u << 20;  // how far the second probe may look for an archive start
// Limits the inner archives opened one inside the other, so a handle has at most 17 levels: the
// file itself and 16 inside.
constexpr int kMaxDescents = 16;
constexpr unsigned kToUtf8Flags = Z7_UTF_FLAG_TO_UTF8_SURROGATE_ERROR;

const char* const kFailedToOpen = "Failed to open file";
const char* const kHeaderEncrypted = "The archive header is encrypted";
const char* const kNoFormat = "No suitable archive format found";
const char* const kInternalError = "Internal error during archive open";
const char* const kCancelled = "Cancelled";

// The message is a strdup copy that is released with free. A second call on the same `error` would
// lose the first copy, so an open sets it once.
void setError(char** error, const char* message) {
    if (error) *error = strdup(message);
}

bool propIsTrue(const PROPVARIANT& p) { return p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE; }

// Leaves `out` as it was when the property is missing or of another type; sz_get_entry relies on
// this to keep its zeros.
bool readUInt64(IInArchive* archive, uint32_t index, PROPID id, uint64_t& out) {
    CPropVariant p;
    if (archive->GetProperty(index, id, &p) != S_OK) return false;
    if (p.vt == VT_UI4) out = p.ulVal;
    else if (p.vt == VT_UI8) out = p.uhVal.QuadPart;
    else return false;
    return true;
}

// File names handed to the file system keep bytes that are not valid UTF-8:
// their escape code points turn back into the raw bytes.
std::string wideToFileName(const wchar_t* name) {
    AString raw;
    ConvertUnicodeToUTF8_Flags(UString(name), raw, Z7_UTF_FLAG_TO_UTF8_EXTRACT_BMP_ESCAPE);
    return std::string(raw.Ptr(), raw.Len());
}

HRESULT answerPassword(bool hasPassword, const std::string& password, BSTR* out) {
    *out = nullptr;
    // Without a password the library is told to abort. The callers' passwordRequested flag, set
    // just before, tells this apart from a cancelled open. An empty password with `hasPassword`
    // set is still given as an answer.
    if (!hasPassword) return E_ABORT;
    return StringToBstr(UTF8ToUString(password), out);
}

// An input stream over a file descriptor that was checked to be a regular file.
class CFdInStream final : public IInStream, public IStreamGetSize, public CMyUnknownImp {
    Z7_COM_UNKNOWN_IMP_3(IInStream, ISequentialInStream, IStreamGetSize)
    Z7_IFACE_COM7_IMP(ISequentialInStream)
    Z7_IFACE_COM7_IMP(IInStream)
    Z7_IFACE_COM7_IMP(IStreamGetSize)

public:
    // Takes over the descriptor: the stream closes it when its last reference goes, so the caller
    // must not close it as well.
    explicit CFdInStream(int fd) : fd_(fd) {}
    ~CFdInStream() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

// May deliver fewer bytes than asked for. At the end of the file it succeeds with 0 bytes
// processed, which is how the library recognises the end. A read interrupted by a signal is
// repeated.
Z7_COM7F_IMF(CFdInStream::Read(void* data, UInt32 size, UInt32* processedSize)) {
    if (processedSize) *processedSize = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) {
            if (processedSize) *processedSize = static_cast<UInt32>(n);
            return S_OK;
        }
        if (errno != EINTR) return E_FAIL;
    }
}

// Moves the descriptor's own position, which Read continues from. Two readers of one stream would
// therefore disturb each other; sz_open_peer opens a descriptor of its own for this reason.
Z7_COM7F_IMF(CFdInStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition)) {
    int whence;
    switch (seekOrigin) {
        case STREAM_SEEK_SET: whence = SEEK_SET; break;
        case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
        case STREAM_SEEK_END: whence = SEEK_END; break;
        default: return STG_E_INVALIDFUNCTION;
    }
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    // With a valid `whence`, EINVAL means the target lies before the start of the file, for which
    // the library has its own code.
    if (pos < 0) return errno == EINVAL ? HRESULT_WIN32_ERROR_NEGATIVE_SEEK : E_FAIL;
    if (newPosition) *newPosition = static_cast<UInt64>(pos);
    return S_OK;
}

Z7_COM7F_IMF(CFdInStream::GetSize(UInt64* size)) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return E_FAIL;
    *size = static_cast<UInt64>(st.st_size);
    return S_OK;
}

// Answers the library while the outer file is opened: further volumes of a
// set, and the password for encrypted headers.
class COpenVolumeCallback final : public IArchiveOpenVolumeCallback,
                                  public IArchiveOpenCallback,
                                  public ICryptoGetTextPassword,
                                  public CMyUnknownImp {
    Z7_IFACES_IMP_UNK_3(IArchiveOpenVolumeCallback, IArchiveOpenCallback, ICryptoGetTextPassword)

public:
    std::string folder;  // up to and including the last "/", raw bytes
    UString fileName;
    std::string password;
    bool hasPassword = false;
    // Stays set once any tried format has asked for a password, so openArchive can report an
    // encrypted header rather than an unknown format.
    bool passwordRequested = false;
    OpenCancel cancel;
};

// Only the name is answered; another property comes back as an empty value. The library builds the
// names of further volumes from it, and namesFirstNumberedVolume reads it too.
Z7_COM7F_IMF(COpenVolumeCallback::GetProperty(PROPID propID, PROPVARIANT* value)) {
    CPropVariant prop;
    if (propID == kpidName) prop = fileName;
    return prop.Detach(value);
}

Z7_COM7F_IMF(COpenVolumeCallback::GetStream(const wchar_t* name, IInStream** inStream)) {
    *inStream = nullptr;
    // Volume names may come from inside the archive (disk images name their
    // parent images): only plain names in the archive's own folder are opened.
    const std::string fileNameText = wideToFileName(name);
    if (fileNameText.empty() || fileNameText == "." || fileNameText == ".." ||
        fileNameText.find('/') != std::string::npos)
        return S_FALSE;
    // The folder is put in front as raw bytes, so a folder name that is not valid UTF-8 still
    // works. A missing volume is answered with S_FALSE, not with an error.
    CMyComPtr<IInStream> stream = openRegularFileStream(folder + fileNameText);
    if (!stream) return S_FALSE;
    *inStream = stream.Detach();
    return S_OK;
}

// The library reports its progress through these two calls. The amounts are ignored; the calls
// serve as the points where a long open can be stopped.
Z7_COM7F_IMF(COpenVolumeCallback::SetTotal(const UInt64*, const UInt64*)) { return cancel() ? E_ABORT : S_OK; }
Z7_COM7F_IMF(COpenVolumeCallback::SetCompleted(const UInt64*, const UInt64*)) { return cancel() ? E_ABORT : S_OK; }

Z7_COM7F_IMF(COpenVolumeCallback::CryptoGetTextPassword(BSTR* out)) {
    passwordRequested = true;
    return answerPassword(hasPassword, password, out);
}

// Answers the library while an archive inside another one is opened; inner
// archives cannot span volumes.
class CNestedOpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword, public CMyUnknownImp {
    // No volume interface is offered here, so namesFirstNumberedVolume answers false for an inner
    // archive and the split format is not tried ahead of the others.
    Z7_IFACES_IMP_UNK_2(IArchiveOpenCallback, ICryptoGetTextPassword)

public:
    std::string password;
    bool hasPassword = false;
    bool passwordRequested = false;
    OpenCancel cancel;
};

Z7_COM7F_IMF(CNestedOpenCallback::SetTotal(const UInt64*, const UInt64*)) { return cancel() ? E_ABORT : S_OK; }
Z7_COM7F_IMF(CNestedOpenCallback::SetCompleted(const UInt64*, const UInt64*)) { return cancel() ? E_ABORT : S_OK; }

Z7_COM7F_IMF(CNestedOpenCallback::CryptoGetTextPassword(BSTR* out)) {
    passwordRequested = true;
    return answerPassword(hasPassword, password, out);
}

// Names an entry that has no stored path after its archive: "/a/data.gz" gives "data", "data"
// gives "data~", and ".gz" gives ".gz~" because a dot in first place does not count. Blanks left
// at the end are dropped, so "data .gz" also gives "data".
UString defaultEntryName(const UString& archivePath) {
    const int slash = archivePath.ReverseFind(L'/');
    UString name = archivePath.Ptr(static_cast<unsigned>(slash + 1));
    const int dot = name.ReverseFind(L'.');
    if (dot > 0) name.DeleteFrom(static_cast<unsigned>(dot));
    else name += L'~';
    while (!name.IsEmpty()) {
        const wchar_t last = name.Back();
        if (last != L' ' && last != L'\t' && last != L'\n') break;
        name.DeleteBack();
    }
    return name;
}

// The name of an entry in a tree archive, as the archive stores it; null when
// it stores none.
const char* treeName(SZArchiveHandle* h, uint32_t index) {
    // A null slot means not looked up yet or no name found, so an entry without a name is asked
    // for again at the next call.
    if (h->pooledTreeNames.size() != h->count) h->pooledTreeNames.assign(h->count, nullptr);
    if (const char* cached = h->pooledTreeNames[index]) return cached;
    const void* data = nullptr;
    UInt32 size = 0;
    UInt32 type = 0;
    // The bytes belong to the library. They are decoded according to `type` and copied into the
    // handle's pool, so the result does not depend on them. `rawProps` must be set before this
    // call.
    if (h->rawProps->GetRawProp(index, kpidName, &data, &size, &type) != S_OK || !data || size == 0) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string name;
    if (type == NPropDataType::kUtf8z) {
        // The size limits the scan, so a name without its terminating NUL is not read past its
        // end.
        name.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
    } else if (type == NPropDataType::kUtf16z) {
        UString wide;
        for (UInt32 i = 0; i + 1 < size; i += 2) {
            unsigned c = bytes[i] | (bytes[i + 1] << 8);
            if (c == 0) break;
            // Joins a surrogate pair into one code point, as wchar_t holds 32 bits on Linux: D83D
            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without its partner is kept as
            // it is.
            if (c >= 0xD800 && c < 0xDC00 && i + 3 < size) {
                const unsigned low = bytes[i + 2] | (bytes[i + 3] << 8);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            wide += static_cast<wchar_t>(c);
        }
        name = UStringToUTF8(wide);
    } else if (type == (NPropDataType::kMask_Utf | NPropDataType::kMask_ZeroEnd | 2)) {  // UTF-32
        UString wide;
        for (UInt32 i = 0; i + 3 < size; i += 4) {
            const UInt32 c = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (UInt32(bytes[i + 3]) << 24);
            if (c == 0) break;
            wide += static_cast<wchar_t>(c);
        }
        name = UStringToUTF8(wide);
    } else {
        return nullptr;
    }
    if (name.empty()) return nullptr;
    return h->pooledTreeNames[index] = h->storeString(name);
}

// The path sz_get_entry reports: one pooled copy per entry, replaced only by
// an override.
const char* pooledEntryPath(SZArchiveHandle* h, uint32_t index) {
    if (auto it = h->pooledOverrides.find(index); it != h->pooledOverrides.end()) return it->second;
    const char* stored = entryString(h, index, kpidPath);
    if (stored && *stored) return stored;
    // Made once from the archive's name and shared by the entries without a path of their own.
    if (!h->pooledDefaultName) h->pooledDefaultName = h->storeString(UStringToUTF8(defaultEntryName(h->archivePath)));
    return h->pooledDefaultName;
}

// A slash takes precedence, so "a\b/c" gives "c"; backslashes count only when there is no slash.
// The result points into `path` and lives as long as it.
const char* lastComponent(const char* path) {
    if (const char* slash = strrchr(path, '/')) return slash + 1;
    if (const char* backslash = strrchr(path, '\\')) return backslash + 1;
    return path;
}

// Fills paths, hidden and the sidecar maps. Stored paths are pooled on the
// way, since every listing asks for them again; a path that needs no
// normalising (nearly all of them) is seen in place in that pooled copy, so
// a large listing costs no string of its own per entry. The path index and
// the implied folders are only needed to resolve "._" names, so archives
// without any skip building them.
void normalizePathsAndFindSidecars(SZArchiveHandle* h) {
    IInArchive* archive = h->activeArchive();
    const uint32_t count = h->count;
    h->paths.assign(count, std::string_view());
    std::vector<const char*>& storedPaths = h->pooledProps[kpidPath];
    storedPaths.assign(count, nullptr);
    std::vector<bool> marked(count, false);
    std::vector<uint32_t> candidates;
    constexpr std::string_view kMacFolder = "__MACOSX";

    // One string is reused for all entries, so its memory is not requested again for each.
    std::string path;
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view normalized;
        path.clear();
        {
            CPropVariant p;
            if (archive->GetProperty(i, kpidPath, &p) == S_OK && p.vt == VT_BSTR && p.bstrVal) {
                PropVariantToUTF8(p, path);
                storedPaths[i] = h->storeString(path);
                // The view stays valid because the pool does not move a text once stored.
                normalized = std::string_view(storedPaths[i], path.size());
            }
        }
        // Cheap first test: a leading slash, a backslash or the Mac folder's name at the start.
        // This misses a folder name behind slashes, but such a path already qualifies through its
        // slash.
        const bool needsWork = !path.empty() && (path.front() == '/' || path.find('\\') != std::string::npos ||
                                                 std::string_view(path).starts_with(kMacFolder));
        if (needsWork) {
            // The order matters: backslashes become slashes, leading slashes go, and only then can
            // the folder name be compared. "\__MACOSX\._a" thus becomes "__MACOSX/._a" and finally
            // "._a".
            std::replace(path.begin(), path.end(), '\\', '/');
            const size_t firstKept = path.find_first_not_of('/');
            path.erase(0, firstKept == std::string::npos ? path.size() : firstKept);
            // The name must be a whole component, so "__MACOSX_old/a" is left alone.
            if (path.compare(0, kMacFolder.size(), kMacFolder) == 0 &&
                (path.size() == kMacFolder.size() || path[kMacFolder.size()] == '/')) {
                // The added 1 takes the separator along: "__MACOSX/dir/._a.txt" becomes
                // "dir/._a.txt", which can then be matched with "dir/a.txt". The minimum covers
                // the bare folder entry, whose path becomes empty. Each entry from this folder is
                // hidden, whether or not a target is found for it later.
                path.erase(0, std::min(path.size(), kMacFolder.size() + 1));
                marked[i] = true;
                h->hidden.insert(h->hidden.end(), i);
            }
            normalized = path.empty() ? std::string_view() : std::string_view(h->storeString(path), path.size());
        }
        const size_t slash = normalized.rfind('/');
        const size_t s = slash == std::string_view::npos ? 0 : slash + 1;
        // Needs at least one character after "._"; a file called just "._" is an ordinary entry.
        if (normalized.size() >= s + 3 && normalized.compare(s, 2, "._") == 0) candidates.push_back(i);
        h->paths[i] = normalized;
    }
    if (candidates.empty()) return;

    std::unordered_map<std::string_view, uint32_t> pathIndex;
    pathIndex.reserve(count);
    std::set<std::string, std::less<>> impliedFolders;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view path = h->paths[i];
        // Entries from the Mac folder are left out, so a sidecar cannot be attached to one of
        // them. When a path occurs twice, the later entry is the one found.
        if (!marked[i] && !path.empty()) pathIndex[path] = i;
        // Collects each parent: "a/b/c" adds "a" and "a/b". These folders may have no entry of
        // their own in the archive.
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const std::string_view folder(path.data(), slash);
            // Looking up by view first avoids building a string for a folder that is already
            // known, the usual case when many files share one.
            if (impliedFolders.find(folder) == impliedFolders.end()) impliedFolders.emplace(folder);
        }
    }
    for (const uint32_t v : candidates) {
        const std::string_view path = h->paths[v];
        const size_t slash = path.rfind('/');
        const size_t s = slash == std::string_view::npos ? 0 : slash + 1;
        // Removes the "._" from the last component: "dir/._a.txt" gives "dir/" plus "a.txt".
        std::string target(path.substr(0, s));
        target += path.substr(s + 2);
        if (auto it = pathIndex.find(target); it != pathIndex.end()) {
            // An entry of that exact path wins over an implied folder. The link is kept in both
            // directions, from target to sidecars and from sidecar to target.
            h->hidden.insert(v);
            h->fileSidecars[it->second].push_back(v);
            h->sidecarTargets[v] = it->second;
        } else if (impliedFolders.count(target)) {
            // An implied folder has no index, so its sidecars are filed under its path and get no
            // entry in sidecarTargets. A candidate matching neither case stays visible, unless it
            // came from the Mac folder.
            h->hidden.insert(v);
            h->dirSidecars[target].push_back(v);
        }
    }
}

// The POSIX mode from kpidPosixAttrib, else from the high half of a
// kpidAttrib word that carries one (bit 0x8000).
uint32_t unixModeFrom(IInArchive* archive, uint32_t index, bool hasAttrib, uint32_t attrib) {
    // For example, the word 0x81A48000 has the bit set and gives 0x81A4, which is octal 100644, a
    // regular file with mode 644. Zero means that no mode is known.
    CPropVariant p;
    if (archive->GetProperty(index, kpidPosixAttrib, &p) == S_OK && p.vt == VT_UI4) return p.ulVal;
    return hasAttrib && (attrib & 0x8000) ? attrib >> 16 : 0;
}

// Compares whole words between blanks, so "up" is not found inside "update".
bool containsWord(const std::string& text, std::string_view word) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
        size_t end = i;
        while (end < text.size() && !isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > i && std::string_view(text).substr(i, end - i) == word) return true;
        i = end;
    }
    return false;
}

// Opens the outer file, descends into main subfiles, then counts the entries and builds the path
// tables. The handle stays in a unique_ptr until the end, so an early return closes what was
// opened. On success the caller owns the result.
SZArchiveHandle* openArchive(const char* path, const char* password, bool* passwordNeeded, bool* cancelled,
                             char** error, OpenCancel cancel) {
    // The library's answer to an abort, or a stop asked between its steps.
    auto stopped = [&] {
        if (cancelled) *cancelled = true;
        setError(error, kCancelled);
        return nullptr;
    };
    auto handle = std::make_unique<SZArchiveHandle>();
    if (password) {
        handle->password = password;
        handle->hasPassword = true;
    }
    const std::string filePath(path);
    handle->filePath = filePath;
    handle->stream = openRegularFileStream(filePath);
    if (!handle->stream) {
        setError(error, kFailedToOpen);
        return nullptr;
    }
    handle->archivePath = UTF8ToUString(filePath);

    // The plain pointer is for setting the fields and reading the flag; volumesRef owns the
    // object, so the pointer is good only while that reference lives.
    auto* volumes = new COpenVolumeCallback;
    CMyComPtr<IArchiveOpenCallback> volumesRef = volumes;
    const size_t slash = filePath.rfind('/');
    // "/a/b.7z.001" gives folder "/a/" and name "b.7z.001". Without a slash the folder is empty,
    // and volumes are looked up in the current directory.
    volumes->folder = slash == std::string::npos ? std::string() : filePath.substr(0, slash + 1);
    volumes->fileName = UTF8ToUString(slash == std::string::npos ? filePath : filePath.substr(slash + 1));
    volumes->password = handle->password;
    volumes->hasPassword = handle->hasPassword;
    volumes->cancel = cancel;

    SZArchiveLevel outer;
    const int opened = sz_open_stream(handle->stream, outer.archive, outer.formatName, volumesRef, &cancel);
    // Tested before the failure below, as a stopped open also returns a code other than 0 and must
    // not be reported as an unknown format.
    if (opened == kOpenAborted || cancel()) return stopped();
    if (opened != 0) {
        if (passwordNeeded) *passwordNeeded = volumes->passwordRequested;
        setError(error, volumes->passwordRequested ? kHeaderEncrypted : kNoFormat);
        return nullptr;
    }
    outer.stream = handle->stream;
    // The last level is the active one, whose entries the handle presents. Outer levels must stay
    // open, because inner ones read through their streams.
    handle->levels.push_back(std::move(outer));

    for (int descent = 0; descent < kMaxDescents; ++descent) {
        IInArchive* archive = handle->activeArchive();
        {
            CPropVariant ext;
            // A .deb names its data archive as main subfile, but users expect
            // to see the package's own members.
            if (archive->GetArchiveProperty(kpidExtension, &ext) == S_OK && ext.vt == VT_BSTR && ext.bstrVal &&
                wcscmp(ext.bstrVal, L"deb") == 0)
                break;
        }
        CPropVariant mainSubfile;
        // From here on, each `break` ends the descent and keeps the archive reached so far as the
        // result; an item that cannot be opened further is no error.
        if (archive->GetArchiveProperty(kpidMainSubfile, &mainSubfile) != S_OK || mainSubfile.vt != VT_UI4) break;
        const UInt32 m = mainSubfile.ulVal;
        UInt32 items = 0;
        if (archive->GetNumberOfItems(&items) != S_OK || m >= items) break;
        CMyComPtr<IInArchiveGetStream> getStream;
        archive->QueryInterface(IID_IInArchiveGetStream, reinterpret_cast<void**>(&getStream));
        if (!getStream) break;
        CMyComPtr<ISequentialInStream> sequential;
        if (getStream->GetStream(m, &sequential) != S_OK || !sequential) break;
        CMyComPtr<IInStream> itemStream;
        sequential.QueryInterface(IID_IInStream, &itemStream);
        // Opening a format needs a stream that can seek. If the archive can only deliver this item
        // from front to back, the descent ends here.
        if (!itemStream) break;

        auto* nested = new CNestedOpenCallback;
        CMyComPtr<IArchiveOpenCallback> nestedRef = nested;
        // The password given for the file is tried for inner archives as well.
        nested->password = password ? password : "";
        nested->hasPassword = password != nullptr;
        nested->cancel = cancel;
        SZArchiveLevel inner;
        const int innerOpened = sz_open_stream(itemStream, inner.archive, inner.formatName, nestedRef, &cancel);
        if (innerOpened == kOpenAborted || cancel()) return stopped();
        if (innerOpened != 0) {
            // An inner archive that asked for a password and did not open fails the whole open, so
            // the caller can ask the user. One of unknown format just ends the descent.
            if (nested->passwordRequested) {
                if (passwordNeeded) *passwordNeeded = true;
                setError(error, kHeaderEncrypted);
                return nullptr;
            }
            break;
        }
        // Default entry names now derive from the inner item's name instead of the file's.
        // `archive` is still the outer level here, where index `m` belongs. `filePath` keeps the
        // real file for reopening.
        handle->archivePath = entryPath(archive, m, handle->archivePath, nullptr);
        inner.stream = itemStream;
        handle->levels.push_back(std::move(inner));
    }

    IInArchive* active = handle->activeArchive();
    UInt32 items = 0;
    // A failing count is treated as an archive without entries.
    if (active->GetNumberOfItems(&items) != S_OK) items = 0;
    handle->count = items;
    if (cancel()) return stopped();
    // Needs the final level and `count`, both set just above. It does not ask for a stop itself,
    // so that is done before and after.
    normalizePathsAndFindSidecars(handle.get());
    if (cancel()) return stopped();

    // Formats without this interface leave `rawProps` null, and sz_get_entry then gives no parent
    // and takes the name from the path.
    active->QueryInterface(IID_IArchiveGetRawProps, reinterpret_cast<void**>(&handle->rawProps));
    if (handle->rawProps) {
        CPropVariant tree;
        handle->isTree = active->GetArchiveProperty(kpidIsTree, &tree) == S_OK && propIsTrue(tree);
    }
    return handle.release();
}

bool sameFile(IInStream* a, IInStream* b) {
    // Both come from openRegularFileStream.
    struct stat first, second;
    if (::fstat(static_cast<CFdInStream*>(a)->fd(), &first) != 0 ||
        ::fstat(static_cast<CFdInStream*>(b)->fd(), &second) != 0)
        return false;
    // Device and inode identify the file; size and modification time, down to the nanosecond, show
    // whether it was rewritten in between.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino && first.st_size == second.st_size &&
           first.st_mtim.tv_sec == second.st_mtim.tv_sec && first.st_mtim.tv_nsec == second.st_mtim.tv_nsec;
}

}  // namespace

// Opens the same file a second time for independent reading, with its own descriptor and position.
// The peer uses the same entry indexes as `main`, but its path, hidden and sidecar tables are not
// filled. Null means that no matching peer could be made.
std::unique_ptr<SZArchiveHandle> sz_open_peer(const SZArchiveHandle& main) {
    // Only a file opened without any descent qualifies. A released handle still has its levels but
    // no stream, so the second test turns it away.
    if (main.levels.size() != 1 || !main.stream || main.filePath.empty()) return nullptr;
    auto peer = std::make_unique<SZArchiveHandle>();
    peer->password = main.password;
    peer->hasPassword = main.hasPassword;
    peer->archivePath = main.archivePath;
    peer->filePath = main.filePath;
    peer->stream = openRegularFileStream(main.filePath);
    // Compares with the descriptor `main` already reads from, not just the name, which may point
    // to another file by now.
    if (!peer->stream || !sameFile(main.stream, peer->stream)) return nullptr;

    auto* volumes = new COpenVolumeCallback;
    CMyComPtr<IArchiveOpenCallback> volumesRef = volumes;
    const size_t slash = main.filePath.rfind('/');
    volumes->folder = slash == std::string::npos ? std::string() : main.filePath.substr(0, slash + 1);
    volumes->fileName = UTF8ToUString(slash == std::string::npos ? main.filePath : main.filePath.substr(slash + 1));
    volumes->password = peer->password;
    volumes->hasPassword = peer->hasPassword;

    SZArchiveLevel outer;
    if (sz_open_stream(peer->stream, outer.archive, outer.formatName, volumesRef) != 0) return nullptr;
    outer.stream = peer->stream;
    const bool sameFormat = outer.formatName == main.levels.front().formatName;
    peer->levels.push_back(std::move(outer));
    UInt32 items = 0;
    // The same format and count are required because indexes taken from `main` will be used on the
    // peer.
    if (!sameFormat || peer->activeArchive()->GetNumberOfItems(&items) != S_OK || items != main.count) return nullptr;
    peer->count = items;
    return peer;
}

SZArchiveHandle::~SZArchiveHandle() { release(); }

void SZArchiveHandle::release() {
    // This interface belongs to the active archive, so it is let go before that archive is closed.
    rawProps.Release();
    // The level records stay in the list with their format names, which reopen compares. Pooled
    // texts, paths and the count stay too. A second call finds only null pointers and closes
    // nothing twice.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (it->archive) it->archive->Close();
        // Inner levels first: each holds a stream of the level above.
        it->archive.Release();
        it->stream.Release();
    }
    stream.Release();
    released = true;
}

// Opens the file anew as a complete second handle and takes over just its archives and streams.
// Pools, paths and overrides stay, so texts already handed out remain valid. On failure this
// handle is left unchanged.
bool SZArchiveHandle::reopen() {
    // No cancel check: the caller's open has ended; this one reads only
    // what that one already read.
    std::unique_ptr<SZArchiveHandle> fresh(
        openArchive(filePath.c_str(), hasPassword ? password.c_str() : nullptr, nullptr, nullptr, nullptr, {}));
    // Entries are known by index: a file that changed in between is not the
    // archive whose entries were handed out.
    if (!fresh || fresh->count != count || fresh->levels.size() != levels.size()) return false;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (fresh->levels[i].formatName != levels[i].formatName) return false;
    }
    // This has to be a swap. The destructor of `fresh` closes the archives in its list, so after a
    // mere copy it would close the ones now in use; this way it disposes of the old ones.
    levels.swap(fresh->levels);
    stream = fresh->stream;
    rawProps = fresh->rawProps;
    released = false;
    return true;
}

// Copies the text with a terminating NUL and returns a pointer that stays valid as long as the
// pool. Blocks are added but not moved or freed here, even when an entry's text is replaced.
const char* StringPool::store(std::string_view text) {
    const size_t need = text.size() + 1;
    if (need > left_) {
        // Long strings get a block of their own; the current block stays in use.
        const size_t size = std::max(need, kBlockSize);
        blocks_.push_back(std::make_unique<char[]>(size));
        // A new standard block becomes the current one, and what was left of the previous block
        // stays unused. The code below then places the text in it.
        if (size == kBlockSize) {
            cursor_ = blocks_.back().get();
            left_ = size;
        } else {
            char* own = blocks_.back().get();
            memcpy(own, text.data(), text.size());
            own[text.size()] = '\0';
            ++count_;
            return own;
        }
    }
    char* copy = cursor_;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    cursor_ += need;
    left_ -= need;
    ++count_;
    return copy;
}

std::string UStringToUTF8(const UString& text) {
    AString utf8;
    ConvertUnicodeToUTF8(text, utf8);
    return std::string(utf8.Ptr(), utf8.Len());
}

// Empties `out` for a value that is not a text too, so a caller reusing one string does not see
// the previous entry's content.
void PropVariantToUTF8(const PROPVARIANT& value, std::string& out) {
    out.clear();
    if (value.vt != VT_BSTR || !value.bstrVal) return;
    // Most names are plain ASCII, which needs no conversion at all.
    const wchar_t* text = value.bstrVal;
    size_t length = 0;
    for (; text[length]; ++length) {
        // The unsigned cast makes a negative wchar_t a large number, so it takes the converting
        // path as well.
        if (static_cast<UInt32>(text[length]) >= 0x80) {
            out = UStringToUTF8(UString(text));
            return;
        }
    }
    // Each character is below 0x80 here, so cutting it to one byte loses nothing.
    out.assign(text, text + length);
}

std::string PropVariantToUTF8(const PROPVARIANT& value) {
    std::string text;
    PropVariantToUTF8(value, text);
    return text;
}

UString UTF8ToUString(const std::string& text) {
    UString wide;
    // The text is passed as a C string, so it ends at its first NUL.
    ConvertUTF8ToUnicode(AString(text.c_str()), wide);
    return wide;
}

// Looks at the overrides first, then the stored path, then the default name. It takes the archive
// and not the handle, so openArchive can use it on a level while the handle is still being built.
UString entryPath(IInArchive* archive, uint32_t index, const UString& archivePath,
                  const std::unordered_map<uint32_t, UString>* overrides) {
    if (overrides) {
        if (auto it = overrides->find(index); it != overrides->end()) return it->second;
    }
    CPropVariant p;
    // A stored but empty path counts as none.
    if (archive->GetProperty(index, kpidPath, &p) == S_OK && p.vt == VT_BSTR && p.bstrVal && p.bstrVal[0])
        return UString(p.bstrVal);
    return defaultEntryName(archivePath);
}

// Reads a text property once and then answers from a table kept per property. The pointer lives as
// long as the handle. Exceptions end here, since C functions return this result directly.
const char* entryString(SZArchiveHandle* h, uint32_t index, PROPID propID) {
    if (!h || index >= h->count) return nullptr;
    try {
        std::vector<const char*>& pooled = h->pooledProps[propID];
        // A table of the wrong size is one used for the first time. The one for paths is filled
        // during the open.
        if (pooled.size() != h->count) pooled.assign(h->count, nullptr);
        // Answered before the archive is touched, so a text read once is available even after the
        // archive was released. A missing text is not remembered and is asked for again.
        if (pooled[index]) return pooled[index];
        IInArchive* archive = h->activeArchive();
        CPropVariant p;
        if (!archive || archive->GetProperty(index, propID, &p) != S_OK || p.vt != VT_BSTR || !p.bstrVal)
            return nullptr;
        return pooled[index] = h->storeString(PropVariantToUTF8(p));
    } catch (...) {
        return nullptr;
    }
}

uint32_t readEntryUnixMode(IInArchive* archive, uint32_t index) {
    CPropVariant p;
    const bool hasAttrib = archive->GetProperty(index, kpidAttrib, &p) == S_OK && p.vt == VT_UI4;
    return unixModeFrom(archive, index, hasAttrib, hasAttrib ? p.ulVal : 0);
}

CMyComPtr<IInStream> openRegularFileStream(const std::string& path) {
    // Checked before opening, so a device is never opened at all, and again on
    // the descriptor, in case the name was swapped in between.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // O_NONBLOCK keeps the open from hanging if the name has become a pipe since the check, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // The flag was only meant for opening; reads go back to the normal blocking mode.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return CMyComPtr<IInStream>(new CFdInStream(fd));
}

// Sets global switches of the library, so it affects the whole process. It must run before the
// first name is converted, which is why sz_open_cancellable calls it early; repeating it sets the
// same values.
void sz_force_utf8_paths() {
    g_ForceToUTF8 = true;
    g_Unicode_To_UTF8_Flags = kToUtf8Flags;
}

namespace {

std::string handlerName(UInt32 index) {
    CPropVariant name;
    GetHandlerProperty2(index, NArchive::NHandlerPropID::kName, &name);
    return PropVariantToUTF8(name);
}

// A program's own structure (sections, segments) is not what someone opening
// an archive wants to see; a self-extracting archive is read through the
// archive format appended to the program.
bool isExecutableHandler(const std::string& name) {
    return name == "PE" || name == "ELF" || name == "MachO" || name == "Mub" || name == "TE" || name == "COFF";
}

// The first volume of a numbered split set ("data.tar.gz.001"): the set is
// joined before the format of what it holds is looked at, or the first volume
// alone would open as a damaged archive of that format.
bool namesFirstNumberedVolume(IArchiveOpenCallback* callback) {
    if (!callback) return false;
    CMyComPtr<IArchiveOpenVolumeCallback> volumes;
    // Whether volumes can be supplied is learned by asking for the interface, which the callback
    // for nested archives does not have.
    callback->QueryInterface(IID_IArchiveOpenVolumeCallback, reinterpret_cast<void**>(&volumes));
    if (!volumes) return false;
    CPropVariant name;
    if (volumes->GetProperty(kpidName, &name) != S_OK || name.vt != VT_BSTR || !name.bstrVal) return false;
    const std::string text = PropVariantToUTF8(name);
    const size_t dot = text.rfind('.');
    // At least three characters must follow the dot, so "data.01" is not taken for a volume.
    if (dot == std::string::npos || text.size() - dot - 1 < 3) return false;
    const std::string digits = text.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // The first digit that is not 0 must be the last one, and a 1. "001" and "0001" pass; "010",
    // "002" and "000" do not.
    return digits.find_first_not_of('0') == digits.size() - 1 && digits.back() == '1';
}

bool tryHandler(UInt32 index, IInStream* stream, UInt64 maxStart, IArchiveOpenCallback* callback,
                CMyComPtr<IInArchive>& archive, std::string& formatName) {
    CPropVariant classId;
    // The class ID is 16 raw bytes carried in a BSTR, not text, so its length is checked in bytes
    // and it is copied as it is.
    if (GetHandlerProperty2(index, NArchive::NHandlerPropID::kClassID, &classId) != S_OK || classId.vt != VT_BSTR ||
        !classId.bstrVal || SysStringByteLen(classId.bstrVal) != sizeof(GUID))
        return false;
    GUID clsid;
    memcpy(&clsid, classId.bstrVal, sizeof(GUID));
    CMyComPtr<IInArchive> candidate;
    if (CreateArchiver(&clsid, &IID_IInArchive, reinterpret_cast<void**>(&candidate)) != S_OK || !candidate)
        return false;
    // The format tried before has moved the position, so each try starts from the beginning again.
    if (stream->Seek(0, STREAM_SEEK_SET, nullptr) != S_OK) return false;
    // Any other answer, an error included, means that this format does not fit, and the search
    // goes on. `archive` and `formatName` change only on success.
    if (candidate->Open(stream, &maxStart, callback) == S_OK) {
        formatName = handlerName(index);
        archive = candidate;
        return true;
    }
    candidate->Close();
    return false;
}

}  // namespace

// Returns 0 when a format has opened the stream, kOpenAborted when the caller stopped the search,
// and 1 when nothing fits. A stop is looked for only after a failed try, so callers ask again
// after a success.
int sz_open_stream(IInStream* stream, CMyComPtr<IInArchive>& archive, std::string& formatName,
                   IArchiveOpenCallback* callback, const OpenCancel* cancel) {
    // Once the caller stops the open (its callback answered abort), no
    // further format is tried.
    auto stopped = [cancel] { return cancel && (*cancel)(); };
    UInt32 formats = 0;
    if (GetNumberOfFormats(&formats) != S_OK) return 1;
    if (namesFirstNumberedVolume(callback)) {
        for (UInt32 i = 0; i < formats; ++i) {
            if (handlerName(i) == "Split" && tryHandler(i, stream, 0, callback, archive, formatName)) return 0;
            if (stopped()) return kOpenAborted;
        }
    }
    // The first round accepts only archives that begin at byte 0; the second lets each format
    // search further in. A format that fits at the very start thus wins over one that would find
    // something later in the file.
    for (const UInt64 maxStart : {UInt64(0), kWideStartOffset}) {
        for (UInt32 i = 0; i < formats; ++i) {
            if (isExecutableHandler(handlerName(i))) continue;
            if (tryHandler(i, stream, maxStart, callback, archive, formatName)) return 0;
            if (stopped()) return kOpenAborted;
        }
    }
    return 1;
}

extern "C" {

SZArchiveHandle* sz_open(const char* path, const char* password, bool* passwordNeeded, char** error) {
    return sz_open_cancellable(path, password, passwordNeeded, nullptr, error, nullptr, nullptr);
}

SZArchiveHandle* sz_open_cancellable(const char* path, const char* password, bool* passwordNeeded, bool* cancelled,
                                     char** error, SZCancelFunc isCancelled, void* cancelContext) {
    // The results are set before anything can fail, so the caller may read them after any outcome.
    // A message in `error` must be released with free.
    if (passwordNeeded) *passwordNeeded = false;
    if (cancelled) *cancelled = false;
    if (error) *error = nullptr;
    sz_force_utf8_paths();
    if (!path) {
        setError(error, kFailedToOpen);
        return nullptr;
    }
    try {
        return openArchive(path, password, passwordNeeded, cancelled, error, OpenCancel{isCancelled, cancelContext});
    } catch (...) {
        // openArchive may have set a message before the exception came; it is freed first, as
        // setError would overwrite the pointer.
        if (error) {
            free(*error);
            *error = nullptr;
        }
        setError(error, kInternalError);
        return nullptr;
    }
}

// Ends the life of the texts handed out as well, since they lie in the handle's pool. Null is
// allowed.
void sz_close(SZArchiveHandle* handle) { delete handle; }

// Closes the archive and its files but keeps the handle with its names and count.
void sz_release_archive(SZArchiveHandle* handle) {
    if (handle) handle->release();
}

void sz_set_password(SZArchiveHandle* handle, const char* password) {
    if (!handle) return;
    // Null removes the password, while an empty text is a password like any other. The stored
    // value is used by a later reopen or peer.
    handle->hasPassword = password != nullptr;
    handle->password = password ? password : "";
}

// The count includes hidden entries and alternate streams, so a caller going through the indexes
// must expect sz_get_entry to answer false for some.
int32_t sz_entry_count(SZArchiveHandle* handle) { return handle ? static_cast<int32_t>(handle->count) : -1; }

bool sz_get_entry(SZArchiveHandle* handle, uint32_t index, SZEntry* entry) {
    if (!handle || !entry || index >= handle->count || handle->hidden.count(index)) return false;
    try {
        IInArchive* archive = handle->activeArchive();
        if (!archive) return false;
        {
            CPropVariant alt;
            // An alternate stream belongs to another file and is not listed as an entry.
            if (archive->GetProperty(index, kpidIsAltStream, &alt) == S_OK && propIsTrue(alt)) return false;
        }
        // Filled locally and copied at the end, so the caller's structure is untouched when the
        // answer is false.
        SZEntry e;
        memset(&e, 0, sizeof e);
        e.index = index;
        e.parent = -1;
        e.mtime = -1;
        e.path = pooledEntryPath(handle, index);
        if (handle->rawProps && handle->isTree) {
            // An entry at the top keeps the value 0xFFFFFFFF, which the cast turns into -1, the
            // same as for archives without a tree.
            UInt32 parent = static_cast<UInt32>(-1);
            UInt32 parentType = 0;
            if (handle->rawProps->GetParent(index, &parent, &parentType) == S_OK)
                e.parent = static_cast<int32_t>(parent);
            e.name = treeName(handle, index);
        }
        // The fallback needs the path, so it comes after that is set. It applies to archives
        // without a tree and to nameless tree entries.
        if (!e.name) e.name = lastComponent(e.path);
        readUInt64(archive, index, kpidSize, e.size);
        readUInt64(archive, index, kpidPackSize, e.packedSize);
        {
            CPropVariant p;
            const bool hasAttrib = archive->GetProperty(index, kpidAttrib, &p) == S_OK && p.vt == VT_UI4;
            if (hasAttrib) e.attrib = p.ulVal;
            e.mode = unixModeFrom(archive, index, hasAttrib, e.attrib);
        }
        {
            CPropVariant p;
            e.isDir = archive->GetProperty(index, kpidIsDir, &p) == S_OK && propIsTrue(p);
        }
        {
            CPropVariant p;
            e.isEncrypted = archive->GetProperty(index, kpidEncrypted, &p) == S_OK && propIsTrue(p);
        }
        {
            CPropVariant p;
            if (archive->GetProperty(index, kpidMTime, &p) == S_OK && p.vt == VT_FILETIME) {
                // The time counts steps of 100 nanoseconds since 1601. Dividing by 10000000 gives
                // seconds, and 11644473600 is the number of seconds from 1601 to 1970:
                // 116444736000000000 gives 0. Fractions are cut off, and a zero time leaves -1 for
                // unknown.
                const uint64_t ticks = (uint64_t(p.filetime.dwHighDateTime) << 32) | p.filetime.dwLowDateTime;
                if (ticks != 0) e.mtime = static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
            }
        }
        *entry = e;
        return true;
    } catch (...) {
        return false;
    }
}

// Unlike sz_get_entry, this also answers for hidden entries and gives null instead of a made-up
// name when the archive stores no path.
const char* sz_entry_path(SZArchiveHandle* handle, uint32_t index) {
    if (!handle) return nullptr;
    if (auto it = handle->pooledOverrides.find(index); it != handle->pooledOverrides.end()) return it->second;
    return entryString(handle, index, kpidPath);
}

void sz_set_entry_path(SZArchiveHandle* handle, uint32_t index, const char* path) {
    if (!handle || !path) return;
    // Kept in two forms, pooled UTF-8 for the functions returning text and wide for entryPath.
    // Pointers to the earlier path stay valid. The table of normalised paths is not changed, so
    // sidecars stay matched by the stored names.
    UString wide = UTF8ToUString(path);
    handle->pooledOverrides[index] = handle->storeString(UStringToUTF8(wide));
    handle->pathOverrides[index] = std::move(wide);
}

const char* sz_entry_method(SZArchiveHandle* handle, uint32_t index) { return entryString(handle, index, kpidMethod); }

// Gives -1 also for a sidecar whose target is a folder without an entry of its own.
int32_t sz_sidecar_target(SZArchiveHandle* handle, uint32_t index) {
    if (!handle) return -1;
    auto it = handle->sidecarTargets.find(index);
    return it == handle->sidecarTargets.end() ? -1 : static_cast<int32_t>(it->second);
}

bool sz_has_undecoded_paths(SZArchiveHandle* handle) {
    if (!handle) return false;
    for (const std::string_view path : handle->paths) {
        // Bytes that could not be decoded are held as U+EF80 to U+EFFF, which in UTF-8 start with
        // EE BE or EE BF. The byte E9, for instance, is held as U+EFE9 and written EE BF A9.
        for (size_t i = path.find('\xEE'); i != std::string_view::npos; i = path.find('\xEE', i + 1))
            if (i + 1 < path.size() && (path[i + 1] == '\xBE' || path[i + 1] == '\xBF')) return true;
    }
    return false;
}

bool sz_has_non_ascii_paths(SZArchiveHandle* handle) {
    if (!handle) return false;
    for (const std::string_view path : handle->paths)
        for (const char c : path)
            if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

bool sz_entry_declares_utf8(SZArchiveHandle* handle, uint32_t index) {
    if (!handle || handle->levels.empty() || index >= handle->count) return false;
    // The innermost archive decides, as the entries come from it.
    const std::string& format = handle->levels.back().formatName;
    if (format != "zip" && format != "tar") return false;
    std::string characteristics;
    try {
        IInArchive* archive = handle->activeArchive();
        CPropVariant p;
        if (!archive || archive->GetProperty(index, kpidCharacts, &p) != S_OK) return false;
        characteristics = PropVariantToUTF8(p);
    } catch (...) {
        return false;
    }
    // These words come from the library's description of the entry and must match whole, which
    // matters for one as short as "up".
    if (format == "zip") return containsWord(characteristics, "UTF8") || containsWord(characteristics, "up");
    return containsWord(characteristics, "pax_path");
}

const char* sz_format_name(SZArchiveHandle* handle) {
    if (!handle || handle->levels.empty() || handle->levels.back().formatName.empty()) return nullptr;
    // Points into the level's own string, so it is valid until the handle is closed or a reopen
    // exchanges the levels.
    return handle->levels.back().formatName.c_str();
}

bool sz_is_tree(SZArchiveHandle* handle) { return handle && handle->isTree; }

const char* sz_version(void) { return SEVENZIP_LIBRARY_VERSION; }

}  // extern "C"
