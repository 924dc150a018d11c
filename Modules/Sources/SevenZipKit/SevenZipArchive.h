#pragma once
// Reading an archive through the 7-Zip bridge: opening (with or without a
// password), listing, re-decoded names, and extraction into a folder. The
// only place on the reading side where the bridge's result codes, flags and
// C strings become typed values and SevenZipErrors.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SevenZipKit/ArchiveUpdateItem.h"
#include "SevenZipKit/CompressionOptions.h"
#include "SevenZipKit/SevenZipEntry.h"
#include "SevenZipKit/SevenZipError.h"

namespace SevenZipKit {

namespace Internal {
class BridgeHandle;
}

class SevenZipArchive {
public:
    // Gets the completed and total amounts as the library reports them;
    // answers false to stop.
    using Progress = std::function<bool(uint64_t completed, uint64_t total)>;
    // Entry index -> where the entry was extracted. Devices, FIFOs and
    // sockets are never written and have no place in it.
    using ExtractedItems = std::map<uint32_t, std::filesystem::path>;

    // A name whose stored bytes may need decoding with another code page.
    struct StoredName {
        uint32_t index = 0;
        std::string path;
        std::vector<uint8_t> bytes;
        bool operator==(const StoredName&) const = default;
    };

    // Asked while the library reads the archive at opening; true stops it.
    using CancelCheck = std::function<bool()>;

    // Opens at once. Throws passwordMissing, passwordWrong or openFailed, and
    // cancelled once `isCancelled` (may be empty) answers true.
    explicit SevenZipArchive(std::filesystem::path url, const std::optional<std::string>& password = std::nullopt,
                             const CancelCheck& isCancelled = {});
    virtual ~SevenZipArchive();

    // A password was given at opening (the empty one included) or later.
    virtual bool hasPassword() const { return hasPassword_; }
    const std::filesystem::path& url() const { return url_; }

    virtual bool isTree() const;
    // The 7-Zip format name of the innermost opened layer.
    virtual std::optional<std::string> formatName() const;
    virtual std::optional<std::string> method(uint32_t index) const;
    // Asks the bridge each time, so paths set with setPath show at once.
    virtual std::vector<SevenZipEntry> entries() const;
    // The same entries without copying their texts (see SevenZipEntryView),
    // for listing large archives.
    std::vector<SevenZipEntryView> entryViews() const { return entryViews(0, entrySlots()); }
    // The bridge's entry indices run from 0 to entrySlots(); entries it keeps
    // to itself (sidecars, alternate streams) have an index but no entry.
    virtual uint32_t entrySlots() const;
    // The entries with indices in [first, end), so that a large listing can
    // be handed on in pieces while the next piece is read.
    virtual std::vector<SevenZipEntryView> entryViews(uint32_t first, uint32_t end) const;
    // Lets the library's own catalogue of the entries go once they have been
    // read (for a large zip it outweighs the listing made from it): views
    // already taken stay valid, and whatever needs the library next opens
    // the file again.
    virtual void releaseCatalogue();
    // Names that may be stored in an undeclared code page, with their bytes.
    virtual std::vector<StoredName> storedNames() const;
    // The format separates folders with backslashes, which listed paths (and
    // so storedNames bytes) show as "/".
    virtual bool slashesWereBackslashes() const;
    virtual void setPath(const std::string& path, uint32_t index);
    // No check: a wrong password shows at extraction as passwordWrong.
    virtual void setPassword(const std::string& password);

    virtual ExtractedItems extract(uint32_t index, const std::filesystem::path& destination);
    virtual ExtractedItems extract(const std::vector<uint32_t>& indices, const std::filesystem::path& destination,
                                   const Progress& progress = {});
    virtual ExtractedItems extractAll(const std::filesystem::path& destination, const Progress& progress = {});
    // extractAll without the map, for callers that do not use it: on an
    // archive of a few hundred thousand entries the map and the listing it
    // is made from cost far more memory than the extraction itself.
    virtual void extractEveryEntry(const std::filesystem::path& destination, const Progress& progress = {});
    // Whether any listed entry is encrypted, without keeping the listing.
    virtual bool anyEntryEncrypted() const;

    // Writes `destination` from `items` applied to `source` (none: a new
    // archive); blocking. In place when `destination` is `source` (by path,
    // link or inode): the original is replaced only once the new archive is
    // complete and on disk. `readSourceNames` gets the opened source before
    // any entry is read. Scratch folders (they may hold decrypted data) go
    // into `scratchParent`, else into the destination's folder. Throws
    // SevenZipError or std::filesystem::filesystem_error. See SevenZipWriter.h.
    static void writeArchive(const std::optional<std::filesystem::path>& source,
                             const std::filesystem::path& destination, const std::vector<ArchiveUpdateItem>& items,
                             const CompressionOptions& options, const std::optional<std::string>& sourcePassword,
                             bool rewrite, const std::function<void(SevenZipArchive&)>& readSourceNames,
                             const Progress& progress,
                             const std::optional<std::filesystem::path>& scratchParent = std::nullopt);

    // A new archive (no source) that replaces nothing, not even what appeared
    // at `destination` while it was being written: it is moved into place
    // only where nothing is, else to "name 2.ext", "name 3.ext", ... Answers
    // the file written (for volumes: `destination`, whose volumes are made
    // exclusively).
    static std::filesystem::path writeNewArchive(const std::filesystem::path& destination,
                                                 const std::vector<ArchiveUpdateItem>& items,
                                                 const CompressionOptions& options, const Progress& progress,
                                                 const std::optional<std::filesystem::path>& scratchParent =
                                                     std::nullopt);

    static std::string libraryVersion();
    // The relative path an entry path is written under: pieces that are
    // empty, "." or ".." are dropped.
    static std::string extractedPath(const std::string& entryPath);

private:
    friend class SevenZipWriter;  // reads entry counts, stored paths and sidecar links of the source

    static std::shared_ptr<Internal::BridgeHandle> openHandle(const std::filesystem::path& url,
                                                              const std::optional<std::string>& password,
                                                              const CancelCheck& isCancelled);
    // Turns an extraction result code into success or a SevenZipError; frees
    // the bridge's message.
    static void check(int32_t code, char* message);
    static std::vector<uint8_t> storedBytes(const std::string& text);
    static std::filesystem::path extractedURL(const std::string& path, bool isDirectory,
                                              const std::filesystem::path& destination);
    static bool progressThunk(uint64_t completed, uint64_t total, void* context);
    bool canHideCodePages() const;
    // The bridge's whole-archive extraction, after the password check.
    void runWholeExtraction(const std::filesystem::path& destination, const Progress& progress);

    std::shared_ptr<Internal::BridgeHandle> handle_;
    std::filesystem::path url_;
    bool hasPassword_ = false;
};

}  // namespace SevenZipKit
