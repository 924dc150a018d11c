// The AppleDouble reader on well-formed and hostile input: every offset and
// length from the file is checked, and a malformed file gives nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "SevenZipBridge/apple_double.h"

namespace {

using namespace AppleDouble;

struct Attr {
    std::string name;
    std::string value;
};

// The published layout: header, Finder info (id 9) with an "ATTR" block,
// resource fork (id 2).
std::string build(const std::vector<Attr>& attrs, const std::string& rsrc) {
    // Attribute offsets count from the start of the file. With a 26-byte header and two 12-byte
    // entries, Finder info begins at 50, and 32 bytes plus 2 of padding put the attribute header
    // at 84.
    const size_t attrHeader = kHeaderSize + 2 * kEntrySize + kFinderInfoSize + kAttrPadding;
    size_t pos = attrHeader + kAttrHeaderSize;
    std::vector<size_t> sizes;
    for (const Attr& a : attrs) {
        // Rounds fixed part, name and NUL up to a multiple of 4. The fixed part is 11 bytes, so
        // "b" needs 13 and takes 16, while "name" needs 16 and stays there.
        sizes.push_back((kAttrEntryFixedSize + a.name.size() + 1 + 3) & ~size_t(3));
        pos += sizes.back();
    }
    // The sizes of all entries must be known before this point, since each entry stores the
    // absolute offset of its value; hence the two loops.
    const size_t dataStart = pos;
    std::string table, data;
    for (size_t i = 0; i < attrs.size(); ++i) {
        std::string e;
        appendU32(e, static_cast<uint32_t>(dataStart + data.size()));
        appendU32(e, static_cast<uint32_t>(attrs[i].value.size()));
        appendU16(e, 0);
        // The stored length is a single byte and includes the NUL.
        e += static_cast<char>(attrs[i].name.size() + 1);
        e += attrs[i].name;
        e += '\0';
        e.resize(sizes[i], '\0');
        table += e;
        data += attrs[i].value;
    }
    const size_t total = dataStart + data.size();
    std::string out;
    appendU32(out, kMagic);
    appendU32(out, kVersion);
    out += "Mac OS X        ";
    appendU16(out, 2);
    // The Finder entry runs from 50 to total and so encloses the attribute block too; the resource
    // fork follows directly behind it.
    for (const auto& [id, offset, length] : {std::tuple<uint32_t, size_t, size_t>{kFinderInfoId, 50, total - 50},
                                            {kResourceForkId, total, rsrc.size()}}) {
        appendU32(out, id);
        appendU32(out, static_cast<uint32_t>(offset));
        appendU32(out, static_cast<uint32_t>(length));
    }
    // Eight letters and 24 zero bytes make up the 32 bytes of Finder info.
    out += "TEXTttxt" + std::string(24, '\0') + std::string(kAttrPadding, '\0');
    appendU32(out, kAttrMagic);
    for (uint32_t v : {0u, uint32_t(total), uint32_t(dataStart), uint32_t(data.size()), 0u, 0u, 0u}) appendU32(out, v);
    appendU16(out, 0);
    appendU16(out, static_cast<uint16_t>(attrs.size()));
    return out + table + data + rsrc;
}

// Overwrites four bytes in place, so all later offsets stay valid. The four bytes must lie inside
// the string, or replace would lengthen it or throw.
void putU32(std::string& s, size_t at, uint32_t v) {
    std::string b;
    appendU32(b, v);
    s.replace(at, 4, b);
}

}  // namespace

TEST(AppleDouble, ReadsFinderInfoAttributesAndResourceFork) {
    // The second value contains a NUL byte, so its length is given explicitly; a plain literal
    // would end before it.
    const auto c = parse(build({{"com.example.a", "1"}, {"b", std::string("\0\1", 2)}}, "RSRC"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->finderInfo, "TEXTttxt" + std::string(24, '\0'));
    EXPECT_EQ(c->resourceFork, "RSRC");
    ASSERT_EQ(c->attributes.size(), 2u);
    EXPECT_EQ(c->attributes[0].name, "com.example.a");
    EXPECT_EQ(c->attributes[0].value, "1");
    EXPECT_EQ(c->attributes[1].value, std::string("\0\1", 2));

    const auto bare = parse(build({}, ""));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->attributes.empty());
    // The fork has an entry of length 0, so it comes back as present and empty, not as missing.
    EXPECT_EQ(bare->resourceFork, "");
}

