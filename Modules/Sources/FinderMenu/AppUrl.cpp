/*
 * Converts requests to URLs and back, and derives dated archive names. Building encodes a path
 * once on its own, joins the files with bare commas, then encodes the joined value again; parsing
 * undoes the outer layer, splits at the commas and decodes the pieces. The two directions must
 * therefore change together. Building answers nullopt for what it cannot express, while parsing
 * throws an AppUrlParseError for the first check that fails. The date travels as whole seconds
 * since the epoch and later becomes a local-time stamp in the archive's name.
 */
#include "FinderMenu/AppUrl.h"

#include "FinderMenu/FinderMenuItem.h"
#include "FinderMenu/UrlText.h"

#include <AppInfo.h>

#include <QDateTime>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <map>

namespace FinderMenu {

namespace {

// These names become the start of the error's description, so changing one changes that text.
const char* kindName(AppUrlParseError::Kind kind) {
    switch (kind) {
    case AppUrlParseError::wrongScheme: return "wrongScheme";
    case AppUrlParseError::unknownAction: return "unknownAction";
    case AppUrlParseError::unsupportedFormat: return "unsupportedFormat";
    case AppUrlParseError::invalidDate: return "invalidDate";
    case AppUrlParseError::missingFilesOrTarget: return "missingFilesOrTarget";
    }
    return "";
}

// A path as it travels in the URL: absolute, no trailing "/" (except the root),
// UTF-8 without NUL; nothing otherwise.
std::optional<std::string> wirePath(const std::filesystem::path& path) {
    // "/tmp/a//" becomes "/tmp/a", while "/" stays as it is.
    std::string text = path.native();
    if (text.empty() || text.front() != '/') return std::nullopt;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (!UrlText::isValidUtf8(text) || text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// Decodes one path piece of the "files" or "target" value: the second decoding.
std::optional<std::filesystem::path> decodedPath(std::string_view encoded) {
    auto text = UrlText::percentDecode(encoded);
    // Checked after decoding, because an escape such as %00 or %2F shows its character only then.
    if (!text || text->empty() || text->front() != '/' || text->find('\0') != std::string::npos)
        return std::nullopt;
    while (text->size() > 1 && text->back() == '/') text->pop_back();
    return std::filesystem::path(*text);
}

// "+5", "-12", "42": decimal, within the signed 64-bit range, nothing else.
std::optional<std::int64_t> decimalSeconds(std::string_view text) {
    bool negative = false;
    // from_chars takes a minus but no plus, so the sign is removed here and only a minus is put
    // back. A lone sign leaves nothing and is refused.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    const std::string signedDigits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // A number of digits alone can still be out of range, which from_chars reports through `ec`.
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> wholeSeconds(Date date, bool towardNegativeInfinity) {
    double seconds = date.time_since_epoch().count();
    // NaN would pass both range comparisons below, so it has to be refused first.
    if (!std::isfinite(seconds)) return std::nullopt;
    // -0.5 becomes -1 with floor and 0 with trunc.
    seconds = towardNegativeInfinity ? std::floor(seconds) : std::trunc(seconds);
    // 2^63 exactly; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    if (seconds < -limit || seconds >= limit) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

std::string datedName(const std::string& base, const std::string& extension, Date at, const QTimeZone* timeZone) {
    const std::string suffix = "." + extension;
    std::string name = base;
    // Keeps the extension from appearing twice: "Photos.zip" with "zip" gives "Photos 2024-05-01
    // 14.30.zip". The match is case-sensitive, so "Photos.ZIP" keeps its ending in front of the
    // stamp.
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    // Minutes are shown, so the instant is taken at its whole second below.
    auto seconds = wholeSeconds(at, true);
    // An instant that does not fit whole seconds leaves the name as it was passed in, without a
    // stamp.
    if (!seconds) return base;
    QDateTime when = timeZone ? QDateTime::fromSecsSinceEpoch(*seconds, *timeZone)
                              : QDateTime::fromSecsSinceEpoch(*seconds, Qt::LocalTime);
    // The C locale keeps digits and layout the same whatever language the user has set.
    const std::string stamp = QLocale::c().toString(when, QStringLiteral("yyyy-MM-dd HH.mm")).toStdString();
    return name + " " + stamp + suffix;
}

}  // namespace

AppUrlParseError::AppUrlParseError(Kind kind, std::optional<std::string> payload)
    : kind_(kind), payload_(std::move(payload)) {
    // Reads "unsupportedFormat(abc)" with a payload and just the kind's name without one. The body
    // uses `payload_` because the parameter has already been moved from.
    description_ = kindName(kind);
    if (payload_) description_ += "(" + *payload_ + ")";
}

bool AppUrl::operator==(const AppUrl& other) const {
    // Paths are compared as text: "/a//b" and "/a/b" differ here, although path's own == treats
    // them as equal. The order of the files counts too.
    if (action != other.action || target.native() != other.target.native() || format != other.format ||
        datedAt != other.datedAt || files.size() != other.files.size())
        return false;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].native() != other.files[i].native()) return false;
    return true;
}

std::optional<std::string> AppUrl::url(std::string_view scheme) const {
    // A bad scheme, a path that wirePath refuses or a date out of range makes the whole result
    // nullopt; no partial URL is returned.
    if (!UrlText::isScheme(scheme)) return std::nullopt;

    std::string joined;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto path = wirePath(files[i]);
        if (!path) return std::nullopt;
        if (i) joined += ',';
        // parse splits at bare commas, so pathPieceAllowed must leave the comma out: "/a,b" has to
        // travel as "/a%2Cb" inside the joined list.
        joined += UrlText::percentEncode(*path, UrlText::pathPieceAllowed);
    }
    auto targetPath = wirePath(target);
    if (!targetPath) return std::nullopt;

    std::string url(scheme);
    url += "://";
    url += action.rawValue();
    url += "?files=" + UrlText::percentEncode(joined, UrlText::queryValueAllowed);
    // The target holds no list but is encoded twice as well, since parse decodes it twice. With
    // one layer, a folder literally named "%41" would come back as "A".
    url += "&target=" +
           UrlText::percentEncode(UrlText::percentEncode(*targetPath, UrlText::pathPieceAllowed),
                                  UrlText::queryValueAllowed);
    // Encoded once, because parse takes the format straight from the query items.
    if (format) url += "&format=" + UrlText::percentEncode(*format, UrlText::queryValueAllowed);
    if (datedAt) {
        // Truncated toward zero, so 12.9 is sent as 12 and -12.9 as -12. A date with a fraction
        // does not compare equal after a round trip.
        auto seconds = wholeSeconds(*datedAt, false);
        if (!seconds) return std::nullopt;
        url += "&dated=" + std::to_string(*seconds);
    }
    return url;
}

std::optional<std::string> AppUrl::url() const { return url(AppInfo::kUrlScheme); }

AppUrl AppUrl::parse(std::string_view url, std::string_view scheme) {
    // 1. Scheme, compared character for character.
    std::optional<std::string_view> urlScheme;
    const auto colon = url.find(':');
    if (colon != std::string_view::npos && UrlText::isScheme(url.substr(0, colon)))
        urlScheme = url.substr(0, colon);
    // The payload names the scheme found, or is absent when the text before the colon is no scheme
    // or there is no colon. Past this check `colon` is a real position, which the substr below
    // depends on.
    if (!urlScheme || *urlScheme != scheme)
        throw AppUrlParseError(AppUrlParseError::wrongScheme,
                               urlScheme ? std::optional<std::string>(std::string(*urlScheme)) : std::nullopt);

    // 2. Host, as written (still percent-encoded).
    std::string_view rest = url.substr(colon + 1);
    std::optional<std::string_view> host;
    // Without "//", or with nothing between it and the next "/", "?" or "#", there is no host, and
    // the action error carries no payload.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (!authority.empty()) host = authority;
    }
    std::optional<AppUrlAction> action = host ? AppUrlAction::fromRawValue(*host) : std::nullopt;
    if (!action)
        throw AppUrlParseError(AppUrlParseError::unknownAction,
                               host ? std::optional<std::string>(std::string(*host)) : std::nullopt);

