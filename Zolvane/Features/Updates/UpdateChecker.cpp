/*
 * Compares dotted versions, screens addresses and picks the newest release named in a page's text.
 * extractNewerVersion runs two link patterns over the page and turns to three plain version
 * patterns only when no link names a newer version. Candidates are ranked by isVersion, which
 * compares the numbers read by versionNumbers. An address taken from a link or built from a
 * version is resolved against the base folder and must pass isAllowedAddress. The only state kept
 * between calls is the table of compiled patterns.
 */
#include "Features/Updates/UpdateChecker.h"

#include <QHostAddress>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Zolvane::UpdateChecker {

namespace {

// Reads "1.10b2.x" as 1 and 10: the run of digits in "10b2" ends at "b", and "x" has no digits. A
// dropped component leaves no gap, so "1.x.3" reads as 1 and 3.
std::vector<std::int64_t> versionNumbers(const QString& text) {
    std::vector<std::int64_t> numbers;
    for (const QString& component : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        // Working on whole code points keeps a digit outside the basic plane from being split into
        // two surrogates.
        const QList<uint> scalars = component.toUcs4();
        std::int64_t value = 0;
        bool usable = true;
        qsizetype run = 0;
        for (; run < scalars.size(); ++run) {
            const UChar32 c = static_cast<UChar32>(scalars[run]);
            if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
            // A numeric character of another script (١, ½, 三) spoils the component
            // rather than being read by its value.
            if (c < '0' || c > '9') {
                usable = false;
                continue;
            }
            const int digit = c - '0';
            // Tests before multiplying, because signed overflow is undefined. With
            // 922337203685477580 in hand a digit 7 still fits and gives exactly the maximum, while
            // a digit 8 makes the component unusable.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                usable = false;
            else
                value = value * 10 + digit;
        }
        if (run == 0 || !usable) continue;
        numbers.push_back(value);
    }
    return numbers;
}

// Both libraries store UTF-16, so the units are copied as they are. The length is passed because
// the ICU buffer need not end in a null.
QString toQString(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

// The site's pages name packages and versions in these forms; they are ICU
// patterns, matched without regard to letter case.
constexpr const char16_t* kLinkPatternA =
    uR"RX((?i)(?:^|[\s\-\*>`'\"\[\(])((?:Zolvane|zolvane)[ _%20-]*v?([0-9]+(?:\.[0-9]+)+)\.(?:zip|dmg)))RX";
// Both link patterns capture the link as group 1 and its version as group 2, which
// extractNewerVersion relies on. A version needs at least one dot, so a lone "2" is not taken for
// one.
constexpr const char16_t* kLinkPatternB =
    uR"RX(href\s*=\s*["']([^"']*(?:Zolvane|zolvane)[^"']*?-([0-9]+(?:\.[0-9]+)+)\.(?:zip|dmg))["'])RX";
constexpr const char16_t* kVersionPatternA = uR"RX((?:Zolvane|zolvane)[ _%20-]*v?([0-9]+(?:\.[0-9]+)+))RX";
constexpr const char16_t* kVersionPatternB = uR"RX("version"\s*:\s*"([0-9]+(?:\.[0-9]+)+)")RX";
// The lazy skip stops at the first dotted number, so "downloads/Zolvane-2.4.1.zip" yields "2.4.1".
// Like the other version patterns it has a single group.
constexpr const char16_t* kVersionPatternC = uR"RX(downloads/[^"'\s<>]*?([0-9]+\.[0-9]+(?:\.[0-9]+)*))RX";

// Compiled once; a pattern that does not compile is null and finds nothing.
const icu::RegexPattern* compiled(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), UREGEX_CASE_INSENSITIVE, status));
    // Ownership passes to the static table in pattern(), which keeps the compiled pattern until
    // the process ends.
    return U_SUCCESS(status) ? p.release() : nullptr;
}

// The table is filled on the first call and its order must match the enum below, whose values are
// the indexes.
const icu::RegexPattern* pattern(int which) {
    static const icu::RegexPattern* const patterns[] = {
        compiled(kLinkPatternA),    compiled(kLinkPatternB),    compiled(kVersionPatternA),
        compiled(kVersionPatternB), compiled(kVersionPatternC),
    };
    return patterns[which];
}
enum { linkA, linkB, versionA, versionB, versionC };

// Calls `onMatch(captures)` for every match of the pattern in order; captures
// that did not take part are empty.
template <typename OnMatch>
void forEachMatch(int which, const icu::UnicodeString& text, int captures, OnMatch onMatch) {
    const icu::RegexPattern* p = pattern(which);
    if (!p) return;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the text instead of copying it, so the text must stay alive and
    // unchanged until the loop ends.
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(text, status));
    if (U_FAILURE(status) || m->groupCount() < captures) return;
    while (m->find(status) && U_SUCCESS(status)) {
        std::vector<QString> groups;
        // Group 0 is the whole match and is skipped, so captures[0] holds group 1.
        for (int g = 1; g <= captures; ++g) groups.push_back(toQString(m->group(g, status)).trimmed());
        if (U_FAILURE(status)) return;
        onMatch(groups);
    }
}

QString folderString(const QUrl& base) {
    QString s = base.toString(QUrl::FullyEncoded);
    if (!s.endsWith(QLatin1Char('/'))) s += QLatin1Char('/');
    return s;
}

