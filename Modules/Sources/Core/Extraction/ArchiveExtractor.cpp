#include "Core/Extraction/ArchiveExtractor.h"

#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Extraction/SmartExtraction.h"
#include "Core/Sandbox/Sandbox.h"
#include "lk/Logger.h"

#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <stdexcept>
#include <system_error>

namespace Core {

namespace fs = std::filesystem;

namespace {

const lk::Logger log("app.Zolvane", "extraction");

// ---------------------------------------------------------------------------
// Small POSIX helpers

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, reporting the outcome (a deferred write error shows here).
    bool close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int error) {
    throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);  // never follows symbolic links
}

std::string newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

// A name that stays one entry of the folder it is joined to.
bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// "a/b/" names the same item as "a/b"; its last component is "b".
fs::path withoutTrailingSlash(const fs::path& path) {
    return path.has_filename() || !path.has_relative_path() ? path : path.parent_path();
}

bool isDirectoryNoFollow(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mode a plain mkdir would give a new folder. Read from /proc because
// umask() can only be read by changing it, which races with other threads.
mode_t defaultFolderMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                return static_cast<mode_t>(0777 & ~std::stoul(line.substr(6), nullptr, 8));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 0755;
}

// ---------------------------------------------------------------------------
// Copying a tree to another file system

