#include "Core/Utilities/SystemHelper.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Locale.h"

#include <QDateTime>

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <array>
#include <cmath>

namespace Zolvane {
namespace {

constexpr std::array<const char*, 9> kByteUnits{"bytes", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

QString fromICU(const icu::UnicodeString& s) { return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length()); }

std::unique_ptr<icu::NumberFormat> byteFormatter(const icu::Locale& locale, int maxFractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> f(icu::NumberFormat::createInstance(locale, UNUM_DECIMAL, status));
    if (U_FAILURE(status) || !f) return nullptr;
    f->setMinimumFractionDigits(0);
    f->setMaximumFractionDigits(maxFractionDigits);
    f->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
    return f;
}

UDate toUDate(SystemHelper::Date d) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count());
}

QDate localDay(SystemHelper::Date d) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(toUDate(d)), Qt::LocalTime).date();
}

}  // namespace

struct SystemHelper::Formatters {
    std::unique_ptr<icu::NumberFormat> integerByteFormatter;
    std::unique_ptr<icu::NumberFormat> fractionalByteFormatter;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relativeDateFormatter;
    std::unique_ptr<icu::DateFormat> timeOnlyFormatter;
    std::unique_ptr<icu::DateFormat> fullDateFormatter;
};

SystemHelper& SystemHelper::shared() {
    static SystemHelper helper;
    return helper;
}

SystemHelper::SystemHelper() : f_(std::make_unique<Formatters>()) {
    const icu::Locale locale = userLocale();
    f_->integerByteFormatter = byteFormatter(locale, 0);
    f_->fractionalByteFormatter = byteFormatter(locale, 1);
    UErrorCode status = U_ZERO_ERROR;
    auto relative = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_SUCCESS(status)) f_->relativeDateFormatter = std::move(relative);
    f_->timeOnlyFormatter.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    f_->fullDateFormatter.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
}

SystemHelper::~SystemHelper() = default;

QString SystemHelper::format(std::int64_t bytes) const {
    if (bytes < 0) return {};
    // The unit by integer comparison: a logarithm's quotient rounds up just
    // below a power of 1000 and would jump a unit early.
    const auto count = static_cast<std::uint64_t>(bytes);
    std::size_t power = 0;
    std::uint64_t scale = 1;
    while (power + 1 < kByteUnits.size() && count / scale >= 1000) {
        scale *= 1000;
        ++power;
    }
    const double value = static_cast<double>(count) / std::pow(1000.0, static_cast<double>(power));
    const auto& formatter = power <= 2 ? f_->integerByteFormatter : f_->fractionalByteFormatter;
    QString number;
    if (formatter) {
        icu::UnicodeString out;
        formatter->format(value, out);
        number = fromICU(out);
    }
    if (number.isEmpty()) number = QStringLiteral("Unknown");
    return number + QLatin1Char(' ') + QLatin1String(kByteUnits[power]);
}

QString SystemHelper::formatDate(Date date) const { return formatDate(date, std::chrono::system_clock::now()); }

QString SystemHelper::formatDate(Date date, Date now) const {
    const QDate day = localDay(date);
    const QDate today = localDay(now);
    if ((day == today || day == today.addDays(-1)) && f_->relativeDateFormatter && f_->timeOnlyFormatter) {
        // Numeric, in the largest unit of the difference that is not zero.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date - now).count();
        const auto magnitude = std::llabs(seconds);
        double amount;
        URelativeDateTimeUnit unit;
        if (magnitude >= 86400) {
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
        // A moment past counts backwards ("2 hours ago"); zero and later
        // forwards ("in 0 seconds"), as the platform's formatter does.
        if (seconds < 0) amount = -amount;
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString relative;
        f_->relativeDateFormatter->formatNumeric(amount, unit, relative, status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString time;
            f_->timeOnlyFormatter->format(toUDate(date), time);
            return fromICU(relative) + QStringLiteral(", ") + fromICU(time);
        }
    }
    if (!f_->fullDateFormatter) return {};
    icu::UnicodeString full;
    f_->fullDateFormatter->format(toUDate(date), full);
    return fromICU(full);
}

QIcon SystemHelper::icon(const QString& fileExtension) const { return Icons::forFileExtension(fileExtension); }

QString SystemHelper::formatPosixPermissions(std::int64_t mode) {
    // Callers pass 16-bit modes; anything above is cut to its low 16 bits.
    const auto m = static_cast<std::uint32_t>(mode) & 0xFFFFu;
    QString out;
    out.reserve(10);
    switch (m & S_IFMT) {
    case S_IFDIR: out += QLatin1Char('d'); break;
    case S_IFLNK: out += QLatin1Char('l'); break;
    case S_IFCHR: out += QLatin1Char('c'); break;
    case S_IFBLK: out += QLatin1Char('b'); break;
    case S_IFIFO: out += QLatin1Char('p'); break;
    case S_IFSOCK: out += QLatin1Char('s'); break;
    default: out += QLatin1Char('-'); break;
    }
    static constexpr std::array<std::pair<std::uint32_t, char>, 9> bits{{{0400, 'r'}, {0200, 'w'}, {0100, 'x'},
                                                                        {040, 'r'}, {020, 'w'}, {010, 'x'},
                                                                        {04, 'r'}, {02, 'w'}, {01, 'x'}}};
    for (auto [bit, letter] : bits) out += QLatin1Char((m & bit) ? letter : '-');
    return out;
}

}  // namespace Zolvane
