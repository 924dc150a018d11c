#include "SevenZipKit/SevenZipWriter.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <system_error>
#include <unordered_map>

#include "SevenZipBridge/apple_double.h"
#include "SevenZipBridge/sevenzip_bridge.h"
#include "SevenZipBridge/sevenzip_bridge_write.h"
#include "SevenZipKit/Internal/BridgeHandle.h"
#include "SevenZipKit/Volumes.h"
#include "lk/Logger.h"

namespace fs = std::filesystem;

namespace SevenZipKit {

namespace {

const lk::Logger log("app.Zolvane", "SevenZipWriter");

using Format = CompressionOptions::Format;

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int error = errno) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string newUUID() {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fs::filesystem_error("getrandom", std::error_code(errno, std::generic_category()));
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Extracted folders may have come out read-only; removal needs them writable.
// Links are never followed.
void makeRemovable(const fs::path& folder, int depth = 0) {
    ::chmod(folder.c_str(), 0700);
    if (depth > 4096) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->symlink_status(statError).type() == fs::file_type::directory) makeRemovable(it->path(), depth + 1);
    }
}

void removeTree(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) makeRemovable(path);
    fs::remove_all(path, ec);
    if (ec) log.error("Scratch folder could not be removed", {{"file", path.string()}, {"error", ec.message()}});
}

