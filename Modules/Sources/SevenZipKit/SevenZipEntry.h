#pragma once
// One entry of an archive as the bridge lists it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SevenZipBridge/sevenzip_bridge.h"

namespace SevenZipKit {

// An entry with its texts as `Text`: owned (std::string) or seen in place.
template <typename Text>
struct BasicSevenZipEntry {
    uint32_t index = 0;
    Text path;
    Text name;
    std::optional<uint32_t> parentIndex;
    uint64_t size = 0;
    uint64_t packedSize = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    bool isAltStream = false;
    // Permission bits with set-user-ID, set-group-ID and sticky (mode & 07777).
    std::optional<uint16_t> posixPermissions;
    std::optional<std::chrono::system_clock::time_point> modificationDate;

    BasicSevenZipEntry() = default;
    explicit BasicSevenZipEntry(const SZEntry& bridgeEntry);
    template <typename OtherText>
    explicit BasicSevenZipEntry(const BasicSevenZipEntry<OtherText>& other)
        : index(other.index),
          path(other.path),
          name(other.name),
          parentIndex(other.parentIndex),
          size(other.size),
          packedSize(other.packedSize),
          isDirectory(other.isDirectory),
          isEncrypted(other.isEncrypted),
          isAltStream(other.isAltStream),
          posixPermissions(other.posixPermissions),
          modificationDate(other.modificationDate) {}

    bool operator==(const BasicSevenZipEntry&) const = default;
};

// Copies the record's texts at once; its pointers belong to the bridge.
using SevenZipEntry = BasicSevenZipEntry<std::string>;
// The texts seen in place in the bridge's storage: valid while the archive
// stays open and no path is set.
using SevenZipEntryView = BasicSevenZipEntry<std::string_view>;

extern template struct BasicSevenZipEntry<std::string>;
extern template struct BasicSevenZipEntry<std::string_view>;

}  // namespace SevenZipKit

template <>
struct std::hash<SevenZipKit::SevenZipEntry> {
    size_t operator()(const SevenZipKit::SevenZipEntry& e) const noexcept;
};
