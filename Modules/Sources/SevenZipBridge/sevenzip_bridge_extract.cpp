// Extracting entries of an opened archive into a folder, and folding macOS
// AppleDouble companions back into the files they describe.
//
// Entry names come from the archive and are never trusted: every write starts
// from a descriptor on the destination folder and walks one name at a time
// with openat/mkdirat and O_NOFOLLOW, so no path piece, symbolic link or race
// between a check and its use can send a write outside the destination.
#include "SevenZipBridge/apple_double.h"
#include "Platform/ProcessUmask.h"
#include "SevenZipBridge/sevenzip_bridge_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Windows/PropVariant.h"
#include "7zip/IPassword.h"

using NWindows::NCOM::CPropVariant;

namespace {

const char* const kInvalidArguments = "Invalid arguments";
const char* const kReopenFailed = "The archive could not be opened again";
const char* const kInternalError = "Internal error during extraction";
const char* const kCreateFileFailed = "Failed to create output file";
const char* const kWriteFailed = "Failed to write output file";
const char* const kCreateFolderFailed = "Failed to create folder";
const char* const kSymlinkFailed = "Failed to create symbolic link";
const char* const kPermissionsFailed = "Failed to set file permissions";
const char* const kHardLinkFailed = "Failed to create hard link";
const char* const kWrongPasswordMessage = "Wrong password";
const char* const kPasswordRequired = "Password required";
const char* const kExtractionFailed = "Extraction failed";

constexpr int32_t kResultOK = 0;
constexpr int32_t kResultCancelled = 2;
constexpr int32_t kResultWrongPassword = 3;
constexpr int32_t kResultPasswordRequired = 4;
constexpr int32_t kResultFailed = -1;

constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
// Longest link target kept; PATH_MAX counts the terminating NUL.
constexpr size_t kMaxLinkTarget = 4095;
// A companion larger than this cannot be held as attributes anyway (a Linux
// attribute value is at most 64 KiB); such a file stays as it was extracted.
constexpr off_t kMaxAppleDoubleSize = 16 << 20;
constexpr std::string_view kSequesteredDir = "__MACOSX";

void setError(char** error, const char* message) {
    if (error) *error = strdup(message);
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entry path made safe: pieces that are empty, "." or ".." are dropped,
// so the result can never name anything above the destination.
std::string safeRelativePath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view piece(path.data() + start, end - start);
        if (!piece.empty() && piece != "." && piece != "..") {
            if (!out.empty()) out += '/';
            out.append(piece);
        }
        start = end + 1;
    }
    return out;
}

