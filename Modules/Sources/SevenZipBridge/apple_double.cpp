// Reading and writing AppleDouble files. The input comes from archives, so
// every field read is distrusted: offsets and lengths are checked in 64-bit
// arithmetic before any byte is touched.
#include "SevenZipBridge/apple_double.h"

#include <cstring>

namespace AppleDouble {

namespace {

// Subtracting after the first test keeps the sum from wrapping. With size 100, offset 90 and
// length 20 fail because 20 > 10; offset 100 with length 0 passes.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The attribute list that may follow the Finder info; `start` is where the
// "ATTR" magic stands, `end` the end of the Finder info entry.
bool parseAttributes(std::string_view data, uint64_t start, uint64_t end, std::vector<Attribute>& out) {
    // Entries and names must lie before `end`, while values may lie anywhere in the file, since
    // their offsets count from its start. On failure `out` may already hold some attributes; parse
    // then drops the whole result.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (!fits(start, kAttrHeaderSize, end)) return false;
    const unsigned count = readU16(bytes + start + kAttrHeaderSize - 2);
    uint64_t pos = start + kAttrHeaderSize;
    for (unsigned i = 0; i < count; ++i) {
        // Rounds up to a multiple of four, counted from the start of the file: 133 becomes 136,
        // 120 stays.
        pos = (pos + 3) & ~uint64_t(3);
        if (!fits(pos, kAttrEntryFixedSize, end)) return false;
        const uint32_t valueOffset = readU32(bytes + pos);
        const uint32_t valueLength = readU32(bytes + pos + 4);
        const unsigned nameLength = bytes[pos + 10];
        const uint64_t namePos = pos + kAttrEntryFixedSize;
        // Two is the shortest length possible: one character and the NUL.
        if (nameLength < 2 || !fits(namePos, nameLength, end)) return false;
        const char* name = data.data() + namePos;
        // NUL-terminated, with no NUL inside.
        if (name[nameLength - 1] != '\0' || memchr(name, '\0', nameLength - 1)) return false;
        if (!fits(valueOffset, valueLength, data.size())) return false;
        out.push_back({std::string(name, nameLength - 1), std::string(data.substr(valueOffset, valueLength))});
        pos = namePos + nameLength;
    }
    return true;
}

}  // namespace

std::optional<Contents> parse(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The size test comes first so that the two reads stay inside the data. The filler bytes are
    // not compared.
    if (data.size() < kHeaderSize || readU32(bytes) != kMagic || readU32(bytes + 4) != kVersion) return std::nullopt;
    const unsigned count = readU16(bytes + kHeaderSize - 2);
    // Checking the table as a whole here is what lets the loop read each entry without a further
    // test.
    if (!fits(kHeaderSize, uint64_t(count) * kEntrySize, data.size())) return std::nullopt;
    Contents contents;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + kHeaderSize + size_t(i) * kEntrySize;
        const uint32_t id = readU32(entry);
        const uint32_t offset = readU32(entry + 4);
        const uint32_t length = readU32(entry + 8);
        if (!fits(offset, length, data.size())) return std::nullopt;
        if (id == kFinderInfoId) {
            // A second Finder info entry makes the file malformed, as does one shorter than 32
            // bytes.
            if (contents.finderInfo || length < kFinderInfoSize) return std::nullopt;
            contents.finderInfo = std::string(data.substr(offset, kFinderInfoSize));
            const uint64_t attrStart = uint64_t(offset) + kFinderInfoSize + kAttrPadding;
            const uint64_t end = uint64_t(offset) + length;
            // An entry of exactly 32 bytes has no room for the magic, so it simply carries no
            // attributes. Once the magic is there, a bad block fails the whole file.
            if (fits(attrStart, 4, end) && readU32(bytes + attrStart) == kAttrMagic &&
                !parseAttributes(data, attrStart, end, contents.attributes))
                return std::nullopt;
        } else if (id == kResourceForkId) {
            if (contents.resourceFork) return std::nullopt;
            // A zero length still gives a present, empty fork, which build writes back as an
            // entry.
            contents.resourceFork = std::string(data.substr(offset, length));
        }
        // Other entries (real name, comments, dates) carry nothing Linux keeps.
    }
    return contents;
}