// RFC 3986 resolution of a reference against the folder. A reference with a
// scheme of its own (smb:, javascript:) keeps it and is judged by the caller.
std::optional<QUrl> resolve(const QByteArray& encodedReference, const QString& folder) {
    const QUrl reference = QUrl::fromEncoded(encodedReference, QUrl::StrictMode);
    const QUrl base(folder, QUrl::StrictMode);
    if (!reference.isValid() || !base.isValid()) return std::nullopt;
    QUrl absolute = base.resolved(reference);
    if (!absolute.isValid() || absolute.isRelative()) return std::nullopt;
    return absolute;
}

// A full http or https address is parsed as it stands; other links are encoded and resolved, so
// "Zolvane 2.1.zip" becomes "Zolvane%202.1.zip" in the folder. The result is empty when the
// address does not parse or is not allowed.
std::optional<QUrl> linkAddress(const QString& link, const QString& folder, const ScrapeRules& rules) {
    std::optional<QUrl> address;
    const QString lower = link.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
        QUrl url(link, QUrl::StrictMode);
        if (url.isValid() && !url.isRelative()) address = url;
    } else {
        // Everything a path may not hold literally is encoded, "%" included;
        // "/" and the other path characters stay.
        address = resolve(QUrl::toPercentEncoding(link, "/:@!$&'()*+,;="), folder);
    }
    if (address && !isAllowedAddress(*address, rules.allowLoopbackHTTP)) address.reset();
    return address;
}

// Looks at the whole address, so one with a query after ".zip" does not count as a zip.
bool endsInZip(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toLower().endsWith(QLatin1String(".zip")); }

}  // namespace

// Origins with and without a final slash give the same result, and an invalid or empty origin
// gives an empty address.
QUrl defaultDownloadURL(const QUrl& primaryOrigin) {
    if (!primaryOrigin.isValid() || primaryOrigin.isEmpty()) return {};
    return QUrl(folderString(primaryOrigin.adjusted(QUrl::StripTrailingSlash)) + QStringLiteral("downloads/"));
}

QUrl folderOf(const QUrl& page) {
    // RFC 3986 resolution of "." drops the last segment unless the path ends
    // in "/", as a browser reads the page's links.
    QUrl folder = page.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).resolved(QUrl(QStringLiteral(".")));
    if (!folder.path().endsWith(QLatin1Char('/'))) folder.setPath(folder.path() + QLatin1Char('/'));
    return folder;
}

// Compares by number, so "1.10" is newer than "1.9", while "1.2" and "1.2.0" are equal and neither
// is newer. A candidate without usable numbers reads as zeros and is never newer.
bool isVersion(const QString& candidate, const QString& reference) {
    const auto a = versionNumbers(candidate);
    const auto b = versionNumbers(reference);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

bool isAllowedAddress(const QUrl& url, bool allowLoopbackHTTP) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http") || !allowLoopbackHTTP) return false;
    // Only a numeric address: a name could be made to point anywhere.
    QHostAddress host;
    return host.setAddress(url.host()) && host.isLoopback();
}

std::optional<UpdateInfo> extractNewerVersion(const QString& page, const QString& currentVersion, const QUrl& baseURL,
                                              const ScrapeRules& rules) {
    const icu::UnicodeString text = toIcu(page);
    const QString folder = folderString(baseURL);
    std::optional<QString> bestVersion;
    std::optional<QUrl> bestAddress;

    // Both passes share the best version so far, so a link found by the second pattern can replace
    // one from the first.
    for (int which : {linkA, linkB}) {
        forEachMatch(which, text, 2, [&](const std::vector<QString>& captures) {
            const QString& link = captures[0];
            const QString& version = captures[1];
            if (link.isEmpty() || version.isEmpty() || !isVersion(version, currentVersion)) return;
            const bool zipLink = link.toLower().endsWith(QLatin1String(".zip"));
            if (bestVersion) {
                // If 2.1 is listed as a dmg and then as a zip, the zip takes over; in the reverse
                // order the dmg is neither newer nor a zip and is passed by.
                const bool newer = isVersion(version, *bestVersion);
                // A zip package replaces another kind of package of the same version.
                const bool zipReplaces =
                    version == *bestVersion && zipLink && (!bestAddress || !endsInZip(*bestAddress));
                if (!newer && !zipReplaces) return;
            }
            // Address and version change together. A refused address is stored as empty, so a
            // newer version is never paired with the address of an older one.
            bestAddress = linkAddress(link, folder, rules);
            bestVersion = version;
        });
    }

    // A linked version wins over bare text: with a link to 2.1 and a mention of 2.2, the result is
    // 2.1.
    if (!bestVersion) {
        for (int which : {versionA, versionB, versionC}) {
            forEachMatch(which, text, 1, [&](const std::vector<QString>& captures) {
                const QString& version = captures[0];
                if (version.isEmpty() || !isVersion(version, currentVersion)) return;
                if (!bestVersion || isVersion(version, *bestVersion)) bestVersion = version;
            });
        }
    }

    if (!bestVersion) return std::nullopt;
    if (bestAddress) return UpdateInfo{*bestVersion, *bestAddress};
    const QString name = QStringLiteral("Zolvane-") + *bestVersion + QStringLiteral(".zip");
    auto constructed = resolve(QUrl::toPercentEncoding(name, "/:@!$&'()*+,;="), folder);
    if (constructed && isAllowedAddress(*constructed, rules.allowLoopbackHTTP))
        return UpdateInfo{*bestVersion, *constructed};
    // Default rules leave this address empty, so a caller that needs a usable last resort must set
    // it.
    return UpdateInfo{*bestVersion, rules.defaultDownloadURL};
}

}  // namespace Zolvane::UpdateChecker