std::pair<std::string, std::string> splitParent(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return {std::string(), rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The file an AppleDouble companion describes, both relative to the
// destination: dir/._a -> dir/a, and __MACOSX/dir/._a -> dir/a as well. Empty
// when the name is not a companion's.
std::string appleDoubleTargetPath(const std::string& rel) {
    const size_t slash = rel.rfind('/');
    const size_t s = slash == std::string::npos ? 0 : slash + 1;
    if (rel.size() < s + 3 || rel.compare(s, 2, "._") != 0) return std::string();
    std::string target = rel.substr(0, s) + rel.substr(s + 2);
    if (target.size() > kSequesteredDir.size() + 1 && target.compare(0, kSequesteredDir.size(), kSequesteredDir) == 0 &&
        target[kSequesteredDir.size()] == '/')
        target.erase(0, kSequesteredDir.size() + 1);
    return target;
}

// Folders below the destination, opened one name at a time without following
// links. The last folder opened stays open, since entries usually come
// folder by folder. A descriptor returned stays valid until the next call.
class DestinationTree {
public:
    explicit DestinationTree(UniqueFd root) : root_(std::move(root)) {}

    int root() const { return root_.get(); }

    // Opens the folder at `rel` (empty: the destination), creating missing
    // folders when `created` is given and recording each one there. -1 when
    // a piece is not a folder (a link, a file) or cannot be made.
    int open(const std::string& rel, std::set<std::string>* created) {
        if (rel.empty()) return root_.get();
        if (cached_.get() >= 0 && rel == cachedPath_) return cached_.get();
        cached_.reset();
        cachedPath_.clear();
        UniqueFd current;
        int fd = root_.get();
        bool creating = false;  // below a folder made just now everything is new
        size_t start = 0;
        while (start < rel.size()) {
            size_t end = rel.find('/', start);
            if (end == std::string::npos) end = rel.size();
            const std::string piece = rel.substr(start, end - start);
            if (created) {
                if (::mkdirat(fd, piece.c_str(), 0777) == 0) {
                    created->insert(rel.substr(0, end));
                    creating = true;
                } else if (creating || errno != EEXIST) {
                    return -1;
                }
            }
            UniqueFd next(openFolderAt(fd, piece.c_str()));
            if (next.get() < 0) return -1;
            current = std::move(next);
            fd = current.get();
            start = end + 1;
        }
        cached_ = std::move(current);
        cachedPath_ = rel;
        return cached_.get();
    }

private:
    UniqueFd root_;
    UniqueFd cached_;
    std::string cachedPath_;
};

// Writes to a descriptor the extraction owns; the descriptor is cleared
// before the file is closed, so a late write cannot reach another file.
class COutFdStream final : public ISequentialOutStream, public CMyUnknownImp {
    Z7_IFACES_IMP_UNK_1(ISequentialOutStream)

public:
    int fd = -1;
    int writeErrno = 0;  // why the last write failed, for the caller's message
};

Z7_COM7F_IMF(COutFdStream::Write(const void* data, UInt32 size, UInt32* processedSize)) {
    if (processedSize) *processedSize = 0;
    if (fd < 0) return E_FAIL;
    const char* bytes = static_cast<const char*>(data);
    UInt32 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            writeErrno = errno;
            return E_FAIL;
        }
        done += static_cast<UInt32>(n);
    }
    if (processedSize) *processedSize = done;
    return S_OK;
}

// Collects a symbolic link's target. Data beyond what a target can hold is
// taken and dropped, so a huge "link" costs no memory and fails only itself.
class CLinkTargetStream final : public ISequentialOutStream, public CMyUnknownImp {
    Z7_IFACES_IMP_UNK_1(ISequentialOutStream)

public:
    std::string data;
    bool tooLong = false;
};

Z7_COM7F_IMF(CLinkTargetStream::Write(const void* bytes, UInt32 size, UInt32* processedSize)) {
    // Room for trailing line ends after a target of the greatest length.
    constexpr size_t kKeep = kMaxLinkTarget + 64;
    if (!tooLong) {
        if (data.size() + size > kKeep) tooLong = true;
        else data.append(static_cast<const char*>(bytes), size);
    }
    if (processedSize) *processedSize = size;
    return S_OK;
}

class CExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword, public CMyUnknownImp {
    Z7_IFACES_IMP_UNK_2(IArchiveExtractCallback, ICryptoGetTextPassword)
    Z7_IFACE_COM7_IMP(IProgress)

public:
    CExtractCallback(SZArchiveHandle* h, DestinationTree tree, SZProgressFunc progressFunc, void* context)
        : archive(h->activeArchive()),
          archivePath(h->archivePath),
          pathOverrides(h->pathOverrides),
          tree(std::move(tree)),
          password(h->password),
          hasPassword(h->hasPassword),
          progress(progressFunc),
          progressContext(context) {}
    ~CExtractCallback() { discardCurrent(); }

    int32_t finish(HRESULT result, char** error);