// The write's private folder. It may hold decrypted data, so only the user
// may enter it, and it goes with the write whatever way the write ends.
class ScratchFolder {
public:
    ScratchFolder(const std::optional<fs::path>& parent, const fs::path& outputFolder) {
        // Beside the output, hidden, so that it shares the output's file
        // system and never lands on a small or foreign temporary one.
        fs::path base = outputFolder;
        std::string name = "." + newUUID();
        if (parent) {
            fs::create_directories(*parent);
            base = *parent;
            name = newUUID();
        }
        path_ = base / name;
        if (::mkdir(path_.c_str(), 0700) != 0) throwErrno("Cannot create scratch folder", path_);
        if (::chmod(path_.c_str(), 0700) != 0) {
            const int error = errno;
            ::rmdir(path_.c_str());
            throwErrno("Cannot create scratch folder", path_, error);
        }
    }
    ~ScratchFolder() { removeTree(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The new archive of an in-place write: a hidden file in the original's own
// folder (so the final rename never crosses file systems), made private
// until it is complete. The bridge writes it through a temporary name of its
// own and renames onto this one; only commit() touches the original.
class InPlaceOutput {
public:
    explicit InPlaceOutput(fs::path target) : target_(std::move(target)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                target_.parent_path() / (SZ_PARTIAL_OUTPUT_PREFIX + newUUID() + target_.extension().string());
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                throwErrno("Cannot create output file", candidate);
            }
            ::close(fd);
            path_ = candidate;
            return;
        }
        throwErrno("Cannot create output file", target_, EEXIST);
    }
    ~InPlaceOutput() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    InPlaceOutput(const InPlaceOutput&) = delete;
    InPlaceOutput& operator=(const InPlaceOutput&) = delete;
    const fs::path& path() const { return path_; }

    // Gives the new file the original's permission bits, puts it on disk and
    // renames it over the original.
    void commit() {
        struct stat original;
        if (::stat(target_.c_str(), &original) != 0) throwErrno("Cannot replace archive", target_);
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throwErrno("Cannot replace archive", path_);
        if (::fchmod(fd, original.st_mode & 07777) != 0 || ::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            throwErrno("Cannot replace archive", path_, error);
        }
        ::close(fd);
        if (::rename(path_.c_str(), target_.c_str()) != 0) throwErrno("Cannot replace archive", target_);
        path_.clear();
        const int folder = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

private:
    fs::path target_;
    fs::path path_;
};

// A new archive that must not replace anything: written beside its
// destination under a hidden partial-output name (so the final move never
// crosses file systems, and a killed process leaves only what the next start
// sweeps) and moved to the first name where nothing is, at the moment of the
// move. Names are tried as "name.ext", "name 2.ext", "name 3.ext", ...; a
// name whose split volumes ("name.ext.001") exist counts as taken. The bridge
// writes through a temporary name of its own and renames onto this one, which
// nothing else may have: it is fresh and random.
class NewArchiveOutput {
public:
    explicit NewArchiveOutput(const fs::path& destination) : destination_(fs::absolute(destination)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate =
                destination_.parent_path() / (SZ_PARTIAL_OUTPUT_PREFIX + newUUID() + destination_.extension().string());
            struct stat st;
            if (::lstat(candidate.c_str(), &st) == 0) continue;
            path_ = candidate;
            return;
        }
        throwErrno("Cannot create output file", destination_, EEXIST);
    }
    ~NewArchiveOutput() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    NewArchiveOutput(const NewArchiveOutput&) = delete;
    NewArchiveOutput& operator=(const NewArchiveOutput&) = delete;
    const fs::path& path() const { return path_; }

    // Puts the archive on disk and moves it into place; answers where it went.
    fs::path place() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throwErrno("Cannot create output file", destination_);
        const bool synced = ::fsync(fd) == 0;
        const int syncError = errno;
        ::close(fd);
        if (!synced) throwErrno("Cannot create output file", destination_, syncError);

        const std::string name = destination_.filename().string();
        const size_t dot = name.rfind('.');
        const bool hasExtension = dot != std::string::npos && dot > 0;
        const std::string stem = hasExtension ? name.substr(0, dot) : name;
        const std::string extension = hasExtension ? name.substr(dot) : std::string();
        for (int number = 1; number < 10000; ++number) {
            const fs::path candidate =
                number == 1 ? destination_
                            : destination_.parent_path() / (stem + " " + std::to_string(number) + extension);
            struct stat volume;
            if (::lstat((candidate.string() + ".001").c_str(), &volume) == 0) continue;
            if (moveWithoutReplacing(candidate)) {
                path_.clear();
                const int folder = ::open(destination_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (folder >= 0) {
                    ::fsync(folder);
                    ::close(folder);
                }
                return candidate;
            }
            if (errno != EEXIST) throwErrno("Cannot create output file", candidate);
        }
        throwErrno("Cannot create output file", destination_, EEXIST);
    }

private:
    // False with errno EEXIST when something is at `to`.
    bool moveWithoutReplacing(const fs::path& to) {
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without the no-replace rename: a hard link fails just
        // as surely when the name is taken.
        if (::link(path_.c_str(), to.c_str()) != 0) return false;
        ::unlink(path_.c_str());
        return true;
    }

    fs::path destination_;
    fs::path path_;
};

// The same file by path text, or by device and inode (a link to it, or
// another hard link of it).
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path absA = fs::absolute(a, ec).lexically_normal();
    const fs::path absB = fs::absolute(b, ec).lexically_normal();
    if (absA == absB) return true;
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The one extraction is the first half of the progress, the bridge's
// update the second; each half is scaled by its own total.
SevenZipArchive::Progress firstHalf(const SevenZipArchive::Progress& p) {
    if (!p) return {};
    return [p](uint64_t completed, uint64_t total) { return p(completed, saturatingAdd(total, total)); };
}
SevenZipArchive::Progress secondHalf(const SevenZipArchive::Progress& p) {
    if (!p) return {};
    return [p](uint64_t completed, uint64_t total) {
        return p(saturatingAdd(total, completed), saturatingAdd(total, total));
    };
}

struct WriteProgressBox {
    SevenZipArchive::Progress handler;
};

bool writeProgressThunk(uint64_t completed, uint64_t total, void* context) {
    if (!context) return true;
    try {
        return static_cast<WriteProgressBox*>(context)->handler(completed, total);
    } catch (...) {
        return false;  // an exception must not cross the bridge
    }
}

// Any edit whose archive the library must encode, so the source's
// encryption has to be carried over to it. Removing from a 7z archive may
// re-encode a solid block; moves only rewrite the headers.
bool needsEncoding(const std::vector<ArchiveUpdateItem>& items, std::optional<Format> sourceFormat) {
    for (const ArchiveUpdateItem& item : items) {
        if (item.as<ArchiveUpdateItem::AddFile>() || item.as<ArchiveUpdateItem::AddData>() ||
            item.as<ArchiveUpdateItem::AddDirectory>())
            return true;
        if (item.as<ArchiveUpdateItem::Remove>() && sourceFormat == Format::sevenZ) return true;
    }
    return false;
}

// A 7z source whose names cannot be listed without the password.
bool namesAreEncrypted(const fs::path& source) {
    bool passwordNeeded = false;
    char* message = nullptr;
    SZArchiveHandle* handle = sz_open(source.c_str(), nullptr, &passwordNeeded, &message);
    std::free(message);
    if (handle) {
        sz_close(handle);
        return false;
    }
    return passwordNeeded;
}

// Two paths that a case-insensitive, normalising file system would store as
// one file get the same key.
std::string clashKey(const std::string& entryPath) {
    const std::string relative = SevenZipArchive::extractedPath(entryPath);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return relative;
    icu::UnicodeString text = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(relative.data(), static_cast<int32_t>(relative.size()))),
        status);
    if (U_FAILURE(status)) return relative;
    text.toLower(icu::Locale::getRoot());
    std::string key;
    text.toUTF8String(key);
    return key;
}

