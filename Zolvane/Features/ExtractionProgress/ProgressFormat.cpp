/*
 * Turns byte counts, speeds, seconds and archive names into short display texts. Numbers and
 * durations go through ICU formatters that are built on first use and kept, so the locale read
 * then holds until the program ends. Where ICU reports an error, a plain Qt number takes its
 * place. Byte units and "/s" are fixed English text, while digits and durations follow the locale.
 */
#include "Features/ExtractionProgress/ProgressFormat.h"

#include "Core/Utilities/Locale.h"

#include <QTextBoundaryFinder>

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numberformatter.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace Zolvane::ProgressFormat {

namespace {

// Read once: the formatters below are made once and shared.
const icu::Locale& formattingLocale() {
    static const icu::Locale locale = userLocale();
    return locale;
}

// Both types hold UTF-16, so the units are copied as they are, by length and without relying on a
// terminator.
QString toQString(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// maxFraction is also the index into the formatters, so it must be 0, 1 or 2; a further rule needs
// its own entry in the array.
QString formatNumber(double value, int maxFraction) {
    // The formatters are immutable and cheap to share; one per fraction rule.
    static const std::array<icu::number::LocalizedNumberFormatter, 3> formatters = [] {
        auto make = [](int digits) {
            return icu::number::NumberFormatter::withLocale(formattingLocale())
                .precision(icu::number::Precision::maxFraction(digits))
                .roundingMode(UNUM_ROUND_HALFEVEN);
        };
        return std::array<icu::number::LocalizedNumberFormatter, 3>{make(0), make(1), make(2)};
    }();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = formatters[static_cast<std::size_t>(maxFraction)].formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) return QString::number(value, 'f', maxFraction);
    return toQString(out);
}

}  // namespace

QString formatBytes(std::int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero bytes");
    // The magnitude as unsigned: -2^63 has no positive counterpart.
    const std::uint64_t magnitude = bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    if (magnitude < 1000) {
        return sign + formatNumber(static_cast<double>(magnitude), 0) +
               (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t unit = 0;
    std::uint64_t scale = 1000;
    // For 1,500,000 the first quotient is 1500, so the scale moves on to 1,000,000 and stops at
    // MB. The unit is settled before rounding: 999,999 bytes stays in KB and reads as a thousand
    // of them. The last unit's scale, 10^18, still fits 64 bits.
    while (unit + 1 < units.size() && magnitude / scale >= 1000) {
        scale *= 1000;
        ++unit;
    }
    const int fraction = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    // Whole units and the remainder apart, so no precision is lost before rounding.
    const double value = static_cast<double>(magnitude / scale) + static_cast<double>(magnitude % scale) / static_cast<double>(scale);
    // 1,250,000 bytes gives 1 + 0.25, which half-even rounding to one digit turns into 1.2 MB.
    return sign + formatNumber(value, fraction) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString formatSpeed(double bytesPerSecond) {
    std::int64_t whole = 0;
    // Casting a double outside the 64-bit range is undefined, so the limit sits a little under
    // 2^63 (about 9.223e18). Infinity lands here too, while NaN fails both comparisons and leaves
    // 0.
    if (bytesPerSecond >= 9.2e18) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (bytesPerSecond > 0) {
        whole = static_cast<std::int64_t>(bytesPerSecond);
    }
    return formatBytes(whole) + QStringLiteral("/s");
}

QString formatDuration(double seconds) {
    static constexpr double maxSeconds = 1'000'000.0 * 3600;
    double clamped = seconds > 0 ? seconds : 0;  // false for NaN too
    // Must come before llround, whose result is unspecified for infinity or values too large for
    // its type.
    if (clamped > maxSeconds) clamped = maxSeconds;
    const auto total = static_cast<std::int64_t>(std::llround(clamped));
    const std::int64_t values[3] = {total / 3600, total / 60 % 60, total % 60};

    UErrorCode status = U_ZERO_ERROR;
    std::vector<icu::Measure> measures;
    // Zero units are skipped, so the two kept need not be neighbours: 3605 s gives an hour and 5
    // seconds. What remains after the second unit is dropped, not rounded: 3661 s gives an hour
    // and a minute.
    for (int i = 0; i < 3 && measures.size() < 2; ++i) {
        if (values[i] == 0) continue;
        icu::MeasureUnit* unit = i == 0   ? icu::MeasureUnit::createHour(status)
                                 : i == 1 ? icu::MeasureUnit::createMinute(status)
                                          : icu::MeasureUnit::createSecond(status);
        // The measure adopts the unit, so it must not be deleted here.
        measures.emplace_back(icu::Formattable(values[i]), unit, status);
    }
    // Zero seconds leaves the list empty; one explicit zero gives the formatter something to
    // write.
    if (measures.empty()) measures.emplace_back(icu::Formattable(std::int64_t{0}), icu::MeasureUnit::createSecond(status), status);
    // ICU calls pass an earlier error along in status, so one check covers all the units and
    // measures above.
    if (U_FAILURE(status)) return QString::number(total) + QLatin1Char('s');

    // If creation fails, the null is kept as well, and every later call falls back to plain
    // seconds.
    static const std::unique_ptr<icu::MeasureFormat> format = [] {
        UErrorCode st = U_ZERO_ERROR;
        auto f = std::make_unique<icu::MeasureFormat>(formattingLocale(), UMEASFMT_WIDTH_NARROW, st);
        return U_SUCCESS(st) ? std::move(f) : nullptr;
    }();
    if (!format) return QString::number(total) + QLatin1Char('s');
    icu::UnicodeString out;
    icu::FieldPosition pos;
    format->formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, pos, status);
    if (U_FAILURE(status)) return QString::number(total) + QLatin1Char('s');
    return toQString(out);
}

double quantized(double value) {
    if (!(value > 0) || !std::isfinite(value)) return 0;
    // The power of ten of the second significant digit. 4567 gives 3 - 1 = 2, so it is rounded in
    // steps of 100 to 4600; 0.0456 gives -2 - 1 = -3, so 45.6 is rounded to 46 and divided by
    // 1000.
    const int exponent = static_cast<int>(std::floor(std::log10(value))) - 1;
    // Scaling by a power of ten that is exact (10^k for k ≥ 0) keeps 0.0456
    // from turning into 0.046000000000000006.
    if (exponent >= 0) {
        const double step = std::pow(10.0, exponent);
        return std::round(value / step) * step;
    }
    const double inverse = std::pow(10.0, -exponent);
    return std::round(value * inverse) / inverse;
}

QString typeBadge(std::string_view archiveName) {
    const QString name = QString::fromUtf8(archiveName.data(), static_cast<qsizetype>(archiveName.size()));
    // Taking the last component first keeps a dot in a folder name from counting: "a.b/readme" has
    // no badge.
    const QString component = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    const QString extension = component.mid(dot + 1).toUpper();
    // Four characters as a reader counts them, so a combining mark stays with its letter.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, extension);
    int count = 0;
    // Each call moves to the end of the next grapheme and returns -1 when there is none. "TORRENT"
    // is cut at the fourth boundary, giving "TORR"; shorter extensions fall through and are
    // returned whole.
    while (graphemes.toNextBoundary() >= 0) {
        if (++count == 4) return extension.left(graphemes.position());
    }
    return extension;
}

}  // namespace Zolvane::ProgressFormat
