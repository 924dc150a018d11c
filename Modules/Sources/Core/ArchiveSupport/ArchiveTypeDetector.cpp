/*
 * Works out a file's archive format by comparing a catalog with the name and, failing that, with
 * bytes from both ends of the file. Content matching opens the path as a regular file and runs the
 * catalog's signature rules over a header and a trailer window. Unless the name already showed a
 * split, the result then passes through a search of the file's tail for the format's end record,
 * whose fields can mark it as a split volume. The detector itself holds just a reference to the
 * catalog, so calls share no other state through it.
 */
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Core/ArchiveSupport/CatalogText.h"
#include "Core/Sandbox/Sandbox.h"
#include "lk/Logger.h"

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// An open regular file; closed when the value goes away.
class RegularFile {
public:
    // Absent for anything but a regular file: a pipe, device or folder is
    // never opened for reading (and opening never waits, O_NONBLOCK).
    static std::optional<RegularFile> open(const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        // O_CLOEXEC keeps the descriptor out of programs executed later, and O_NOCTTY stops a
        // terminal that has taken the name from becoming the controlling one.
        int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::nullopt;
        // From here the object owns the descriptor, so the early return below closes it too.
        RegularFile file(fd);
        // The name may have been pointed at something else since the stat.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return file;
    }

    // The source is left with -1, which the destructor skips, so the descriptor is closed exactly
    // once.
    RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RegularFile& operator=(RegularFile&&) = delete;
    ~RegularFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    // The file's size; absent (and logged) when it cannot be read.
    std::optional<std::int64_t> size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            log.error(std::string("Error getting file size: ") + std::strerror(errno));
            return std::nullopt;
        }
        return static_cast<std::int64_t>(st.st_size);
    }

    // Up to `count` bytes from `offset`; absent on a read error.
    std::optional<Bytes> read(std::int64_t offset, std::int64_t count) const {
        // The count must not be negative, since the cast would turn it into a huge size.
        Bytes bytes(static_cast<std::size_t>(count));
        std::size_t done = 0;
        while (done < bytes.size()) {
            auto n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            // The end of the file came before the full count; the buffer is then cut to what
            // arrived, so callers must use its size and not the count they asked for.
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    explicit RegularFile(int fd) : fd_(fd) {}
    int fd_;
};

// Whether `bytes` lie in `window` from `start` (an empty sequence matches
// at any start within the window).
bool has(const Bytes& bytes, std::int64_t start, const Bytes& window) {
    const auto length = static_cast<std::int64_t>(window.size());
    // Written as length - start because start plus the sequence's size could overflow for a large
    // catalog offset. The two tests before it keep the difference from being negative.
    if (start < 0 || start > length || static_cast<std::int64_t>(bytes.size()) > length - start) return false;
    return std::equal(bytes.begin(), bytes.end(), window.begin() + start);
}

bool matches(const RuleTestDto& test, const Bytes& header, const Bytes& trailer) {
    if (test.type == "end_signature") {
        // `offset` counts back from the end of the file to the first byte.
        const auto length = static_cast<std::int64_t>(trailer.size());
        if (test.offset < 0 || test.offset > length) return false;
        // With a 512-byte trailer and an offset of 22, the bytes must start at index 490. An
        // offset smaller than the sequence fails in has(), because the sequence would run past the
        // end.
        return has(test.bytes, length - test.offset, trailer);
    }
    return has(test.bytes, test.offset, header);
}

bool matches(const RuleGroupDto& group, const Bytes& header, const Bytes& trailer) {
    auto test = [&](const RuleTestDto& t) { return matches(t, header, trailer); };
    // A group without tests matches every file under the policy all, and no file under the other
    // branch.
    if (group.policy == RuleGroupDto::Policy::all) return std::all_of(group.tests.begin(), group.tests.end(), test);
    return std::any_of(group.tests.begin(), group.tests.end(), test);
}

// A position relative to the end record's start; absent when it overflows.
std::optional<std::int64_t> relative(std::int64_t start, std::int64_t offset) {
    std::int64_t position = 0;
    if (__builtin_add_overflow(start, offset, &position)) return std::nullopt;
    return position;
}

// Searched backwards from the last position where a whole record fits, so a
// record at the very end is found first.
std::optional<std::int64_t> endRecordStart(const SplitEndRecordDto& record, const Bytes& tail) {
    // A negative record length means that only the signature has to fit. For a tail of 100 bytes,
    // a record length of 22 and a 4-byte signature, the search starts at min(78, 96) = 78. A
    // signature longer than the tail makes the start negative, so the loop never runs.
    const auto length = static_cast<std::int64_t>(tail.size());
    if (record.length > length) return std::nullopt;
    auto last = std::min(record.length < 0 ? length : length - record.length,
                         length - static_cast<std::int64_t>(record.bytes.size()));
    for (auto p = last; p >= 0; --p) {
        if (has(record.bytes, p, tail)) return p;
    }
    return std::nullopt;
}

// Both the optional companion bytes and the field are placed relative to the end record's start,
// and their offsets may be negative to reach data before it. A position outside the tail counts as
// no match.
bool matchesMarker(const SplitMarkerDto& marker, std::int64_t start, const Bytes& tail) {
    if (marker.with) {
        auto at = relative(start, marker.with->offset);
        if (!at || !has(marker.with->bytes, *at, tail)) return false;
    }
    const auto& field = marker.field;
    auto at = relative(start, field.offset);
    const auto length = static_cast<std::int64_t>(tail.size());
    // The range is checked before any iterator is formed. A field of length zero is refused here,
    // which lets the tests below read its first byte.
    if (!at || *at < 0 || field.length <= 0 || *at > length || field.length > length - *at) return false;
    auto first = tail.begin() + *at, last = first + field.length;
    if (field.match == "nonzeroBelowMax") {
        // Rejects a field whose bytes are all 0x00 or all 0xFF: 00 01 passes, while 00 00 and FF
        // FF do not.
        return !std::all_of(first, last, [](auto b) { return b == 0x00; }) &&
               !std::all_of(first, last, [](auto b) { return b == 0xFF; });
    }
    // The bytes 01 00 hold 1 and fail; 00 01 hold 256 and pass through the higher byte.
    if (field.match == "aboveOne") {
        // Little-endian: above one when the low byte is or any higher byte is not zero.
        return *first > 1 || std::any_of(first + 1, last, [](auto b) { return b != 0; });
    }
    // A match kind not handled above never marks a file as split.
    return false;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// `given` less as many characters as "." + `extension` has.
std::string droppingSuffix(const std::string& given, const std::string& extension) {
    auto text = icu::UnicodeString::fromUTF8(given);
    auto suffix = icu::UnicodeString::fromUTF8(extension);
    // Counted in code points, not bytes, because the suffix may take a different number of bytes
    // in the name's own letter case. For "Photos.TAR.GZ" and "tar.gz" the count is 7, which leaves
    // the 6 characters of "Photos".
    int32_t count = suffix.countChar32() + 1;
    if (text.countChar32() < count) return given;
    // Steps back by whole code points, so a surrogate pair is never cut in half.
    text.truncate(text.moveIndex32(text.length(), -count));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string dump(const ArchiveTypeDto& type) {
    return "ArchiveTypeDto(id: " + type.id + ", name: " + type.name + ")";
}

}  // namespace

std::string_view rawValue(DetectionSource source) {
    switch (source) {
    case DetectionSource::fileExtension: return "fileExtension";
    case DetectionSource::systemUTI: return "systemUTI";
    case DetectionSource::magic: return "magic";
    case DetectionSource::combined: return "combined";
    }
    // Reached only by a value outside the enumeration; the return keeps the function defined for
    // it.
    return "fileExtension";
}

std::optional<DetectionSource> detectionSource(std::string_view raw) {
    // Searches through rawValue(), so the texts are spelled in one place. A new source must be
    // added to this list as well, or its text will not be recognised.
    for (auto s : {DetectionSource::fileExtension, DetectionSource::systemUTI, DetectionSource::magic,
                   DetectionSource::combined}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

std::string DetectionResult::description() const {
    auto text = dump(type);
    if (composition) {
        text += " (CompositionTypeDto(id: " + composition->id + ", name: " + composition->name + "))";
    } else if (split) {
        text += " [split: " + split->scheme + "]";
    }
    return text;
}

ArchiveTypeDetector::ArchiveTypeDetector(const ArchiveTypeCatalog& catalog) : catalog_(catalog) {}

std::optional<DetectionResult> ArchiveTypeDetector::detect(const fs::path& url, bool considerComposition) const {
    // The name always wins over the bytes.
    if (auto byName = detectByExtension(url, considerComposition)) {
        // A split found by name is final, and the file is not opened. Any other name result may
        // still gain a split from the tail bytes.
        if (byName->split) return byName;
        return attachSplitMarker(std::move(*byName), url);
    }
    if (auto byContent = detectByMagicNumber(url)) return attachSplitMarker(std::move(*byContent), url);
    return std::nullopt;
}

std::optional<DetectionResult> ArchiveTypeDetector::detectByExtension(const fs::path& url,
                                                                      bool considerComposition) const {
    const auto given = url.filename().string();
    const auto name = CatalogText::lowercased(given);

    if (considerComposition) {
        // Compound extensions come before plain ones: if the catalog lists both "tar.gz" and "gz",
        // a name such as "a.tar.gz" must not be reported as plain "gz".
        for (const auto& composition : catalog_.allCompositions()) {
            // A composition without components has no format to report.
            if (composition.components.empty()) continue;
            for (const auto& extension : composition.extensions) {
                if (!name.ends_with("." + CatalogText::lowercased(extension))) continue;
                if (auto type = catalog_.getType(composition.components.front())) {
                    return DetectionResult{*type, composition, std::nullopt, DetectionSource::fileExtension};
                }
                // An unknown base format does not end the search; the remaining extensions, the
                // splits and the plain extension are still tried.
                log.error("Composition found, but could not retrieve the base type for " + extension);
            }
        }
    }

    for (const auto& split : catalog_.allSplits()) {
        if (!CatalogText::containsMatch(split.pattern, name)) continue;
        if (auto type = catalog_.getType(split.format)) {
            return DetectionResult{*type, std::nullopt, split, DetectionSource::fileExtension};
        }
        log.error("Split type " + split.id + " references unknown format " + split.format);
    }

    // Only the name is lower-cased here. The catalog's plain extensions are compared as stored, so
    // they must be in lower case to match.
    const auto extension = CatalogText::lowercased(CatalogText::pathExtension(given));
    if (extension.empty()) return std::nullopt;
    for (const auto& type : catalog_.getAllTypes()) {
        if (contains(type.extensions, extension)) {
            return DetectionResult{type, std::nullopt, std::nullopt, DetectionSource::fileExtension};
        }
    }
    return std::nullopt;
}

std::optional<DetectionResult> ArchiveTypeDetector::detectByMagicNumber(const fs::path& url) const {
    return Sandbox::accessSync(url, [&]() -> std::optional<DetectionResult> {
        auto file = RegularFile::open(url);
        if (!file) return std::nullopt;
        auto header = file->read(0, headerSize);
        if (!header || header->empty()) return std::nullopt;
        auto size = file->size();
        if (!size) return std::nullopt;
        // A file shorter than the window is read whole: 300 bytes give n = 300 from offset 0,
        // while 10000 bytes give 512 from offset 9488.
        auto n = std::min(*size, trailerSize);
        auto trailer = file->read(*size - n, n);
        if (!trailer || trailer->empty()) return std::nullopt;

        // Catalog order decides between formats with overlapping signatures: the first type with
        // one matching group wins, and its other groups need not match.
        for (const auto& type : catalog_.getAllTypes()) {
            for (const auto& group : type.rules) {
                if (matches(group, *header, *trailer)) {
                    return DetectionResult{type, std::nullopt, std::nullopt, DetectionSource::magic};
                }
            }
        }
        return std::nullopt;
    });
}

// Fills in the split and leaves the format and source as they were. When the file cannot be read
// or nothing matches, the result comes back unchanged, so a missing file never undoes a detection
// by name.
DetectionResult ArchiveTypeDetector::attachSplitMarker(DetectionResult result, const fs::path& url) const {
    std::vector<const SplitTypeDto*> candidates;
    for (const auto& split : catalog_.allSplits()) {
        // Both an end record and markers are required, which also makes the dereferences in the
        // loop below valid.
        if (split.format == result.type.id && split.endRecord && split.markers) candidates.push_back(&split);
    }
    if (candidates.empty()) return result;

    // Read once for all candidates, and not at all when the format has none.
    auto tail = Sandbox::accessSync(url, [&]() -> std::optional<Bytes> {
        auto file = RegularFile::open(url);
        if (!file) return std::nullopt;
        auto size = file->size();
        if (!size || *size == 0) return std::nullopt;
        auto n = std::min(*size, splitTailSize);
        auto bytes = file->read(*size - n, n);
        if (!bytes || bytes->empty()) return std::nullopt;
        return bytes;
    });
    if (!tail) return result;

    for (const auto* split : candidates) {
        // Markers are tested at the occurrence nearest the end of the tail. The first candidate
        // with a fitting marker wins, in catalog order.
        auto start = endRecordStart(*split->endRecord, *tail);
        if (!start) continue;
        for (const auto& marker : *split->markers) {
            if (matchesMarker(marker, *start, *tail)) {
                result.split = *split;
                return result;
            }
        }
    }
    return result;
}

std::string ArchiveTypeDetector::getNameWithoutExtension(const fs::path& url) const {
    const auto given = url.filename().string();
    const auto lower = CatalogText::lowercased(given);
    // Works from the name alone, so the file need not exist. The kind of match decides what is
    // removed: a compound extension, the text matched by the split pattern, or a plain extension.
    auto result = detectByExtension(url, true);
    if (!result) return given;

    auto stripFirstOf = [&](const std::vector<std::string>& extensions) {
        for (const auto& extension : extensions) {
            // The first listed extension that fits is removed, so the list's order matters when
            // one extension is the ending of another.
            if (lower.ends_with("." + extension)) return droppingSuffix(given, extension);
        }
        return given;
    };
    if (result->composition) return stripFirstOf(result->composition->extensions);
    if (result->split) {
        // Every match of the pattern is removed, and an unusable pattern leaves the name as given.
        return CatalogText::replacingMatches(result->split->pattern, given, "").value_or(given);
    }
    return stripFirstOf(result->type.extensions);
}

std::optional<std::uint64_t> ArchiveTypeDetector::getFileSize(const fs::path& url) const {
    struct stat st {};
    // stat follows symbolic links, so a link reports the size of its target.
    if (::stat(url.c_str(), &st) != 0) {
        log.error(std::string("Error getting file size: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace Core