// lstat of `path` when it lies inside `root` without passing through a link:
// every folder between them must be a real folder. Archive content decides
// the names in the scratch folder, and a link there must never lead a read
// outside it.
std::optional<struct stat> statWithin(const fs::path& root, const fs::path& path) {
    const fs::path relative = path.lexically_relative(root);
    struct stat st;
    if (relative.empty()) return std::nullopt;
    if (relative == ".") {
        if (::lstat(root.c_str(), &st) != 0) return std::nullopt;
        return st;
    }
    fs::path current = root;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        if (*it == ".." || *it == "." || it->empty()) return std::nullopt;
        current /= *it;
        if (::lstat(current.c_str(), &st) != 0) return std::nullopt;
        if (std::next(it) != relative.end() && !S_ISDIR(st.st_mode)) return std::nullopt;
    }
    return st;
}

SevenZipError metadataError(const std::string& operation, const fs::path& url, int error = errno) {
    return SevenZipError::writeFailed(operation + " failed for " + url.filename().string() + ": " +
                                      std::strerror(error));
}

bool isValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// A Linux attribute name that travels in a companion: user attributes only
// (the others belong to the system: security labels, ACLs, trusted data),
// and not macOS's own bookkeeping.
bool travels(const std::string& name) {
    return name.size() > AppleDouble::kUserPrefix.size() && name.starts_with(AppleDouble::kUserPrefix) &&
           !SevenZipWriter::isSystemOwned(name.substr(AppleDouble::kUserPrefix.size()));
}

// The value of one attribute, not following a link; none when it vanished
// since it was listed.
std::optional<std::string> readAttribute(const fs::path& item, const std::string& name) {
    const ssize_t size = ::lgetxattr(item.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) {
        if (errno == ENODATA) return std::nullopt;
        throw metadataError("getxattr " + name, item);
    }
    std::string value(static_cast<size_t>(size), '\0');
    if (size == 0) return value;
    const ssize_t got = ::lgetxattr(item.c_str(), name.c_str(), value.data(), value.size());
    if (got != size) throw metadataError("getxattr " + name, item);
    return value;
}

