/*
 * Pins down the texts and numbers shown for a job's size, speed, remaining time and file type.
 * Each test runs a table of inputs through one helper and prints the failing input. The helpers
 * that take a double must give a plain result for negative, infinite and NaN input too, since a
 * rate or an estimate can be any of these.
 */
#include "Features/ExtractionProgress/ProgressFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Zolvane::ProgressFormat;

TEST(ProgressFormat, BytesUseDecimalUnitsAndOneFractionRule) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // Kilobytes show no fraction, megabytes at most one digit, larger units at most two, and
    // trailing zeros are dropped. Ties go to the even digit: 1.25 MB becomes 1.2, 1.005 GB becomes
    // 1 and 1.015 GB becomes 1.02. The smallest int64 has no positive counterpart, so its sign
    // cannot be removed by plain negation.
    const Case cases[] = {
        {0, "Zero bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},  // half-even: 1.5 goes to 2
        {2500, "2 KB"},  // half-even: 2.5 goes to 2
        {999'499, "999 KB"},
        {999'999, "1,000 KB"},  // the unit is picked before rounding
        {1'000'000, "1 MB"},
        {1'250'000, "1.2 MB"},
        {1'350'000, "1.4 MB"},
        {123'456'789, "123.5 MB"},
        {1'000'000'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'005'000'000, "1 GB"},
        {1'015'000'000, "1.02 GB"},
        {999'999'999'999, "1,000 GB"},
        {1'000'000'000'000, "1 TB"},
        {999'999'999'999'999, "1,000 TB"},
        {1'500'000'000'000'000, "1.5 PB"},
        {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
        {-1500, "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(ProgressFormat, SpeedDropsTheFractionAndSurvivesAnyDouble) {
    struct Case {
        double speed;
        const char* text;
    };
    // The speed is cut to whole bytes before formatting, so 1.99 is 1 byte. Values too large for
    // an int64 stop at its maximum, shown as 9.22 EB, and NaN or anything negative counts as zero.
    const Case cases[] = {
        {0, "Zero bytes/s"},
        {0.99, "Zero bytes/s"},
        {1.99, "1 byte/s"},
        {2'500'000.7, "2.5 MB/s"},
        {-5, "Zero bytes/s"},
        {std::numeric_limits<double>::quiet_NaN(), "Zero bytes/s"},
        {1e300, "9.22 EB/s"},
        {std::numeric_limits<double>::infinity(), "9.22 EB/s"},
        {-std::numeric_limits<double>::infinity(), "Zero bytes/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSpeed(c.speed).toStdString(), c.text) << c.speed;
}

TEST(ProgressFormat, DurationShowsAtMostTwoUnitsAndCapsWhatCannotBeAnInteger) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are rounded first, so 0.5 is already 1s. Hours never turn into days: three days and
    // 7 seconds are 259,207 seconds, or 72h 7s.
    const Case cases[] = {
        {0, "0s"},
        {0.4, "0s"},
        {0.5, "1s"},
        {42, "42s"},
        {60, "1m"},
        {61, "1m 1s"},
        {3600, "1h"},
        {3661, "1h 1m"},  // the seconds are the third unit
        {3605, "1h 5s"},  // a zero unit is left out
        {86'400 * 3 + 7, "72h 7s"},
        {-1, "0s"},
        {std::numeric_limits<double>::quiet_NaN(), "0s"},
        {1e300, "1,000,000h"},
        {std::numeric_limits<double>::infinity(), "1,000,000h"},
        {-std::numeric_limits<double>::infinity(), "0s"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST(ProgressFormat, QuantizedKeepsTwoSignificantDigits) {
    struct Case {
        double value;
        double result;
    };
    // For 98,765 the two leading digits round up to 99, giving 99,000, while 1,049,999 stays just
    // under 1.05 million and falls to 1,000,000. Input that is not positive and finite gives 0.
    const Case cases[] = {
        {1234, 1200},
        {98'765, 99'000},
        {0.0456, 0.046},
        {0, 0},
        {-3, 0},
        {7, 7},
        {12.5, 13},  // half-way away from zero
        {99.5, 100},
        {1'049'999, 1'000'000},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(quantized(c.value), c.result) << c.value;
}

TEST(ProgressFormat, TypeBadgeIsTheExtensionUpperCasedToFourCharacters) {
    struct Case {
        const char* name;
        const char* badge;
    };
    // Four means characters as a reader sees them, not code units. The accent literals are split
    // in two because a, b, c and d are hex digits and would otherwise be read as part of the \x81
    // escape.
    const Case cases[] = {
        {"backup.tar.gz", "GZ"},
        {"photos.zip", "ZIP"},
        {"disk.dmgpart", "DMGP"},
        {"README", ""},
        {"name.", ""},
        {"some.dir/archive", ""},  // the dot is not in the last component
        {"/tmp/x.7z", "7Z"},
        {"bilder.äöü", "ÄÖÜ"},
        {"e\xCC\x81.e\xCC\x81" "abcd", "E\xCC\x81" "ABC"},  // a combining accent stays with its letter
    };
    for (const auto& c : cases) EXPECT_EQ(typeBadge(c.name).toStdString(), c.badge) << c.name;
}
