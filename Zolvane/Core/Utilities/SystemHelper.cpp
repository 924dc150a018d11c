/*
 * Turns sizes, dates, extensions and file modes into what the user sees. The constructor builds
 * the ICU formatters once for the user's locale, and the const methods borrow them, so a locale
 * changed later does not reach an existing instance. Dates take one of two paths: today and
 * yesterday try a relative phrase with a time, and whatever that path cannot serve falls through
 * to the full date.
 */
#include "Core/Utilities/SystemHelper.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Locale.h"
#include "Core/Text/SizeAndDateText.h"

#include <QDateTime>

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <sys/stat.h>


namespace Zolvane {
namespace {

using Core::Text::fromICU;

// ICU counts time as milliseconds since 1970 in a double; finer parts of the time point are cut
// off.
UDate toUDate(SystemHelper::Date d) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count());
}

QDate localDay(SystemHelper::Date d) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(toUDate(d)), Qt::LocalTime).date();
}

}  // namespace

// A pointer stays null when ICU could not build that formatter; formatDate() checks for this
// before using one.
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
    f_->integerByteFormatter = Core::Text::byteNumberFormatter(locale, 0);
    f_->fractionalByteFormatter = Core::Text::byteNumberFormatter(locale, 1);
    UErrorCode status = U_ZERO_ERROR;
    auto relative = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_SUCCESS(status)) f_->relativeDateFormatter = std::move(relative);
    f_->timeOnlyFormatter.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    f_->fullDateFormatter.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
}

// Defined here because unique_ptr needs the complete Formatters type to delete it, and the header
// only declares that type.
SystemHelper::~SystemHelper() = default;

QString SystemHelper::format(std::int64_t bytes) const {
    if (bytes < 0) return {};
    return Core::Text::formatByteCount(static_cast<std::uint64_t>(bytes), f_->integerByteFormatter.get(),
                                       f_->fractionalByteFormatter.get());
}

QString SystemHelper::formatDate(Date date) const { return formatDate(date, std::chrono::system_clock::now()); }

QString SystemHelper::formatDate(Date date, Date now) const {
    const QDate day = localDay(date);
    const QDate today = localDay(now);
    // Compares calendar days, not 24-hour spans: at 00:10 a date 20 minutes back (23:50) is
    // already yesterday, and at 23:55 one from 00:05 the day before, almost 48 hours back, still
    // is.
    if ((day == today || day == today.addDays(-1)) && f_->relativeDateFormatter && f_->timeOnlyFormatter) {
        // The difference is negative for the past: 20 minutes back gives -1200 seconds.
        const QString relative = Core::Text::relativePhrase(
            *f_->relativeDateFormatter, std::chrono::duration_cast<std::chrono::seconds>(date - now));
        if (!relative.isEmpty()) {
            icu::UnicodeString time;
            f_->timeOnlyFormatter->format(toUDate(date), time);
            return relative + QStringLiteral(", ") + fromICU(time);
        }
    }
    // Also reached for today and yesterday when a formatter is missing or the phrase came back
    // empty.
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
    // The file type is one value within the S_IFMT bits, not a set of flags, so it is compared as
    // a whole. A regular file takes the default: 0100640 gives "-rw-r-----".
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