TEST(AppleDouble, MalformedInputGivesNothing) {
    const std::string good = build({{"name", "value"}}, "RSRC");
    // Position of the first attribute entry: 50 + 32 + 2 + 36 = 120. In it the value length is at
    // +4, the name length at +10 and the name at +11.
    const size_t attrEntry = 50 + 32 + 2 + kAttrHeaderSize;
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    // Each case changes one field of a good file. Byte 25 is the low byte of the entry count, and
    // 200 entries of 12 bytes exceed the whole file. Byte 119 is the low byte of the attribute
    // count. Byte 135 is the NUL after "name". A cut at 60 falls inside the Finder info.
    const std::vector<Case> cases{
        {"empty", [](std::string& s) { s.clear(); }},
        {"wrong magic", [](std::string& s) { s[3] = 0x08; }},
        {"wrong version", [](std::string& s) { s[5] = 0x01; }},
        {"entry table past the end", [](std::string& s) { s[25] = char(200); }},
        {"resource fork past the end", [](std::string& s) { putU32(s, 26 + 12 + 8, 1000); }},
        {"offset overflowing 32 bits", [](std::string& s) { putU32(s, 26 + 12 + 4, 0xFFFFFFF0); }},
        {"Finder info too short", [](std::string& s) { putU32(s, 26 + 8, 8); }},
        {"attribute value past the end", [&](std::string& s) { putU32(s, attrEntry + 4, 1 << 20); }},
        {"attribute count beyond the block", [](std::string& s) { s[50 + 34 + kAttrHeaderSize - 1] = 40; }},
        {"name without its NUL", [&](std::string& s) { s[attrEntry + 10 + 1 + 4] = 'x'; }},
        {"name length zero", [&](std::string& s) { s[attrEntry + 10] = 0; }},
        {"truncated", [](std::string& s) { s.resize(60); }},
    };
    for (const Case& c : cases) {
        std::string data = good;
        c.spoil(data);
        EXPECT_FALSE(parse(data)) << c.what;
    }
    // The untouched input still parses, so the refusals above come from the damage and not from
    // the builder.
    EXPECT_TRUE(parse(good));
}

TEST(AppleDouble, BuildThenParseGivesTheContentsBack) {
    Contents withFork;
    withFork.finderInfo = "TEXTttxt" + std::string(24, '\0');
    withFork.resourceFork = "RSRC";
    withFork.attributes = {{"com.example.a", "1"}, {"empty", ""}, {"odd", std::string("\0\1\2", 3)}};
    Contents plain;
    plain.attributes = {{"x", "hello"}};
    for (const Contents& c : {withFork, plain, Contents{}}) {
        // With one argument this picks the library's build for Contents, not the two-argument
        // helper above, so writer and reader are tested against each other.
        const auto bytes = build(c);
        ASSERT_TRUE(bytes);
        const auto back = parse(*bytes);
        ASSERT_TRUE(back);
        // Finder info always has its place in the layout, so a missing one comes back as 32 zero
        // bytes. A missing resource fork, by contrast, stays missing.
        EXPECT_EQ(back->finderInfo, c.finderInfo.value_or(std::string(kFinderInfoSize, '\0')));
        EXPECT_EQ(back->resourceFork, c.resourceFork);
        ASSERT_EQ(back->attributes.size(), c.attributes.size());
        for (size_t i = 0; i < c.attributes.size(); ++i) {
            EXPECT_EQ(back->attributes[i].name, c.attributes[i].name);
            EXPECT_EQ(back->attributes[i].value, c.attributes[i].value);
        }
    }
    // For the same reason, unset Finder info and 32 zero bytes give identical output.
    EXPECT_EQ(build(Contents{}), build(Contents{std::string(kFinderInfoSize, '\0'), std::nullopt, {}}));
}

TEST(AppleDouble, BuildRefusesNamesTheLayoutCannotHold) {
    // The length byte counts the NUL: 255 letters would need 256, which does not fit, while the
    // 254 below need exactly 255. An inner NUL would end the name early.
    for (const std::string& name : {std::string(), std::string(255, 'n'), std::string("a\0b", 3)}) {
        Contents c;
        c.attributes = {{name, "v"}};
        EXPECT_FALSE(build(c)) << name.size();
    }
    Contents longest;
    longest.attributes = {{std::string(254, 'n'), "v"}};
    EXPECT_TRUE(build(longest));
}
