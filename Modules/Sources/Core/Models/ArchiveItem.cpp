/*
 * Builds and updates the nodes of an entry tree while keeping each one small. Optional values are
 * packed into plain fields plus flag bits, and rarely used ones sit in a separate block that
 * setters create on demand and getters answer for with an empty static when it is missing. The
 * extension is normally just an offset into the name, so the setters for the two must keep them in
 * step. Sort keys are slices of one string, which a new name clears.
 */
#include "Core/Models/ArchiveItem.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "Core/DecodingError.h"

namespace Core {

namespace {

// from_json finds its case by searching this list, so an enumerator left out here could be encoded
// but not decoded.
constexpr std::array<ArchiveItemType, 6> allItemTypes{ArchiveItemType::file,    ArchiveItemType::directory,
                                                      ArchiveItemType::root,    ArchiveItemType::archive,
                                                      ArchiveItemType::virtual_, ArchiveItemType::unknown};

// A random (version 4) UUID. QUuid::createUuid asks the processor's random
// source for every id, which costs about half a microsecond each (far more
// in some virtual machines) and dominated listing large archives; the ids
// only need to be unique within this process, so a generator per thread,
// seeded once from the system, serves.
QUuid newItemId() {
    thread_local std::mt19937_64 generator{[] {
        std::random_device system;
        std::seed_seq seed{system(), system(), system(), system(), system(), system(), system(), system()};
        return std::mt19937_64(seed);
    }()};
    const std::uint64_t high = generator();
    const std::uint64_t low = generator();
    // The masks set the fixed UUID bits: the third group always starts with 4, and the top two
    // bits of the next byte become 10, so 0xFF there turns into 0xBF. The remaining 122 bits stay
    // random.
    return QUuid(static_cast<uint>(high >> 32), static_cast<ushort>(high >> 16),
                 static_cast<ushort>((high & 0x0fff) | 0x4000), static_cast<uchar>(((low >> 56) & 0x3f) | 0x80),
                 static_cast<uchar>(low >> 48), static_cast<uchar>(low >> 40), static_cast<uchar>(low >> 32),
                 static_cast<uchar>(low >> 24), static_cast<uchar>(low >> 16), static_cast<uchar>(low >> 8),
                 static_cast<uchar>(low));
}

// Where the extension of `name` starts; 0 when it has none.
std::size_t extensionStart(std::string_view name) {
    auto dot = name.rfind('.');
    // A leading or trailing dot does not count: ".profile" and "name." have no extension, while
    // "a.tar.gz" gives 6, the start of "gz". A real start is at least 2, which leaves 0 free to
    // mean none.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return 0;
    return dot + 1;
}

}  // namespace

std::string_view caseName(ArchiveItemType type) {
    switch (type) {
    case ArchiveItemType::file: return "file";
    case ArchiveItemType::directory: return "directory";
    case ArchiveItemType::root: return "root";
    case ArchiveItemType::archive: return "archive";
    case ArchiveItemType::virtual_: return "virtual";
    case ArchiveItemType::unknown: return "unknown";
    }
    return "";
}

void to_json(nlohmann::json& j, ArchiveItemType type) {
    j = nlohmann::json::object();
    j[std::string(caseName(type))] = nlohmann::json::object();
}

void from_json(const nlohmann::json& j, ArchiveItemType& type) {
    static const std::string wrongKeys = "Invalid number of keys found, expected one.";
    if (!j.is_object()) {
        throw DecodingError(DecodingError::Kind::typeMismatch, {},
                            std::string("Expected an object but found ") + j.type_name() + ".");
    }
    // Exactly one key also makes begin() below valid to dereference.
    if (j.size() != 1) throw DecodingError(DecodingError::Kind::typeMismatch, {}, wrongKeys);
    auto only = j.begin();
    const std::string& key = only.key();
    const nlohmann::json& value = only.value();
    for (auto candidate : allItemTypes) {
        if (key != caseName(candidate)) continue;
        // Only the value's type is checked; members inside the object are ignored.
        if (!value.is_object()) {
            throw DecodingError(DecodingError::Kind::typeMismatch, key,
                                std::string("Expected an object but found ") + value.type_name() + ".");
        }
        type = candidate;
        return;
    }
    throw DecodingError(DecodingError::Kind::typeMismatch, {}, wrongKeys);
}

ArchiveItem::ArchiveItem(std::optional<std::uint32_t> index, std::string name, std::optional<std::string> virtualPath,
                         ArchiveItemType type, std::optional<QUuid> parent, std::optional<std::int64_t> compressedSize,
                         std::optional<std::int64_t> uncompressedSize, std::optional<Date> modificationDate,
                         std::optional<std::int64_t> posixPermissions)
    : id_(newItemId()),
      parent_(parent.value_or(QUuid())),
      index_(index.value_or(0)),
      type_(type),
      name_(std::move(name)),
      virtualPath_(std::move(virtualPath)),
      compressedSize_(compressedSize.value_or(-1)),
      uncompressedSize_(uncompressedSize.value_or(-1)),
      modificationDate_(modificationDate ? modificationDate->time_since_epoch().count() : 0),
      posixPermissions_(posixPermissions.value_or(0)) {
    // The flags are needed because the stored fallbacks, such as index 0 or a zero date, are also
    // legal values.
    mark(hasParent, parent.has_value());
    mark(hasIndex, index.has_value());
    mark(hasDate, modificationDate.has_value());
    mark(hasPermissions, posixPermissions.has_value());
    if (type_ == ArchiveItemType::directory) {
        // in_place makes the inner optional hold an empty list. addChild and removeChild rely on
        // this: a non-null children_ always holds a list.
        children_ = std::make_unique<std::optional<std::vector<QUuid>>>(std::in_place);
    } else if (const auto start = extensionStart(name_); start <= std::numeric_limits<std::uint16_t>::max()) {
        // Only starts up to 65535 fit the 16-bit field; beyond that the extension is copied out of
        // the name.
        extStart_ = static_cast<std::uint16_t>(start);
    } else {
        setExt(name_.substr(start));
    }
}

// The view points into name_ or the extras block, so setName or setExt can invalidate it.
std::string_view ArchiveItem::ext() const {
    if (has(extApart)) return extras_->ext;
    return extStart_ == 0 ? std::string_view() : std::string_view(name_).substr(extStart_);
}

void ArchiveItem::setExt(std::string ext) {
    extStart_ = 0;
    // Clearing the extension needs no extras block: offset 0 without the flag already reads as
    // empty.
    if (ext.empty() && !extras_) {
        mark(extApart, false);
        return;
    }
    extras().ext = std::move(ext);
    mark(extApart, true);
}

void ArchiveItem::setName(std::string name) {
    // The old extension must be copied out before name_ changes, or the offset would point into
    // the new name. Renaming "a.zip" to "b" keeps "zip"; an item without an extension gains none
    // from its new name.
    if (!has(extApart) && extStart_ != 0) setExt(std::string(ext()));
    name_ = std::move(name);
    if (!keys_.empty()) {
        keys_.clear();
        keys_.shrink_to_fit();
        // With both ends at 0 and keys_ empty, foldedName falls back to the new name.
        nameKeyEnd_ = pathKeyEnd_ = 0;
    }
}

// Lays the keys out back to back. Lengths of 4, 6 and 5 give ends 4 and 10 and a total of 15; if
// the folded name equals the name it is left out, and a total of 10, equal to pathKeyEnd_, tells
// foldedName to return the name.
void ArchiveItem::setKeys(std::string_view nameKey, std::string_view pathKey, std::string_view folded) {
    const bool foldedIsTheName = folded == name_;
    std::string keys;
    keys.reserve(nameKey.size() + pathKey.size() + (foldedIsTheName ? 0 : folded.size()));
    keys.append(nameKey).append(pathKey);
    if (!foldedIsTheName) keys.append(folded);
    nameKeyEnd_ = static_cast<std::uint32_t>(nameKey.size());
    pathKeyEnd_ = static_cast<std::uint32_t>(nameKey.size() + pathKey.size());
    keys_ = std::move(keys);
}

void ArchiveItem::setParent(std::optional<QUuid> parent) {
    parent_ = parent.value_or(QUuid());
    mark(hasParent, parent.has_value());
}

const std::optional<std::vector<QUuid>>& ArchiveItem::children() const {
    static const std::optional<std::vector<QUuid>> none;
    return children_ ? *children_ : none;
}

// "Icon\r" is the file in which macOS keeps a folder's custom icon.
bool ArchiveItem::isHidden() const { return name_.starts_with('.') || name_ == "Icon\r"; }

void ArchiveItem::addChild(const QUuid& child) {
    if (!children_) children_ = std::make_unique<std::optional<std::vector<QUuid>>>(std::in_place);
    (*children_)->push_back(child);
}

// Removing the last child leaves an empty list, not an absent one.
void ArchiveItem::removeChild(const QUuid& child) {
    if (!children_) return;
    std::erase(**children_, child);
}

ArchiveItem::Extras& ArchiveItem::extras() {
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

const QVariant& ArchiveItem::icon() const {
    static const QVariant none;
    return extras_ ? extras_->icon : none;
}

void ArchiveItem::setIcon(QVariant icon) { extras().icon = std::move(icon); }

const std::optional<std::filesystem::path>& ArchiveItem::url() const {
    static const std::optional<std::filesystem::path> none;
    return extras_ ? extras_->url : none;
}

const std::optional<std::string>& ArchiveItem::archiveTypeId() const {
    static const std::optional<std::string> none;
    return extras_ ? extras_->archiveTypeId : none;
}

// Nothing else writes these two fields, so an item has both or neither.
void ArchiveItem::set(std::filesystem::path url, std::string typeId) {
    auto& more = extras();
    more.url = std::move(url);
    more.archiveTypeId = std::move(typeId);
}

}  // namespace Core
