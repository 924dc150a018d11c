// The shared name keys: natural order (digit runs by value, case ignored,
// accents after letters) whatever the process locale, and the search form
// under which canonically equivalent names are equal.
#include "Core/Models/NaturalSortKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NaturalSortKey, OrdersAsPeopleExpect) {
    // Each before the next.
    const std::vector<std::string> ordered{"a",         "B",           "b 9",          "b 10",     "file1.txt",
                                           "file2.txt", "File10.txt",  "file010b.txt", "resume",   "r\xC3\xA9sum\xC3\xA9",
                                           "z"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_LT(Core::naturalSortKey(ordered[i]), Core::naturalSortKey(ordered[i + 1]))
            << ordered[i] << " / " << ordered[i + 1];
    }
    // Case only: equal keys, so the caller's tie-break decides.
    EXPECT_EQ(Core::naturalSortKey("README.md"), Core::naturalSortKey("readme.MD"));
    EXPECT_EQ(Core::naturalSortKey("caf\xC3\xA9"), Core::naturalSortKey("cafe\xCC\x81"));
    EXPECT_EQ(Core::naturalSortKey("x").find('\0'), std::string::npos);
}

TEST(NaturalSortKey, SearchFormFoldsCaseAndComposition) {
    struct Case {
        std::string text;
        std::string folded;
    };
    for (const auto& c : std::vector<Case>{
             {"ReadMe.TXT", "readme.txt"},
             {"caf\xC3\xA9", "caf\xC3\xA9"},
             {"cafe\xCC\x81", "caf\xC3\xA9"},
             {"CAF\xC3\x89", "caf\xC3\xA9"},
             {"Stra\xC3\x9F" "e", "strasse"},
             {"", ""},
         }) {
        EXPECT_EQ(Core::searchFolded(c.text), c.folded) << c.text;
    }
}

}  // namespace