void writeWholeFile(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throwErrno("Cannot write file", path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            throwErrno("Cannot write file", path, error);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throwErrno("Cannot write file", path);
}

Date modificationDate(const struct stat& st) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

// ---------------------------------------------------------------------------

void SevenZipArchive::writeArchive(const std::optional<fs::path>& source, const fs::path& destination,
                                   const std::vector<ArchiveUpdateItem>& items, const CompressionOptions& options,
                                   const std::optional<std::string>& sourcePassword, bool rewrite,
                                   const std::function<void(SevenZipArchive&)>& readSourceNames,
                                   const Progress& progress, const std::optional<fs::path>& scratchParent) {
    SevenZipWriter::writeArchive(source, destination, items, options, sourcePassword, rewrite, readSourceNames,
                                 progress, scratchParent, false);
}

fs::path SevenZipArchive::writeNewArchive(const fs::path& destination, const std::vector<ArchiveUpdateItem>& items,
                                          const CompressionOptions& options, const Progress& progress,
                                          const std::optional<fs::path>& scratchParent) {
    return SevenZipWriter::writeArchive(std::nullopt, destination, items, options, std::nullopt, false, {}, progress,
                                        scratchParent, true);
}

fs::path SevenZipWriter::writeArchive(const std::optional<fs::path>& source, const fs::path& destination,
                                      std::vector<ArchiveUpdateItem> items, CompressionOptions options,
                                      const std::optional<std::string>& sourcePassword, bool rewrite,
                                      const std::function<void(SevenZipArchive&)>& readSourceNames,
                                      const Progress& progress, const std::optional<fs::path>& scratchParent,
                                      bool withoutReplacing) {
    if (options.excludeMacData) items = excludingMacData(items);

    const bool inPlace = source && sameFile(*source, destination);
    const uint64_t volumeSize = options.volumeSize.value_or(0);
    if (inPlace && volumeSize > 0) throw SevenZipError::writeFailed("An archive can't be split into volumes in place");
    if (volumeSize > 0) {
        if (const auto volume = existingVolume(destination))
            throw SevenZipError::writeFailed(volume->filename().string() +
                                             " already exists. Pick another name, or move the old volumes away first.");
    }

    // An in-place write replaces the file the chosen name leads to, its
    // symbolic links resolved, so that a link to the archive stays a link.
    // Another hard link of the source is a name of its own: it gets the new
    // archive and the source's name keeps the old one.
    const fs::path target = inPlace ? fs::canonical(destination) : fs::path();
    const fs::path outputFolder = inPlace ? target.parent_path() : fs::absolute(destination).parent_path();
    ScratchFolder scratch(scratchParent, outputFolder);

    std::unique_ptr<SevenZipArchive> archive;
    if (source) {
        archive = std::make_unique<SevenZipArchive>(*source, sourcePassword);
        if (readSourceNames) readSourceNames(*archive);
    }

    std::vector<SevenZipEntry> encrypted;
    if (archive) {
        for (SevenZipEntry& entry : archive->entries())
            if (entry.isEncrypted) encrypted.push_back(std::move(entry));
    }
    const bool sourceEncrypted = !encrypted.empty();
    std::optional<Format> sourceFormat;
    if (archive) {
        if (const auto name = archive->formatName()) sourceFormat = CompressionOptions::formatFromRawValue(*name);
    }

    if (!inPlace && sourceEncrypted && !options.encrypts() && sourceFormat != options.format)
        throw SevenZipError::writeFailed("An encrypted archive can't be saved as " +
                                         std::string(CompressionOptions::rawValue(options.format)) +
                                         " without a password: it would lose its encryption");

    const bool rebuild = archive && (!inPlace || rewrite) && (!sourceEncrypted || options.encrypts());
    if (!rebuild && sourceFormat) options.format = *sourceFormat;

    if (archive && sourceEncrypted && !options.encrypts() && needsEncoding(items, sourceFormat)) {
        // An empty password cannot have encrypted anything, and would write
        // the new entries in the clear.
        if (!sourcePassword || sourcePassword->empty()) throw SevenZipError::passwordMissing();
        const SevenZipEntry* probe = nullptr;
        for (const SevenZipEntry& entry : encrypted) {
            if (entry.isDirectory || entry.packedSize == 0) continue;
            if (!probe || entry.packedSize < probe->packedSize) probe = &entry;
        }
        if (probe) {
            const fs::path folder = scratch.path() / "probe";
            fs::create_directories(folder);
            archive->extract(probe->index, folder);
        }
        bool aes = false;
        for (const SevenZipEntry& entry : encrypted) {
            const auto method = archive->method(entry.index);
            aes = aes || (method && method->find("AES") != std::string::npos);
        }
        options.password = sourcePassword;
        options.encryption = aes ? CompressionOptions::Encryption::aes256 : CompressionOptions::Encryption::zipCrypto;
        // Names that were hidden stay hidden.
        if (sourceFormat == Format::sevenZ && namesAreEncrypted(*source)) options.encryptFileNames = true;
    }

    if (options.format == Format::zip && options.encrypts() &&
        !CompressionOptions::isValidZipPassword(*options.password, options.encryption)) {
        std::string message = "A zip password can only use plain ASCII letters, digits, spaces and symbols";
        if (options.encryption != CompressionOptions::Encryption::zipCrypto)
            message += ", at most " + std::to_string(CompressionOptions::zipAESPasswordLimit) + " of them";
        throw SevenZipError::writeFailed(message);
    }

    ResolvedEdits edits = resolveDiff(archive.get(), items);
    if (rebuild) edits.kept = materializeKeptEntries(edits.kept, *archive, scratch.path(), firstHalf(progress));

    // Moved, not copied: added data reaches the bridge without another copy.
    std::vector<ResolvedItem> all = std::move(edits.kept);
    const size_t keptCount = all.size();
    all.insert(all.end(), std::make_move_iterator(edits.added.begin()), std::make_move_iterator(edits.added.end()));
    std::vector<ResolvedItem> sidecars = metadataSidecars(
        std::span<const ResolvedItem>(all).first(options.excludeMacData ? keptCount : all.size()), scratch.path());
    all.insert(all.end(), std::make_move_iterator(sidecars.begin()), std::make_move_iterator(sidecars.end()));

    const std::optional<fs::path> bridgeSource = rebuild ? std::nullopt : source;
    SevenZipArchive* opened = rebuild ? nullptr : archive.get();
    const Progress bridgeProgress = rebuild ? secondHalf(progress) : progress;
    if (!inPlace && withoutReplacing && volumeSize == 0) {
        NewArchiveOutput output(destination);
        performUpdate(bridgeSource, opened, sourcePassword, output.path(), all, options, bridgeProgress);
        return output.place();
    }
    if (!inPlace) {
        // Volumes are made exclusively: they never replace anything either.
        performUpdate(bridgeSource, opened, sourcePassword, destination, all, options, bridgeProgress);
        return destination;
    }
    InPlaceOutput output(target);
    performUpdate(bridgeSource, opened, sourcePassword, output.path(), all, options, bridgeProgress);
    output.commit();
    log.info("Archive saved in place", {{"file", target.string()}, {"entries", std::to_string(all.size())}});
    return *source;
}

ResolvedEdits SevenZipWriter::resolveDiff(SevenZipArchive* source, const std::vector<ArchiveUpdateItem>& items) {
    if (!source) return resolveEdits(items, std::nullopt, {});
    SZArchiveHandle* handle = source->handle_->ref();
    const int32_t count = sz_entry_count(handle);
    if (count < 0) throw SevenZipError::writeFailed("Could not read entry count from source");
    return resolveEdits(items, static_cast<uint32_t>(count),
                        [handle](uint32_t index) { return sz_sidecar_target(handle, index); });
}

void SevenZipWriter::performUpdate(const std::optional<fs::path>& source, SevenZipArchive* opened,
                                   const std::optional<std::string>& sourcePassword, const fs::path& destination,
                                   const std::vector<ResolvedItem>& items, const CompressionOptions& options,
                                   const Progress& progress) {
    if (items.size() > std::numeric_limits<uint32_t>::max()) throw SevenZipError::writeFailed("Too many entries");
    // Every text lent to the bridge lives here until the call returns; a
    // deque never moves its elements.
    std::deque<std::string> texts;
    auto lend = [&texts](std::string text) -> const char* {
        texts.push_back(std::move(text));
        return texts.back().c_str();
    };

    std::vector<SZUpdateItem> records;
    records.reserve(items.size());
    for (const ResolvedItem& item : items) {
        SZUpdateItem r{};
        r.op = item.bridgeOperation();
        r.mtime = -1;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, ResolvedItem::Keep>) {
                    r.source_index = v.sourceIndex;
                } else if constexpr (std::is_same_v<T, ResolvedItem::Move>) {
                    r.source_index = v.sourceIndex;
                    r.archive_path = lend(v.newPath);
                } else if constexpr (std::is_same_v<T, ResolvedItem::AddFile>) {
                    r.archive_path = lend(v.archivePath);
                    r.disk_path = lend(v.diskPath.string());
                    r.posix_permissions = v.posixPermissions.value_or(0);
                    r.mtime = bridgeModificationTime(v.modificationDate);
                } else if constexpr (std::is_same_v<T, ResolvedItem::AddData>) {
                    r.archive_path = lend(v.archivePath);
                    r.data = v.data.data();
                    r.data_size = v.data.size();
                    r.posix_permissions = v.posixPermissions.value_or(0100644);
                    r.mtime = bridgeModificationTime(v.modificationDate);
                } else {
                    r.archive_path = lend(v.archivePath);
                    r.disk_path = v.diskPath ? lend(v.diskPath->string()) : nullptr;
                    r.is_directory = true;
                    r.posix_permissions = v.posixPermissions.value_or(040755);
                    r.mtime = bridgeModificationTime(v.modificationDate);
                }
            },
            item.value());
        records.push_back(r);
    }

    SZUpdateOptions o{};
    o.format = options.format == Format::zip ? "zip" : "7z";
    o.level = options.level;
    o.method = options.level != 0 && options.method ? lend(std::string(CompressionOptions::rawValue(*options.method)))
                                                    : nullptr;
    o.solid = options.solidMode ? (*options.solidMode ? 1 : 0) : -1;
    o.password = options.encrypts() ? lend(*options.password) : nullptr;
    o.zip_encryption = options.encryption ? lend(std::string(CompressionOptions::rawValue(*options.encryption))) : nullptr;
    o.encrypt_headers = options.encryptFileNames ? 1 : 0;
    o.dictionary_size = options.level != 0 ? options.dictionarySize.value_or(0) : 0;
    o.word_size = options.level != 0 ? options.wordSize.value_or(0) : 0;
    o.solid_block_size = options.solidBlockSize.value_or(0);
    o.volume_size = options.volumeSize.value_or(0);

    WriteProgressBox box{progress};
    char* message = nullptr;
    const int32_t code =
        source && opened && sz_can_update_from(opened->handle_->ref())
            ? sz_update_archive_from(opened->handle_->ref(), destination.c_str(), records.data(),
                                     static_cast<uint32_t>(records.size()), &o,
                                     progress ? &writeProgressThunk : nullptr, progress ? &box : nullptr, &message)
            : sz_update_archive(source ? source->c_str() : nullptr,
                                source && sourcePassword ? sourcePassword->c_str() : nullptr, destination.c_str(),
                                records.data(), static_cast<uint32_t>(records.size()), &o,
                                progress ? &writeProgressThunk : nullptr, progress ? &box : nullptr, &message);
    std::string text = message ? message : "Unknown error";
    std::free(message);
    if (code == 0) return;
    if (code == 2) throw SevenZipError::cancelled();
    log.error("Archive write failed", {{"file", destination.string()}, {"error", text}});
    throw SevenZipError::writeFailed(text);
}

