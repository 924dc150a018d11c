/*
 * Loads the format catalog, decodes it with CatalogDto::parse and answers questions about formats,
 * extensions and engines. Both constructors pass the decoded document to index, which keeps the
 * ordered list and builds maps by id beside it. Queries then either scan the list, where the first
 * match wins, or look up a map, where the last duplicate id wins. Reading and parsing report
 * failure by exception; the constructors log it and leave the object usable but empty.
 */
#include "Core/Formats/ArchiveTypeCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lk/Logger.h"

// Generated from Resources/Catalog.json at build time.
extern const unsigned char zolvane_catalog_json[];
extern const std::size_t zolvane_catalog_json_size;

namespace Core {

static const lk::Logger log("app.Zolvane", "archive");

namespace {

using Format = SevenZipKit::CompressionOptions::Format;

std::string readCatalogFile(const std::filesystem::path& file) {
    std::error_code ec;
    // Follows symlinks, so a link to a regular file is accepted, while a directory is refused
    // below.
    auto status = std::filesystem::status(file, ec);
    if (ec) throw std::runtime_error("The format catalog at " + file.string() + " cannot be read: " + ec.message());
    // Never open a device or a pipe as if it were a document.
    if (!std::filesystem::is_regular_file(status)) {
        throw std::runtime_error("The format catalog at " + file.string() + " is not a regular file.");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("The format catalog at " + file.string() + " cannot be read: " +
                                 std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("The format catalog at " + file.string() + " cannot be read.");
    // Calling str() on the moved stream lets the text be moved out instead of copied.
    return std::move(text).str();
}

// Uses the root locale so that the user's language cannot change the result: under Turkish rules
// "ZIP" would get a dotless i and no longer match "zip".
std::string lowercased(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Compares exactly, case included, so callers must bring the value into the spelling the catalog
// uses.
bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string_view ArchiveTypeCatalog::builtInDocument() {
    // The length comes from the size symbol, not from a terminating null. The view points at
    // static data and stays valid for the life of the program.
    return {reinterpret_cast<const char*>(zolvane_catalog_json), zolvane_catalog_json_size};
}

ArchiveTypeCatalog::ArchiveTypeCatalog() {
    try {
        const char* overridePath = std::getenv(overrideVariable);
        if (overridePath && *overridePath) {
            // A failure here goes straight to the catch, so an unusable override leaves the
            // catalog empty instead of falling back to the built-in document.
            index(CatalogDto::parse(readCatalogFile(overridePath)));
        } else {
            index(CatalogDto::parse(builtInDocument()));
        }
    } catch (const std::exception& e) {
        log.error(e);
    }
}

ArchiveTypeCatalog::ArchiveTypeCatalog(const std::filesystem::path& file) {
    try {
        index(CatalogDto::parse(readCatalogFile(file)));
    } catch (const std::exception& e) {
        log.error(e);
    }
}

void ArchiveTypeCatalog::index(CatalogDto catalog) {
    // Stored before the loop, because the parameter is moved from here and the loop must read the
    // member.
    catalog_ = std::move(catalog);
    for (const auto& format : catalog_->formats) {
        // A later format with the same id replaces the earlier one in the maps, while the list
        // keeps both.
        formatById_.insert_or_assign(format.id, format);
        engineOptionsByFormat_.insert_or_assign(format.id, format.engines);
        if (format.engines.empty()) continue;
        // The first engine marked as default is chosen; when none is marked, the first in the list
        // is. With engines A, B and B marked, B is chosen.
        auto marked = std::find_if(format.engines.begin(), format.engines.end(),
                                   [](const EngineDto& e) { return e.default_.value_or(false); });
        const EngineDto& chosen = marked != format.engines.end() ? *marked : format.engines.front();
        // A default naming no known engine leaves the format without one: no
        // fallback to a later entry.
        if (auto engine = archiveEngineTypeFromConfigId(chosen.id)) {
            defaultEngineByFormat_.insert_or_assign(format.id, *engine);
        } else {
            // Needed for duplicate ids: an earlier format with this id may already have stored an
            // engine, which must not outlive its replacement.
            defaultEngineByFormat_.erase(format.id);
        }
    }
}

const std::vector<ArchiveTypeDto>& ArchiveTypeCatalog::getAllTypes() const {
    // Static, so that the returned reference stays valid after the call when there is no catalog.
    static const std::vector<ArchiveTypeDto> none;
    return catalog_ ? catalog_->formats : none;
}

const std::vector<CompositionTypeDto>& ArchiveTypeCatalog::allCompositions() const {
    static const std::vector<CompositionTypeDto> none;
    return catalog_ ? catalog_->compounds : none;
}

const std::vector<SplitTypeDto>& ArchiveTypeCatalog::allSplits() const {
    static const std::vector<SplitTypeDto> none;
    return catalog_ ? catalog_->splits : none;
}

std::optional<ArchiveTypeDto> ArchiveTypeCatalog::getType(std::string_view formatId) const {
    // A scan in catalog order, so that with duplicate ids the first one answers.
    return getType([formatId](const ArchiveTypeDto& t) { return t.id == formatId; });
}

std::optional<ArchiveTypeDto> ArchiveTypeCatalog::getType(
    const std::function<bool(const ArchiveTypeDto&)>& predicate) const {
    for (const auto& format : getAllTypes()) {
        // Returns a copy, so the caller's result does not depend on the catalog's lifetime.
        if (predicate(format)) return format;
    }
    return std::nullopt;
}

std::optional<ArchiveTypeDto> ArchiveTypeCatalog::type(Format writtenAs) const {
    auto raw = SevenZipKit::CompressionOptions::rawValue(writtenAs);
    return getType([raw](const ArchiveTypeDto& t) { return contains(t.extensions, raw); });
}

// Goes from extension to format and then to the first writable format whose raw value that format
// also lists. "7Z" is lowered to "7z" before the search. The result may be named differently from
// the input: if a format lists both "zip" and "jar", "jar" can yield the zip writer. Only the
// first format listing the extension is considered; if it has no writable counterpart, the answer
// is nothing. A leading dot is not stripped.
std::optional<Format> ArchiveTypeCatalog::writtenFormat(std::string_view forExtension) const {
    auto ext = lowercased(forExtension);
    auto format = getType([&ext](const ArchiveTypeDto& t) { return contains(t.extensions, ext); });
    if (!format) return std::nullopt;
    for (auto candidate : SevenZipKit::CompressionOptions::allFormats) {
        if (contains(format->extensions, SevenZipKit::CompressionOptions::rawValue(candidate))) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> ArchiveTypeCatalog::allFormatIds() const {
    std::vector<std::string> ids;
    ids.reserve(formatById_.size());
    // Taken from the map rather than the list, so duplicate ids appear once and catalog order is
    // lost.
    for (const auto& [id, format] : formatById_) ids.push_back(id);
    return ids;
}

std::vector<EngineDto> ArchiveTypeCatalog::engineOptions(std::string_view formatId) const {
    // The map is keyed by std::string and has no lookup by string_view, hence the temporary
    // string.
    auto it = engineOptionsByFormat_.find(std::string(formatId));
    return it == engineOptionsByFormat_.end() ? std::vector<EngineDto>{} : it->second;
}

bool ArchiveTypeCatalog::isSingleStream(std::string_view formatId) const {
    auto it = formatById_.find(std::string(formatId));
    return it != formatById_.end() && it->second.kind == "compressed";
}

std::optional<ArchiveEngineType> ArchiveTypeCatalog::defaultEngine(std::string_view formatId) const {
    auto it = defaultEngineByFormat_.find(std::string(formatId));
    // Absent for an unknown id, for a format listing no engines, and for one whose chosen engine
    // id is not recognised.
    if (it == defaultEngineByFormat_.end()) return std::nullopt;
    return it->second;
}

}  // namespace Core