    std::string errorMessage;
    std::atomic<bool> cancelled{false};
    bool passwordRefused = false;
    int32_t firstOpResult = 0;
    std::vector<std::string> appleDoubleFiles;  // relative paths, in writing order
    std::set<std::string> extractedPaths;       // relative paths of folders made and files completed
    std::vector<std::pair<std::string, EntryTime>> dirTimes;
    // Entries the bridge itself failed, named in the final message.
    std::vector<std::string> failedPaths;

private:
    void failEntry(const char* message, const std::string& rel) {
        errorMessage = message;
        failedPaths.push_back(rel);
    }
    std::string failureText() const;
    HRESULT getStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode);
    void completeFile();
    void completeLink();
    std::string hardLinkTarget(UInt32 index) const;
    void makeHardLink(const std::string& linkTarget, const std::string& name, const std::string& rel);
    bool createOutput(int parent, const std::string& name, UniqueFd& fd, std::string& temp);
    std::string temporaryName();
    void discardCurrent();
    void clearCurrent();
    void mergeAppleDouble(const std::string& rel);
    bool applyAttributes(int fd, const AppleDouble::Contents& contents);

    IInArchive* archive;
    UString archivePath;
    const std::unordered_map<uint32_t, UString>& pathOverrides;
    DestinationTree tree;

    // The entry being written.
    CMyComPtr<ISequentialOutStream> currentStream;
    COutFdStream* currentFileStream = nullptr;
    CLinkTargetStream* currentLinkStream = nullptr;
    UniqueFd currentFd;
    int currentParent = -1;    // borrowed from tree
    std::string currentPath;   // relative to the destination; empty when none
    std::string currentName;   // last piece of currentPath
    std::string currentTemp;   // name written to when currentName already existed
    uint32_t currentMode = 0;
    EntryTime currentTime;
    bool currentIsSymlink = false;
    bool currentIsEncrypted = false;

    std::string password;
    bool hasPassword = false;
    SZProgressFunc progress = nullptr;
    void* progressContext = nullptr;
    std::atomic<uint64_t> total{0};
    unsigned temporaryCounter = 0;
};

Z7_COM7F_IMF(CExtractCallback::SetTotal(UInt64 value)) {
    total = value;
    return S_OK;
}

Z7_COM7F_IMF(CExtractCallback::SetCompleted(const UInt64* completed)) {
    if (cancelled) return E_ABORT;
    if (progress && completed && !progress(*completed, total, progressContext)) {
        cancelled = true;
        return E_ABORT;
    }
    return S_OK;
}

Z7_COM7F_IMF(CExtractCallback::PrepareOperation(Int32)) { return S_OK; }

Z7_COM7F_IMF(CExtractCallback::CryptoGetTextPassword(BSTR* out)) {
    *out = nullptr;
    if (!hasPassword) {
        passwordRefused = true;
        return E_ABORT;
    }
    return StringToBstr(UTF8ToUString(password), out);
}

Z7_COM7F_IMF(CExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode)) {
    try {
        return getStream(index, outStream, askExtractMode);
    } catch (...) {
        errorMessage = kInternalError;
        return E_OUTOFMEMORY;
    }
}

HRESULT CExtractCallback::getStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode) {
    *outStream = nullptr;
    clearCurrent();
    {
        CPropVariant p;
        currentIsEncrypted = archive->GetProperty(index, kpidEncrypted, &p) == S_OK && p.vt == VT_BOOL &&
                             p.boolVal != VARIANT_FALSE;
    }
    if (askExtractMode != NArchive::NExtract::NAskMode::kExtract) return S_OK;

    std::string rel = safeRelativePath(UStringToUTF8(entryPath(archive, index, archivePath, &pathOverrides)));
    bool isDir = false;
    {
        CPropVariant p;
        isDir = archive->GetProperty(index, kpidIsDir, &p) == S_OK && p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE;
    }
    if (rel.empty()) {
        if (isDir) return S_OK;
        rel = "unknown";
    }

    if (isDir) {
        if (tree.open(rel, &extractedPaths) < 0) {
            failEntry(kCreateFolderFailed, rel);
            return S_OK;
        }
        if (extractedPaths.count(rel)) dirTimes.emplace_back(rel, readEntryTime(archive, index));
        return S_OK;
    }

    auto [parentRel, name] = splitParent(rel);
    const int parent = tree.open(parentRel, &extractedPaths);
    if (parent < 0) {
        // A folder on the way is a link (or not a folder): this entry is
        // refused and named at the end; the others are still written.
        failEntry(kCreateFileFailed, rel);
        return S_OK;
    }
    if (const std::string linkTarget = hardLinkTarget(index); !linkTarget.empty()) {
        makeHardLink(linkTarget, name, rel);
        return S_OK;
    }
    currentMode = readEntryUnixMode(archive, index);
    if (sz_mode_is_special(currentMode)) {
        // Devices, FIFOs and sockets are never made, nor an empty file in
        // their place: no stream, so the library skips the entry's data.
        currentMode = 0;
        return S_OK;
    }
    currentIsSymlink = (currentMode & S_IFMT) == S_IFLNK;
    currentTime = readEntryTime(archive, index);
    currentParent = parent;
    currentName = std::move(name);
    if (currentIsSymlink) {
        currentLinkStream = new CLinkTargetStream;
        currentStream = currentLinkStream;
    } else {
        if (!createOutput(parent, currentName, currentFd, currentTemp)) {
            clearCurrent();
            failEntry(kCreateFileFailed, rel);
            return E_FAIL;
        }
        currentFileStream = new COutFdStream;
        currentFileStream->fd = currentFd.get();
        currentStream = currentFileStream;
    }
    currentPath = std::move(rel);
    *outStream = CMyComPtr<ISequentialOutStream>(currentStream).Detach();
    return S_OK;
}