class TreeCopier {
public:
    // Copies the item at `source` (never following a symbolic link there or
    // below) to `target`, which must not exist.
    void copy(const fs::path& source, const fs::path& target) {
        Fd sourceParent(::open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!sourceParent) fail("Could not open the folder", source.parent_path(), errno);
        Fd targetParent(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!targetParent) fail("Could not open the folder", target.parent_path(), errno);
        copyEntry(sourceParent.get(), targetParent.get(), source.filename().string(), target.filename().string(),
                  source, target);
    }

private:
    void copyEntry(int sourceDir, int targetDir, const std::string& sourceName, const std::string& targetName,
                   const fs::path& sourcePath, const fs::path& targetPath) {
        struct stat st {};
        if (::fstatat(sourceDir, sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail("Could not read the item", sourcePath, errno);
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (S_ISLNK(st.st_mode)) {
            std::string linkTarget(PATH_MAX, '\0');
            ssize_t length = ::readlinkat(sourceDir, sourceName.c_str(), linkTarget.data(), linkTarget.size());
            if (length < 0) fail("Could not read the link", sourcePath, errno);
            linkTarget.resize(static_cast<std::size_t>(length));
            if (::symlinkat(linkTarget.c_str(), targetDir, targetName.c_str()) != 0) {
                fail("Could not create the link", targetPath, errno);
            }
            ::utimensat(targetDir, targetName.c_str(), times, AT_SYMLINK_NOFOLLOW);
        } else if (S_ISREG(st.st_mode)) {
            copyFile(sourceDir, targetDir, sourceName, targetName, sourcePath, targetPath, st);
        } else if (S_ISDIR(st.st_mode)) {
            copyFolder(sourceDir, targetDir, sourceName, targetName, sourcePath, targetPath, st);
        }
        // FIFOs, sockets and device nodes are never recreated.
    }

    void copyFile(int sourceDir, int targetDir, const std::string& sourceName, const std::string& targetName,
                  const fs::path& sourcePath, const fs::path& targetPath, const struct stat& st) {
        const auto key = std::pair(st.st_dev, st.st_ino);
        if (st.st_nlink > 1) {
            auto first = hardLinks_.find(key);
            if (first != hardLinks_.end() &&
                ::linkat(AT_FDCWD, first->second.c_str(), targetDir, targetName.c_str(), 0) == 0) {
                return;
            }
        }
        Fd in(::openat(sourceDir, sourceName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in) fail("Could not open the file", sourcePath, errno);
        Fd out(::openat(targetDir, targetName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) fail("Could not create the file", targetPath, errno);
        copyData(in.get(), out.get(), sourcePath, targetPath);
        copyUserAttributes(in.get(), out.get());
        // Set-user-ID and set-group-ID bits never travel.
        if (::fchmod(out.get(), st.st_mode & 0777) != 0) fail("Could not set the permissions", targetPath, errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        if (!out.close()) fail("Could not write the file", targetPath, errno);
        if (st.st_nlink > 1) hardLinks_.emplace(key, targetPath);
    }

    void copyFolder(int sourceDir, int targetDir, const std::string& sourceName, const std::string& targetName,
                    const fs::path& sourcePath, const fs::path& targetPath, const struct stat& st) {
        Fd in(::openat(sourceDir, sourceName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!in) fail("Could not open the folder", sourcePath, errno);
        if (::mkdirat(targetDir, targetName.c_str(), 0700) != 0) fail("Could not create the folder", targetPath, errno);
        Fd out(::openat(targetDir, targetName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!out) fail("Could not open the folder", targetPath, errno);

        // The stream takes its own descriptor so `in` stays usable for openat.
        int listing = ::dup(in.get());
        if (listing < 0) fail("Could not read the folder", sourcePath, errno);
        DIR* stream = ::fdopendir(listing);
        if (!stream) {
            int error = errno;
            ::close(listing);
            fail("Could not read the folder", sourcePath, error);
        }
        std::vector<std::string> names;
        while (true) {
            errno = 0;
            dirent* entry = ::readdir(stream);
            if (!entry) break;
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
        int readError = errno;
        ::closedir(stream);
        if (readError != 0) fail("Could not read the folder", sourcePath, readError);

        for (const auto& name : names) {
            copyEntry(in.get(), out.get(), name, name, sourcePath / name, targetPath / name);
        }
        copyUserAttributes(in.get(), out.get());
        if (::fchmod(out.get(), st.st_mode & 01777) != 0) fail("Could not set the permissions", targetPath, errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
    }

    static void copyData(int in, int out, const fs::path& sourcePath, const fs::path& targetPath) {
        while (true) {
            ssize_t sent = ::sendfile(out, in, nullptr, 1 << 30);
            if (sent > 0) continue;
            if (sent == 0) return;
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS) break;  // not for this pair of files: plain copy
            fail("Could not copy the file", sourcePath, targetPath, errno);
        }
        std::vector<char> buffer(1 << 20);
        while (true) {
            ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                fail("Could not read the file", sourcePath, errno);
            }
            if (got == 0) return;
            const char* data = buffer.data();
            auto left = static_cast<std::size_t>(got);
            while (left > 0) {
                ssize_t written = ::write(out, data, left);
                if (written < 0) {
                    if (errno == EINTR) continue;
                    fail("Could not write the file", targetPath, errno);
                }
                data += written;
                left -= static_cast<std::size_t>(written);
            }
        }
    }

    // Only the user namespace: the others carry system meaning. A target file
    // system without user attributes simply goes without.
    static void copyUserAttributes(int in, int out) {
        ssize_t size = ::flistxattr(in, nullptr, 0);
        if (size <= 0) return;
        std::string names(static_cast<std::size_t>(size), '\0');
        size = ::flistxattr(in, names.data(), names.size());
        if (size <= 0) return;
        names.resize(static_cast<std::size_t>(size));
        for (std::size_t at = 0; at < names.size();) {
            std::string name = names.c_str() + at;
            at += name.size() + 1;
            if (name.rfind("user.", 0) != 0) continue;
            ssize_t length = ::fgetxattr(in, name.c_str(), nullptr, 0);
            if (length < 0) continue;
            std::string value(static_cast<std::size_t>(length), '\0');
            length = ::fgetxattr(in, name.c_str(), value.data(), value.size());
            if (length < 0) continue;
            ::fsetxattr(out, name.c_str(), value.data(), static_cast<std::size_t>(length), 0);
        }
    }

    std::map<std::pair<dev_t, ino_t>, fs::path> hardLinks_;
};

// ---------------------------------------------------------------------------
// Putting an item in place without replacing anything

enum class Placed { done, nameTaken, otherFileSystem };

// Moves `source` to `target` unless something bears that name.
Placed placeAt(const fs::path& source, const fs::path& target) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Placed::done;
    int error = errno;
    if (error == EEXIST) return Placed::nameTaken;
    if (error == EXDEV) return Placed::otherFileSystem;
    if (error != EINVAL && error != ENOSYS) fail("Could not move the item", source, target, error);

    // A file system without the no-replace rename. Claim the name in a way
    // that refuses an existing one, then move over that claim only.
    if (isDirectoryNoFollow(source)) {
        if (::mkdir(target.c_str(), 0700) != 0) {
            if (errno == EEXIST) return Placed::nameTaken;
            fail("Could not move the item", source, target, errno);
        }
        // Replaces only the empty folder just made; should anything have been
        // put into it meanwhile, the rename fails instead of replacing it.
        if (::rename(source.c_str(), target.c_str()) != 0) {
            error = errno;
            ::rmdir(target.c_str());
            fail("Could not move the item", source, target, error);
        }
        return Placed::done;
    }
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
        if (errno == EEXIST) return Placed::nameTaken;
        fail("Could not move the item", source, target, errno);
    }
    ::unlink(source.c_str());
    return Placed::done;
}

// Free names are free only when looked at; a name taken in between is passed
// over for the next one. The bound only stops a file system that keeps
// answering "exists" for names it reports as free.
constexpr int maxNameAttempts = 10000;

}  // namespace

fs::path moveWithoutReplacing(const fs::path& item, const fs::path& folder, const std::string& name,
                              bool isDirectory) {
    const fs::path source = withoutTrailingSlash(item);
    if (!isSingleComponent(name)) fail("Could not move the item", source, folder / name, EINVAL);
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        const auto target = folder / SmartExtraction::freeName(name, folder, isDirectory);
        switch (placeAt(source, target)) {
        case Placed::done: return target;
        case Placed::nameTaken: continue;
        case Placed::otherFileSystem: break;
        }

        // Another file system: copy under a hidden name beside the target, so
        // an unfinished copy never shows under the item's name, then put that
        // copy in place the same way and only then remove the source.
        const auto staged = folder / (std::string(ArchiveExtractor::stagingPrefix) + newUuidText());
        try {
            TreeCopier().copy(source, staged);
        } catch (...) {
            removeQuietly(staged);
            throw;
        }
        for (int again = 0; again < maxNameAttempts; ++again) {
            const auto copyTarget = folder / SmartExtraction::freeName(name, folder, isDirectory);
            Placed placed;
            try {
                placed = placeAt(staged, copyTarget);
            } catch (...) {
                removeQuietly(staged);
                throw;
            }
            if (placed == Placed::nameTaken) continue;
            if (placed == Placed::otherFileSystem) break;  // cannot happen within one folder
            removeQuietly(source);
            return copyTarget;
        }
        removeQuietly(staged);
        fail("Could not move the item", source, folder / name, EEXIST);
    }
    fail("Could not move the item", source, folder / name, EEXIST);
}

// ---------------------------------------------------------------------------

namespace {

// What a move needs of an item, read on the caller's thread: the items are
// shared with the model, so worker threads never touch them.
struct MovePlanItem {
    QUuid id;
    std::string name;
    bool isFolder = false;
    std::optional<QUuid> parent;
};

std::vector<MovePlanItem> movePlan(const std::vector<std::shared_ptr<ArchiveItem>>& items) {
    std::vector<MovePlanItem> plan;
    plan.reserve(items.size());
    for (const auto& item : items) {
        if (!item) continue;
        plan.push_back({item->id(), item->name(), item->isFolder(), item->parent()});
    }
    return plan;
}

// Moves the top-level items among `items` (those whose parent is not among
// them: a folder carries its descendants) from their extracted locations into
// `to`, in map order. The first failure ends it; earlier moves stay.
void moveTopLevelItems(const ArchiveExtractionResult::URLMap& urls, const fs::path& to,
                       const std::vector<MovePlanItem>& items) {
    Sandbox::startAccessingSecurityScopedResource(to);
    struct StopAccess {
        const fs::path& url;
        ~StopAccess() { Sandbox::stopAccessingSecurityScopedResource(url); }
    } stop{to};

    std::unordered_map<QUuid, const MovePlanItem*, UuidHash> byId;
    for (const auto& item : items) byId.emplace(item.id, &item);
    for (const auto& [id, url] : urls) {
        auto found = byId.find(id);
        if (found == byId.end()) continue;
        const MovePlanItem& item = *found->second;
        if (item.parent && byId.count(*item.parent)) continue;
        // Entry names come from the archive: one that is not a plain name
        // could lead the move out of the destination. The engine's own file
        // name, made inside its folder, stands in for it.
        std::string name = item.name;
        if (!isSingleComponent(name)) name = withoutTrailingSlash(url).filename().string();
        if (!isSingleComponent(name)) fail("Could not move the item", url, EINVAL);
        moveWithoutReplacing(url, to, name, item.isFolder);
    }
}

// An engine that returns without an item it was asked for (and did not skip
// by rule) has lost it somewhere: the extraction must not be reported done.
// Two items of one entry are met by either's location.
void failForMissingItems(const std::vector<std::shared_ptr<ArchiveItem>>& asked,
                         const ArchiveExtractionResult& extracted) {
    const auto& urls = extracted.urlsByItemID();
    std::unordered_set<std::uint32_t> indicesBack;
    for (const auto& item : asked)
        if (item->index() && urls.count(item->id())) indicesBack.insert(*item->index());
    std::vector<std::string> missing;
    for (const auto& item : asked) {
        if (urls.count(item->id()) || extracted.skippedItemIDs().count(item->id())) continue;
        if (item->index() && indicesBack.count(*item->index())) continue;
        missing.push_back(item->virtualPath().value_or(item->name()));
    }
    if (missing.empty()) return;
    constexpr std::size_t named = 10;
    std::string text = "Some items could not be extracted: ";
    for (std::size_t i = 0; i < missing.size() && i < named; ++i) text += (i == 0 ? "" : ", ") + missing[i];
    if (missing.size() > named) text += " and " + std::to_string(missing.size() - named) + " more";
    throw ArchiveError::extractionFailed(text);
}

}  // namespace

ArchiveExtractor::ArchiveExtractor(std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector,
                                   ArchivePasswordResolver passwordResolver,
                                   TempDirectoryCallback onTempDirectoryCreated)
    : archiveEngineSelector_(std::move(archiveEngineSelector)),
      passwordResolver_(std::move(passwordResolver)),
      onTempDirectoryCreated_(std::move(onTempDirectoryCreated)) {}

void ArchiveExtractor::moveExtractedItems(const ArchiveExtractionResult::URLMap& urls, const fs::path& to,
                                          const std::vector<std::shared_ptr<ArchiveItem>>& items) {
    moveTopLevelItems(urls, to, movePlan(items));
}

QCoro::Task<ArchiveExtractor::BatchOutcome> ArchiveExtractor::extractBatch(ResolvedBatch batch,
                                                                           ArchiveProgressCallback onProgress) {
    auto temp = ArchiveSupportUtilities().createTempDirectory();
    if (!temp) throw ArchiveError::extractionFailed("Could not create temp directory");
    // Before anything else can fail, so the owner learns of every folder.
    if (onTempDirectoryCreated_) onTempDirectoryCreated_(temp->url);

    auto engine = archiveEngineSelector_->engine(batch.engineType);
    if (!engine) throw ArchiveError::extractionFailed("Could not determine engine for extraction");
    if (batch.singleStream) engine = engine->readingStreamWhole();

    // Folders the archive does not list are not the engine's to extract.
    std::vector<std::shared_ptr<ArchiveItem>> listed;
    for (const auto& item : batch.items) {
        if (item && item->type() != ArchiveItemType::virtual_) listed.push_back(item);
    }

    auto archive = batch.archiveURL;
    auto folder = temp->url;
    auto resolver = passwordResolver_;
    auto work = [engine, listed, archive, folder, resolver, onProgress]() {
        return engine->extractItemsWithProgress(listed, archive, folder, resolver, onProgress);
    };
    ArchiveExtractionResult extracted = co_await Sandbox::access(archive, work);
    failForMissingItems(listed, extracted);
    for (const auto& item : listed) {
        if (!extracted.skippedItemIDs().count(item->id())) continue;
        log.notice("Skipped an entry extraction never writes (device, FIFO, socket, or a path leading out)",
                   {{"entry", item->virtualPath().value_or(item->name())}});
    }

    // Virtual folders get the folder that holds their extracted descendants.
    std::unordered_map<QUuid, std::shared_ptr<ArchiveItem>, UuidHash> byId;
    for (const auto& item : batch.items) {
        if (item) byId.emplace(item->id(), item);
    }
    auto urls = extracted.urlsByItemID();
    for (const auto& [id, url] : extracted.urlsByItemID()) {
        auto found = byId.find(id);
        if (found == byId.end()) continue;
        const auto& parentId = found->second->parent();
        if (!parentId) continue;
        auto current = byId.find(*parentId);
        fs::path location = withoutTrailingSlash(url);
        while (current != byId.end() && current->second->type() == ArchiveItemType::virtual_) {
            if (urls.count(current->first)) break;
            location = location.parent_path();
            urls.emplace(current->first, location);
            const auto& next = current->second->parent();
            current = next ? byId.find(*next) : byId.end();
        }
    }
    co_return BatchOutcome{std::move(urls), temp->url};
}

QCoro::Task<SingleExtractionResult> ArchiveExtractor::extract(ResolvedBatch batch, std::optional<fs::path> to,
                                                              ArchiveProgressCallback onProgress) {
    if (batch.items.empty()) throw ArchiveError::extractionFailed("Cannot extract: no items provided");
    auto first = batch.items.front();
    BatchOutcome outcome = co_await extractBatch(batch, onProgress);

    fs::path url;
    if (auto found = outcome.urls.find(first->id()); found != outcome.urls.end()) {
        url = found->second;
    } else if (!outcome.urls.empty()) {
        url = outcome.urls.begin()->second;
    } else {
        throw ArchiveError::extractionFailed("Extraction of item failed, but no url was returned");
    }

    if (to) {
        std::vector<std::shared_ptr<ArchiveItem>> firstOnly;
        firstOnly.push_back(first);
        auto move = [urls = outcome.urls, destination = *to, plan = movePlan(firstOnly)] {
            moveTopLevelItems(urls, destination, plan);
        };
        co_await runBlocking(move);
    }
    co_return SingleExtractionResult{url, outcome.tempDir};
}

QCoro::Task<MultiExtractionResult> ArchiveExtractor::extract(std::vector<ResolvedBatch> batches,
                                                             std::optional<fs::path> to,
                                                             ArchiveProgressCallback onProgress,
                                                             CancelCheck isCancelled) {
    MultiExtractionResult result;
    if (batches.empty()) co_return result;
    // Byte counts of several archives do not add up to one progress.
    ArchiveProgressCallback progress = batches.size() == 1 ? onProgress : ArchiveProgressCallback{};

    for (const auto& batch : batches) {
        if (isCancelled && isCancelled()) throw CancellationError();
        BatchOutcome outcome = co_await extractBatch(batch, progress);
        result.tempDirs.push_back(outcome.tempDir);
        for (const auto& [id, url] : outcome.urls) result.urlsByItemID.emplace(id, url);
        if (to) {
            auto move = [urls = outcome.urls, destination = *to, plan = movePlan(batch.items)] {
                moveTopLevelItems(urls, destination, plan);
            };
            co_await runBlocking(move);
        }
    }
    co_return result;
}

QCoro::Task<void> ArchiveExtractor::extractAll(fs::path archive, std::string archiveTypeId, fs::path to,
                                               std::optional<std::string> containerName,
                                               ArchiveProgressCallback onProgress) {
    Sandbox::startAccessingSecurityScopedResource(to);
    struct StopAccess {
        fs::path url;
        ~StopAccess() { Sandbox::stopAccessingSecurityScopedResource(url); }
    } stop{to};

    auto engine = archiveEngineSelector_->engine(archiveTypeId);
    if (!engine) throw ArchiveError::extractionFailed("Could not determine archive engine for " + archiveTypeId + ".");
    if (containerName && !isSingleComponent(*containerName)) {
        throw std::invalid_argument("A container folder's name must be a single plain name");
    }

    // Not creating missing parents: a destination that is gone fails here,
    // before anything is written. Private while it may hold decrypted data.
    const fs::path staging = to / (std::string(stagingPrefix) + newUuidText());
    if (::mkdir(staging.c_str(), 0700) != 0) fail("Could not create the folder", staging, errno);

    auto resolver = passwordResolver_;
    auto work = [engine, archive, staging, resolver, onProgress]() {
        return engine->extractArchiveWithProgress(archive, staging, resolver, onProgress);
    };
    std::exception_ptr failure;
    try {
        co_await Sandbox::access(archive, work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto discard = [staging] { removeQuietly(staging); };
        co_await runBlocking(discard);
        std::rethrow_exception(failure);
    }

    auto place = [staging, to, containerName] {
        try {
            if (containerName) {
                auto container = moveWithoutReplacing(staging, to, *containerName, true);
                // From now on an ordinary folder of the user's.
                ::chmod(container.c_str(), defaultFolderMode());
                return;
            }
            for (const auto& entry : allItems(staging)) {
                moveWithoutReplacing(entry, to, entry.filename().string(), isDirectoryNoFollow(entry));
            }
        } catch (...) {
            removeQuietly(staging);
            throw;
        }
        removeQuietly(staging);
    };
    co_await runBlocking(place);
}

std::vector<fs::path> ArchiveExtractor::allItems(const fs::path& folder) {
    auto posixError = [](int error) {
        // Only numbers the system knows as error codes are passed on.
        if (error <= 0 || std::generic_category().message(error).rfind("Unknown error", 0) == 0) error = EIO;
        return std::system_error(error, std::generic_category());
    };
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) throw posixError(errno);
    std::vector<fs::path> items;
    int readError = 0;
    while (true) {
        errno = 0;
        dirent* entry = ::readdir(stream);
        if (!entry) {
            readError = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The name's bytes are kept as they are: a name rewritten into valid
        // UTF-8 would name a file that does not exist.
        items.push_back(folder / std::string(name));
    }
    ::closedir(stream);
    if (readError != 0) throw posixError(readError);
    return items;
}

}  // namespace Core
