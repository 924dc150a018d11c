#pragma once
// The bridge's own view of an opened archive, shared by the listing,
// extraction and writing halves. Nothing here is visible to callers of
// sevenzip_bridge.h.
#include "SevenZipBridge/sevenzip_bridge.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/MyWindows.h"
#include "Common/MyCom.h"
#include "Common/MyString.h"
#include "7zip/Archive/IArchive.h"
#include "7zip/IStream.h"

// One opened archive level: the outer file, or an archive found inside the
// level above it.
struct SZArchiveLevel {
    CMyComPtr<IInArchive> archive;
    CMyComPtr<IInStream> stream;
    std::string formatName;
};

struct EntryTime {
    bool valid = false;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
};

// Append-only storage for the strings the read functions hand out. Copies are
// packed into large blocks that are never moved or freed before the pool goes
// away, so every pointer handed out stays valid, and a listing of many
// entries costs a few allocations instead of one per string.
class StringPool {
public:
    const char* store(std::string_view text);
    size_t size() const { return count_; }

private:
    static constexpr size_t kBlockSize = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cursor_ = nullptr;
    size_t left_ = 0;
    size_t count_ = 0;
};

struct SZArchiveHandle {
    CMyComPtr<IInStream> stream;
    std::vector<SZArchiveLevel> levels;
    CMyComPtr<IArchiveGetRawProps> rawProps;
    bool isTree = false;
    // Every const char* the read functions hand out points into this pool.
    StringPool strings;
    uint32_t count = 0;
    std::string password;
    bool hasPassword = false;
    // The file as the caller named it, for opening it again once released.
    std::string filePath;
    // The library's objects were let go (see sz_release_archive); the next
    // call that needs them opens the file again.
    bool released = false;
    UString archivePath;
    std::unordered_map<uint32_t, UString> pathOverrides;
    std::set<uint32_t> hidden;
    std::unordered_map<uint32_t, std::vector<uint32_t>> fileSidecars;
    std::unordered_map<std::string, std::vector<uint32_t>> dirSidecars;
    // Normalised entry paths, seen in the pool.
    std::vector<std::string_view> paths;

    // Pooled copies already handed out, so that listing a handle again
    // reuses them instead of growing the pool. Keyed by property, then index.
    std::unordered_map<PROPID, std::vector<const char*>> pooledProps;
    std::unordered_map<uint32_t, const char*> pooledOverrides;
    std::vector<const char*> pooledTreeNames;
    std::unordered_map<uint32_t, uint32_t> sidecarTargets;  // sidecar index -> target, the inverse of fileSidecars
    const char* pooledDefaultName = nullptr;

    SZArchiveHandle() = default;
    SZArchiveHandle(const SZArchiveHandle&) = delete;
    SZArchiveHandle& operator=(const SZArchiveHandle&) = delete;
    ~SZArchiveHandle();

    // The innermost archive, opened again first when it was released; null
    // when that fails.
    IInArchive* activeArchive() {
        if (released && !reopen()) return nullptr;
        return levels.empty() ? nullptr : levels.back().archive.operator->();
    }
    // Lets the library's objects go, keeping everything handed out.
    void release();
    // Opens the file again after release: the same entries, or false.
    bool reopen();
    const char* storeString(std::string_view text) { return strings.store(text); }
    // The caller's indices plus the AppleDouble entries that describe them,
    // ascending and without duplicates (the order Extract requires).
    std::vector<uint32_t> withCompanions(const uint32_t* indices, uint32_t count) const;
};

// Wide text to UTF-8 with the library's process-wide conversion flags.
std::string UStringToUTF8(const UString& text);
// A property that is not non-null text gives "". The second form reuses the
// caller's string, for loops over every entry.
std::string PropVariantToUTF8(const PROPVARIANT& value);
void PropVariantToUTF8(const PROPVARIANT& value, std::string& out);
UString UTF8ToUString(const std::string& text);

// An entry's path: its override, else the stored path, else the default name
// derived from the archive's own name.
UString entryPath(IInArchive* archive, uint32_t index, const UString& archivePath,
                  const std::unordered_map<uint32_t, UString>* overrides);
// One text property of an entry as a pooled UTF-8 copy (one copy per entry
// and property for the handle's life); null when missing or out of range.
const char* entryString(SZArchiveHandle* handle, uint32_t index, PROPID propID);
uint32_t readEntryUnixMode(IInArchive* archive, uint32_t index);
// The modification time; invalid when missing or before 1970.
EntryTime readEntryTime(IInArchive* archive, uint32_t index);

// Opens a regular file for reading. FIFOs, devices, sockets and folders are
// refused without blocking. Null on failure.
CMyComPtr<IInStream> openRegularFileStream(const std::string& path);

// Sets the library's process-wide text settings so stored names are read as
// UTF-8 and bytes that are not valid UTF-8 come back as escape code points.
void sz_force_utf8_paths();
// Tries every registered format on `stream`, first at start offset 0, then
// allowing an archive start within the first 4 MiB (so an archive appended
// to a program is found; programs themselves are never opened as archives).
// The first volume of a numbered split set is joined first. 0 when one
// opened it, kOpenAborted when `cancel` (may be null) stopped a format's open
// through the callback: then no other format is tried.
struct OpenCancel {
    SZCancelFunc isCancelled = nullptr;
    void* context = nullptr;
    bool operator()() const { return isCancelled && isCancelled(context); }
};
constexpr int kOpenAborted = 2;
int sz_open_stream(IInStream* stream, CMyComPtr<IInArchive>& archive, std::string& formatName,
                   IArchiveOpenCallback* callback, const OpenCancel* cancel = nullptr);