// The target, below the destination, of a hard link entry that carries no
// data of its own (tar's form); empty for every other entry.
std::string CExtractCallback::hardLinkTarget(UInt32 index) const {
    CPropVariant link;
    if (archive->GetProperty(index, kpidHardLink, &link) != S_OK || link.vt != VT_BSTR) return std::string();
    CPropVariant size;
    if (archive->GetProperty(index, kpidSize, &size) == S_OK && size.vt == VT_UI8 && size.uhVal.QuadPart > 0)
        return std::string();
    return safeRelativePath(UStringToUTF8(UString(link.bstrVal)));
}

// Links to the file this extraction wrote for the target. A target it did
// not write (absent from the archive, after the link, or refused) fails
// this entry by name: an empty file in its place would lose the data unseen.
void CExtractCallback::makeHardLink(const std::string& linkTarget, const std::string& name, const std::string& rel) {
    if (!extractedPaths.count(linkTarget)) {
        failEntry(kHardLinkFailed, rel);
        return;
    }
    const auto [targetParentRel, targetName] = splitParent(linkTarget);
    const std::string linkParentRel = splitParent(rel).first;
    // The tree keeps one folder open at a time: the link's folder is opened
    // again after the target's.
    UniqueFd targetParent(::dup(tree.open(targetParentRel, nullptr)));
    const int parent = tree.open(linkParentRel, nullptr);
    struct stat st;
    if (targetParent.get() < 0 || parent < 0 ||
        ::fstatat(targetParent.get(), targetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        failEntry(kHardLinkFailed, rel);
        return;
    }
    std::string temp;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        temp = temporaryName();
        if (::linkat(targetParent.get(), targetName.c_str(), parent, temp.c_str(), 0) == 0) made = true;
        else if (errno != EEXIST) break;
    }
    if (!made || ::renameat(parent, temp.c_str(), parent, name.c_str()) != 0) {
        if (made) ::unlinkat(parent, temp.c_str(), 0);
        failEntry(kHardLinkFailed, rel);
        return;
    }
    extractedPaths.insert(rel);
}

std::string CExtractCallback::temporaryName() {
    return ".zolvane-" + std::to_string(::getpid()) + "-" + std::to_string(++temporaryCounter) + ".part";
}

// A new name is written directly; when something already stands there, the
// data goes to a temporary name and replaces it only once complete, so a
// failed entry never leaves the old file truncated.
bool CExtractCallback::createOutput(int parent, const std::string& name, UniqueFd& fd, std::string& temp) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    temp.clear();
    fd.reset(::openat(parent, name.c_str(), kFlags, 0666));
    if (fd.get() >= 0) return true;
    if (errno != EEXIST) return false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = temporaryName();
        fd.reset(::openat(parent, temp.c_str(), kFlags, 0666));
        if (fd.get() >= 0) return true;
        if (errno != EEXIST) break;
    }
    temp.clear();
    return false;
}

void CExtractCallback::clearCurrent() {
    if (currentFileStream) currentFileStream->fd = -1;
    currentStream.Release();
    currentFileStream = nullptr;
    currentLinkStream = nullptr;
    currentFd.reset();
    currentParent = -1;
    currentPath.clear();
    currentName.clear();
    currentTemp.clear();
    currentMode = 0;
    currentTime = EntryTime();
    currentIsSymlink = false;
}