    // 3. Query items, decoded once. A path after the host and a fragment are ignored.
    const UrlText::QueryItems items = UrlText::queryItems(rest);

    // 4. Files: split at every bare comma, empty pieces dropped, decoded again.
    std::vector<std::filesystem::path> files;
    bool invalidPiece = false;
    // `remaining` and the pieces are views into this string, so it must outlive the loop. A
    // missing value counts as empty and ends in the missing-files error below.
    const std::string filesValue = items.value("files").value_or("");
    std::string_view remaining = filesValue;
    // "/a,,/b" gives the pieces "/a", "" and "/b", hence two files.
    while (!remaining.empty()) {
        const auto comma = remaining.find(',');
        std::string_view piece = remaining.substr(0, comma);
        remaining = comma == std::string_view::npos ? std::string_view() : remaining.substr(comma + 1);
        if (piece.empty()) continue;
        if (auto path = decodedPath(piece))
            files.push_back(std::move(*path));
        else
            invalidPiece = true;
    }

    // 5, 6. Target and file list.
    const auto targetValue = items.value("target");
    std::optional<std::filesystem::path> target = targetValue ? decodedPath(*targetValue) : std::nullopt;
    // One undecodable or relative piece rejects the whole request, so it is not carried out on
    // part of its files.
    if (!target || files.empty() || invalidPiece) throw AppUrlParseError(AppUrlParseError::missingFilesOrTarget);

