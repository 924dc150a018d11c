// The format library registers its handlers through static initialisers; a
// build that links it the wrong way silently ends up with no formats at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "Common/MyWindows.h"
#include "7zip/Archive/IArchive.h"

STDAPI GetNumberOfFormats(UINT32* numFormats);
STDAPI GetHandlerProperty2(UInt32 formatIndex, PROPID propID, PROPVARIANT* value);

namespace {
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

TEST(SevenZipRegistry, ListsTheCommonFormats) {
    UINT32 n = 0;
    ASSERT_EQ(GetNumberOfFormats(&n), S_OK);
    std::set<std::string> names;
    for (UInt32 i = 0; i < n; ++i) {
        PROPVARIANT v;
        v.vt = VT_EMPTY;
        ASSERT_EQ(GetHandlerProperty2(i, NArchive::NHandlerPropID::kName, &v), S_OK);
        if (v.vt == VT_BSTR && v.bstrVal) {
            std::string name;
            for (const wchar_t* p = v.bstrVal; *p; ++p) name.push_back(static_cast<char>(*p));
            names.insert(lower(name));
            SysFreeString(v.bstrVal);
        }
    }
    for (const char* want : {"7z", "zip", "tar", "gzip", "bzip2", "xz", "iso", "cab"})
        EXPECT_TRUE(names.count(want)) << "missing format " << want;
    EXPECT_GT(n, 30u);
}
