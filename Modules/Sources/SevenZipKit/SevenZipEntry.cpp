/*
 * Converts a bridge record into an entry, turning its marker values for missing data into empty
 * optionals, and defines the hash for the owning form. One constructor serves both text types.
 */
#include "SevenZipKit/SevenZipEntry.h"

#include <functional>

namespace SevenZipKit {

template <typename Text>
BasicSevenZipEntry<Text>::BasicSevenZipEntry(const SZEntry& e)
    : index(e.index),
      path(e.path ? e.path : ""),
      name(e.name ? e.name : ""),
      size(e.size),
      packedSize(e.packedSize),
      isDirectory(e.isDir != 0),
      isEncrypted(e.isEncrypted != 0),
      isAltStream(e.isAltStream != 0) {
    if (e.parent >= 0) parentIndex = static_cast<uint32_t>(e.parent);
    // A mode of 0 means none is known. The mask drops the file type: 0100644 becomes 0644.
    if (e.mode != 0) posixPermissions = static_cast<uint16_t>(e.mode & 07777);
    // 0 is a real date, the start of 1970; only negative times count as absent.
    if (e.mtime >= 0) modificationDate = std::chrono::system_clock::time_point(std::chrono::seconds(e.mtime));
}

template struct BasicSevenZipEntry<std::string>;
template struct BasicSevenZipEntry<std::string_view>;

}  // namespace SevenZipKit

// Mixes in every field that equality compares, so equal entries hash alike; a new field belongs
// here too.
size_t std::hash<SevenZipKit::SevenZipEntry>::operator()(const SevenZipKit::SevenZipEntry& e) const noexcept {
    size_t h = 0;
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<uint32_t>()(e.index));
    mix(std::hash<std::string>()(e.path));
    mix(std::hash<std::string>()(e.name));
    mix(e.parentIndex ? std::hash<uint32_t>()(*e.parentIndex) : 0x51);
    mix(std::hash<uint64_t>()(e.size));
    mix(std::hash<uint64_t>()(e.packedSize));
    // Packs the flags into one number: an encrypted directory gives 3.
    mix((e.isDirectory ? 1u : 0u) | (e.isEncrypted ? 2u : 0u) | (e.isAltStream ? 4u : 0u));
    mix(e.posixPermissions ? std::hash<uint16_t>()(*e.posixPermissions) : 0x52);
    mix(e.modificationDate ? std::hash<int64_t>()(e.modificationDate->time_since_epoch().count()) : 0x53);
    return h;
}
