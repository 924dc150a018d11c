#pragma once
// An archive opened for reading, over libarchive. Opening reads every header
// once and keeps an entry table; names keep their raw bytes. Entries are
// numbered from 0 in archive order. Extraction reads forward through the
// archive and reopens it only when an earlier entry is wanted, so extracting
// all entries one by one in archive order costs one pass. A tar opened with
// `openForOnePass` is listed by the extraction itself, so that a whole
// extraction decompresses the file once, not once to list and once to write.
//
// Writing follows one rule set for both `extractEntry` and `extractTo`:
// nothing is written outside the destination, never through a symlink, no
// devices or FIFOs, no set-user-ID or set-group-ID bits, hard links only to
// files this archive object wrote earlier inside the same destination, and
// after a failure only what the failed entry created is removed.
//
// An Archive is used from one thread at a time.
#include "XADMaster/XADDelegate.h"
#include "XADMaster/XADErrors.h"
#include "XADMaster/XADPath.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_set>
#include <variant>
#include <vector>

namespace XAD {

namespace detail {
class DiskWriter;
}

// Keys of an entry's attribute map.
inline constexpr const char* FileModificationDateKey = "NSFileModificationDate";  // a time_point
inline constexpr const char* FilePosixPermissionsKey = "NSFilePosixPermissions";  // an int64_t

using AttributeValue = std::variant<std::chrono::system_clock::time_point, int64_t, std::string>;
using Attributes = std::map<std::string, AttributeValue>;

// What the parser knows of one entry's data stream; `fileName` is the stored name.
struct ParserDictionary {
    Path fileName;
};

// The version text of the archive library this layer reads with.
std::string versionString();

class Archive {
public:
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Opens the archive at `path` (for RAR volume sets, the first volume or any
    // named part: the other volumes are found beside it). `delegate` may be
    // null and must outlive the archive. None with `error` non-zero on failure.
    //
    // A compressed file (gzip, bzip2, xz, lzip, zstd, LZ4...) shows the archive
    // it holds; one that holds no archive shows its decompressed content as
    // one entry. With `wholeStream` a compressed file always shows as that one
    // entry, and a file that is not compressed fails with UnknownFormatError.
    static std::unique_ptr<Archive> open(const std::filesystem::path& path, Delegate* delegate, int32_t* error,
                                         bool wholeStream = false);
    // As `open`, but a tar (compressed or not) is read only as far as its
    // first entry, and the read goes on from there: `extractTo` lists the
    // rest as it writes it, and `numberOfEntries` grows as the read reaches
    // further entries (`isListedInFull` says when it has all). Other formats,
    // and a tar whose first name is of unknown encoding, are listed in full.
    static std::unique_ptr<Archive> openForOnePass(const std::filesystem::path& path, Delegate* delegate,
                                                   int32_t* error);

    int numberOfEntries() const;
    bool isListedInFull() const { return listedInFull_; }
    // Whether this is a tar inside a compression layer (gzip, xz, zstd...),
    // read through that layer.
    bool isCompressedTar() const { return compressedTar_; }
    // The format's display name, for example "Zip", "RAR 5", "7-Zip", "Tar (gzip)".
    const std::string& formatName() const { return formatName_; }
    // Whether this layer can decrypt the format's encrypted entries (Zip
    // only); asking for a password is pointless otherwise.
    bool canDecrypt() const { return canDecrypt_; }
    // The volumes read, in order (one file unless a RAR volume set).
    const std::vector<std::filesystem::path>& volumes() const { return volumes_; }

    // The ICU converter name used for names whose encoding is not known;
    // "UTF-8" at first.
    void setNameEncoding(const std::string& encoding) { nameEncoding_ = encoding; }
    const std::string& nameEncoding() const { return nameEncoding_; }

    // The entry's path, "/"-separated, decoded with the name encoding in force
    // (names of known encoding are always UTF-8). Bytes that do not decode
    // keep a visible escaped form, so no entry loses its name; none only when
    // the index is out of range.
    std::optional<std::string> nameOfEntry(int index) const;
    std::optional<ParserDictionary> dataForkParserDictionaryForEntry(int index) const;
    // This layer reads no resource forks: always none.
    std::optional<ParserDictionary> resourceForkParserDictionaryForEntry(int index) const;
    std::optional<Attributes> attributesOfEntry(int index) const;

    bool entryIsDirectory(int index) const;
    bool entryIsSymbolicLink(int index) const;
    bool entryIsHardLink(int index) const;
    // Devices, FIFOs and sockets: listed, never written.
    bool entryIsSpecial(int index) const;
    bool entryIsEncrypted(int index) const;
    bool entryHasSize(int index) const;
    // libarchive reports no per-entry compressed size; it is read from the
    // central directory for Zip and is the uncompressed size elsewhere.
    int64_t compressedSizeOfEntry(int index) const;
    int64_t uncompressedSizeOfEntry(int index) const;
    // The link target of a symbolic or hard link entry, as stored.
    std::optional<std::string> linkTargetOfEntry(int index) const;

    // Writes entry `index` exactly at `target`, replacing what is there.
    // `within` is the destination folder the write must stay in (made when
    // missing); missing folders between it and the target are created, and no symlink below it
    // is followed. Without `within`, the target's parent folder must exist and
    // serves as the destination. False with `lastError()` set on failure.
    bool extractEntry(int index, const std::filesystem::path& target, const std::filesystem::path& within = {});
    // Writes every entry below `folder`. Entries whose path is absolute or
    // holds "..", and devices and FIFOs, are skipped. False with `lastError()`
    // on the first failure.
    bool extractTo(const std::filesystem::path& folder);

    int32_t lastError() const { return lastError_; }
    void clearLastError()
    {
        lastError_ = NoError;
        lastErrorDetail_.clear();
    }
    // The description of the last error, with the archive library's own
    // message when it gave one; none when there is no error.
    std::optional<std::string> describeLastError() const;

    // The password for the following decryption (also when the delegate is asked).
    void setPassword(const std::string& password) { password_ = password; }
    const std::optional<std::string>& password() const { return password_; }

    struct Entry;
    struct Reader;

private:
    Archive() = default;
    static std::unique_ptr<Archive> openWith(const std::filesystem::path& path, Delegate* delegate, int32_t* error,
                                             bool wholeStream, bool onePass);
    bool fail(int32_t code, std::string detail = {});
    // Reads the header after the last listed entry and lists it; false at the
    // end of the archive (with no error) or on failure (with `lastError`).
    bool listNext();
    // Lists the entries the forward read has not reached, with a handle of
    // their own, and asks the delegate to settle the name encoding.
    bool listRest();
    bool extractHardLink(int index, detail::DiskWriter& writer, const std::vector<std::string>& rel,
                         int64_t& globalDone, int64_t globalTotal, bool reportGlobal);
    void reportGlobalProgress(int64_t& globalDone, int64_t globalTotal, size_t size);
    const Entry* entry(int index) const;
    bool seekTo(int index);
    bool extractOne(int index, detail::DiskWriter& writer, const std::vector<std::string>& rel, int64_t& globalDone,
                    int64_t globalTotal, bool reportGlobal);
    std::optional<std::string> passphrase();

    std::vector<std::filesystem::path> volumes_;
    int readAs_ = 0;  // detail::ReadAs
    std::vector<Entry> entries_;
    std::string formatName_;
    bool canDecrypt_ = false;
    std::string nameEncoding_ = "UTF-8";
    std::optional<std::string> password_;
    Delegate* delegate_ = nullptr;
    std::unique_ptr<Reader> reader_;  // the forward cursor
    bool listedInFull_ = true;
    bool compressedTar_ = false;
    int64_t inputSize_ = 0;  // the bytes of every volume, for progress while the listing is incomplete
    int32_t lastError_ = NoError;
    std::string lastErrorDetail_;
    int passwordAsks_ = 0;

    // Regular files written by this archive object, for hard links: the
    // destination, the path below it, and the identity of the file written.
    struct Written {
        std::filesystem::path root;
        std::vector<std::string> rel;
        dev_t dev;
        ino_t ino;
    };
    std::multimap<std::string, Written> writtenByName_;
    // The names hard link entries point to (without a leading "./").
    std::unordered_set<std::string> hardLinkTargets_;
    // While the listing is incomplete the hard links to come are unknown: the
    // identity of every regular file written, by entry index (16 bytes an
    // entry instead of a name table), so that a later link can be checked.
    std::vector<std::pair<dev_t, ino_t>> writtenIdentities_;
    bool recordingIdentities_ = false;
    bool progressByInput_ = false;

    friend class ArchiveParser;
};

}  // namespace XAD
