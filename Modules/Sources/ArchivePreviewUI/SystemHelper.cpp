/*
 * Turns sizes, dates and file names into what the preview displays. The constructor builds the ICU
 * formatters once for a locale and zone, and the format methods share them under one mutex. A
 * formatter that could not be created stays null, so the date path tests for it and falls back.
 * Icons take a separate path with a cache and mutex of their own, so a slow theme lookup does not
 * hold up formatting.
 */
#include "ArchivePreviewUI/SystemHelper.h"

#include "Core/Text/SizeAndDateText.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <string>

namespace ArchivePreviewUI {
namespace {

using Core::Text::fromICU;

// The locale named by the environment; "C" and "POSIX" (nothing chosen) are
// read as en_US, the language the texts are written in.
icu::Locale environmentLocale() {
    // The first variable that is set and not empty decides, and later ones are not consulted.
    // "de_DE.UTF-8" is cut to "de_DE"; "C.UTF-8" is cut to "C" and ends the search with en_US.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        if (name == "C" || name == "POSIX") break;
        icu::Locale locale(name.c_str());
        if (!locale.isBogus()) return locale;
        break;
    }
    return icu::Locale("en", "US");
}

UDate toUDate(SystemHelper::Date d) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(d.time_since_epoch()).count());
}

}  // namespace

struct SystemHelper::Formatters {
    std::unique_ptr<icu::NumberFormat> integerByteFormatter;
    std::unique_ptr<icu::NumberFormat> fractionalByteFormatter;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relativeDateFormatter;
    std::unique_ptr<icu::DateFormat> timeOnlyFormatter;
    std::unique_ptr<icu::DateFormat> fullDateFormatter;
    // Decides "today" and "yesterday" in the formatters' zone.
    std::unique_ptr<icu::Calendar> calendar;
};

SystemHelper& SystemHelper::shared() {
    // The default zone is owned by a temporary that dies after this statement, so the constructor
    // must not keep the reference it gets.
    static SystemHelper helper(environmentLocale(), *std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault()));
    return helper;
}

SystemHelper::SystemHelper(const icu::Locale& locale, const icu::TimeZone& zone) : f_(std::make_unique<Formatters>()) {
    f_->integerByteFormatter = Core::Text::byteNumberFormatter(locale, 0);
    f_->fractionalByteFormatter = Core::Text::byteNumberFormatter(locale, 1);
    UErrorCode status = U_ZERO_ERROR;
    auto relative = std::make_unique<icu::RelativeDateTimeFormatter>(locale, nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
    // The object exists even when ICU reports failure, so it is kept only on success; a null here
    // makes recent dates use the full format.
    if (U_SUCCESS(status)) f_->relativeDateFormatter = std::move(relative);
    f_->timeOnlyFormatter.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    f_->fullDateFormatter.reset(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale));
    for (auto* formatter : {f_->timeOnlyFormatter.get(), f_->fullDateFormatter.get()})
        if (formatter) formatter->setTimeZone(zone);
    status = U_ZERO_ERROR;
    // The calendar adopts the zone it is given, hence the clone; the formatters above copy theirs
    // from the reference.
    f_->calendar.reset(icu::Calendar::createInstance(zone.clone(), locale, status));
    if (U_FAILURE(status)) f_->calendar.reset();
}

SystemHelper::~SystemHelper() = default;

QString SystemHelper::format(std::int64_t bytes) const {
    if (bytes <= 0) return {};
    // One lock spans the whole call because both number formatters are shared between threads.
    std::lock_guard guard(lock_);
    return Core::Text::formatByteCount(static_cast<std::uint64_t>(bytes), f_->integerByteFormatter.get(),
                                       f_->fractionalByteFormatter.get());
}

QString SystemHelper::formatDate(Date date) const { return formatDate(date, std::chrono::system_clock::now()); }

QString SystemHelper::formatDate(Date date, Date now) const {
    // The calendar below is moved from one date to another while computing, so the lock also
    // protects that changing state.
    std::lock_guard guard(lock_);
    bool recent = false;
    if (f_->calendar) {
        UErrorCode status = U_ZERO_ERROR;
        auto dayOf = [&](UDate when) {
            f_->calendar->setTime(when, status);
            // Year and day of year together identify a day. On 1 January 2024 today is (2024, 1)
            // and yesterday (2023, 365), so a comparison of day numbers alone would not do.
            return std::pair{f_->calendar->get(UCAL_EXTENDED_YEAR, status), f_->calendar->get(UCAL_DAY_OF_YEAR, status)};
        };
        const auto day = dayOf(toUDate(date));
        const auto today = dayOf(toUDate(now));
        // "Yesterday" by the calendar, not by 24 hours: step back from the
        // start of today.
        f_->calendar->setTime(toUDate(now), status);
        // With now at 15 March 10:00 this gives 14 March 00:00. A date of 14 March 09:00 is 25
        // hours old and still counts as yesterday, while 13 March 23:00 does not.
        f_->calendar->set(UCAL_HOUR_OF_DAY, 0);
        f_->calendar->set(UCAL_MINUTE, 0);
        f_->calendar->set(UCAL_SECOND, 0);
        f_->calendar->set(UCAL_MILLISECOND, 0);
        f_->calendar->add(UCAL_DATE, -1, status);
        const UDate yesterdayStart = f_->calendar->getTime(status);
        const auto calendarYesterday = dayOf(yesterdayStart);
        // ICU calls do nothing once status holds a failure, so this one test covers every step
        // above; a failure leads to the full date.
        recent = U_SUCCESS(status) && (day == today || day == calendarYesterday);
    }
    if (recent && f_->relativeDateFormatter && f_->timeOnlyFormatter) {
        // The difference is negative for a date in the past.
        const QString relative = Core::Text::relativePhrase(
            *f_->relativeDateFormatter, std::chrono::duration_cast<std::chrono::seconds>(date - now));
        // An empty phrase falls through to the full date.
        if (!relative.isEmpty()) {
            icu::UnicodeString time;
            f_->timeOnlyFormatter->format(toUDate(date), time);
            return relative + QStringLiteral(", ") + fromICU(time);
        }
    }
    if (!f_->fullDateFormatter) return {};
    icu::UnicodeString full;
    f_->fullDateFormatter->format(toUDate(date), full);
    return fromICU(full);
}

QIcon SystemHelper::iconForFileName(const QString& fileName) const {
    // "docs/Report.PDF" becomes "Report.PDF" and then "pdf"; "a.tar.gz" gives "gz", and ".profile"
    // gives "profile". A name without a dot, or ending in one, has an empty extension, which is
    // cached like the others.
    const QString name = fileName.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    std::lock_guard guard(iconLock_);
    if (auto found = iconsByExtension_.find(ext); found != iconsByExtension_.end()) return found->second;
    QIcon icon;
    if (!ext.isEmpty()) {
        static const QMimeDatabase database;
        // Matching by extension alone never opens a file, so a made-up name serves for entries
        // that exist only inside an archive.
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) {
            icon = QIcon::fromTheme(type.iconName());
            // Themes often lack an icon for the exact type, so the type's generic icon is tried
            // next, then the two general ones below.
            if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
        }
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("application-octet-stream"));
    iconsByExtension_.emplace(ext, icon);
    return icon;
}

QIcon SystemHelper::folderIcon() const {
    static const QIcon icon = QIcon::fromTheme(QStringLiteral("folder"));
    return icon;
}

}  // namespace ArchivePreviewUI
