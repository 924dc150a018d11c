// The preview's own size and date texts, and its file icons.
#include "ArchivePreviewUI/SystemHelper.h"

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <thread>
#include <vector>

using ArchivePreviewUI::SystemHelper;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<SystemHelper> helperIn(const char* zone) {
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(zone));
    return std::make_unique<SystemHelper>(icu::Locale("en", "US"), *tz);
}

SystemHelper::Date utc(int y, unsigned m, unsigned d, int h, int min) {
    return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d)) +
           std::chrono::hours(h) + std::chrono::minutes(min);
}

}  // namespace

TEST(PreviewSystemHelper, FormatsByteCountsInThousands) {
    const auto helper = helperIn("UTC");
    const std::vector<std::pair<std::int64_t, const char*>> cases{
        {0, ""},
        {-5, ""},
        {1, "1 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {2500, "2 KB"},  // a tie goes to the even neighbour
        {999'999, "1,000 KB"},
        {1'000'000, "1 MB"},
        {1'000'000'000, "1 GB"},
        {1'250'000'000, "1.2 GB"},
        {1'500'000'000, "1.5 GB"},
        // Just below a power of 1000 the unit stays the smaller one.
        {999'999'999'999'999, "1,000 TB"},
        {1'000'000'000'000'000, "1 PB"},
        {INT64_MAX, "9.2 EB"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(helper->format(bytes).toStdString(), expected) << bytes;
}

TEST(PreviewSystemHelper, DatesOfTodayAndYesterdayAreRelative) {
    const auto helper = helperIn("Europe/Berlin");
    // 14:00 in Berlin (summer time, UTC+2).
    const auto now = utc(2026, 6, 15, 12, 0);
    const std::string nnbsp = "\u202f";
    struct Case {
        const char* what;
        SystemHelper::Date date;
        SystemHelper::Date now;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"earlier today", now - 3h, now, "3 hours ago, 11:00" + nnbsp + "AM"},
        {"minutes ago", now - 5min, now, "5 minutes ago, 1:55" + nnbsp + "PM"},
        {"yesterday, a day back", now - 24h, now, "1 day ago, 2:00" + nnbsp + "PM"},
        // Yesterday by the zone's calendar though less than a day ago.
        {"late yesterday", utc(2026, 6, 14, 21, 30), utc(2026, 6, 14, 22, 30), "1 hour ago, 11:30" + nnbsp + "PM"},
        {"two days ago", now - 48h, now, "Jun 13, 2026, 2:00" + nnbsp + "PM"},
        {"yesterday in UTC is today in Berlin", utc(2026, 6, 14, 23, 0), utc(2026, 6, 15, 10, 0),
         "11 hours ago, 1:00" + nnbsp + "AM"},
    };
    for (const auto& c : cases) EXPECT_EQ(helper->formatDate(c.date, c.now).toStdString(), c.expected) << c.what;
}

TEST(PreviewSystemHelper, FormattersAreSafeAcrossThreads) {
    const auto helper = helperIn("UTC");
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                if (helper->format(1'500'000'000) != QStringLiteral("1.5 GB")) ++wrong;
                if (helper->formatDate(utc(2026, 1, 2, 3, 4), utc(2026, 6, 1, 0, 0)).isEmpty()) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PreviewSystemHelper, IconsFollowTheExtension) {
    auto& helper = SystemHelper::shared();
    // Without an extension, or with an unknown one: the generic document.
    EXPECT_EQ(helper.iconForFileName(QStringLiteral("README")).name(),
              helper.iconForFileName(QStringLiteral("notes.qqqqzz")).name());
    // Looked up once per extension; letter case and folders in the name do
    // not matter.
    EXPECT_EQ(helper.iconForFileName(QStringLiteral("a/b/PHOTO.PNG")).cacheKey(),
              helper.iconForFileName(QStringLiteral("photo.png")).cacheKey());
    EXPECT_FALSE(helper.folderIcon().name().isEmpty());
}
