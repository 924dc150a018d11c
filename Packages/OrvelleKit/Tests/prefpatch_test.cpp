/*
 * Tests the identity of patches, the equality and display text of their values, and their JSON
 * form. Patches compare by id alone, so the tests that care about content compare the value
 * separately. The decoding tests feed literal JSON and check the kind of error, and in one case
 * the path to the value.
 */
#include "OrvelleKit/PrefPatch.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace OrvelleKit;
using V = PrefPatch::Value;
using Kind = DecodingError::Kind;

// Each patch built from a key and value gets its own id, so equal content does not make two
// patches equal. A copy keeps the id and stays equal even after its key and value change.
TEST(PrefPatch, EqualByIdOnly) {
    const PrefPatch a("k", V(1));
    const PrefPatch b("k", V(1));
    EXPECT_NE(a, b);
    PrefPatch copy = a;
    copy.value = V("changed");
    copy.key = "other";
    EXPECT_EQ(copy, a);
}

TEST(PrefPatch, ValueEquality) {
    // The held type counts: the integer 1, the double 1.0 and true are three different values.
    EXPECT_NE(V(1), V(1.0));
    EXPECT_NE(V(1), V(true));
    // NaN differs from itself, so a value holding it is not even equal to its twin.
    EXPECT_NE(V(std::nan("")), V(std::nan("")));
    // The order in which map entries are given does not matter; the order of list elements does.
    EXPECT_EQ(V(PrefPatch::Dictionary{{"a", V(1)}, {"b", V(PrefPatch::Array{V("x")})}}),
              V(PrefPatch::Dictionary{{"b", V(PrefPatch::Array{V("x")})}, {"a", V(1)}}));
    EXPECT_NE(V(PrefPatch::Array{V(1), V(2)}), V(PrefPatch::Array{V(2), V(1)}));
}

