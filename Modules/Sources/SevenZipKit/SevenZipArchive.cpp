/*
 * Wraps one open bridge handle and turns its C records, strings and result codes into C++ values
 * and exceptions. The constructor opens the archive, so listing and extraction work on a handle
 * that already exists. Extraction checks the records against hasPassword_, lets the bridge write
 * the files, passes the result code through check() and only then builds the map of destinations,
 * which is worked out from entry paths rather than reported by the bridge. Progress runs the other
 * way: the bridge calls progressThunk, which forwards to the handler in a ProgressBox.
 */
#include "SevenZipKit/SevenZipArchive.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "SevenZipKit/Internal/BridgeHandle.h"
#include "lk/Logger.h"

namespace SevenZipKit {

namespace {

const lk::Logger log("app.Zolvane", "SevenZipArchive");

// The progress function of one extraction call; the call keeps it alive until
// the bridge has returned.
struct ProgressBox {
    SevenZipArchive::Progress handler;
};

// Codes that check() maps to an error of their own; 0 is success, and any other code becomes
// extractionFailed.
constexpr int32_t kCancelled = 2;
constexpr int32_t kWrongPassword = 3;
constexpr int32_t kPasswordRequired = 4;

// Takes ownership of the bridge's message: the text is copied before the buffer is freed, so the
// pointer must not be used afterwards.
std::string takeMessage(char* message) {
    if (!message) return "Unknown error";
    std::string text(message);
    std::free(message);
    return text;
}

bool isValidUtf8(const std::vector<uint8_t>& bytes) {
    const int32_t length = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
        // ill-formed, which is why the loop header has no increment.
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

SevenZipArchive::SevenZipArchive(std::filesystem::path url, const std::optional<std::string>& password,
                                 const CancelCheck& isCancelled)
    : url_(std::move(url)) {
    // Opened in the body because handle_ is declared before url_: in the initializer list it would
    // be set first, while url_ was still unset. If opening throws, no archive object comes to
    // exist.
    handle_ = openHandle(url_, password, isCancelled);
    hasPassword_ = password.has_value();
}

SevenZipArchive::~SevenZipArchive() = default;

std::shared_ptr<Internal::BridgeHandle> SevenZipArchive::openHandle(const std::filesystem::path& url,
                                                                    const std::optional<std::string>& password,
                                                                    const CancelCheck& isCancelled) {
    bool passwordNeeded = false;
    bool cancelled = false;
    char* message = nullptr;
    SZCancelFunc ask = nullptr;
    void* context = nullptr;
    if (isCancelled) {
        ask = [](void* check) { return (*static_cast<const CancelCheck*>(check))(); };
        // Points at the caller's function without copying it, so the context is good only until
        // this call returns. The const cast away here is put back in the lambda.
        context = const_cast<CancelCheck*>(&isCancelled);
    }
    // No password goes over as null and an empty password as "", so the two stay distinct.
    SZArchiveHandle* ref = sz_open_cancellable(url.c_str(), password ? password->c_str() : nullptr, &passwordNeeded,
                                               &cancelled, &message, ask, context);
    if (ref) {
        std::free(message);
        return std::make_shared<Internal::BridgeHandle>(ref);
    }
    // Taken before any throw, so the message is freed on each failure path.
    const std::string text = takeMessage(message);
    // Tested first, so a cancelled opening is reported as such even if a password was also found
    // to be needed.
    if (cancelled) throw SevenZipError::cancelled();
    if (passwordNeeded) {
        // The same flag has two meanings: with a password given it was the wrong one, without one
        // it is missing.
        if (password) throw SevenZipError::passwordWrong();
        throw SevenZipError::passwordMissing();
    }
    log.info("Archive could not be opened", {{"file", url.string()}, {"error", text}});
    throw SevenZipError::openFailed(text);
}

bool SevenZipArchive::isTree() const { return sz_is_tree(handle_->ref()); }

std::optional<std::string> SevenZipArchive::formatName() const {
    const char* name = sz_format_name(handle_->ref());
    return name ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<std::string> SevenZipArchive::method(uint32_t index) const {
    const char* text = sz_entry_method(handle_->ref(), index);
    return text ? std::optional<std::string>(text) : std::nullopt;
}

std::vector<SevenZipEntry> SevenZipArchive::entries() const {
    // Copies the texts out of the bridge's storage, so the result outlives later setPath calls,
    // unlike the views.
    const auto views = entryViews();
    return std::vector<SevenZipEntry>(views.begin(), views.end());
}

uint32_t SevenZipArchive::entrySlots() const {
    const int32_t count = sz_entry_count(handle_->ref());
    if (count < 0) throw SevenZipError::openFailed("Could not read entry count");
    return static_cast<uint32_t>(count);
}

std::vector<SevenZipEntryView> SevenZipArchive::entryViews(uint32_t first, uint32_t end) const {
    std::vector<SevenZipEntryView> views;
    // Also guards the unsigned subtraction below: first 5 and end 3 would otherwise reserve
    // 4294967294 places.
    if (end <= first) return views;
    views.reserve(end - first);
    for (uint32_t i = first; i < end; ++i) {
        SZEntry record{};
        // Slots without an entry are skipped, so a view's place in the result can differ from its
        // index; use the view's own index field.
        if (sz_get_entry(handle_->ref(), i, &record)) views.emplace_back(record);
    }
    return views;
}

void SevenZipArchive::releaseCatalogue() { sz_release_archive(handle_->ref()); }

bool SevenZipArchive::canHideCodePages() const {
    const std::optional<std::string> format = formatName();
    return (format == "zip" || format == "tar") && sz_has_non_ascii_paths(handle_->ref());
}

std::vector<SevenZipArchive::StoredName> SevenZipArchive::storedNames() const {
    std::vector<StoredName> names;
    SZArchiveHandle* h = handle_->ref();
    // Leaves early when no path was left undecoded and the format is not a zip or tar with
    // non-ASCII paths, which spares the walk over all entries.
    if (!sz_has_undecoded_paths(h) && !canHideCodePages()) return names;
    // A negative count runs no pass and gives an empty list, where entrySlots() would throw.
    const int32_t count = sz_entry_count(h);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t index = static_cast<uint32_t>(i);
        const char* path = sz_entry_path(h, index);
        if (!path) continue;
        StoredName name{index, path, storedBytes(path)};
        bool plainAscii = true;
        // A name is passed over when all its bytes are below 0x80; a single higher byte keeps it
        // in play.
        for (const uint8_t b : name.bytes) plainAscii = plainAscii && b < 0x80;
        if (plainAscii) continue;
        // The UTF-8 flag alone is not enough: an entry that declares UTF-8 but holds invalid bytes
        // is still listed.
        if (sz_entry_declares_utf8(h, index) && isValidUtf8(name.bytes)) continue;
        names.push_back(std::move(name));
    }
    return names;
}

// The bridge writes each stored byte that is not valid UTF-8 as one code point
// U+EF80..U+EFFF; those become the bytes again, everything else stays UTF-8.
std::vector<uint8_t> SevenZipArchive::storedBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        // Code points U+E000..U+EFFF start with 0xEE in UTF-8. A sequence cut off by the end of
        // the text falls through and is copied byte by byte.
        if (b0 == 0xEE && i + 2 < text.size()) {
            const auto b1 = static_cast<uint8_t>(text[i + 1]);
            const auto b2 = static_cast<uint8_t>(text[i + 2]);
            // A second byte of 0xBE covers U+EF80..U+EFBF and 0xBF covers U+EFC0..U+EFFF, so
            // together they span exactly the escaped range.
            if ((b1 == 0xBE || b1 == 0xBF) && (b2 & 0xC0) == 0x80) {
                // For EE BF A9: 0xE000 | 0xFC0 | 0x29 is 0xEFE9, and taking off 0xEF00 leaves the
                // stored byte 0xE9.
                const unsigned scalar = 0xE000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
                bytes.push_back(static_cast<uint8_t>(scalar - 0xEF00u));
                // Skips two of the three bytes; the loop's own increment takes the third.
                i += 2;
                continue;
            }
        }
        bytes.push_back(b0);
    }
    return bytes;
}

bool SevenZipArchive::slashesWereBackslashes() const {
    // The comparison is case-sensitive, and a missing format name matches none of them.
    const std::optional<std::string> format = formatName();
    return format == "Lzh" || format == "Rar" || format == "Cab";
}

void SevenZipArchive::setPath(const std::string& path, uint32_t index) {
    // Views from entryViews() must not be used after this, since they see texts in the bridge's
    // storage.
    sz_set_entry_path(handle_->ref(), index, path.c_str());
}

void SevenZipArchive::setPassword(const std::string& password) {
    sz_set_password(handle_->ref(), password.c_str());
    // Set without testing the password, so later extractions pass the encrypted-entry check and a
    // wrong one surfaces through check().
    hasPassword_ = true;
}

void SevenZipArchive::check(int32_t code, char* message) {
    // Taken before the switch so that the message is freed on success too.
    const std::string text = takeMessage(message);
    switch (code) {
        case 0: return;
        case kCancelled: throw SevenZipError::cancelled();
        case kWrongPassword: throw SevenZipError::passwordWrong();
        case kPasswordRequired: throw SevenZipError::passwordMissing();
        default:
            log.error("Extraction failed", {{"error", text}, {"code", std::to_string(code)}});
            throw SevenZipError::extractionFailed(text);
    }
}

bool SevenZipArchive::progressThunk(uint64_t completed, uint64_t total, void* context) {
    if (!context) return true;
    return static_cast<ProgressBox*>(context)->handler(completed, total);
}

SevenZipArchive::ExtractedItems SevenZipArchive::extract(uint32_t index, const std::filesystem::path& destination) {
    SZEntry record{};
    if (!sz_get_entry(handle_->ref(), index, &record)) throw SevenZipError::entryAccessFailed(index);
    if (record.isEncrypted && !hasPassword_) throw SevenZipError::passwordMissing();
    // Copied before extraction because the record's text belongs to the bridge.
    const std::string path = record.path ? record.path : "";
    const bool isDirectory = record.isDir != 0;
    char* message = nullptr;
    const int32_t code = sz_extract_entry(handle_->ref(), index, destination.c_str(), &message);
    check(code, message);
    // Devices, FIFOs and sockets still go through the bridge call and its error check, but get no
    // place in the result.
    if (sz_mode_is_special(record.mode)) return {};
    return {{index, extractedURL(path, isDirectory, destination)}};
}

SevenZipArchive::ExtractedItems SevenZipArchive::extract(const std::vector<uint32_t>& indices,
                                                         const std::filesystem::path& destination,
                                                         const Progress& progress) {
    if (indices.empty()) return {};
    struct Wanted {
        uint32_t index;
        std::string path;
        bool isDirectory;
    };
    std::vector<Wanted> wanted;
    wanted.reserve(indices.size());
    // Every requested entry is checked before the bridge is called, so one unreadable index or a
    // missing password fails the whole request with nothing written.
    for (const uint32_t index : indices) {
        SZEntry record{};
        if (!sz_get_entry(handle_->ref(), index, &record)) throw SevenZipError::entryAccessFailed(index);
        if (record.isEncrypted && !hasPassword_) throw SevenZipError::passwordMissing();
        // Left out of the result only; the index is still in the list handed to the bridge.
        if (sz_mode_is_special(record.mode)) continue;
        wanted.push_back({index, record.path ? record.path : "", record.isDir != 0});
    }
    // The bridge takes a 32-bit count, and the cast below would silently cut a larger one.
    if (indices.size() > std::numeric_limits<uint32_t>::max())
        throw SevenZipError::extractionFailed("Too many entries");
    // Lives on this stack frame, which lasts until the bridge call has returned.
    ProgressBox box{progress};
    char* message = nullptr;
    const int32_t code = sz_extract_entries(handle_->ref(), indices.data(), static_cast<uint32_t>(indices.size()),
                                            destination.c_str(), progress ? &progressThunk : nullptr,
                                            progress ? &box : nullptr, &message);
    check(code, message);
    ExtractedItems items;
    // emplace keeps the first value for an index, so a repeated index gives one item.
    for (const Wanted& w : wanted) items.emplace(w.index, extractedURL(w.path, w.isDirectory, destination));
    return items;
}

SevenZipArchive::ExtractedItems SevenZipArchive::extractAll(const std::filesystem::path& destination,
                                                            const Progress& progress) {
    // Listed before extraction, with owned texts, so that encrypted entries are found before
    // anything is written.
    const std::vector<SevenZipEntry> list = entries();
    if (!hasPassword_) {
        for (const SevenZipEntry& e : list)
            if (e.isEncrypted) throw SevenZipError::passwordMissing();
    }
    runWholeExtraction(destination, progress);
    ExtractedItems items;
    for (const SevenZipEntry& e : list) {
        SZEntry record{};
        // The mode is read again because SevenZipEntry keeps only the permission bits, not the
        // file type. An entry whose record cannot be read now is still put in the map.
        if (sz_get_entry(handle_->ref(), e.index, &record) && sz_mode_is_special(record.mode)) continue;
        items.emplace(e.index, extractedURL(e.path, e.isDirectory, destination));
    }
    return items;
}

void SevenZipArchive::extractEveryEntry(const std::filesystem::path& destination, const Progress& progress) {
    if (!hasPassword_ && anyEntryEncrypted()) throw SevenZipError::passwordMissing();
    runWholeExtraction(destination, progress);
}

bool SevenZipArchive::anyEntryEncrypted() const {
    // In pieces, so that no more than one piece of the listing is held.
    constexpr uint32_t piece = 4096;
    const uint32_t count = entrySlots();
    // With 10000 slots the pieces are 0 to 4096, 4096 to 8192 and 8192 to 10000. The count comes
    // from a signed 32-bit value, so first + piece cannot wrap.
    for (uint32_t first = 0; first < count; first += piece) {
        for (const SevenZipEntryView& e : entryViews(first, std::min(count, first + piece)))
            if (e.isEncrypted) return true;
    }
    return false;
}

void SevenZipArchive::runWholeExtraction(const std::filesystem::path& destination, const Progress& progress) {
    // Holds the handler for the length of the call. Without a handler both the function and the
    // context go over as null.
    ProgressBox box{progress};
    char* message = nullptr;
    const int32_t code = sz_extract_all(handle_->ref(), destination.c_str(), progress ? &progressThunk : nullptr,
                                        progress ? &box : nullptr, &message);
    check(code, message);
}

std::string SevenZipArchive::libraryVersion() { return sz_version(); }

// Pieces are dropped, not resolved: "/a//../b/./c" gives "a/b/c", and the ".." does not take "a"
// away. The result never starts or ends with a slash and is empty when no piece is usable.
std::string SevenZipArchive::extractedPath(const std::string& entryPath) {
    std::string out;
    size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop; an empty path makes one pass
    // with an empty piece.
    while (start <= entryPath.size()) {
        size_t end = entryPath.find('/', start);
        if (end == std::string::npos) end = entryPath.size();
        const std::string_view piece(entryPath.data() + start, end - start);
        if (!piece.empty() && piece != "." && piece != "..") {
            if (!out.empty()) out += '/';
            out.append(piece);
        }
        start = end + 1;
    }
    return out;
}

// A file entry whose path has no usable piece is written by the bridge as
// "unknown"; only a folder entry like that stands for the destination itself.
std::filesystem::path SevenZipArchive::extractedURL(const std::string& path, bool isDirectory,
                                                    const std::filesystem::path& destination) {
    const std::string relative = extractedPath(path);
    if (relative.empty()) return isDirectory ? destination : destination / "unknown";
    // The relative path must have no leading slash, since an absolute right-hand side would
    // replace destination altogether.
    return destination / relative;
}

}  // namespace SevenZipKit
