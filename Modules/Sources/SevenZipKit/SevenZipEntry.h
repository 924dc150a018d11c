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

// An entry as the bridge lists it, its texts seen in place in the bridge's
// storage: valid while the archive stays open and no path is set.
struct SevenZipEntryView {
    uint32_t index = 0;
    std::string_view path;
    std::string_view name;
    std::optional<uint32_t> parentIndex;
    uint64_t size = 0;
    uint64_t packedSize = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    bool isAltStream = false;
    // Permission bits with set-user-ID, set-group-ID and sticky (mode & 07777).
    std::optional<uint16_t> posixPermissions;
    std::optional<std::chrono::system_clock::time_point> modificationDate;

    explicit SevenZipEntryView(const SZEntry& bridgeEntry);
};

struct SevenZipEntry {
    uint32_t index = 0;
    std::string path;
    std::string name;
    std::optional<uint32_t> parentIndex;
    uint64_t size = 0;
    uint64_t packedSize = 0;
    bool isDirectory = false;
    bool isEncrypted = false;
    bool isAltStream = false;
    // Permission bits with set-user-ID, set-group-ID and sticky (mode & 07777).
    std::optional<uint16_t> posixPermissions;
    std::optional<std::chrono::system_clock::time_point> modificationDate;

    SevenZipEntry() = default;
    // Copies the record's texts at once; its pointers belong to the bridge.
    explicit SevenZipEntry(const SZEntry& bridgeEntry);
    explicit SevenZipEntry(const SevenZipEntryView& view);

    bool operator==(const SevenZipEntry&) const = default;
};

}  // namespace SevenZipKit

template <>
struct std::hash<SevenZipKit::SevenZipEntry> {
    size_t operator()(const SevenZipKit::SevenZipEntry& e) const noexcept;
};
