// Inputs the fuzzer found, fed to the same calls as fuzz/xad_fuzz.cpp.
#include "XadTestSupport.h"

using namespace XadTest;
using TestSupport::TempDir;

namespace {

// An ar archive of one file with the given decimal date field.
std::string arWithDate(const std::string& date)
{
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10s`\n", "one.txt/", date.c_str(), "0", "0",
                  "100644", "5");
    return std::string("!<arch>\n") + header + "hello\n";
}

}  // namespace

// Dates beyond the clock's nanosecond range (about 1678 to 2262) overflowed
// while the entry table was built; they now read as no date.
TEST(XadFuzzRegression, DatesOutsideTheClockRangeReadAsAbsent)
{
    TempDir tmp;
    for (const std::string date : {"16000000000", "99999999999"}) {
        SCOPED_TRACE(date);
        TestSupport::writeFile(tmp / "a.ar", arWithDate(date));
        auto archive = openOrFail(tmp / "a.ar");
        ASSERT_TRUE(archive);
        ASSERT_EQ(archive->numberOfEntries(), 1);
        auto attributes = archive->attributesOfEntry(0);
        ASSERT_TRUE(attributes);
        EXPECT_FALSE(attributes->contains(XAD::FileModificationDateKey));
        ASSERT_TRUE(archive->extractTo(tmp / ("out" + date))) << archive->describeLastError().value_or("");
        EXPECT_EQ(TestSupport::readFile(tmp / ("out" + date) / "one.txt"), "hello");
    }
    // A date inside the range still reads.
    TestSupport::writeFile(tmp / "b.ar", arWithDate("1600000000"));
    auto archive = openOrFail(tmp / "b.ar");
    ASSERT_TRUE(archive);
    auto attributes = archive->attributesOfEntry(0);
    ASSERT_TRUE(attributes && attributes->contains(XAD::FileModificationDateKey));
    EXPECT_EQ(std::get<std::chrono::system_clock::time_point>(attributes->at(XAD::FileModificationDateKey)),
              std::chrono::system_clock::time_point(std::chrono::seconds(1600000000)));
}
