#pragma once
// One entry of an archive as the bridge lists it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "SevenZipBridge/sevenzip_bridge.h"

namespace SevenZipKit {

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
    // Overwrites every field from the record, reusing the strings' storage.
    void assign(const SZEntry& bridgeEntry);

    bool operator==(const SevenZipEntry&) const = default;
};

}  // namespace SevenZipKit

template <>
struct std::hash<SevenZipKit::SevenZipEntry> {
    size_t operator()(const SevenZipKit::SevenZipEntry& e) const noexcept;
};