    // 7. Format.
    auto format = items.value("format");
    // A request without a format is accepted and keeps `format` empty.
    if (format && !FinderMenuItem::isArchiveExtension(*format))
        throw AppUrlParseError(AppUrlParseError::unsupportedFormat, *format);

    AppUrl request{*action, std::move(files), std::move(*target), std::move(format), std::nullopt};

    // 9. Date.
    if (auto dated = items.value("dated")) {
        auto seconds = decimalSeconds(*dated);
        if (!seconds) throw AppUrlParseError(AppUrlParseError::invalidDate, *dated);
        // Doubles hold whole seconds exactly up to 2^53; larger values are rounded.
        request.datedAt = Date(std::chrono::duration<double>(static_cast<double>(*seconds)));
    }
    return request;
}

AppUrl AppUrl::parse(std::string_view url) { return parse(url, AppInfo::kUrlScheme); }

std::vector<AppUrl> AppUrl::extractHere(const std::vector<std::filesystem::path>& archives) {
    std::vector<AppUrl> requests;
    std::map<std::string, std::size_t> indexOfFolder;
    for (const auto& archive : archives) {
        // With a trailing "/", parent_path would answer the item itself instead of its folder. The
        // trimmed text serves just for this; the archive is added as given.
        std::string text = archive.native();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        std::filesystem::path folder = std::filesystem::path(text).parent_path();
        // The size before the push is the index the new request will get; for a known folder
        // emplace keeps the old index. Indices stay valid when the vector grows, which pointers to
        // its elements would not.
        auto [it, inserted] = indexOfFolder.emplace(folder.native(), requests.size());
        if (inserted) requests.push_back(AppUrl{AppUrlAction::extractHere, {}, folder, std::nullopt, std::nullopt});
        requests[it->second].files.push_back(archive);
    }
    return requests;
}

std::string AppUrl::archiveName(const std::string& proposed, const std::string& extension) const {
    // A request without a date keeps the proposed name; otherwise the stamp is in the machine's
    // local time zone.
    if (!datedAt) return proposed;
    return datedName(proposed, extension, *datedAt, nullptr);
}

std::string datedArchiveName(const std::string& base, const std::string& extension, Date at,
                             const QTimeZone& timeZone) {
    // Same naming as archiveName, but in the zone given, so the result does not depend on the
    // machine's setting.
    return datedName(base, extension, at, &timeZone);
}

}  // namespace FinderMenu
