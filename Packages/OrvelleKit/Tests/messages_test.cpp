/*
 * Tests the JSON form of the messages that the harness's client and server exchange. Sample
 * messages are encoded, decoded and encoded again; other tests fix the exact shape, what decoding
 * tolerates, and the kind and path of each decoding error. The last test covers values that
 * encoding must refuse. The helpers are templates over the message type, so the client and server
 * types go through the same checks.
 */
#include "OrvelleKit/Messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace OrvelleKit;
using Kind = DecodingError::Kind;

namespace {

std::string pathText(const CodingPath& path) {
    std::string s;
    for (const auto& key : path) s += (s.empty() ? "" : ".") + key.stringValue;
    return s;
}

// Content is compared as JSON, so the message types need no equality operator. This matters for
// patches, whose own equality looks only at the id and would miss a changed value. A member that
// the encoder left out would not be noticed here.
template <typename Message>
void expectRoundTrip(const Message& message) {
    const nlohmann::json written = encode(message);
    const auto back = decodeJSON<Message>(encodeJSON(message));
    EXPECT_EQ(back.caseName(), message.caseName());
    EXPECT_EQ(back.value.index(), message.value.index());
    EXPECT_EQ(encode(back), written) << written.dump();
}

// Holds one value of each kind, with a null both in a list and in the map. The integer is -(2^53 +
// 1), which a double cannot represent, so a detour through floating point would change it. The
// bytes 254 and 255 cannot occur in UTF-8 text, so the data has to be carried in some encoded
// form.
PrefPatch samplePatch() {
    using V = PrefPatch::Value;
    return PrefPatch("sample", V(PrefPatch::Dictionary{
                                   {"s", V("text")},
                                   {"i", V(std::int64_t{-9007199254740993})},
                                   {"b", V(true)},
                                   {"d", V(0.1)},
                                   {"data", V(PrefPatch::Data{0, 1, 254, 255})},
                                   {"date", V(PrefPatch::Date(std::chrono::duration<double>(978307200.5)))},
                                   {"a", V(PrefPatch::Array{V(1), V(PrefPatch::Null{})})},
                                   {"n", V(PrefPatch::Null{})},
                               }));
}

// Returns the error so that the caller can check its kind, path and text. Only DecodingError is
// caught; an exception of another type leaves this function and fails the test.
template <typename Message>
DecodingError decodeFailure(const std::string& text) {
    try {
        decodeJSON<Message>(text);
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "decoded without error: " << text;
    // A placeholder that lets the caller's loop go on. It could match a row that expects
    // dataCorrupted at the top level, but the failure recorded above still stands.
    return DecodingError(Kind::dataCorrupted, {}, "");
}

}  // namespace

TEST(HarnessMessages, EveryClientCaseSurvivesRoundTrip) {
    // The samples mix present and absent optional members, and include an empty title, a negative
    // origin and a non-ASCII character.
    const std::vector<OrvelleClientMessage> messages = {
        OrvelleClientMessage::ack{"done"},
        OrvelleClientMessage::error{"it broke \u2026"},
        OrvelleClientMessage::environment{AppEnvironment("de", std::nullopt)},
        OrvelleClientMessage::info{AppInfo("Zolvane", std::nullopt, "1.2", "42", {"en", "de"})},
        OrvelleClientMessage::windows{{AppWindow(7, "Main", Rect{1, 2, 300, 200}, "archive.window"),
                                       AppWindow(9, "", Rect{-5, 0, 10, 10}, std::nullopt)}},
        OrvelleClientMessage::defaults{{samplePatch(), PrefPatch("empty", std::nullopt)}},
        OrvelleClientMessage::elementFrame{ElementFrame("button", 1.5, 2, 30, std::nullopt)},
        OrvelleClientMessage::elementActionResult{ElementActionResult("field", ElementAction::Kind::focus, false, "hidden")},
    };
    // A case added to the variant without a sample here stops the test. Only the numbers are
    // compared, so keep exactly one sample for each case.
    ASSERT_EQ(messages.size(), std::variant_size_v<OrvelleClientMessage::Case>);
    for (const auto& m : messages) {
        SCOPED_TRACE(m.caseName());
        expectRoundTrip(m);
    }
}

TEST(HarnessMessages, EveryServerCaseSurvivesRoundTrip) {
    // The smallest 64-bit window number would show any narrowing of the integer. The reserved
    // "__appearance" key travels like any other at this level; it is filtered only when launch
    // parameters are read.
    const std::vector<OrvelleServerMessage> messages = {
        OrvelleServerMessage::ack{""},
        OrvelleServerMessage::error{"no"},
        OrvelleServerMessage::windowAsKeyRequest{std::numeric_limits<std::int64_t>::min()},
        OrvelleServerMessage::windowResizeRequest{WindowResizeRequest(3, Rect{10, 20, 300, 200})},
        OrvelleServerMessage::appearanceChangeRequest{Appearance::dark},
        OrvelleServerMessage::userDefaultsPatch{{samplePatch()}},
        OrvelleServerMessage::languageChangeRequest{"fr-CA"},
        OrvelleServerMessage::requestDefaults{},
        OrvelleServerMessage::relaunchRequest{{"-a", "b"}},
        OrvelleServerMessage::elementFrameRequest{"settings.showHiddenFiles"},
        OrvelleServerMessage::elementActionRequest{ElementAction("x", ElementAction::Kind::focus)},
        OrvelleServerMessage::setLaunchParameters{{{"mode", "demo"}, {"__appearance", "dark"}}},
    };
    ASSERT_EQ(messages.size(), std::variant_size_v<OrvelleServerMessage::Case>);
    for (const auto& m : messages) {
        SCOPED_TRACE(m.caseName());
        expectRoundTrip(m);
    }
}

// A round trip accepts any shape that both directions agree on, so the literal text is fixed here.
// The case name is the single key and its payload sits under "_0"; a case without payload writes
// an empty object. A rectangle becomes origin and size: 10, 20, 300, 200 is written as
// [[10,20],[300,200]].
TEST(HarnessMessages, WireShape) {
    EXPECT_EQ(encode(OrvelleServerMessage(OrvelleServerMessage::requestDefaults{})),
              nlohmann::json::parse(R"({"requestDefaults":{}})"));
    EXPECT_EQ(encode(OrvelleServerMessage(OrvelleServerMessage::windowResizeRequest{WindowResizeRequest(3, Rect{10, 20, 300, 200})})),
              nlohmann::json::parse(R"({"windowResizeRequest":{"_0":{"windowNumber":3,"frame":[[10,20],[300,200]]}}})"));
    EXPECT_EQ(encode(OrvelleServerMessage(OrvelleServerMessage::appearanceChangeRequest{Appearance::light})),
              nlohmann::json::parse(R"({"appearanceChangeRequest":{"_0":"light"}})"));
    // Absent optional members are left out, not written as null.
    EXPECT_EQ(encode(OrvelleClientMessage(OrvelleClientMessage::environment{AppEnvironment()})),
              nlohmann::json::parse(R"({"environment":{"_0":{}}})"));
}

// Case names are matched exactly, so "Ack" counts as unknown and "ack" is the one recognised key.
// Two recognised keys would be an error, as DecodingErrors shows.
TEST(HarnessMessages, LenientDecoding) {
    // Unknown members are ignored, at the top and inside the case object.
    auto m = decodeJSON<OrvelleServerMessage>(R"({"Ack":{"_0":"x"},"ack":{"_0":"hi","extra":1},"zzz":[]})");
    ASSERT_TRUE(std::holds_alternative<OrvelleServerMessage::ack>(m.value));
    EXPECT_EQ(std::get<OrvelleServerMessage::ack>(m.value).payload, "hi");
    // requestDefaults ignores whatever its object holds.
    m = decodeJSON<OrvelleServerMessage>(R"({"requestDefaults":{"_0":5}})");
    EXPECT_TRUE(std::holds_alternative<OrvelleServerMessage::requestDefaults>(m.value));
    // A whole-number float is still a window number.
    m = decodeJSON<OrvelleServerMessage>(R"({"windowAsKeyRequest":{"_0":12.0}})");
    // The fraction decides, not the notation: 12.0 is accepted here, while 1.5 is refused in
    // DecodingErrors.
    EXPECT_EQ(std::get<OrvelleServerMessage::windowAsKeyRequest>(m.value).payload, 12);
}

TEST(HarnessMessages, DecodingErrors) {
    // The same text is expected whether no key is recognised or more than one is.
    const std::string invalidKeys = "Invalid number of keys found, expected one.";
    struct Row {
        // True decodes the text as a server message, false as a client message.
        bool server;
        std::string text;
        Kind kind;
        // In the form that pathText gives; empty for an error at the top level.
        std::string path;
        std::string description;  // checked when not empty
    };
    // The rows work inwards from the top-level keys to the case object, its payload and the
    // payload's members. A missing key is reported under its own path, as in "ack._0". Null is a
    // type mismatch in place of the case object but a missing value in place of the payload. The
    // number 9223372036854775808 is one above the signed 64-bit maximum. In the frame [[0,0],[1]]
    // the height is absent, so the path ends at the second element of the second pair.
    const std::vector<Row> rows = {
        {true, "{}", Kind::typeMismatch, "", invalidKeys},
        {true, R"({"ack":{"_0":"a"},"error":{"_0":"b"}})", Kind::typeMismatch, "", invalidKeys},
        {true, R"({"ACK":{"_0":"a"}})", Kind::typeMismatch, "", invalidKeys},
        // A client-only case is no case of the server's type.
        {true, R"({"windows":{"_0":[]}})", Kind::typeMismatch, "", invalidKeys},
        {false, R"({"requestDefaults":{}})", Kind::typeMismatch, "", invalidKeys},
        {true, "not json", Kind::dataCorrupted, "", ""},
        {true, "[1]", Kind::typeMismatch, "", ""},
        {true, R"({"ack":"hi"})", Kind::typeMismatch, "ack", ""},
        {true, R"({"ack":null})", Kind::typeMismatch, "ack", ""},
        {true, R"({"ack":{}})", Kind::keyNotFound, "ack._0", "No value associated with key \"_0\"."},
        {true, R"({"ack":{"_0":5}})", Kind::typeMismatch, "ack._0", ""},
        {true, R"({"ack":{"_0":null}})", Kind::valueNotFound, "ack._0", ""},
        {true, R"({"windowAsKeyRequest":{"_0":1.5}})", Kind::dataCorrupted, "windowAsKeyRequest._0", ""},
        {true, R"({"windowAsKeyRequest":{"_0":9223372036854775808}})", Kind::dataCorrupted, "windowAsKeyRequest._0", ""},
        {true, R"({"windowAsKeyRequest":{"_0":"1"}})", Kind::typeMismatch, "windowAsKeyRequest._0", ""},
        {true, R"({"appearanceChangeRequest":{"_0":"Dark"}})", Kind::dataCorrupted, "appearanceChangeRequest._0", ""},
        {true, R"({"windowResizeRequest":{"_0":{"windowNumber":1}}})", Kind::keyNotFound, "windowResizeRequest._0.frame", ""},
        {true, R"({"windowResizeRequest":{"_0":{"windowNumber":1,"frame":[[0,0],[1]]}}})", Kind::valueNotFound,
         "windowResizeRequest._0.frame.Index 1.Index 1", ""},
        {true, R"({"elementActionRequest":{"_0":{"identifier":"x","kind":"Focus"}}})", Kind::dataCorrupted,
         "elementActionRequest._0.kind", ""},
        {true, R"({"relaunchRequest":{"_0":["a",2]}})", Kind::typeMismatch, "relaunchRequest._0.Index 1", ""},
        {true, R"({"setLaunchParameters":{"_0":{"a":"b","c":true}}})", Kind::typeMismatch, "setLaunchParameters._0.c", ""},
        {true, R"({"userDefaultsPatch":{"_0":[{"id":"nope","key":"k"}]}})", Kind::dataCorrupted, "userDefaultsPatch._0.Index 0.id", ""},
        {true, R"({"userDefaultsPatch":{"_0":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","key":"k","value":{}}]}})",
         Kind::typeMismatch, "userDefaultsPatch._0.Index 0.value", invalidKeys},
        {false, R"({"info":{"_0":{"name":"a","version":"1","build":"2"}}})", Kind::keyNotFound, "info._0.localizations", ""},
        {false, R"({"elementActionResult":{"_0":{"identifier":"a","kind":"focus"}}})", Kind::keyNotFound,
         "elementActionResult._0.performed", ""},
        {false, R"({"windows":{"_0":[{"windowNumber":1,"title":"t","frame":[[0,0],[1,1]],"identifier":7}]}})",
         Kind::typeMismatch, "windows._0.Index 0.identifier", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The message type is a template argument fixed at compile time, so the flag has to choose
        // between two calls.
        const DecodingError e = row.server ? decodeFailure<OrvelleServerMessage>(row.text)
                                           : decodeFailure<OrvelleClientMessage>(row.text);
        EXPECT_EQ(e.kind(), row.kind);
        EXPECT_EQ(pathText(e.codingPath()), row.path);
        if (!row.description.empty()) {
            EXPECT_EQ(e.description(), row.description);
        }
        // Code that catches only std::exception must see the same text.
        EXPECT_STREQ(e.what(), e.description().c_str());
    }
}

TEST(HarnessMessages, EncodingRefusesWhatJSONCannotCarry) {
    // JSON has no NaN, and the JSON library writes one as null, so without a refusal the
    // coordinate would silently turn into a null.
    const OrvelleClientMessage nan = OrvelleClientMessage::elementFrame{
        ElementFrame("a", std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt, std::nullopt)};
    EXPECT_THROW(encodeJSON(nan), EncodingError);
    // The bytes 0xff and 0xfe never occur in valid UTF-8, which JSON text requires.
    const OrvelleClientMessage badText = OrvelleClientMessage::ack{std::string("\xff\xfe")};
    EXPECT_THROW(encodeJSON(badText), EncodingError);
}
