// The swap: the new tree is copied completely beside the target, synced, and
// only then exchanged with it in one step, so the target is at every moment
// either the whole old tree or the whole new one, whenever the process dies.
#include "UpdateInstall/UpdateInstall.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace UpdateInstall {

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw Error(what + " " + path.string() + ": " + std::strerror(error));
}

// Makes a folder's entries durable, on a best-effort basis: a folder that cannot be opened is
// passed over silently, whereas a failed fsync of file contents in copyFile stops the copy.
void syncPath(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void copyFile(const fs::path& from, const fs::path& to, mode_t mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) fail("cannot read", from, errno);
    // O_EXCL refuses a name that already exists, and 0600 keeps the half-written copy private
    // until its real mode is set below.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail("cannot create", to, error);
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        // write() may take fewer bytes than asked, so the rest of the piece is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                error = errno;
                break;
            }
            done += w;
        }
        if (error) break;
    }
    // Set explicitly because the mode given to open() is narrowed by the umask. The mask drops the
    // set-ID and sticky bits: 04755 arrives as 0755.
    if (!error && ::fchmod(out, mode & 0777) != 0) error = errno;
    if (!error && ::fsync(out) != 0) error = errno;
    ::close(in);
    // close() can still report a failed write, but it must not hide an earlier error.
    if (::close(out) != 0 && !error) error = errno;
    if (error) fail("cannot copy to", to, error);
}

// Copies one entry and, for a folder, everything below it. lstat judges a link by itself, so it is
// recreated with the same target text and never followed.
void copyEntry(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) fail("cannot read", from, errno);
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(from, ec);
        if (ec) fail("cannot read", from, ec.value());
        if (::symlink(target.c_str(), to.c_str()) != 0) fail("cannot create", to, errno);
    } else if (S_ISDIR(st.st_mode)) {
        // The folder starts as 0700 so that children can be created even if the source is
        // read-only, say 0555; its own mode follows once they are all in place.
        if (::mkdir(to.c_str(), 0700) != 0) fail("cannot create", to, errno);
        std::error_code ec;
        for (const auto& child : fs::directory_iterator(from, ec)) copyEntry(child.path(), to / child.path().filename());
        if (ec) fail("cannot list", from, ec.value());
        if (::chmod(to.c_str(), st.st_mode & 0777) != 0) fail("cannot set the mode of", to, errno);
        syncPath(to);
    } else if (S_ISREG(st.st_mode)) {
        copyFile(from, to, st.st_mode);
    } else {
        throw Error("cannot copy the special file " + from.string());
    }
}

}  // namespace

std::string newUuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw Error("no random numbers for a name");
    // Marks a version 4 UUID: the high half of byte 6 becomes 4 (0xAB turns into 0x4B) and the top
    // two bits of byte 8 become 10 (0xFF turns into 0xBF).
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 dashes and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Drops file system errors, so cleaning up after a failed swap does not replace the error being
// reported.
void removeTree(const fs::path& folder) noexcept {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void copyTree(const fs::path& from, const fs::path& to) { copyEntry(from, to); }

void replaceTree(const fs::path& newTree, const fs::path& target) {
    struct stat st {};
    // lstat also refuses a link to a folder: the exchange would swap the link itself, not the tree
    // behind it.
    if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("cannot replace", target, ENOTDIR);
    // A sibling of the target, because a rename cannot cross file systems.
    const fs::path staging = fs::path(target.string() + ".new-" + newUuid());
    try {
        copyTree(newTree, staging);
        syncPath(target.parent_path());
    } catch (...) {
        removeTree(staging);
        throw;
    }
    // RENAME_EXCHANGE needs both names to exist and swaps them atomically. Until it succeeds the
    // target is untouched, so failure only costs the staging copy.
    if (::syscall(SYS_renameat2, AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        removeTree(staging);
        fail("cannot exchange", target, error);
    }
    // The exchange is flushed before the old tree is deleted, so a crash during the deletion
    // should not bring back a half-removed tree under the target's name.
    syncPath(target.parent_path());
    // The old tree now carries the staging name.
    removeTree(staging);
}

}  // namespace UpdateInstall
