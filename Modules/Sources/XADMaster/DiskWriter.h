#pragma once
// Internal: writes entries below one destination folder through descriptors,
// never following a symlink below it. A file whose name is free is created
// under that name (exclusively); one that would replace something is written
// under a temporary name and renamed into place. Either way a failure leaves
// what was at the target untouched and removes only what this entry created. The folders leading to
// the last entry's folder stay open, so the next entry in the same folder (or
// a near one) does not walk again from the destination.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace XAD::detail {

using Components = std::vector<std::string>;

// Splits an in-archive path at "/". None when the path is absolute, holds a
// ".." piece, or has no piece to write ("." pieces and empty pieces are dropped).
std::optional<Components> safeComponents(const std::string& path);

class DiskWriter {
public:
    // Opens the destination folder (a symlink naming it is followed: the
    // folder is the caller's choice). Check `ok()`; errno tells why not.
    explicit DiskWriter(const std::filesystem::path& root);
    ~DiskWriter();
    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    bool ok() const { return rootFd_ >= 0; }
    const std::filesystem::path& root() const { return root_; }

    // One entry's writing. All calls return false with errno set on failure;
    // `abort()` then removes what the entry created.
    bool beginFile(const Components& rel, mode_t mode);
    bool write(const void* data, size_t size, int64_t offset);
    // `size` < 0: keep what was written. `dev` and `ino` may be null.
    bool finishFile(int64_t size, std::optional<std::chrono::system_clock::time_point> mtime, dev_t* dev, ino_t* ino);
    bool makeDirectory(const Components& rel, mode_t mode, std::optional<std::chrono::system_clock::time_point> mtime);
    bool makeSymlink(const Components& rel, const std::string& target);
    // A hard link at `rel` to the file at `source`, provided it is still the
    // regular file (dev, ino) that was written there.
    bool makeHardLink(const Components& rel, const Components& source, dev_t dev, ino_t ino);
    void abort();

    // Sets folder dates at the end of a whole extraction (writing inside a
    // folder changes its date).
    void setDirectoryDate(const Components& rel, std::chrono::system_clock::time_point mtime);

private:
    // A descriptor of the folder holding the last component, the caller's to
    // close; with `borrowed`, a held one may be lent instead (*borrowed then
    // true), valid until the next walk.
    int openParent(const Components& rel, bool create, bool* borrowed = nullptr);
    void releaseParent();
    void releaseFoldersFrom(size_t depth);
    std::string temporaryName();
    bool placeTemporary();

    std::filesystem::path root_;
    int rootFd_ = -1;
    // The entry in progress.
    int parentFd_ = -1;
    bool parentBorrowed_ = false;
    int fileFd_ = -1;
    // What the entry in progress created in the parent and must remove on
    // failure: a temporary name, or the target's own name when it was free.
    std::string tempName_;
    bool writingInPlace_ = false;
    std::string leaf_;
    std::vector<Components> createdDirs_;
    int64_t fileEnd_ = 0;  // the end of the furthest write into the file in progress
    // Open folders below the destination: heldFds_[i] is the folder
    // heldNames_[0] / ... / heldNames_[i]. Never more than `MaxHeldFolders`.
    std::vector<std::string> heldNames_;
    std::vector<int> heldFds_;
};

}  // namespace XAD::detail
