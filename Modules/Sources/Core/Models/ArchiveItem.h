#pragma once
// One node of an open archive's entry tree. Nodes refer to each other by id
// only, so the tree is a flat table (id -> item) plus parent and child ids.
// An item has identity: share it through std::shared_ptr, never copy it.
#include <QUuid>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Core {

// Declaration order is also the sort order.
enum class ArchiveItemType { file, directory, root, archive, virtual_, unknown };

// "file", "directory", "root", "archive", "virtual", "unknown".
std::string_view caseName(ArchiveItemType type);

// Keyed form: {"<case name>": {}}. Decoding throws DecodingError
// ("Invalid number of keys found, expected one.") unless the object has
// exactly one key and it names a case.
void to_json(nlohmann::json& j, ArchiveItemType type);
void from_json(const nlohmann::json& j, ArchiveItemType& type);

struct UuidHash {
    std::size_t operator()(const QUuid& id) const noexcept { return qHash(id); }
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
    std::optional<std::uint32_t> index() const { return index_; }
    const std::string& name() const { return name_; }
    // Replaces the name; the extension stays as it was.
    void setName(std::string name) { name_ = std::move(name); }
    const std::optional<std::string>& virtualPath() const { return virtualPath_; }
    ArchiveItemType type() const { return type_; }
    const std::string& ext() const { return ext_; }
    void setExt(std::string ext) { ext_ = std::move(ext); }
    // Cached display icon, filled in by the user interface (a null variant when none).
    const QVariant& icon() const { return icon_; }
    void setIcon(QVariant icon) { icon_ = std::move(icon); }
    std::int64_t compressedSize() const { return compressedSize_; }
    std::int64_t uncompressedSize() const { return uncompressedSize_; }
    const std::optional<Date>& modificationDate() const { return modificationDate_; }
    std::optional<std::int64_t> posixPermissions() const { return posixPermissions_; }
    const std::optional<QUuid>& parent() const { return parent_; }
    void setParent(std::optional<QUuid> parent) { parent_ = std::move(parent); }
    const std::optional<std::vector<QUuid>>& children() const { return children_; }
    const std::optional<std::filesystem::path>& url() const { return url_; }
    const std::optional<std::string>& archiveTypeId() const { return archiveTypeId_; }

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
    QUuid id_;
    std::optional<std::uint32_t> index_;
    std::string name_;
    std::optional<std::string> virtualPath_;
    ArchiveItemType type_;
    std::string ext_;
    QVariant icon_;
    std::int64_t compressedSize_;
    std::int64_t uncompressedSize_;
    std::optional<Date> modificationDate_;
    std::optional<std::int64_t> posixPermissions_;
    std::optional<QUuid> parent_;
    std::optional<std::vector<QUuid>> children_;
    std::optional<std::filesystem::path> url_;
    std::optional<std::string> archiveTypeId_;
};

}  // namespace Core

template <>
struct std::hash<Core::ArchiveItem> {
    std::size_t operator()(const Core::ArchiveItem& item) const noexcept { return Core::UuidHash{}(item.id()); }
};
