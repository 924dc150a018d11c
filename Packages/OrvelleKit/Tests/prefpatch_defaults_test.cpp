/*
 * Checks both directions of the conversion between store values and patch values, one kind at a
 * time and then nested. Values without a counterpart must disappear, alone or inside a container,
 * without taking their neighbours along.
 */
#include "OrvelleKitQt/PrefPatchDefaults.h"

#include <gtest/gtest.h>

#include <limits>

using namespace OrvelleKit;
using V = PrefPatch::Value;
using D = Platform::DefaultsValue;

TEST(PrefPatchDefaults, FromStoreValues) {
    EXPECT_EQ(fromAny(D(true)), V(true));
    EXPECT_EQ(fromAny(D(std::int64_t{7})), V(7));
    // A small unsigned number becomes the same signed integer value as the line above; the patch
    // keeps no trace of its origin.
    EXPECT_EQ(fromAny(D(std::uint64_t{7})), V(7));
    EXPECT_EQ(fromAny(D(0.5)), V(0.5));
    EXPECT_EQ(fromAny(D("text")), V("text"));
    EXPECT_EQ(fromAny(D(Platform::DefaultsData{{1, 2}})), V(PrefPatch::Data{1, 2}));
    EXPECT_EQ(fromAny(std::optional<D>()), std::nullopt);

    // An unsigned value beyond the signed range has no patch value: it is
    // dropped, inside containers too, rather than turned negative.
    const D huge(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(fromAny(huge), std::nullopt);
    EXPECT_EQ(fromAny(D(Platform::DefaultsArray{D("s"), huge})), V(PrefPatch::Array{V("s")}));
    EXPECT_EQ(fromAny(D(Platform::DefaultsDictionary{{"a", D(1)}, {"b", huge}})), V(PrefPatch::Dictionary{{"a", V(1)}}));
}

TEST(PrefPatchDefaults, ToStoreValues) {
    EXPECT_EQ(toAny(V(PrefPatch::Null{})), std::nullopt);
    EXPECT_EQ(toAny(V(PrefPatch::Array{V(1), V(PrefPatch::Null{})})), D(Platform::DefaultsArray{D(1)}));
    // Only null is dropped; false is a real value and stays.
    EXPECT_EQ(toAny(V(PrefPatch::Dictionary{{"a", V(PrefPatch::Null{})}, {"b", V(false)}})),
              D(Platform::DefaultsDictionary{{"b", D(false)}}));
    EXPECT_EQ(toAny(V(PrefPatch::Data{9})), D(Platform::DefaultsData{{9}}));
    // The expected value is a plain double, so a date cannot come back as a date.
    EXPECT_EQ(toAny(V(PrefPatch::Date(std::chrono::duration<double>(12.5)))), D(12.5));

    // Values the store can hold come back unchanged.
    const V nested(PrefPatch::Dictionary{{"list", V(PrefPatch::Array{V("x"), V(-3), V(2.25), V(true)})}});
    // The sample leaves out null and dates, the kinds that do not come back. The dereference
    // relies on toAny giving a value for a map.
    EXPECT_EQ(fromAny(*toAny(nested)), nested);
}