// ---------------------------------------------------------------------------
// Kept entries, written anew

std::vector<ResolvedItem> SevenZipWriter::materializeKeptEntries(const std::vector<ResolvedItem>& kept,
                                                                 SevenZipArchive& archive, const fs::path& scratch,
                                                                 const Progress& progress) {
    std::map<uint32_t, SevenZipEntry> table;
    for (SevenZipEntry& entry : archive.entries()) table[entry.index] = std::move(entry);

    struct Work {
        const SevenZipEntry* entry;
        std::string archivePath;
    };
    std::vector<Work> work;
    std::vector<uint32_t> hidden;
    for (const ResolvedItem& item : kept) {
        uint32_t index = 0;
        const std::string* newPath = nullptr;
        if (const auto* keep = item.as<ResolvedItem::Keep>()) {
            index = keep->sourceIndex;
        } else if (const auto* move = item.as<ResolvedItem::Move>()) {
            index = move->sourceIndex;
            newPath = &move->newPath;
        } else {
            continue;
        }
        const auto found = table.find(index);
        if (found == table.end()) {
            hidden.push_back(index);
            continue;
        }
        work.push_back({&found->second, newPath ? *newPath : found->second.path});
    }

    // Files whose names one file system could hold apart and another could
    // not: each is extracted into a folder of its own.
    std::set<uint32_t> clashing;
    std::unordered_map<std::string, uint32_t> owners;
    for (const Work& w : work) {
        if (w.entry->isDirectory) continue;
        const auto [owner, inserted] = owners.emplace(clashKey(w.entry->path), w.entry->index);
        if (!inserted) {
            clashing.insert(owner->second);
            clashing.insert(w.entry->index);
        }
    }

    const fs::path rebuild = scratch / "rebuild";
    fs::create_directories(rebuild);
    std::vector<uint32_t> together;
    for (const Work& w : work)
        if (!clashing.count(w.entry->index)) together.push_back(w.entry->index);
    std::sort(together.begin(), together.end());
    SevenZipArchive::ExtractedItems extracted = archive.extract(together, rebuild, progress);
    for (const uint32_t index : clashing) {
        const fs::path folder = scratch / ("rebuild-" + std::to_string(index));
        fs::create_directories(folder);
        for (auto& [i, url] : archive.extract(index, folder)) extracted[i] = url;
    }

    SZArchiveHandle* handle = archive.handle_->ref();
    std::vector<ResolvedItem> out;
    for (const Work& w : work) {
        const auto found = extracted.find(w.entry->index);
        if (found == extracted.end()) {
            // Devices, FIFOs and sockets are never extracted, so no file can
            // carry them into the new archive: they are left out, said in the log.
            SZEntry record{};
            if (sz_get_entry(handle, w.entry->index, &record) && sz_mode_is_special(record.mode)) {
                log.notice("Left out a device, FIFO or socket entry", {{"entry", w.entry->path}});
                continue;
            }
        }
        if (found == extracted.end() || !statWithin(scratch, found->second))
            throw SevenZipError::writeFailed(w.entry->path + " could not be read back from the archive");
        if (w.entry->isDirectory) {
            std::optional<uint16_t> mode;
            if (w.entry->posixPermissions) mode = static_cast<uint16_t>(*w.entry->posixPermissions | 0x4000);
            out.emplace_back(ResolvedItem::AddDirectory{w.archivePath, found->second, w.entry->modificationDate, mode});
        } else {
            // No mode: the bridge takes it, link type included, from the extracted item.
            out.emplace_back(ResolvedItem::AddFile{w.archivePath, found->second, w.entry->modificationDate, {}});
        }
    }

    // Companions the extraction did not merge stay files at their stored path.
    for (const uint32_t index : hidden) {
        const char* stored = sz_entry_path(handle, index);
        if (!stored) continue;
        const std::string relative = SevenZipArchive::extractedPath(stored);
        if (relative.empty()) continue;
        const fs::path url = rebuild / relative;
        const auto st = statWithin(scratch, url);
        if (!st || S_ISDIR(st->st_mode)) continue;
        out.emplace_back(ResolvedItem::AddFile{relative, url, {}, {}});
    }

    // Folders that exist only because files are inside them, yet got
    // attributes from a companion. The walk stays on this side of every link.
    std::set<std::string> explicitFolders;
    for (const Work& w : work) {
        if (!w.entry->isDirectory) continue;
        std::string path = w.entry->path;
        const size_t first = path.find_first_not_of('/');
        path = first == std::string::npos ? std::string() : path.substr(first);
        while (!path.empty() && path.back() == '/') path.pop_back();
        explicitFolders.insert(path);
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(rebuild, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (it->symlink_status(statError).type() != fs::file_type::directory) continue;
        const std::string relative = it->path().lexically_relative(rebuild).generic_string();
        if (explicitFolders.count(relative)) continue;
        const std::vector<std::string> names = attributeNames(it->path());
        if (std::any_of(names.begin(), names.end(), travels))
            out.emplace_back(ResolvedItem::AddDirectory{relative, it->path(), {}, {}});
    }
    return out;
}

// ---------------------------------------------------------------------------
// macOS metadata in AppleDouble companions

std::string SevenZipWriter::sidecarPath(const std::string& archivePath) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= archivePath.size()) {
        size_t end = archivePath.find('/', start);
        if (end == std::string::npos) end = archivePath.size();
        if (end > start) pieces.push_back(archivePath.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return archivePath;
    std::string dir;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) dir += (i ? "/" : "") + pieces[i];
    return dir.empty() ? "__MACOSX/._" + pieces.back() : "__MACOSX/" + dir + "/._" + pieces.back();
}