// Removes the file of an entry that did not complete.
void CExtractCallback::discardCurrent() {
    if (currentFd.get() >= 0 && currentParent >= 0) {
        if (currentFileStream) currentFileStream->fd = -1;
        currentFd.reset();
        ::unlinkat(currentParent, (currentTemp.empty() ? currentName : currentTemp).c_str(), 0);
    }
    clearCurrent();
}

Z7_COM7F_IMF(CExtractCallback::SetOperationResult(Int32 opRes)) {
    try {
        if (opRes != NArchive::NExtract::NOperationResult::kOK) {
            discardCurrent();
            const bool passwordLike = opRes == NArchive::NExtract::NOperationResult::kDataError ||
                                      opRes == NArchive::NExtract::NOperationResult::kCRCError;
            if (currentIsEncrypted && passwordLike) firstOpResult = NArchive::NExtract::NOperationResult::kWrongPassword;
            else if (firstOpResult == 0 || opRes == NArchive::NExtract::NOperationResult::kWrongPassword)
                firstOpResult = opRes;
            return S_OK;
        }
        if (currentPath.empty()) {
            clearCurrent();
            return S_OK;
        }
        if (currentIsSymlink) completeLink();
        else completeFile();
    } catch (...) {
        discardCurrent();
        errorMessage = kInternalError;
    }
    clearCurrent();
    return S_OK;
}

void CExtractCallback::completeFile() {
    if (currentFileStream) currentFileStream->fd = -1;
    const int fd = currentFd.get();
    // Set-user-ID and set-group-ID bits from an archive are never kept, and
    // the stored bits pass through the umask for group and others (as the
    // command-line tools apply them), so an archive cannot leave files any
    // local user may change; the owner's bits stay as stored.
    const mode_t bits = currentMode & 07777 & ~mode_t(S_ISUID | S_ISGID) & ~(Platform::processUmask() & 077);
    if ((currentMode & 07777) != 0 && ::fchmod(fd, bits) != 0) failEntry(kPermissionsFailed, currentPath);
    if (currentTime.valid) {
        const timespec times[2] = {{0, UTIME_OMIT}, {currentTime.seconds, currentTime.nanoseconds}};
        ::futimens(fd, times);
    }
    if (::close(currentFd.release()) != 0) {
        ::unlinkat(currentParent, (currentTemp.empty() ? currentName : currentTemp).c_str(), 0);
        failEntry(kCreateFileFailed, currentPath);
        return;
    }
    if (!currentTemp.empty() && ::renameat(currentParent, currentTemp.c_str(), currentParent, currentName.c_str()) != 0) {
        // Something that a file cannot replace (a folder) stands at the name.
        ::unlinkat(currentParent, currentTemp.c_str(), 0);
        failEntry(kCreateFileFailed, currentPath);
        return;
    }
    extractedPaths.insert(currentPath);
    if (!appleDoubleTargetPath(currentPath).empty()) appleDoubleFiles.push_back(currentPath);
}

