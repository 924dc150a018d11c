// Sizes, permissions and dates as the archive table and status bar show them
// (en_US: the test environment has no locale, which means en_US).
#include "Core/Utilities/SystemHelper.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

using Zolvane::SystemHelper;

namespace {

// ICU's English times put a narrow no-break space before AM/PM; compare with
// plain spaces so the table stays readable.
QString plain(QString s) { return s.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' ')); }

SystemHelper::Date localTime(int y, int mo, int d, int h, int mi) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
    return SystemHelper::Date(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

}  // namespace

TEST(SystemHelperFormat, BytesInThousandsWithHalfEvenRounding) {
    const struct {
        std::int64_t count;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {-1, ""},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},
        {999'999, "1,000 KB"},
        {1'000'000, "1 MB"},
        {1'500'000'000, "1.5 GB"},
        {3'000'000'000'000, "3 TB"},
        // Just below a power of 1000 the unit stays the smaller one, as for 999,999.
        {999'999'999'999'999, "1,000 TB"},
        {1'000'000'000'000'000, "1 PB"},
        {999'999'999'999'999'999, "1,000 PB"},
        {INT64_MAX, "9.2 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemHelper::shared().format(c.count).toStdString(), c.text) << c.count;
}

TEST(SystemHelperFormat, PermissionsShowTypeAndNineBits) {
    const struct {
        std::int64_t mode;
        const char* text;
    } cases[] = {
        {0100644, "-rw-r--r--"},
        {040755, "drwxr-xr-x"},
        {S_IFLNK | 0777, "lrwxrwxrwx"},
        {0, "----------"},
        // Set-user-ID, set-group-ID and sticky bits are not shown.
        {S_IFREG | S_ISUID | S_ISGID | S_ISVTX | 0755, "-rwxr-xr-x"},
        {S_IFCHR | 0620, "crw--w----"},
        {S_IFBLK | 0660, "brw-rw----"},
        {S_IFIFO | 0600, "prw-------"},
        {S_IFSOCK | 0777, "srwxrwxrwx"},
        // Only the low 16 bits count.
        {0x10000 | 0100600, "-rw-------"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemHelper::formatPosixPermissions(c.mode).toStdString(), c.text) << std::oct << c.mode;
}

TEST(SystemHelperFormat, DatesRelativeTodayAndYesterdayElseMediumDate) {
    const auto now = localTime(2026, 6, 10, 15, 0);
    const struct {
        SystemHelper::Date date;
        const char* text;
    } cases[] = {
        {localTime(2026, 6, 10, 14, 0), "1 hour ago, 2:00 PM"},
        {localTime(2026, 6, 10, 14, 58), "2 minutes ago, 2:58 PM"},
        {localTime(2026, 6, 9, 20, 30), "18 hours ago, 8:30 PM"},
        {localTime(2026, 6, 9, 9, 0), "1 day ago, 9:00 AM"},
        {localTime(2026, 6, 8, 15, 0), "Jun 8, 2026, 3:00 PM"},
        {localTime(2025, 12, 24, 8, 5), "Dec 24, 2025, 8:05 AM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain(SystemHelper::shared().formatDate(c.date, now)).toStdString(), c.text);
}
