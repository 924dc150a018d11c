#include "XADMaster/DiskWriter.h"
#include "Platform/ProcessUmask.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace XAD::detail {

namespace {

constexpr size_t MaxSymlinkTarget = 4096;
// Deeper folders are walked as before, not held: an archive's nesting must
// not use up the process's descriptors.
constexpr size_t MaxHeldFolders = 64;

timespec toTimespec(std::chrono::system_clock::time_point t)
{
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

// Permission bits an archive stores pass through the umask for group and
// others, as the command-line tools apply them, so an archive cannot leave
// files any local user may change; the owner's bits stay as stored. No bits
// at all reads as "not stored": `fallback` then.
mode_t permissionsFromArchive(mode_t stored, mode_t fallback)
{
    const mode_t bits = (stored & 0777) != 0 ? stored & 0777 : fallback;
    return bits & ~(Platform::processUmask() & 077);
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

std::optional<Components> safeComponents(const std::string& path)
{
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    Components parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string piece = path.substr(start, end - start);
        if (piece == "..")
            return std::nullopt;
        if (!piece.empty() && piece != ".")
            parts.push_back(std::move(piece));
        start = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

DiskWriter::DiskWriter(const std::filesystem::path& root) : root_(root)
{
    rootFd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

DiskWriter::~DiskWriter()
{
    abort();
    releaseFoldersFrom(0);
    closeFd(rootFd_);
}

void DiskWriter::releaseFoldersFrom(size_t depth)
{
    while (heldFds_.size() > depth) {
        ::close(heldFds_.back());
        heldFds_.pop_back();
        heldNames_.pop_back();
    }
}

// Walks to the folder holding the last component, one component at a time,
// refusing any that is a symlink; missing folders are made when `create`.
// The walk starts at the deepest held folder the path shares; the folders it
// opens are held for the next entry. Held folders were opened exactly as a
// walk would open them, and only this writer's abort removes folders (it lets
// go of them first).
void DiskWriter::releaseParent()
{
    if (parentBorrowed_)
        parentFd_ = -1;
    parentBorrowed_ = false;
    closeFd(parentFd_);
}

int DiskWriter::openParent(const Components& rel, bool create, bool* borrowed)
{
    if (borrowed)
        *borrowed = false;
    const size_t depth = rel.empty() ? 0 : rel.size() - 1;
    size_t shared = 0;
    while (shared < heldNames_.size() && shared < depth && heldNames_[shared] == rel[shared])
        ++shared;
    releaseFoldersFrom(shared);
    int fd = shared == 0 ? rootFd_ : heldFds_[shared - 1];
    bool owned = false;  // whether `fd` is a walked folder that is not held
    for (size_t i = shared; i < depth; ++i) {
        int next = ::openat(fd, rel[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(fd, rel[i].c_str(), 0755) == 0)
                createdDirs_.emplace_back(rel.begin(), rel.begin() + static_cast<std::ptrdiff_t>(i + 1));
            else if (errno != EEXIST) {
                const int saved = errno;
                if (owned)
                    ::close(fd);
                errno = saved;
                return -1;
            }
            next = ::openat(fd, rel[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int saved = errno;
        if (owned)
            ::close(fd);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        fd = next;
        owned = !(heldFds_.size() == i && i < MaxHeldFolders);
        if (!owned) {
            heldNames_.push_back(rel[i]);
            heldFds_.push_back(next);
        }
    }
    if (owned)
        return fd;
    if (borrowed) {
        *borrowed = true;
        return fd;
    }
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

std::string DiskWriter::temporaryName()
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, ".xad-%016llx.part", static_cast<unsigned long long>(rng()));
    return buf;
}

bool DiskWriter::beginFile(const Components& rel, mode_t mode)
{
    abort();
    parentFd_ = openParent(rel, true, &parentBorrowed_);
    if (parentFd_ < 0)
        return false;
    leaf_ = rel.back();
    fileEnd_ = 0;
    // Permission bits only: never set-user-ID, set-group-ID or sticky. When
    // the umask leaves them as they are, the file is made with them.
    const mode_t wanted = permissionsFromArchive(mode, 0666);
    const bool madeWithMode = (wanted & Platform::processUmask()) == 0;
    const mode_t createMode = madeWithMode ? wanted : 0600;

    // Nothing there: the file is made under its own name, with nothing to
    // keep safe and no rename to pay for. O_EXCL also refuses a symlink.
    fileFd_ = ::openat(parentFd_, leaf_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fileFd_ >= 0) {
        tempName_ = leaf_;
        writingInPlace_ = true;
    } else if (errno != EEXIST) {
        return false;
    } else {
        for (int attempt = 0; attempt < 8; ++attempt) {
            tempName_ = temporaryName();
            fileFd_ = ::openat(parentFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               createMode);
            if (fileFd_ >= 0 || errno != EEXIST)
                break;
        }
        if (fileFd_ < 0) {
            tempName_.clear();
            return false;
        }
    }
    if (!madeWithMode && ::fchmod(fileFd_, wanted) != 0)
        return false;
    return true;
}

bool DiskWriter::write(const void* data, size_t size, int64_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fileFd_, p, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    fileEnd_ = std::max<int64_t>(fileEnd_, offset);
    return true;
}

bool DiskWriter::finishFile(int64_t size, std::optional<std::chrono::system_clock::time_point> mtime, dev_t* dev,
                            ino_t* ino)
{
    // The file was made empty for this entry, so it already ends where the
    // furthest write ended.
    if (size >= 0 && size != fileEnd_ && ::ftruncate(fileFd_, size) != 0)
        return false;
    if (mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, toTimespec(*mtime)};
        ::futimens(fileFd_, times);
    }
    struct stat st{};
    if ((dev || ino) && ::fstat(fileFd_, &st) != 0)
        return false;
    if (::close(fileFd_) != 0) {
        fileFd_ = -1;
        return false;
    }
    fileFd_ = -1;
    if (!placeTemporary())
        return false;
    if (dev)
        *dev = st.st_dev;
    if (ino)
        *ino = st.st_ino;
    return true;
}

// Renames the temporary into place. A folder at the target is never
// replaced: the temporary is never a folder, and rename refuses to put
// anything else in a folder's place (EISDIR).
bool DiskWriter::placeTemporary()
{
    if (!writingInPlace_ && ::renameat(parentFd_, tempName_.c_str(), parentFd_, leaf_.c_str()) != 0)
        return false;
    tempName_.clear();
    writingInPlace_ = false;
    createdDirs_.clear();
    releaseParent();
    return true;
}

bool DiskWriter::makeDirectory(const Components& rel, mode_t mode,
                               std::optional<std::chrono::system_clock::time_point> mtime)
{
    abort();
    parentFd_ = openParent(rel, true);
    if (parentFd_ < 0)
        return false;
    leaf_ = rel.back();
    bool made = false;
    if (::mkdirat(parentFd_, leaf_.c_str(), 0700) == 0) {
        made = true;
        createdDirs_.push_back(rel);
    } else if (errno == EEXIST) {
        // A symlink in the folder's place is replaced, never followed.
        struct stat st{};
        if (::fstatat(parentFd_, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (::unlinkat(parentFd_, leaf_.c_str(), 0) != 0 || ::mkdirat(parentFd_, leaf_.c_str(), 0700) != 0)
                return false;
            made = true;
            createdDirs_.push_back(rel);
        }
    } else {
        return false;
    }
    int fd = ::openat(parentFd_, leaf_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Folders stay usable by their owner, whatever the archive says.
    if (made)
        ::fchmod(fd, permissionsFromArchive(mode, 0777) | 0700);
    if (mtime) {
        timespec times[2] = {{0, UTIME_OMIT}, toTimespec(*mtime)};
        ::futimens(fd, times);
    }
    ::close(fd);
    createdDirs_.clear();
    releaseParent();
    return true;
}

bool DiskWriter::makeSymlink(const Components& rel, const std::string& target)
{
    abort();
    if (target.empty() || target.size() > MaxSymlinkTarget) {
        errno = ENAMETOOLONG;
        return false;
    }
    parentFd_ = openParent(rel, true);
    if (parentFd_ < 0)
        return false;
    leaf_ = rel.back();
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempName_ = temporaryName();
        if (::symlinkat(target.c_str(), parentFd_, tempName_.c_str()) == 0)
            return placeTemporary();
        if (errno != EEXIST)
            break;
    }
    tempName_.clear();
    return false;
}

bool DiskWriter::makeHardLink(const Components& rel, const Components& source, dev_t dev, ino_t ino)
{
    abort();
    int sourceParent = openParent(source, false);
    if (sourceParent < 0)
        return false;
    struct stat st{};
    if (::fstatat(sourceParent, source.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != dev || st.st_ino != ino) {
        ::close(sourceParent);
        errno = ENOENT;
        return false;
    }
    parentFd_ = openParent(rel, true);
    if (parentFd_ < 0) {
        ::close(sourceParent);
        return false;
    }
    leaf_ = rel.back();
    bool linked = false;
    for (int attempt = 0; attempt < 8 && !linked; ++attempt) {
        tempName_ = temporaryName();
        linked = ::linkat(sourceParent, source.back().c_str(), parentFd_, tempName_.c_str(), 0) == 0;
        if (!linked && errno != EEXIST)
            break;
    }
    const int saved = errno;
    ::close(sourceParent);
    if (!linked) {
        tempName_.clear();
        errno = saved;
        return false;
    }
    return placeTemporary();
}

void DiskWriter::abort()
{
    const int saved = errno;
    closeFd(fileFd_);
    if (parentFd_ >= 0 && !tempName_.empty())
        ::unlinkat(parentFd_, tempName_.c_str(), 0);
    tempName_.clear();
    writingInPlace_ = false;
    releaseParent();
    // Folders this entry made, deepest first; a folder that is not empty
    // (something else was put there meanwhile) stays. None stays held: a
    // removed folder must be made again by the next entry that needs it.
    if (!createdDirs_.empty())
        releaseFoldersFrom(0);
    for (auto it = createdDirs_.rbegin(); it != createdDirs_.rend(); ++it) {
        int parent = openParent(*it, false);
        if (parent >= 0) {
            ::unlinkat(parent, it->back().c_str(), AT_REMOVEDIR);
            ::close(parent);
        }
    }
    createdDirs_.clear();
    errno = saved;
}

void DiskWriter::setDirectoryDate(const Components& rel, std::chrono::system_clock::time_point mtime)
{
    int parent = openParent(rel, false);
    if (parent < 0)
        return;
    int fd = ::openat(parent, rel.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(parent);
    if (fd < 0)
        return;
    timespec times[2] = {{0, UTIME_OMIT}, toTimespec(mtime)};
    ::futimens(fd, times);
    ::close(fd);
}

}  // namespace XAD::detail