std::optional<std::string> build(const Contents& contents) {
    constexpr size_t kEntries = 2;
    const size_t entryCount = contents.resourceFork ? kEntries : 1;
    // With a fork this is 26 + 2 * 12 = 50 and the attribute block starts at 84; without one they
    // are 38 and 72.
    const uint64_t finderInfoOffset = kHeaderSize + entryCount * kEntrySize;
    const uint64_t attrStart = finderInfoOffset + kFinderInfoSize + kAttrPadding;

    // Entry table first, so the data offsets are known when it is written.
    uint64_t pos = attrStart + kAttrHeaderSize;
    for (const Attribute& a : contents.attributes) {
        // The added 1 is the NUL, so a name may have up to 254 bytes and its length fits the
        // single byte written below.
        if (a.name.empty() || a.name.size() + 1 > kMaxNameLength || a.name.find('\0') != std::string::npos)
            return std::nullopt;
        // These steps must match the writing loop below exactly, or `dataStart` would not be where
        // the values really begin.
        pos = (pos + 3) & ~uint64_t(3);
        pos += kAttrEntryFixedSize + a.name.size() + 1;
    }
    const uint64_t dataStart = pos;
    uint64_t dataLength = 0;
    for (const Attribute& a : contents.attributes) dataLength += a.value.size();
    // The Finder info entry spans the attribute block and its values too, which is why parse finds
    // the block inside it. The fork follows directly.
    const uint64_t finderInfoEnd = dataStart + dataLength;
    const uint64_t forkLength = contents.resourceFork ? contents.resourceFork->size() : 0;
    const uint64_t total = finderInfoEnd + forkLength;
    // No offset or length written below exceeds `total`, so this one test makes the narrowing
    // casts lossless.
    if (total > UINT32_MAX || contents.attributes.size() > UINT16_MAX) return std::nullopt;

    std::string out;
    out.reserve(static_cast<size_t>(total));
    appendU32(out, kMagic);
    appendU32(out, kVersion);
    // Exactly 16 characters, kFillerSize; another length would shift each offset computed above.
    out += "Mac OS X        ";
    appendU16(out, static_cast<uint16_t>(entryCount));
    appendU32(out, kFinderInfoId);
    appendU32(out, static_cast<uint32_t>(finderInfoOffset));
    appendU32(out, static_cast<uint32_t>(finderInfoEnd - finderInfoOffset));
    if (contents.resourceFork) {
        appendU32(out, kResourceForkId);
        appendU32(out, static_cast<uint32_t>(finderInfoEnd));
        appendU32(out, static_cast<uint32_t>(forkLength));
    }
    std::string finderInfo = contents.finderInfo.value_or(std::string());
    // Pads a short or absent Finder info with zeros and cuts a longer one, so the block after it
    // stays in place.
    finderInfo.resize(kFinderInfoSize, '\0');
    out += finderInfo;
    out.append(kAttrPadding, '\0');

    appendU32(out, kAttrMagic);
    appendU32(out, 0);  // debug tag
    appendU32(out, static_cast<uint32_t>(total));
    appendU32(out, static_cast<uint32_t>(dataStart));
    appendU32(out, static_cast<uint32_t>(dataLength));
    for (int i = 0; i < 3; ++i) appendU32(out, 0);
    appendU16(out, 0);  // flags
    appendU16(out, static_cast<uint16_t>(contents.attributes.size()));

    // Values are packed without gaps in attribute order: lengths 5 and 3 give offsets dataStart
    // and dataStart + 5. The last loops must keep that order.
    uint64_t valueOffset = dataStart;
    for (const Attribute& a : contents.attributes) {
        out.resize((out.size() + 3) & ~size_t(3), '\0');
        appendU32(out, static_cast<uint32_t>(valueOffset));
        appendU32(out, static_cast<uint32_t>(a.value.size()));
        appendU16(out, 0);
        out += static_cast<char>(a.name.size() + 1);
        out += a.name;
        out += '\0';
        valueOffset += a.value.size();
    }
    for (const Attribute& a : contents.attributes) out += a.value;
    if (contents.resourceFork) out += *contents.resourceFork;
    return out;
}

}  // namespace AppleDouble
