/*
 * Checks how the kit's value records behave as JSON and as values: encoding, strict decoding,
 * equality and hashing. Typical cases build a record, compare its encoding with a parsed literal,
 * then decode that text and expect an equal record. Bad input goes through failureKind, which
 * turns the thrown DecodingError into a kind to compare. The last cases cover the appearance names
 * and the placeholders that Bundle returns for missing values.
 */
#include "OrvelleKit/Appearance.h"
#include "OrvelleKit/Bundle.h"
#include "OrvelleKit/EnvironmentSnapshot.h"
#include "OrvelleKit/PayloadRecords.h"

#include <gtest/gtest.h>

using namespace OrvelleKit;
using Kind = DecodingError::Kind;

namespace {

// Returns the kind of the DecodingError that decoding `text` throws. If nothing is thrown,
// ADD_FAILURE has already failed the test, so the dataCorrupted returned then cannot hide the
// problem, even from a caller that expects that kind.
template <typename T>
Kind failureKind(const std::string& text) {
    try {
        decodeJSON<T>(text);
    } catch (const DecodingError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "decoded without error: " << text;
    return Kind::dataCorrupted;
}

}  // namespace

TEST(HarnessRecords, ResizeRequestComparesFramesAsAreas) {
    const WindowResizeRequest plain(3, Rect{10, 20, 300, 200});
    EXPECT_EQ(encode(plain), nlohmann::json::parse(R"({"windowNumber":3,"frame":[[10,20],[300,200]]})"));
    EXPECT_EQ(decodeJSON<WindowResizeRequest>(encodeJSON(plain)), plain);

    // The same area described from its opposite corner: 310 - 300 = 10 and 220 - 200 = 20, with
    // size 300 by 200. Equal records must also hash alike, or unordered containers would hold
    // both.
    const WindowResizeRequest flipped(3, Rect{310, 220, -300, -200});
    EXPECT_EQ(flipped, plain);
    EXPECT_EQ(std::hash<WindowResizeRequest>{}(flipped), std::hash<WindowResizeRequest>{}(plain));
    EXPECT_NE(WindowResizeRequest(4, Rect{10, 20, 300, 200}), plain);
    EXPECT_NE(WindowResizeRequest(3, Rect{10, 20, 300, 201}), plain);

    // -0.0 and 0.0 compare equal but differ in their bits, so a hash taken from the raw bits would
    // break the rule that equal values hash alike.
    const WindowResizeRequest negativeZero(0, Rect{-0.0, 0, 1, 1});
    const WindowResizeRequest zero(0, Rect{0.0, 0, 1, 1});
    EXPECT_EQ(negativeZero, zero);
    EXPECT_EQ(std::hash<WindowResizeRequest>{}(negativeZero), std::hash<WindowResizeRequest>{}(zero));
}

TEST(HarnessRecords, ElementFrameOptionalCoordinates) {
    const ElementFrame bare("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(encode(bare), nlohmann::json::parse(R"({"identifier":"x"})"));
    EXPECT_FALSE(decodeJSON<ElementFrame>(encodeJSON(bare)).found());

    // A missing y or height does not stop an element from counting as found, but a missing x or
    // width does.
    EXPECT_TRUE(ElementFrame("x", 1, std::nullopt, 2, std::nullopt).found());
    EXPECT_FALSE(ElementFrame("x", std::nullopt, 1, 2, 3).found());
    EXPECT_FALSE(ElementFrame("x", 1, 1, std::nullopt, 3).found());

    // An explicit null reads like an absent key, and the coordinates that are present are still
    // kept.
    const auto read = decodeJSON<ElementFrame>(R"({"identifier":"x","x":null,"y":2,"width":3})");
    EXPECT_FALSE(read.x.has_value());
    EXPECT_EQ(read.y, 2.0);
    EXPECT_FALSE(read.found());
}

TEST(HarnessRecords, ElementActionAndResult) {
    EXPECT_EQ(decodeJSON<ElementAction>(R"({"identifier":"a","kind":"focus"})").kind, ElementAction::Kind::focus);
    // Kind names match exactly, so a different case or an empty string is corrupt data rather than
    // a fallback kind.
    for (const char* kind : {"Focus", "FOCUS", "", "click"})
        EXPECT_EQ(failureKind<ElementAction>(std::string(R"({"identifier":"a","kind":")") + kind + "\"}"), Kind::dataCorrupted) << kind;

    const auto result = decodeJSON<ElementActionResult>(R"({"identifier":"a","kind":"focus","performed":true})");
    EXPECT_TRUE(result.performed);
    EXPECT_FALSE(result.failure.has_value());
    // `performed` is required and must be a JSON boolean: the number 1 is not converted. `failure`
    // may be absent.
    EXPECT_EQ(failureKind<ElementActionResult>(R"({"identifier":"a","kind":"focus"})"), Kind::keyNotFound);
    EXPECT_EQ(failureKind<ElementActionResult>(R"({"identifier":"a","kind":"focus","performed":1})"), Kind::typeMismatch);
    EXPECT_EQ(encode(ElementActionResult("a", ElementAction::Kind::focus, false, "gone")),
              nlohmann::json::parse(R"({"identifier":"a","kind":"focus","performed":false,"failure":"gone"})"));
}

TEST(HarnessRecords, EnvironmentAndInfo) {
    const AppEnvironment empty;
    EXPECT_EQ(encodeJSON(empty), "{}");
    EXPECT_EQ(decodeJSON<AppEnvironment>("{}"), empty);
    EXPECT_EQ(decodeJSON<AppEnvironment>(R"({"language":null,"appearance":"dark"})"), AppEnvironment(std::nullopt, "dark"));
    // An empty string is a value, distinct from an absent one. The hash check asks for more than
    // std::hash promises, since unequal values may collide in general.
    EXPECT_NE(AppEnvironment("", std::nullopt), empty);
    EXPECT_NE(std::hash<AppEnvironment>{}(AppEnvironment("", std::nullopt)), std::hash<AppEnvironment>{}(empty));

    const auto info = decodeJSON<AppInfo>(R"({"name":"Z","version":"1","build":"2","localizations":["en"]})");
    EXPECT_FALSE(info.bundleId.has_value());
    EXPECT_EQ(info.localizations, std::vector<std::string>{"en"});
    EXPECT_EQ(failureKind<AppInfo>(R"({"name":"Z","version":"1","build":"2"})"), Kind::keyNotFound);
    // A lone string is not accepted as a list of one.
    EXPECT_EQ(failureKind<AppInfo>(R"({"name":"Z","version":"1","build":"2","localizations":"en"})"), Kind::typeMismatch);
}

TEST(HarnessRecords, WindowRecord) {
    const AppWindow w(5, "Title", Rect{1, 2, 3, 4}, std::nullopt);
    EXPECT_EQ(encode(w), nlohmann::json::parse(R"({"windowNumber":5,"title":"Title","frame":[[1,2],[3,4]]})"));
    EXPECT_EQ(decodeJSON<AppWindow>(encodeJSON(w)), w);

    // The far corner again: 4 - 3 = 1 and 6 - 4 = 2, so this is the frame of `w`.
    const AppWindow flipped(5, "Title", Rect{4, 6, -3, -4}, std::nullopt);
    EXPECT_EQ(flipped, w);
    EXPECT_EQ(std::hash<AppWindow>{}(flipped), std::hash<AppWindow>{}(w));
    EXPECT_NE(AppWindow(5, "Title", Rect{1, 2, 3, 4}, ""), w);
    EXPECT_NE(AppWindow(5, "Other", Rect{1, 2, 3, 4}, std::nullopt), w);

    // Halves round away from zero: 10.5 gives 11, -3.5 gives -4 and 200.5 gives 201.
    const Rect rounded = Rect{10.5, -3.5, 100.4, 200.5}.roundedToPoints();
    EXPECT_EQ(rounded.x, 11);
    EXPECT_EQ(rounded.y, -4);
    EXPECT_EQ(rounded.width, 100);
    EXPECT_EQ(rounded.height, 201);
    // A negative size keeps the same area.
    const Rect negative = Rect{10, 0, -4.4, 2}.roundedToPoints();
    // The area runs from 10 - 4.4 = 5.6 to 10, so its left edge rounds to 6 and its width of 4.4
    // to 4.
    EXPECT_EQ(negative.x, 6);
    EXPECT_EQ(negative.width, 4);
}

TEST(HarnessRecords, Appearance) {
    EXPECT_EQ(appearanceFromRawValue("dark"), Appearance::dark);
    EXPECT_EQ(appearanceFromRawValue("Dark"), std::nullopt);
    EXPECT_EQ(decodeJSON<Appearance>(R"("system")"), Appearance::system);
    EXPECT_EQ(encodeJSON(Appearance::light), R"("light")");
    EXPECT_EQ(failureKind<Appearance>(R"("Light")"), Kind::dataCorrupted);
}

TEST(HarnessRecords, BundleInfo) {
    const std::string warning = "\u26A0\uFE0F";
    const Bundle bundle(nlohmann::json{{"CFBundleName", "Z"},
                                       {"CFBundleVersion", 12},
                                       {"NSHumanReadableCopyright", "A\\\\nB\\nC"}});
    EXPECT_EQ(bundle.appName(), "Z");
    EXPECT_EQ(bundle.displayName(), warning);
    EXPECT_EQ(bundle.appBuild(), warning);
    EXPECT_EQ(bundle.copyright(), "A\nB\\nC");
    EXPECT_EQ(Bundle(std::nullopt).identifier(), warning);

    // The main bundle's values depend on how the test program is set up, so only their presence is
    // checked.
    EXPECT_FALSE(Bundle::main().appName().empty());
    EXPECT_NE(Bundle::main().appVersionLong(), warning);
}
