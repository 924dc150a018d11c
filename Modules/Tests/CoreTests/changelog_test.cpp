// The release-notes model: decoding, the versions up to a version, highlights.
#include "Core/Changelog.h"
#include "Core/DecodingError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Core;

namespace {

// Builds a document holding one item per version, in the order given. For {"1.4", "1.3"} the item
// titles are "0" and "1". The version strings are pasted in unescaped, so a quote or backslash in
// one would break the JSON.
std::string versionsDocument(const std::vector<std::string>& versions) {
    std::string doc = R"({"comingNext": {"en": "More"}, "versions": [)";
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (i) doc += ",";
        // The position in the document is the item's title, so a test can
        // tell equal versions apart.
        doc += R"({"version": ")" + versions[i] + R"(", "items": [{"type": "fix", "title": {"en": ")" +
               std::to_string(i) + R"("}}]})";
    }
    return doc + "]}";
}

// One row of the table below. The name becomes part of the generated test's name, so it must be
// unique and hold just letters, digits and underscores.
struct UpToCase {
    const char* name;
    std::vector<std::string> versions;
    const char* upTo;
    std::vector<std::string> expected;  // "version#position"
};

class ChangelogVersionsUpTo : public testing::TestWithParam<UpToCase> {};

// Joins each returned version with the position stored in its item's title, so one list comparison
// checks the filter, the order and which of two equal versions came first.
TEST_P(ChangelogVersionsUpTo, KeepsAndOrdersNewestFirst) {
    const auto& c = GetParam();
    const Changelog changelog = Changelog::decode(versionsDocument(c.versions));
    std::vector<std::string> got;
    for (const auto& v : changelog.versionsUpTo(c.upTo))
        got.push_back(v.version + "#" + v.items.at(0).title.at(0).second);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangelogVersionsUpTo,
    testing::Values(
        UpToCase{"release_keeps_not_newer", {"1.5.0", "1.4.0", "1.3.2", "1.10.0"}, "1.4.0", {"1.4.0#1", "1.3.2#2"}},
        UpToCase{"prerelease_keeps_all",
                 {"1.5.0", "1.4.0", "1.3.2", "1.10.0"},
                 "1.5.0-beta2",
                 {"1.10.0#3", "1.5.0#0", "1.4.0#1", "1.3.2#2"}},
        UpToCase{"dev_and_snapshot_are_prereleases", {"2.0", "1.0"}, "0.1-dev", {"2.0#0", "1.0#1"}},
        UpToCase{"snapshot_is_a_prerelease", {"2.0", "1.0"}, "0.1-snapshot", {"2.0#0", "1.0#1"}},
        // The test is case-sensitive: "Beta" is a release, so the filter applies.
        UpToCase{"capital_Beta_is_not_a_prerelease", {"1.5.0", "1.4.0"}, "1.4.0-Beta", {"1.4.0#1"}},
        UpToCase{"equal_versions_keep_document_order", {"1.4", "1.3", "1.4"}, "2.0", {"1.4#0", "1.4#2", "1.3#1"}},
        UpToCase{"digit_runs_compare_by_value", {"1.9", "1.10", "1.09.1"}, "9", {"1.10#1", "1.09.1#2", "1.9#0"}},
        UpToCase{"empty_list", {}, "1.0", {}}),
    [](const testing::TestParamInfo<UpToCase>& info) { return std::string(info.param.name); });

// Digit runs count by value, so 1.04 equals 1.4, and a run of twenty nines, which does not fit in
// 64 bits, must still beat 2. Where one text is the start of the other, the longer is greater:
// "1.5.0-beta2" therefore ranks above "1.5.0".
TEST(Changelog, NumericComparison) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"1.10", "1.9", 1},  {"1.9", "1.10", -1}, {"1.4", "1.4", 0},           {"1.04", "1.4", 0},
        {"1.4.0", "1.4", 1}, {"a", "b", -1},      {"1.4-b", "1.4-a", 1},       {"99999999999999999999", "2", 1},
        {"", "", 0},         {"", "1", -1},       {"1.5.0-beta2", "1.5.0", 1},
    };
    // The result is compared with the sign itself, so the function has to return exactly -1, 0 or
    // 1 and not just any negative or positive number.
    for (auto [a, b, sign] : cases) EXPECT_EQ(compareNumerically(a, b), sign) << a << " vs " << b;
}

// Writes one version "1.0" with `count` items titled "item 0" onwards. `otherHighlight` is spliced
// in as raw JSON for the items not listed in `highlighted`; a null pointer leaves the key out,
// which is a different input from the text "null".
std::string itemsDocument(int count, const std::vector<int>& highlighted, const char* otherHighlight) {
    std::string items;
    for (int i = 0; i < count; ++i) {
        if (i) items += ",";
        const bool marked = std::find(highlighted.begin(), highlighted.end(), i) != highlighted.end();
        items += R"({"type": "new", "title": {"en": "item )" + std::to_string(i) + R"("})";
        if (marked)
            items += R"(, "highlight": true)";
        else if (otherHighlight)
            items += std::string(R"(, "highlight": )") + otherHighlight;
        items += "}";
    }
    return R"({"comingNext": {}, "versions": [{"version": "1.0", "items": [)" + items + "]}]}";
}

