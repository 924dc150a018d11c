#pragma once
// One node of an open archive's entry tree. Nodes refer to each other by id
// only, so the tree is a flat table (id -> item) plus parent and child ids.
// An item has identity: share it through std::shared_ptr, never copy it.
#include <QUuid>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Core {

// Declaration order is also the sort order.
enum class ArchiveItemType : std::uint8_t { file, directory, root, archive, virtual_, unknown };

// "file", "directory", "root", "archive", "virtual", "unknown".
std::string_view caseName(ArchiveItemType type);

// Keyed form: {"<case name>": {}}. Decoding throws DecodingError
// ("Invalid number of keys found, expected one.") unless the object has
// exactly one key and it names a case.
void to_json(nlohmann::json& j, ArchiveItemType type);
void from_json(const nlohmann::json& j, ArchiveItemType& type);

// Item ids are random (version 4) UUIDs made by this process, so their own
// bits spread well: folding the two halves is enough, and far cheaper than
// hashing all sixteen bytes, which showed in listing large archives.
struct UuidHash {
    std::size_t operator()(const QUuid& id) const noexcept {
        const std::uint64_t high = std::uint64_t(id.data1) | std::uint64_t(id.data2) << 32 |
                                   std::uint64_t(id.data3) << 48;
        std::uint64_t low = 0;
        std::memcpy(&low, id.data4, sizeof low);
        return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
    }
};

class ArchiveItem {
public:
    using Date = std::chrono::system_clock::time_point;

    // An absent size is stored as -1. Directories start with an empty child
    // list and no extension; every other node with no child list and the
    // extension of its name.
    ArchiveItem(std::optional<std::uint32_t> index, std::string name, std::optional<std::string> virtualPath,
                ArchiveItemType type, std::optional<QUuid> parent = std::nullopt,
                std::optional<std::int64_t> compressedSize = std::nullopt,
                std::optional<std::int64_t> uncompressedSize = std::nullopt,
                std::optional<Date> modificationDate = std::nullopt,
                std::optional<std::int64_t> posixPermissions = std::nullopt);

    ArchiveItem(const ArchiveItem&) = delete;
    ArchiveItem& operator=(const ArchiveItem&) = delete;

    const QUuid& id() const { return id_; }
    std::optional<std::uint32_t> index() const { return has(hasIndex) ? std::optional(index_) : std::nullopt; }
    const std::string& name() const { return name_; }
    // Replaces the name; the extension stays as it was.
    void setName(std::string name);
    const std::optional<std::string>& virtualPath() const { return virtualPath_; }
    ArchiveItemType type() const { return type_; }
    std::string_view ext() const;
    void setExt(std::string ext);
    // Cached display icon, filled in by the user interface (a null variant when none).
    const QVariant& icon() const;
    void setIcon(QVariant icon);
    std::int64_t compressedSize() const { return compressedSize_; }
    std::int64_t uncompressedSize() const { return uncompressedSize_; }
    std::optional<Date> modificationDate() const {
        return has(hasDate) ? std::optional(Date(Date::duration(modificationDate_))) : std::nullopt;
    }
    std::optional<std::int64_t> posixPermissions() const {
        return has(hasPermissions) ? std::optional(posixPermissions_) : std::nullopt;
    }
    std::optional<QUuid> parent() const { return has(hasParent) ? std::optional(parent_) : std::nullopt; }
    void setParent(std::optional<QUuid> parent);
    const std::optional<std::vector<QUuid>>& children() const;
    const std::optional<std::filesystem::path>& url() const;
    const std::optional<std::string>& archiveTypeId() const;

    // The sort and search keys (NaturalSortKey.h) of the name and of the
    // path the entry sorts by, made once, off the GUI thread, when the tree
    // is built; empty until then. A new name drops them.
    bool hasKeys() const { return !keys_.empty(); }
    void setKeys(std::string_view nameKey, std::string_view pathKey, std::string_view folded);
    std::string_view nameKey() const { return std::string_view(keys_).substr(0, nameKeyEnd_); }
    std::string_view pathKey() const {
        return std::string_view(keys_).substr(nameKeyEnd_, pathKeyEnd_ - nameKeyEnd_);
    }
    // Kept apart only when it differs from the name (which a lower-case
    // ASCII name does not): then it is never empty.
    std::string_view foldedName() const {
        return keys_.size() == pathKeyEnd_ ? std::string_view(name_) : std::string_view(keys_).substr(pathKeyEnd_);
    }

