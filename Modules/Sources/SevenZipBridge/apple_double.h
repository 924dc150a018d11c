#pragma once
// AppleDouble files: the "._name" companions in which macOS keeps a file's
// Finder info, resource fork and extended attributes when the file travels
// through a place that cannot hold them (archives, foreign file systems).
//
// Layout (all numbers big-endian):
//   header   magic 0x00051607, version 0x00020000, 16 filler bytes,
//            entry count (16 bits), then per entry: id, offset, length (32 bits each)
//   entry 9  Finder info: 32 bytes; when followed by 2 padding bytes and an
//            "ATTR" block, that block lists the file's extended attributes
//   entry 2  the resource fork
// The "ATTR" block: magic "ATTR", debug tag, total size, data start, data
// length, 3 reserved words, flags (16 bits), attribute count (16 bits), then
// per attribute, each starting on a 4-byte boundary: value offset (from the
// start of the file), value length, flags (16 bits), name length (8 bits,
// counting the terminating NUL), the name.
//
// Attribute names inside the file are the bare macOS names
// ("com.apple.metadata:kMDItemWhereFroms"); on Linux they live in the `user.`
// namespace as "user." + name, and Finder info and resource fork as the
// attributes kFinderInfoAttribute and kResourceForkAttribute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bridge library is built with hidden symbols; this is part of its interface.
#pragma GCC visibility push(default)

namespace AppleDouble {

inline constexpr uint32_t kMagic = 0x00051607;
inline constexpr uint32_t kVersion = 0x00020000;
inline constexpr size_t kFillerSize = 16;
inline constexpr size_t kHeaderSize = 4 + 4 + kFillerSize + 2;  // before the entry table
inline constexpr size_t kEntrySize = 12;                         // id, offset, length
inline constexpr uint32_t kResourceForkId = 2;
inline constexpr uint32_t kFinderInfoId = 9;
inline constexpr size_t kFinderInfoSize = 32;
inline constexpr size_t kAttrPadding = 2;                          // between Finder info and "ATTR"
inline constexpr uint32_t kAttrMagic = 0x41545452;                 // "ATTR"
inline constexpr size_t kAttrHeaderSize = 4 * 5 + 4 * 3 + 2 + 2;  // 36 bytes
inline constexpr size_t kAttrEntryFixedSize = 4 + 4 + 2 + 1;      // before the name
inline constexpr size_t kMaxNameLength = 255;                      // with the NUL

// The Linux names of the data macOS keeps outside the attribute block.
inline constexpr std::string_view kUserPrefix = "user.";
inline constexpr std::string_view kFinderInfoAttribute = "user.com.apple.FinderInfo";
inline constexpr std::string_view kResourceForkAttribute = "user.com.apple.ResourceFork";
// macOS's download marker. Linux has no equivalent, so it is never taken from
// an archive (see the extraction's merge).
inline constexpr std::string_view kQuarantineName = "com.apple.quarantine";

struct Attribute {
    std::string name;  // the bare name stored in the file, without "user."
    std::string value;
};

struct Contents {
    std::optional<std::string> finderInfo;    // exactly kFinderInfoSize bytes when present
    std::optional<std::string> resourceFork;  // present when the file has a resource fork entry
    std::vector<Attribute> attributes;        // in stored order
};

// Parses an AppleDouble file held in memory. Every offset and length is
// checked against the data; a malformed file gives no value at all, never
// part of one.
std::optional<Contents> parse(std::string_view data);

// Packs contents into the layout above: a Finder info entry (32 zero bytes
// when absent) that always carries an "ATTR" block, and a resource fork entry
// only when there is one. No value when a name is empty, too long or holds a
// NUL, or when the file would pass 4 GiB.
std::optional<std::string> build(const Contents& contents);

// Big-endian helpers shared by the reader and the writer.
inline uint32_t readU32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint16_t readU16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void appendU32(std::string& out, uint32_t v) {
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}
inline void appendU16(std::string& out, uint16_t v) {
    const char bytes[2] = {char(v >> 8), char(v)};
    out.append(bytes, 2);
}

}  // namespace AppleDouble

#pragma GCC visibility pop
