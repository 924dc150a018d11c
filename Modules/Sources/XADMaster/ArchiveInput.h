#pragma once
// Internal: how this layer opens archives with libarchive.
#include <archive.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace XAD::detail {

// Runs libarchive under a UTF-8 LC_CTYPE on this thread, whatever the process
// locale, so names declared as Unicode come back as UTF-8 and stored bytes
// come back unchanged.
class Utf8Locale {
public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t previous_ = nullptr;
};

using PassphraseCallback = const char* (*)(struct archive*, void*);

// What a read handle looks for after the decompression filters: the
// archive formats (never mtree, which takes any text file for a listing),
// or the decompressed stream itself as one entry.
enum class ReadAs { contents, stream };

// Asked before each block libarchive reads; true makes that read fail.
using StopCheck = std::function<bool()>;

// A read handle over the volumes, in order, with only the decompression
// filters that run inside this process. Null on failure, with `code` and
// `detail` set. Compressed data in which no archive format is found is read
// as a stream all the same (its format is then ARCHIVE_FORMAT_RAW); asked for
// a stream, data that is not compressed fails with UnknownFormatError. Once
// `shouldStop` (may be empty) answers true, every further read fails, so
// libarchive reads no more of the file, and a failed open says BreakError.
struct archive* openRead(const std::vector<std::filesystem::path>& volumes, PassphraseCallback callback,
                         void* callbackData, int32_t* code, std::string* detail, ReadAs readAs = ReadAs::contents,
                         StopCheck shouldStop = {});

// Whether a compression filter was found in front of the data.
bool isCompressedStream(struct archive* a);

// The name of the one entry a compressed stream holds: the file's name less
// its compression extension ("x.tar.lz" gives "x.tar", "x.tgz" "x.tar").
std::string streamEntryName(const std::filesystem::path& path);

// A stop check that remembers having answered true, so that a failure can be
// told apart from a stop whatever error libarchive then reports.
struct StopLatch {
    StopCheck check;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    bool hasStopped() const { return stopped->load(); }
};
template <typename Ask>
StopLatch latchedStop(Ask ask)
{
    StopLatch latch;
    latch.check = [ask, stopped = latch.stopped] {
        if (!ask())
            return false;
        stopped->store(true);
        return true;
    };
    return latch;
}

// The volumes of a RAR set beside `path` ("name.partN.rar", or "name.rar"
// with "name.r00", "name.r01"...), starting with the first; just `path` for
// anything else.
std::vector<std::filesystem::path> findVolumes(const std::filesystem::path& path);

// Our error code for a libarchive failure, from its errno and message.
// `readingData` tells damaged data apart from damaged headers.
int32_t errorCodeFor(struct archive* a, bool readingData);

// "Zip", "RAR 5", "Tar (gzip)" and so on.
std::string formatDisplayName(struct archive* a);

// What a Zip file's central directory says of its names.
// What a Zip file's central directory says of its names, in directory order.
// Entries are listed in that same order, so `find` looks at the record after
// the last one found first, and builds a hashed index only when an entry is
// out of step: listing stays linear in the entry count.
class ZipDirectory {
public:
    struct Record {
        std::string name;
        std::string unicodeName;  // from a Unicode path field; empty when none
        bool flaggedUtf8 = false;
        int64_t compressedSize = 0;
        // Whether the stored bytes `name` were declared as Unicode.
        bool declaresUnicode(const std::string& bytes) const
        {
            return (flaggedUtf8 && bytes == name) || (!unicodeName.empty() && bytes == unicodeName);
        }
    };

    void add(Record record) { records_.push_back(std::move(record)); }
    // The first record with this stored name (or Unicode name); none when absent.
    const Record* find(const std::string& bytes);

private:
    std::vector<Record> records_;
    size_t next_ = 0;
    std::unordered_map<std::string, size_t> index_;  // made on the first miss
};

bool readZipDirectory(const std::filesystem::path& path, ZipDirectory& out);

}  // namespace XAD::detail