TEST(PrefPatch, DisplayString) {
    PrefPatch::Array ten, eleven;
    // Ten elements are the most shown in full; the eleventh is replaced by an ellipsis.
    for (int i = 0; i < 10; ++i) ten.push_back(V(i));
    eleven = ten;
    eleven.push_back(V(10));
    EXPECT_EQ(V(ten).displayString(), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
    EXPECT_EQ(V(eleven).displayString(), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, \u2026]");
    EXPECT_EQ(V(PrefPatch::Array{}).displayString(), "[]");

    PrefPatch::Dictionary many;
    // The twelve keys run from a to l; the first ten appear, and one ellipsis stands for k and l.
    for (char c = 'a'; c <= 'l'; ++c) many[std::string(1, c)] = V(true);
    EXPECT_EQ(V(many).displayString(),
              "{a: true, b: true, c: true, d: true, e: true, f: true, g: true, h: true, i: true, j: true, \u2026}");
    // Entries appear in key order, not in the order given, and text is shown without quotes.
    EXPECT_EQ(V(PrefPatch::Dictionary{{"b", V("2")}, {"a", V(PrefPatch::Null{})}}).displayString(), "{a: \u2205, b: 2}");
    EXPECT_EQ(V(PrefPatch::Dictionary{}).displayString(), "{}");

    // A whole double keeps its ".0", which sets it apart from an integer. The date's fraction of
    // 0.75 seconds is cut off, not rounded up, and the time is shown in UTC.
    const std::vector<std::pair<V, std::string>> rows = {
        {V(-42), "-42"},
        {V(false), "false"},
        {V(1.0), "1.0"},
        {V(0.1), "0.1"},
        {V(-2.5), "-2.5"},
        {V(1e16), "1e+16"},
        {V(1.5e-5), "1.5e-05"},
        {V(123456789.125), "123456789.125"},
        {V(PrefPatch::Data{1}), "1 bytes"},
        {V(PrefPatch::Data{}), "0 bytes"},
        {V(PrefPatch::Date(std::chrono::duration<double>(978307200.75))), "2001-01-01 00:00:00 +0000"},
        {V(PrefPatch::Null{}), "\u2205"},
        {V("plain"), "plain"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(value.displayString(), text);
}

TEST(PrefPatch, JSONForm) {
    PrefPatch patch("k", std::nullopt);
    const nlohmann::json written = encode(patch);
    // Just the id and the key: an absent value is left out of the object.
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(written["id"], patch.id.uuidString());
    EXPECT_EQ(patch.id.uuidString().size(), 36u);
    // The letters of an id are written in upper case.
    for (char c : patch.id.uuidString()) EXPECT_FALSE(c >= 'a' && c <= 'f');

    auto back = decodeJSON<PrefPatch>(written.dump());
    // This proves only that the id survived, so the value is checked on its own.
    EXPECT_EQ(back, patch);
    EXPECT_FALSE(back.value.has_value());

    // Lower-case ids are accepted; a null value reads as absent.
    auto lower = decodeJSON<PrefPatch>(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","key":"k","value":null})");
    EXPECT_EQ(lower.id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(lower.value.has_value());

    // Data is written as Base64: the three bytes of "hi!" fill one group, "aGkh", while the two of
    // "hi" need one padding sign, "aGk=".
    patch.value = V(PrefPatch::Array{V(PrefPatch::Data{'h', 'i', '!'}), V(PrefPatch::Data{'h', 'i'}), V(PrefPatch::Null{})});
    EXPECT_EQ(encode(patch)["value"], nlohmann::json::parse(
                                          R"({"array":{"_0":[{"data":{"_0":"aGkh"}},{"data":{"_0":"aGk="}},{"null":{}}]}})"));
    // Comparing the patches themselves would pass on the id alone.
    EXPECT_EQ(decodeJSON<PrefPatch>(encodeJSON(patch)).value, patch.value);
}

TEST(PrefPatch, ValueDecodingErrors) {
    EXPECT_EQ(decodeJSON<V>(R"({"null":{}})"), V(PrefPatch::Null{}));
    // The null case ignores what its object holds, but it must be an object: the first row below
    // refuses {"null":null}.
    EXPECT_EQ(decodeJSON<V>(R"({"null":{"_0":3},"other":1})"), V(PrefPatch::Null{}));
    // 1e300 is a whole number but lies outside the 64-bit range. For data, "a=b=" has padding in
    // the middle and the length of "abc" is not a multiple of four. The number 1 is not taken for
    // true.
    const std::vector<std::pair<std::string, Kind>> rows = {
        {R"({"null":null})", Kind::typeMismatch},
        {R"({})", Kind::typeMismatch},
        {R"({"int":{"_0":1},"bool":{"_0":true}})", Kind::typeMismatch},
        {R"({"int":{}})", Kind::keyNotFound},
        {R"({"int":{"_0":1.5}})", Kind::dataCorrupted},
        {R"({"int":{"_0":1e300}})", Kind::dataCorrupted},
        {R"({"bool":{"_0":1}})", Kind::typeMismatch},
        {R"({"data":{"_0":"a=b="}})", Kind::dataCorrupted},
        {R"({"data":{"_0":"abc"}})", Kind::dataCorrupted},
        {R"({"date":{"_0":"2001-01-01"}})", Kind::typeMismatch},
        {R"({"dictionary":{"_0":{"a":{"string":{"_0":1}}}}})", Kind::typeMismatch},
    };
    for (const auto& [text, kind] : rows) {
        try {
            decodeJSON<V>(text);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.kind(), kind) << text;
        }
    }
    try {
        decodeJSON<PrefPatch>(R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","key":"k","value":{"a":{}}})");
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
        // Must stop the test on a mismatch, since the next line reads the first element.
        ASSERT_EQ(e.codingPath().size(), 1u);
        EXPECT_EQ(e.codingPath()[0].stringValue, "value");
    }
}