void CExtractCallback::completeLink() {
    std::string target = std::move(currentLinkStream->data);
    const bool tooLong = currentLinkStream->tooLong;
    while (!target.empty() && (target.back() == '\0' || target.back() == '\n' || target.back() == '\r'))
        target.pop_back();
    if (tooLong || target.size() > kMaxLinkTarget || target.find('\0') != std::string::npos) {
        failEntry(kSymlinkFailed, currentPath);
        return;
    }
    if (target.empty()) {
        // No target: the entry stays an empty regular file.
        UniqueFd fd;
        std::string temp;
        if (!createOutput(currentParent, currentName, fd, temp)) {
            failEntry(kCreateFileFailed, currentPath);
            return;
        }
        currentFd = std::move(fd);
        currentTemp = std::move(temp);
        currentMode = 0;
        completeFile();
        return;
    }
    std::string temp;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        temp = temporaryName();
        if (::symlinkat(target.c_str(), currentParent, temp.c_str()) == 0) made = true;
        else if (errno != EEXIST) break;
    }
    if (!made) {
        failEntry(kSymlinkFailed, currentPath);
        return;
    }
    if (::renameat(currentParent, temp.c_str(), currentParent, currentName.c_str()) != 0) {
        ::unlinkat(currentParent, temp.c_str(), 0);
        failEntry(kSymlinkFailed, currentPath);
        return;
    }
    if (currentTime.valid) {
        const timespec times[2] = {{0, UTIME_OMIT}, {currentTime.seconds, currentTime.nanoseconds}};
        ::utimensat(currentParent, currentName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    extractedPaths.insert(currentPath);
}

// Sets the attributes a companion carries. Everything lands in the `user.`
// namespace, whatever name the archive gives: an archive can never set
// trusted, security (capabilities) or system (ACL) attributes.
//
// macOS's quarantine attribute has no counterpart on Linux. The rule it
// follows there (a merge never changes whether the target is quarantined)
// is kept literally: the companion's quarantine value is never written, and
// a value the target already had stays.
bool CExtractCallback::applyAttributes(int fd, const AppleDouble::Contents& contents) {
    std::vector<std::pair<std::string, const std::string*>> wanted;
    for (const AppleDouble::Attribute& a : contents.attributes) {
        if (a.name == AppleDouble::kQuarantineName) continue;
        wanted.emplace_back(std::string(AppleDouble::kUserPrefix) + a.name, &a.value);
    }
    if (contents.finderInfo && contents.finderInfo->find_first_not_of('\0') != std::string::npos)
        wanted.emplace_back(std::string(AppleDouble::kFinderInfoAttribute), &*contents.finderInfo);
    if (contents.resourceFork && !contents.resourceFork->empty())
        wanted.emplace_back(std::string(AppleDouble::kResourceForkAttribute), &*contents.resourceFork);
    if (wanted.empty()) return true;

    // User attributes need write permission on the file; a read-only file
    // this extraction made gets it for the moment of the merge.
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const bool lend = ::geteuid() != 0 && !(st.st_mode & S_IWUSR);
    if (lend && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) return false;
    bool ok = true;
    for (const auto& [name, value] : wanted) {
        if (::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
            ok = false;
            break;
        }
    }
    if (lend) ::fchmod(fd, st.st_mode & 07777);
    return ok;
}

void CExtractCallback::mergeAppleDouble(const std::string& rel) {
    const std::string target = appleDoubleTargetPath(rel);
    if (target.empty() || !extractedPaths.count(target)) return;

    // The target, opened without following links; only files and folders.
    UniqueFd targetFd;
    {
        const auto [parentRel, name] = splitParent(target);
        const int parent = tree.open(parentRel, nullptr);
        if (parent < 0) return;
        struct stat st;
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISDIR(st.st_mode)) targetFd.reset(openFolderAt(parent, name.c_str()));
        else if (S_ISREG(st.st_mode))
            targetFd.reset(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        else return;
        if (targetFd.get() < 0 || ::fstat(targetFd.get(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            return;
    }
    // Without attribute support here the companion stays as it is.
    if (::flistxattr(targetFd.get(), nullptr, 0) < 0) return;

    const auto [sidecarParentRel, sidecarName] = splitParent(rel);
    const int sidecarParent = tree.open(sidecarParentRel, nullptr);
    if (sidecarParent < 0) return;
    std::string data;
    {
        UniqueFd fd(::openat(sidecarParent, sidecarName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAppleDoubleSize)
            return;
        data.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    const std::optional<AppleDouble::Contents> contents = AppleDouble::parse(data);
    if (!contents || !applyAttributes(targetFd.get(), *contents)) return;
    ::unlinkat(sidecarParent, sidecarName.c_str(), 0);
}

// The latest failure, with every entry the bridge failed (the first few by
// name, so a message about a huge archive stays readable).
std::string CExtractCallback::failureText() const {
    constexpr size_t kNamed = 10;
    std::string text = errorMessage;
    for (size_t i = 0; i < failedPaths.size() && i < kNamed; ++i) text += (i == 0 ? ": " : ", ") + failedPaths[i];
    if (failedPaths.size() > kNamed) text += " and " + std::to_string(failedPaths.size() - kNamed) + " more";
    return text;
}

int32_t CExtractCallback::finish(HRESULT result, char** error) {
    // A failed write stops the library with a bare failure code; say why.
    if (currentFileStream && currentFileStream->writeErrno != 0 && errorMessage.empty())
        errorMessage = std::string(kWriteFailed) + ": " + std::strerror(currentFileStream->writeErrno);
    // A file whose result never came (a cancel, a failing library) is not
    // left half-written under its name.
    discardCurrent();
    if (cancelled) return kResultCancelled;
    // A refused password request is not a cancel: the caller can ask the user
    // for a password and try again.
    if (passwordRefused) {
        setError(error, kPasswordRequired);
        return kResultPasswordRequired;
    }
    if (result == E_ABORT) return kResultCancelled;

    for (const std::string& rel : appleDoubleFiles) mergeAppleDouble(rel);

    const std::string sequesteredPrefix = std::string(kSequesteredDir) + "/";
    for (auto it = extractedPaths.rbegin(); it != extractedPaths.rend(); ++it) {
        if (it->compare(0, sequesteredPrefix.size(), sequesteredPrefix) != 0) continue;
        const auto [parentRel, name] = splitParent(*it);
        const int parent = tree.open(parentRel, nullptr);
        if (parent >= 0) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
    ::unlinkat(tree.root(), std::string(kSequesteredDir).c_str(), AT_REMOVEDIR);

    // Last, so that writing files into them cannot change these times again.
    for (const auto& [rel, time] : dirTimes) {
        if (!time.valid) continue;
        const int fd = tree.open(rel, nullptr);
        if (fd < 0) continue;
        const timespec times[2] = {{0, UTIME_OMIT}, {time.seconds, time.nanoseconds}};
        ::futimens(fd, times);
    }

    using namespace NArchive::NExtract::NOperationResult;
    if (firstOpResult == kWrongPassword) {
        setError(error, kWrongPasswordMessage);
        return kResultWrongPassword;
    }
    if (firstOpResult != 0) {
        const char* message = kExtractionFailed;
        switch (firstOpResult) {
            case kUnsupportedMethod: message = "Unsupported compression or encryption method"; break;
            case kDataError: message = "Data error"; break;
            case kCRCError: message = "CRC error"; break;
            case kUnavailable: message = "Entry data unavailable"; break;
            case kUnexpectedEnd: message = "Unexpected end of archive"; break;
            case kDataAfterEnd: message = "Unexpected data after the end of the archive"; break;
            case kIsNotArc: message = "Not an archive"; break;
            case kHeadersError: message = "Archive headers are damaged"; break;
            default: break;
        }
        setError(error, message);
        return kResultFailed;
    }
    if (result != S_OK) {
        setError(error, errorMessage.empty() ? kExtractionFailed : failureText().c_str());
        return kResultFailed;
    }
    if (!errorMessage.empty()) {
        setError(error, failureText().c_str());
        return kResultFailed;
    }
    return kResultOK;
}

// The selection plus the entries its data-less hard links point to (the
// latest entry of that path before each link, as tar resolves them), so that
// every link has its data: the targets land beside them like companions do.
std::vector<uint32_t> withLinkTargets(SZArchiveHandle* handle, std::vector<uint32_t> selection) {
    IInArchive* archive = handle->activeArchive();
    if (!archive) return selection;  // runExtract reports it
    std::unordered_map<std::string, std::vector<uint32_t>> indicesByPath;  // made at the first link only
    std::set<uint32_t> added;
    for (const uint32_t index : selection) {
        CPropVariant link;
        if (archive->GetProperty(index, kpidHardLink, &link) != S_OK || link.vt != VT_BSTR) continue;
        if (indicesByPath.empty()) {
            for (uint32_t i = 0; i < handle->count; ++i)
                indicesByPath[safeRelativePath(
                                  UStringToUTF8(entryPath(archive, i, handle->archivePath, &handle->pathOverrides)))]
                    .push_back(i);
        }
        const auto found = indicesByPath.find(safeRelativePath(UStringToUTF8(UString(link.bstrVal))));
        if (found == indicesByPath.end()) continue;
        const auto before = std::lower_bound(found->second.begin(), found->second.end(), index);
        if (before != found->second.begin()) added.insert(*std::prev(before));
    }
    if (added.empty()) return selection;
    added.insert(selection.begin(), selection.end());
    return std::vector<uint32_t>(added.begin(), added.end());
}

// Runs one extraction; `selection` null means every item.
int32_t runExtract(SZArchiveHandle* handle, const std::vector<uint32_t>* selection, const char* destination,
                   SZProgressFunc progress, void* context, char** error) {
    IInArchive* archive = handle->activeArchive();
    if (!archive) {
        setError(error, handle->released ? kReopenFailed : kInvalidArguments);
        return kResultFailed;
    }
    // The destination itself is the caller's choice; below it nothing is trusted.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(destination), ec);
    UniqueFd root(::open(destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        setError(error, kCreateFolderFailed);
        return kResultFailed;
    }
    auto* callback = new CExtractCallback(handle, DestinationTree(std::move(root)), progress, context);
    CMyComPtr<IArchiveExtractCallback> callbackRef(callback);
    const HRESULT result = selection
                               ? archive->Extract(selection->data(), static_cast<UInt32>(selection->size()), 0, callback)
                               : archive->Extract(nullptr, static_cast<UInt32>(-1), 0, callback);
    return callback->finish(result, error);
}

template <typename Body>
int32_t guarded(char** error, Body body) {
    if (error) *error = nullptr;
    try {
        return body();
    } catch (...) {
        if (error) {
            free(*error);
            *error = nullptr;
        }
        setError(error, kInternalError);
        return kResultFailed;
    }
}

}  // namespace

EntryTime readEntryTime(IInArchive* archive, uint32_t index) {
    EntryTime time;
    CPropVariant p;
    if (archive->GetProperty(index, kpidMTime, &p) != S_OK || p.vt != VT_FILETIME) return time;
    const uint64_t ticks = (uint64_t(p.filetime.dwHighDateTime) << 32) | p.filetime.dwLowDateTime;
    if (ticks < kUnixEpochFileTime) return time;
    time.valid = true;
    time.seconds = static_cast<int64_t>((ticks - kUnixEpochFileTime) / 10000000);
    time.nanoseconds = static_cast<int64_t>((ticks - kUnixEpochFileTime) % 10000000) * 100;
    return time;
}

std::vector<uint32_t> SZArchiveHandle::withCompanions(const uint32_t* indices, uint32_t count) const {
    std::set<uint32_t> selection(indices, indices + count);
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t i = indices[n];
        if (auto it = fileSidecars.find(i); it != fileSidecars.end()) selection.insert(it->second.begin(), it->second.end());
        if (dirSidecars.empty() || i >= paths.size()) continue;
        const std::string_view path = paths[i];
        for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            if (auto it = dirSidecars.find(std::string(path.substr(0, slash))); it != dirSidecars.end())
                selection.insert(it->second.begin(), it->second.end());
        }
    }
    return std::vector<uint32_t>(selection.begin(), selection.end());
}

extern "C" {

int32_t sz_extract_entry(SZArchiveHandle* handle, uint32_t index, const char* destination, char** error) {
    return guarded(error, [&] {
        // An index past the end would make the library read outside its tables.
        if (!handle || !destination || index >= handle->count) {
            setError(error, kInvalidArguments);
            return kResultFailed;
        }
        const std::vector<uint32_t> selection{index};
        return runExtract(handle, &selection, destination, nullptr, nullptr, error);
    });
}

int32_t sz_extract_entries(SZArchiveHandle* handle, const uint32_t* indices, uint32_t count, const char* destination,
                           SZProgressFunc progress, void* progressContext, char** error) {
    return guarded(error, [&] {
        if (!handle || !destination || (!indices && count > 0)) {
            setError(error, kInvalidArguments);
            return kResultFailed;
        }
        if (count == 0) return kResultOK;
        for (uint32_t n = 0; n < count; ++n) {
            if (indices[n] >= handle->count) {
                setError(error, kInvalidArguments);
                return kResultFailed;
            }
        }
        const std::vector<uint32_t> selection = withLinkTargets(handle, handle->withCompanions(indices, count));
        return runExtract(handle, &selection, destination, progress, progressContext, error);
    });
}

int32_t sz_extract_all(SZArchiveHandle* handle, const char* destination, SZProgressFunc progress,
                       void* progressContext, char** error) {
    return guarded(error, [&] {
        if (!handle || !destination) {
            setError(error, kInvalidArguments);
            return kResultFailed;
        }
        return runExtract(handle, nullptr, destination, progress, progressContext, error);
    });
}

}  // extern "C"
