/*
 * Turns byte counts and time differences into display text through ICU formatters that the caller
 * supplies. A byte count is scaled by integer steps of 1000, then printed by one of two number
 * formatters; a time difference is cut down to a single unit and handed over with its sign. No
 * state is kept here, and ICU errors come back as a null formatter or an empty string rather than
 * an exception.
 */
#include "Core/Text/SizeAndDateText.h"

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdlib>

namespace Core::Text {

namespace {
constexpr std::array<const char*, 9> kByteUnits{"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
}

QString fromICU(const icu::UnicodeString& text) {
    // ICU does not promise a terminating NUL in this buffer, so the length is passed along.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

std::unique_ptr<icu::NumberFormat> byteNumberFormatter(const icu::Locale& locale, int maxFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !f) return nullptr;
    f->setMinimumFractionDigits(0);
    f->setMaximumFractionDigits(maxFractionDigits);
    f->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    return f;
}

QString formatByteCount(std::uint64_t count, const icu::NumberFormat* whole, const icu::NumberFormat* fractional) {
    std::size_t power = 0;
    std::uint64_t scale = 1;
    // 1,500,000 takes two steps and becomes 1.5 at MB, shown as "2 MB" by a whole-number
    // formatter. A 64-bit count stops at EB, so `scale` cannot overflow.
    while (power + 1 < kByteUnits.size() && count / scale >= 1000) {
        scale *= 1000;
        ++power;
    }
    const double value = static_cast<double>(count) / static_cast<double>(scale);
    const icu::NumberFormat* formatter = power <= 2 ? whole : fractional;
    QString number;
    if (formatter) {
        icu::UnicodeString out;
        formatter->format(value, out);
        number = fromICU(out);
    }
    if (number.isEmpty()) number = QStringLiteral("Unknown");
    return number + QLatin1Char(' ') + QLatin1String(kByteUnits[power]);
}

QString relativePhrase(const icu::RelativeDateTimeFormatter& formatter, std::chrono::seconds fromNow) {
    const auto seconds = fromNow.count();
    const auto magnitude = std::llabs(seconds);
    double amount;
    URelativeDateTimeUnit unit;
    if (magnitude >= 86400) {
        // Integer division drops the remainder: 7199 seconds are 1 hour, not 2.
        amount = static_cast<double>(magnitude / 86400);
        unit = UDAT_REL_UNIT_DAY;
    } else if (magnitude >= 3600) {
        amount = static_cast<double>(magnitude / 3600);
        unit = UDAT_REL_UNIT_HOUR;
    } else if (magnitude >= 60) {
        amount = static_cast<double>(magnitude / 60);
        unit = UDAT_REL_UNIT_MINUTE;
    } else {
        amount = static_cast<double>(magnitude);
        unit = UDAT_REL_UNIT_SECOND;
    }
    // Zero stays positive here; a negative zero would be worded as past.
    if (seconds < 0) amount = -amount;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString relative;
    formatter.formatNumeric(amount, unit, relative, status);
    return U_SUCCESS(status) ? fromICU(relative) : QString();
}

}  // namespace Core::Text