// When some items are marked, exactly those come back, in document order. With none marked the
// first six stand in: 10 items give 0 to 5, while 4 items give all four. An explicit false or null
// must count the same as a missing key.
TEST(Changelog, Highlights) {
    struct Case {
        int count;
        std::vector<int> highlighted;
        const char* others;  // what the other items say: nothing, false or null
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {10, {2, 5, 9}, nullptr, {"item 2", "item 5", "item 9"}},
        {10, {2, 5, 9}, "false", {"item 2", "item 5", "item 9"}},
        {10, {}, nullptr, {"item 0", "item 1", "item 2", "item 3", "item 4", "item 5"}},
        {10, {}, "false", {"item 0", "item 1", "item 2", "item 3", "item 4", "item 5"}},
        {10, {}, "null", {"item 0", "item 1", "item 2", "item 3", "item 4", "item 5"}},
        {4, {}, nullptr, {"item 0", "item 1", "item 2", "item 3"}},
        {6, {}, nullptr, {"item 0", "item 1", "item 2", "item 3", "item 4", "item 5"}},
        {0, {}, nullptr, {}},
    };
    for (const auto& c : cases) {
        // The document has its one version even when the count is 0, so at(0) is valid in every
        // case.
        const auto changelog = Changelog::decode(itemsDocument(c.count, c.highlighted, c.others));
        std::vector<std::string> got;
        for (const auto& item : changelog.versions.at(0).highlights()) got.push_back(item.title.at(0).second);
        EXPECT_EQ(got, c.expected) << c.count << " items, others " << (c.others ? c.others : "absent");
    }
}

// Unknown keys such as "extra" and "date" must not stop decoding, and null for an optional field
// must read the same as leaving the field out.
TEST(Changelog, DecodesFieldsAndIdInDocumentOrder) {
    const auto changelog = Changelog::decode(R"({
        "comingNext": {"en": "Soon", "de": "Bald"},
        "extra": 1,
        "versions": [{"version": "1.4.0", "date": "ignored", "items": [
            {"type": "fix", "title": {"zh": "修复", "en": "Fixed", "de": "Behoben"}, "issues": ["#12", "#40"],
             "highlight": true},
            {"type": "new", "title": {"en": "A"}, "issues": null, "highlight": null}
        ]}]})");
    // The texts compare as an ordered list. Sorting by language would put "de" first and fail
    // here.
    EXPECT_EQ(changelog.comingNext, (LocalizedTexts{{"en", "Soon"}, {"de", "Bald"}}));
    const auto& items = changelog.versions.at(0).items;
    ASSERT_EQ(items.size(), 2u);
    // The id is the type, a dash, and every title text in document order with nothing between
    // them. Sorted languages would give "fix-BehobenFixed修复" instead, so the id depends on the
    // order being kept.
    EXPECT_EQ(items[0].id(), "fix-修复FixedBehoben");
    EXPECT_EQ(items[0].issues, (std::vector<std::string>{"#12", "#40"}));
    // Comparing the optional with true fails both for false and for an absent value.
    EXPECT_EQ(items[0].highlight, true);
    EXPECT_EQ(items[1].id(), "new-A");
    EXPECT_FALSE(items[1].issues.has_value());
    EXPECT_FALSE(items[1].highlight.has_value());
}

// The kind tells the failures apart: a required key left out is keyNotFound, null in its place is
// valueNotFound, a value of another type is typeMismatch, and text that stops midway is
// dataCorrupted. Nothing is converted, so a highlight of 1 is refused and not read as true.
TEST(Changelog, RefusesDocumentsThatBreakTheSchema) {
    struct Case {
        const char* name;
        const char* document;
        DecodingError::Kind kind;
    };
    const Case cases[] = {
        {"no comingNext", R"({"versions": []})", DecodingError::Kind::keyNotFound},
        {"no versions", R"({"comingNext": {}})", DecodingError::Kind::keyNotFound},
        {"null versions", R"({"comingNext": {}, "versions": null})", DecodingError::Kind::valueNotFound},
        {"comingNext not a map", R"({"comingNext": [], "versions": []})", DecodingError::Kind::typeMismatch},
        {"comingNext text not a string", R"({"comingNext": {"en": 1}, "versions": []})",
         DecodingError::Kind::typeMismatch},
        {"version not a string", R"({"comingNext": {}, "versions": [{"version": 1.4, "items": []}]})",
         DecodingError::Kind::typeMismatch},
        {"no items", R"({"comingNext": {}, "versions": [{"version": "1"}]})", DecodingError::Kind::keyNotFound},
        {"item without type", R"({"comingNext": {}, "versions": [{"version": "1", "items": [{"title": {}}]}]})",
         DecodingError::Kind::keyNotFound},
        {"item without title", R"({"comingNext": {}, "versions": [{"version": "1", "items": [{"type": "x"}]}]})",
         DecodingError::Kind::keyNotFound},
        {"highlight not a boolean",
         R"({"comingNext": {}, "versions": [{"version": "1", "items": [{"type": "x", "title": {}, "highlight": 1}]}]})",
         DecodingError::Kind::typeMismatch},
        {"issues not strings",
         R"({"comingNext": {}, "versions": [{"version": "1", "items": [{"type": "x", "title": {}, "issues": [1]}]}]})",
         DecodingError::Kind::typeMismatch},
        {"not JSON", R"({"comingNext": )", DecodingError::Kind::dataCorrupted},
        {"not an object", R"([])", DecodingError::Kind::typeMismatch},
    };
    // A case that decodes records a failure and the loop goes on. An exception of another type is
    // not caught here, so it fails the test and ends the remaining cases.
    for (const auto& c : cases) {
        try {
            Changelog::decode(c.document);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
        }
    }
}

// Leaves the key out altogether, where the earlier test gives it as null. The empty title map is
// accepted too.
TEST(Changelog, ItemsWithoutIssuesDecode) {
    const auto changelog = Changelog::decode(
        R"({"comingNext": {}, "versions": [{"version": "1", "items": [{"type": "x", "title": {}}]}]})");
    EXPECT_FALSE(changelog.versions.at(0).items.at(0).issues.has_value());
}

}  // namespace
