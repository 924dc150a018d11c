/*
 * Checks how catalog JSON is decoded into the Dto types, and how capability names become a set of
 * bits. Most cases paste one fragment into an otherwise valid document, so that success or failure
 * can be traced to that fragment. Decoding is all or nothing: one wrong value makes parse throw a
 * DecodingError that carries the path to it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Core/DecodingError.h"
#include "Core/Formats/ArchiveCapabilities.h"
#include "Core/Formats/Catalog.h"

using namespace Core;
using Bytes = std::vector<std::uint8_t>;

TEST(HexToBytes, ReadsSpaceSeparatedPiecesAndDropsUnreadableOnes) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // Each piece is read as one hex number and kept only if it lies between 0 and FF. 0041 is
    // therefore the single byte 41, while 100 (256) and 504B0304 are too large and vanish. A sign
    // is allowed, so -0 gives 00, but -1 is out of range and an 0x prefix is unreadable.
    const Case cases[] = {
        {"", {}},
        {"zz qq", {}},
        {"50 4B 03 04", {0x50, 0x4B, 0x03, 0x04}},
        {" 1f  8B ", {0x1F, 0x8B}},
        {"100 1FF 41", {0x41}},
        {"0041", {0x41}},
        {"+7F", {0x7F}},
        {"-0", {0x00}},
        {"-1 0x41 + -", {}},
        {"1f\t8b", {}},  // only spaces separate
        {"504B0304", {}},
        {"ff FF fF", {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) EXPECT_EQ(RuleTestDto::hexToBytes(c.text), c.bytes) << '"' << c.text << '"';
}

namespace {

// A minimal valid document; `format` replaces the single format record.
std::string documentWithFormat(const std::string& format) {
    return R"({"formats": [)" + format + R"(], "compounds": [], "splits": []})";
}

// Rules and engines are pasted in as raw JSON text, so a test can pass values of the wrong type.
// The other fields are valid and cannot be the cause of a failure.
std::string formatWith(const std::string& rules, const std::string& engines) {
    return R"({"id": "zip", "name": "ZIP", "kind": "archive", "uti": [], "extensions": ["zip"], "mime": [],
               "rules": )" + rules + R"(, "engines": )" + engines + "}";
}

const std::string goodRules = R"([{"policy": "any", "tests": [{"type": "signature", "offset": 0, "bytes": "50 4B"}]}])";
const std::string goodEngines = R"([{"id": "7zip", "capabilities": ["edit"]}])";

}  // namespace

TEST(CatalogDecoding, DecodesAWellFormedDocument) {
    auto catalog = CatalogDto::parse(documentWithFormat(formatWith(goodRules, goodEngines)));
    ASSERT_EQ(catalog.formats.size(), 1u);
    const auto& zip = catalog.formats[0];
    EXPECT_EQ(zip.rules[0].policy, RuleGroupDto::Policy::any);
    EXPECT_EQ(zip.rules[0].tests[0].bytes, (Bytes{0x50, 0x4B}));
    EXPECT_TRUE(zip.engines[0].canEdit());
    // goodEngines has no default key, and absence stays distinct from false.
    EXPECT_FALSE(zip.engines[0].default_.has_value());
}

TEST(CatalogDecoding, WrongTypesFailTheWholeDocumentAndNameThePath) {
    struct Case {
        const char* what;
        std::string document;
        const char* path;
    };
    const auto withTest = [](const std::string& test) {
        return documentWithFormat(formatWith(R"([{"policy": "all", "tests": [)" + test + "]}]", goodEngines));
    };
    const auto withEngine = [](const std::string& engine) {
        return documentWithFormat(formatWith(goodRules, "[" + engine + "]"));
    };
    // The path leads to the offending value, but a missing key is reported at the record that
    // lacks it: without type the path stops at tests[0]. The offset 9223372036854775808 is one
    // more than a signed 64-bit integer can hold. Numbers and strings are not converted to
    // booleans, so 1 and "true" both fail for default.
    const Case cases[] = {
        {"bytes as an array", withTest(R"({"type": "signature", "offset": 0, "bytes": [80, 75]})"),
         "formats[0].rules[0].tests[0].bytes"},
        {"fractional offset", withTest(R"({"type": "signature", "offset": 1.5, "bytes": "50"})"),
         "formats[0].rules[0].tests[0].offset"},
        {"offset of 2^63", withTest(R"({"type": "signature", "offset": 9223372036854775808, "bytes": "50"})"),
         "formats[0].rules[0].tests[0].offset"},
        {"offset as a string", withTest(R"({"type": "signature", "offset": "0", "bytes": "50"})"),
         "formats[0].rules[0].tests[0].offset"},
        {"missing type", withTest(R"({"offset": 0, "bytes": "50"})"), "formats[0].rules[0].tests[0]"},
        {"policy in capitals",
         documentWithFormat(formatWith(R"([{"policy": "ANY", "tests": []}])", goodEngines)),
         "formats[0].rules[0].policy"},
        {"default as a string", withEngine(R"({"id": "7zip", "capabilities": [], "default": "true"})"),
         "formats[0].engines[0].default"},
        {"default as a number", withEngine(R"({"id": "7zip", "capabilities": [], "default": 1})"),
         "formats[0].engines[0].default"},
        {"null required id", withEngine(R"({"id": null, "capabilities": []})"), "formats[0].engines[0].id"},
        {"missing splits", R"({"formats": [], "compounds": []})", ""},
        {"not JSON", R"({"formats": [)", ""},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE is reached only if parse returns normally; it records the case and lets the
        // loop go on.
        try {
            CatalogDto::parse(c.document);
            ADD_FAILURE() << c.what << ": decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.path(), c.path) << c.what << ": " << e.what();
        }
    }
}

TEST(CatalogDecoding, AcceptsWholeFloatsNullOptionalsAndUnknownKeys) {
    // An offset of 1.0 has no fractional part and becomes 1, unlike the 1.5 refused above. The
    // unknown key note is ignored. Null counts as absent for the optional default, although it is
    // an error for a required id.
    auto doc = documentWithFormat(formatWith(
        R"([{"policy": "all", "tests": [{"type": "signature", "offset": 1.0, "bytes": "50", "note": 3}]}])",
        R"([{"id": "7zip", "capabilities": [], "default": null}, {"id": "xad", "capabilities": [], "default": false}])"));
    auto catalog = CatalogDto::parse(doc);
    EXPECT_EQ(catalog.formats[0].rules[0].tests[0].offset, 1);
    EXPECT_FALSE(catalog.formats[0].engines[0].default_.has_value());
    // An empty optional does not equal false, so this also proves that a value was stored.
    EXPECT_EQ(catalog.formats[0].engines[1].default_, false);
    // The lowest 64-bit value, -2^63, is still accepted, while +2^63 is refused above.
    auto negative = CatalogDto::parse(documentWithFormat(formatWith(
        R"([{"policy": "all", "tests": [{"type": "end_signature", "offset": -9223372036854775808, "bytes": ""}]}])",
        "[]")));
    EXPECT_EQ(negative.formats[0].rules[0].tests[0].offset, INT64_MIN);
    EXPECT_TRUE(negative.formats[0].rules[0].tests[0].bytes.empty());
}

TEST(CatalogDecoding, SplitRecordsWithOptionalEndRecordAndMarkers) {
    // In this raw string the doubled backslash is a JSON escape, so the decoded pattern holds a
    // single one. Marker offsets may be negative.
    auto split = SplitTypeDto::decode(nlohmann::json::parse(R"({
        "id": "zip-spanned", "name": "ZIP", "format": "zip", "scheme": "spanned", "pattern": "\\.z\\d{2,}$",
        "endRecord": {"bytes": "50 4B 05 06", "length": 22},
        "markers": [{"with": {"offset": -20, "bytes": "50 4B 06 07"}, "field": {"offset": -4, "length": 4, "match": "aboveOne"}}],
        "firstVolume": {"pattern": "\\.z\\d{2,}$", "replacement": ".zip"}, "label": "z01"})"));
    ASSERT_TRUE(split.endRecord && split.markers);
    EXPECT_EQ(split.endRecord->length, 22);
    EXPECT_EQ((*split.markers)[0].with->offset, -20);
    EXPECT_EQ((*split.markers)[0].field.match, "aboveOne");

    // endRecord is null and markers is left out; both must decode to an empty optional.
    auto plain = SplitTypeDto::decode(nlohmann::json::parse(R"({
        "id": "s", "name": "S", "format": "7z", "scheme": "n", "pattern": "x", "endRecord": null,
        "firstVolume": {"pattern": "x", "replacement": "y"}, "label": "l"})"));
    EXPECT_FALSE(plain.endRecord);
    EXPECT_FALSE(plain.markers);
}

TEST(ArchiveCapabilitiesTest, NamesAndSetOperations) {
    // 20 is 16 + 4: a name that is not recognised adds no bit and raises no error.
    EXPECT_EQ(ArchiveCapabilities::from(std::vector<std::string>{"create", "Delete", "add", "edit"}).rawValue, 20);
    EXPECT_TRUE(ArchiveCapabilities::from(std::vector<std::string>{}).isEmpty());
    EXPECT_EQ(ArchiveCapabilities::from(std::string_view("rewriteInPlace")), ArchiveCapabilities::rewriteInPlace);
    EXPECT_FALSE(ArchiveCapabilities::from(std::string_view("splitVolumes")));

    ArchiveCapabilities read{ArchiveCapabilities::listContents, ArchiveCapabilities::extractFiles};
    EXPECT_EQ(read.rawValue, 3);
    EXPECT_TRUE(read.isSubset(ArchiveCapabilities(63)));
    EXPECT_TRUE(read.isDisjoint(ArchiveCapabilities::add));
    // In bits, 011 against 110 leaves 101, which is 5.
    EXPECT_EQ(read.symmetricDifference(ArchiveCapabilities(6)).rawValue, 5);
    // The raw value is kept as given, without masking.
    EXPECT_EQ(ArchiveCapabilities(1024).rawValue, 1024);
}