    bool isFolder() const { return type_ == ArchiveItemType::directory || type_ == ArchiveItemType::virtual_; }
    bool isHidden() const;

    // Appends without checking for duplicates.
    void addChild(const QUuid& child);
    // Removes every occurrence.
    void removeChild(const QUuid& child);
    // The extracted temporary copy of a nested archive and its catalog format id.
    void set(std::filesystem::path url, std::string typeId);

    bool operator==(const ArchiveItem& other) const { return id_ == other.id_; }

private:
    // What few items ever have: kept apart so that the many-thousand items
    // of a large listing stay small.
    struct Extras {
        QVariant icon;
        std::optional<std::filesystem::path> url;
        std::optional<std::string> archiveTypeId;
        // The extension, once it is no longer the end of the name.
        std::string ext;
    };
    Extras& extras();

    // Which of the optional fields hold a value, in one byte instead of a
    // flag (and its padding) beside each.
    enum Flag : std::uint8_t {
        hasParent = 1,
        hasIndex = 2,
        hasDate = 4,
        hasPermissions = 8,
        extApart = 16,
    };
    bool has(Flag flag) const { return (flags_ & flag) != 0; }
    void mark(Flag flag, bool on) { flags_ = on ? std::uint8_t(flags_ | flag) : std::uint8_t(flags_ & ~flag); }

    QUuid id_;
    QUuid parent_;
    std::uint32_t index_ = 0;
    ArchiveItemType type_;
    std::uint8_t flags_ = 0;
    // Where the extension starts in the name (0: no extension), unless it
    // is kept apart.
    std::uint16_t extStart_ = 0;
    // Where the path key and the folded name start in keys_.
    std::uint32_t nameKeyEnd_ = 0;
    std::uint32_t pathKeyEnd_ = 0;
    std::string name_;
    std::optional<std::string> virtualPath_;
    // The three keys in one block: one allocation per item instead of three.
    // Empty until made (collation keys never are). Written by the key
    // workers without touching flags_, which other workers read meanwhile.
    std::string keys_;
    std::int64_t compressedSize_;
    std::int64_t uncompressedSize_;
    Date::rep modificationDate_ = 0;
    std::int64_t posixPermissions_ = 0;
    // Only folders have a child list: one pointer in every item instead of
    // an (empty) optional list.
    std::unique_ptr<std::optional<std::vector<QUuid>>> children_;
    std::unique_ptr<Extras> extras_;
};

// Many items made at once, as a large listing makes them. One allocation
// holds them all, and the pointers handed out share the batch's lifetime
// instead of each carrying a control block and a heap block of its own:
// that was a quarter of an item's memory, and a lock-taking allocation per
// entry. The price is that an item's memory goes only with its whole batch.
class ArchiveItemBatch {
public:
    explicit ArchiveItemBatch(std::size_t capacity) : storage_(std::make_shared<Storage>(capacity)) {}

    // The next item, made from the arguments of ArchiveItem's constructor.
    // Throws std::length_error beyond the batch's capacity.
    template <typename... Args>
    std::shared_ptr<ArchiveItem> make(Args&&... args) {
        return std::shared_ptr<ArchiveItem>(storage_, storage_->construct(std::forward<Args>(args)...));
    }

private:
    struct Storage {
        explicit Storage(std::size_t capacity)
            : items(std::allocator<ArchiveItem>().allocate(capacity)), capacity(capacity) {}
        Storage(const Storage&) = delete;
        Storage& operator=(const Storage&) = delete;
        ~Storage() {
            std::destroy_n(items, count);
            std::allocator<ArchiveItem>().deallocate(items, capacity);
        }
        template <typename... Args>
        ArchiveItem* construct(Args&&... args) {
            if (count == capacity) throw std::length_error("ArchiveItemBatch is full");
            ArchiveItem* item = std::construct_at(items + count, std::forward<Args>(args)...);
            ++count;
            return item;
        }

        ArchiveItem* items;
        std::size_t capacity;
        std::size_t count = 0;
    };
    std::shared_ptr<Storage> storage_;
};

}  // namespace Core

template <>
struct std::hash<Core::ArchiveItem> {
    std::size_t operator()(const Core::ArchiveItem& item) const noexcept { return Core::UuidHash{}(item.id()); }
};
