/*
 * Decodes an LZ4 file into a destination folder without ever showing a partial result under the
 * final name. Both extraction calls run decodeLogged through runBlocking; it derives the output
 * name and hands over to decodeFile, which reads chunks, feeds the frame decoder and writes to a
 * PendingOutput. Only commit gives the file its real name; an exception before that unwinds the
 * PendingOutput, which deletes the temporary file. Loading just builds one item from the file
 * name.
 */
#include "Core/Engine/ArchiveLz4Engine.h"

#include "Core/ArchiveError.h"
#include "Core/Async/RunBlocking.h"
#include "lk/Logger.h"

#include <lz4.h>
#include <lz4frame.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Core {

static const lk::Logger log("app.Zolvane", "engine");

namespace {

constexpr std::size_t inputChunk = 256 * 1024;
// Also the test for pending output: a call that fills this buffer completely may have more to
// deliver.
constexpr std::size_t outputChunk = 1024 * 1024;

ArchiveError readFailure() { return ArchiveError::extractionFailed("LZ4 engine: Could not decompress archive"); }

ArchiveError decoderFailure(const std::string& reason) { return ArchiveError::extractionFailed("LZ4 decoder: " + reason); }

// The error number comes in by value, so building the message can't disturb it.
ArchiveError writeFailure(const std::string& name, int error) {
    return ArchiveError::extractionFailed("LZ4 engine: Could not write " + name + ": " + std::strerror(error));
}

// Sole owner of a file descriptor; -1 means none. Copying is disabled because two owners would
// close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports whether the close succeeded (a deferred write error
    // shows up here on some file systems).
    bool close() {
        // The member is cleared first, so the destructor doesn't close the number again, even when
        // this close fails. Call it only while a descriptor is held.
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// A file under a temporary name in the destination folder, removed again
// unless it was moved into place.
class PendingOutput {
public:
    // The directory descriptor is borrowed and must stay open until this object is destroyed,
    // since the destructor still unlinks through it. O_EXCL makes an existing name fail with
    // EEXIST, which leads to a new random name, up to eight times; other errors throw at once.
    // When the constructor throws, no temporary file was created, so the skipped destructor leaves
    // nothing behind.
    PendingOutput(int dir, std::string finalName) : dir_(dir), finalName_(std::move(finalName)) {
        for (int tries = 0; tries < 8 && fd_.get() < 0; ++tries) {
            tempName_ = ".zolvane-lz4-" + QUuid::createUuid().toString(QUuid::Id128).toStdString() + ".part";
            // Mode 0666 lets the umask decide, as for any newly made file.
            int fd = ::openat(dir_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_.adopt(fd);
            } else if (errno != EEXIST) {
                throw writeFailure(finalName_, errno);
            }
        }
        if (fd_.get() < 0) throw writeFailure(finalName_, EEXIST);
    }

    ~PendingOutput() {
        fd_.reset();
        if (!committed_) ::unlinkat(dir_, tempName_.c_str(), 0);
    }

    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    void write(const char* data, std::size_t size) {
        // A write may accept only part of the data, so the loop moves on by what was taken; an
        // interrupted call is repeated.
        while (size > 0) {
            ssize_t written = ::write(fd_.get(), data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                throw writeFailure(finalName_, errno);
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    // Moves the finished file to its name; an existing file of that name is
    // left alone and the move fails.
    void commit() {
        // Closing comes before the rename so that a late write error still keeps the file from
        // getting its final name.
        if (!fd_.close()) throw writeFailure(finalName_, errno);
        if (::renameat2(dir_, tempName_.c_str(), dir_, finalName_.c_str(), RENAME_NOREPLACE) != 0) {
            // Only these two codes mean that the flag or the call is unsupported. Others, such as
            // EEXIST for a taken name, are real failures.
            if (errno != EINVAL && errno != ENOSYS) throw writeFailure(finalName_, errno);
            // File systems without the no-replace rename: a hard link refuses
            // an existing name just the same.
            if (::linkat(dir_, tempName_.c_str(), dir_, finalName_.c_str(), 0) != 0) {
                throw writeFailure(finalName_, errno);
            }
            ::unlinkat(dir_, tempName_.c_str(), 0);
        }
        // Set last: after a failure above, the destructor still removes the temporary file.
        committed_ = true;
    }

private:
    int dir_;
    std::string finalName_;
    std::string tempName_;
    Fd fd_;
    bool committed_ = false;
};

struct DecompressionContextDeleter {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

// Decodes every frame of `archive` into `folder/name` and returns that path.
std::filesystem::path decodeFile(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                 const std::string& name) {
    // Non-blocking so that a FIFO cannot hang the open; only regular files are read.
    Fd input(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // The check uses the opened descriptor, not the path, so it covers the very file that is read
    // later.
    if (input.get() < 0 || ::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw readFailure();

    LZ4F_dctx* rawContext = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&rawContext, LZ4F_VERSION))) throw readFailure();
    std::unique_ptr<LZ4F_dctx, DecompressionContextDeleter> context(rawContext);

    // Declared before the output, so it is closed after the output's cleanup. Creating, renaming
    // and unlinking all go through this descriptor and stay in the same folder even if its path
    // changes meanwhile.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) throw writeFailure(name, errno);
    PendingOutput output(dir.get(), name);

    std::unique_ptr<char[]> in(new char[inputChunk]);
    std::unique_ptr<char[]> out(new char[outputChunk]);
    bool sawInput = false;
    // True at the start, so an empty file passes this test and needs sawInput to be caught.
    bool betweenFrames = true;
    for (;;) {
        ssize_t got = ::read(input.get(), in.get(), inputChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw readFailure();
        }
        // At the end of the input one more round flushes what the decoder still holds.
        const bool atEnd = got == 0;
        sawInput = sawInput || !atEnd;
        std::size_t offset = 0;
        std::size_t produced = 0;
        do {
            // Both sizes go in as room available and come back as amounts used. With 262144 bytes
            // read and 100000 consumed, the next round offers the remaining 162144.
            std::size_t consumed = static_cast<std::size_t>(got) - offset;
            produced = outputChunk;
            std::size_t hint = LZ4F_decompress(context.get(), out.get(), &produced, in.get() + offset, &consumed, nullptr);
            if (LZ4F_isError(hint)) throw decoderFailure(LZ4F_getErrorName(hint));
            offset += consumed;
            output.write(out.get(), produced);
            // Zero means a frame was just completed; the same context then accepts another one. A
            // call without input after a complete frame asks for the next header with a nonzero
            // hint, so only consumed bytes may mark a frame as begun. Otherwise the final flush
            // would make a complete file look cut off.
            if (hint == 0) {
                betweenFrames = true;
            } else if (consumed > 0) {
                betweenFrames = false;
            }
        } while (offset < static_cast<std::size_t>(got) || produced == outputChunk);
        if (atEnd) break;
    }
    // Both checks come before commit, so an empty or truncated file leaves no output.
    if (!sawInput) throw decoderFailure("the file holds no LZ4 frame");
    if (!betweenFrames) throw decoderFailure("the file ends in the middle of a frame");

    output.commit();
    return folder / name;
}

std::filesystem::path decodeLogged(const std::filesystem::path& archive, const std::filesystem::path& folder) {
    try {
        return decodeFile(archive, folder, ArchiveLz4Engine::outputName(archive.filename().string()));
    } catch (const std::exception& error) {
        log.error("Could not decompress archive", {{"file", archive.string()}, {"error", error.what()}});
        // Rethrows the same exception, so callers still see its original type.
        throw;
    }
}

}  // namespace


// Examples: ".lz4" would leave nothing and becomes ".lz4.out"; "...lz4" would leave ".." and
// becomes "...lz4.out". A name without a dot is kept, so extracting "data" into its own folder
// fails because that name is taken.
std::string ArchiveLz4Engine::outputName(const std::string& archiveFileName) {
    auto lastDot = archiveFileName.rfind('.');
    std::string name = lastDot == std::string::npos ? archiveFileName : archiveFileName.substr(0, lastDot);
    if (name.empty() || name == "." || name == "..") return archiveFileName + ".out";
    return name;
}

AsyncStream<EngineStatus> ArchiveLz4Engine::statusStream() { return status_.makeStream(EngineStatus::idle()); }

QCoro::Task<ArchiveEngineLoadResult> ArchiveLz4Engine::loadArchive(std::filesystem::path url, ArchivePasswordResolver) {
    auto name = outputName(url.filename().string());
    status_.yield(EngineStatus::done());
    auto item = std::make_shared<ArchiveItem>(std::nullopt, name, name, ArchiveItemType::file);
    ArchiveEngineLoadResult result;
    // The move is only a cast here, so the pointer is still valid when its id is read.
    result.items.emplace(item->id(), std::move(item));
    co_return result;
}

QCoro::Task<ArchiveExtractionResult> ArchiveLz4Engine::extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                                     std::filesystem::path from,
                                                                     std::filesystem::path to, ArchivePasswordResolver) {
    const QUuid id = items.empty() ? QUuid::createUuid() : items.front()->id();
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto work = [from, to] { return decodeLogged(from, to); };
    auto target = co_await runBlocking(std::move(work));
    ArchiveExtractionResult::URLMap urls;
    // Just one entry, even for several requested items; those after the first get no path.
    urls.emplace(id, std::move(target));
    co_return ArchiveExtractionResult(std::move(urls));
}

QCoro::Task<void> ArchiveLz4Engine::extractArchive(std::filesystem::path archive, std::filesystem::path to,
                                                   ArchivePasswordResolver) {
    // Paths are captured by copy, and the lambda is named for the reason given in extractItems.
    // The returned path is dropped.
    auto work = [archive, to] { decodeLogged(archive, to); };
    co_await runBlocking(std::move(work));
}

}  // namespace Core