bool SevenZipWriter::isSystemOwned(const std::string& bareName) {
    static const std::set<std::string> names{"com.apple.quarantine", "com.apple.provenance",
                                             "com.apple.lastuseddate#PS", "com.apple.macl", "com.apple.TextEncoding"};
    return names.count(bareName) > 0;
}

std::vector<std::string> SevenZipWriter::attributeNames(const fs::path& item) {
    const ssize_t length = ::llistxattr(item.c_str(), nullptr, 0);
    if (length < 0) {
        // A file system without extended attributes: the item has no metadata.
        if (errno == ENOTSUP) return {};
        throw metadataError("listxattr", item);
    }
    if (length == 0) return {};
    std::string buffer(static_cast<size_t>(length), '\0');
    if (::llistxattr(item.c_str(), buffer.data(), buffer.size()) != length) throw metadataError("listxattr", item);
    std::vector<std::string> names;
    size_t start = 0;
    while (start < buffer.size()) {
        size_t end = buffer.find('\0', start);
        if (end == std::string::npos) end = buffer.size();
        std::string name = buffer.substr(start, end - start);
        // A name that is not UTF-8 is no macOS name and could not be stored as one.
        if (!name.empty() && isValidUtf8(name)) names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

bool SevenZipWriter::carriesMetadata(const fs::path& item) {
    // Linux has no hidden flag, so the attributes are the whole story.
    const std::vector<std::string> names = attributeNames(item);
    return std::any_of(names.begin(), names.end(), travels);
}

std::pair<fs::path, std::string> SevenZipWriter::packMetadata(const fs::path& item, const fs::path& scratch) {
    AppleDouble::Contents contents;
    for (const std::string& name : attributeNames(item)) {
        if (!travels(name)) continue;
        const std::optional<std::string> value = readAttribute(item, name);
        if (!value) continue;
        if (name == AppleDouble::kFinderInfoAttribute) {
            if (value->size() == AppleDouble::kFinderInfoSize) contents.finderInfo = *value;
        } else if (name == AppleDouble::kResourceForkAttribute) {
            contents.resourceFork = *value;
        } else {
            contents.attributes.push_back({name.substr(AppleDouble::kUserPrefix.size()), *value});
        }
    }
    std::optional<std::string> bytes = AppleDouble::build(contents);
    if (!bytes) throw metadataError("pack", item, E2BIG);
    const fs::path packed = scratch / newUUID();
    writeWholeFile(packed, *bytes);
    return {packed, std::move(*bytes)};
}

std::vector<ResolvedItem> SevenZipWriter::metadataSidecars(std::span<const ResolvedItem> items,
                                                           const fs::path& scratch) {
    // What packing gives for an item without metadata: such companions are not stored.
    const fs::path sample = scratch / "empty-metadata-sample";
    writeWholeFile(sample, std::string());
    const std::string nothing = packMetadata(sample, scratch).second;

    std::vector<ResolvedItem> sidecars;
    for (const ResolvedItem& item : items) {
        const std::string* archivePath = nullptr;
        const fs::path* disk = nullptr;
        std::optional<Date> date;
        if (const auto* file = item.as<ResolvedItem::AddFile>()) {
            archivePath = &file->archivePath;
            disk = &file->diskPath;
            date = file->modificationDate;
        } else if (const auto* folder = item.as<ResolvedItem::AddDirectory>(); folder && folder->diskPath) {
            archivePath = &folder->archivePath;
            disk = &*folder->diskPath;
            date = folder->modificationDate;
        } else {
            continue;
        }
        if (!carriesMetadata(*disk)) continue;
        struct stat st;
        if (::lstat(disk->c_str(), &st) != 0) throwErrno("Cannot read file attributes", *disk);
        if (S_ISLNK(st.st_mode)) continue;
        auto [packed, bytes] = packMetadata(*disk, scratch);
        if (bytes == nothing) continue;
        sidecars.emplace_back(
            ResolvedItem::AddFile{sidecarPath(*archivePath), packed, date ? *date : modificationDate(st), {}});
    }
    return sidecars;
}

}  // namespace SevenZipKit
