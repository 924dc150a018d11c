#include "Core/Models/ArchiveItem.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Core/DecodingError.h"

namespace Core {

namespace {

constexpr std::array<ArchiveItemType, 6> allItemTypes{ArchiveItemType::file,    ArchiveItemType::directory,
                                                      ArchiveItemType::root,    ArchiveItemType::archive,
                                                      ArchiveItemType::virtual_, ArchiveItemType::unknown};

std::string extensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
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
    if (j.size() != 1) throw DecodingError(DecodingError::Kind::typeMismatch, {}, wrongKeys);
    auto only = j.begin();
    const std::string& key = only.key();
    const nlohmann::json& value = only.value();
    for (auto candidate : allItemTypes) {
        if (key != caseName(candidate)) continue;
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
    : id_(QUuid::createUuid()),
      index_(index),
      name_(std::move(name)),
      virtualPath_(std::move(virtualPath)),
      type_(type),
      compressedSize_(compressedSize.value_or(-1)),
      uncompressedSize_(uncompressedSize.value_or(-1)),
      modificationDate_(modificationDate),
      posixPermissions_(posixPermissions),
      parent_(std::move(parent)) {
    if (type_ == ArchiveItemType::directory) {
        children_.emplace();
    } else {
        ext_ = extensionOf(name_);
    }
}

bool ArchiveItem::isHidden() const { return name_.starts_with('.') || name_ == "Icon\r"; }

void ArchiveItem::addChild(const QUuid& child) {
    if (!children_) children_.emplace();
    children_->push_back(child);
}

void ArchiveItem::removeChild(const QUuid& child) {
    if (!children_) return;
    std::erase(*children_, child);
}

void ArchiveItem::set(std::filesystem::path url, std::string typeId) {
    url_ = std::move(url);
    archiveTypeId_ = std::move(typeId);
}

}  // namespace Core
