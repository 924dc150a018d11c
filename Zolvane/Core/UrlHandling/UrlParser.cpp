/*
 * Turns a received URL into a request and logs the outcome, so that a caller sees a malformed URL
 * as an empty result instead of a parse exception.
 */
#include "Core/UrlHandling/UrlParser.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

#include "AppInfo.h"
#include "lk/Logger.h"

namespace Zolvane {

static const lk::Logger log("app.Zolvane", "url");

const std::string& UrlParser::appScheme() {
    static const std::string scheme = AppInfo::kUrlScheme;
    return scheme;
}

std::string UrlParser::logDate(FinderMenu::Date date) {
    const double seconds = date.time_since_epoch().count();
    // Floor rounds down before 1970 too: -0.0005 s becomes -1 ms and prints as 23:59:59 of the day
    // before, where a plain cast would give 0.
    const auto ms = static_cast<qint64>(std::floor(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() +
           " +0000";
}

std::optional<FinderMenu::AppUrl> UrlParser::parse(std::string_view url) const {
    FinderMenu::AppUrl request;
    try {
        request = FinderMenu::AppUrl::parse(url, appScheme());
    } catch (const FinderMenu::AppUrlParseError& error) {
        log.warning(std::string("Not an app url: ") + error.what());
        return std::nullopt;
    }
    // The success record carries only the target's last component and the number of files, not
    // their full paths.
    std::string target = request.target.filename().string();
    log.notice("Parsed app url: action=" + std::string(request.action.rawValue()) +
               ", files=" + std::to_string(request.files.size()) + ", target=" + target +
               ", format=" + request.format.value_or("-") +
               ", datedAt=" + (request.datedAt ? logDate(*request.datedAt) : std::string("-")));
    return request;
}

}  // namespace Zolvane
