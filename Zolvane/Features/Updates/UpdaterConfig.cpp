/*
 * Builds the updater's settings and derives from them the pages a check asks and the user agent it
 * can send. current() gathers the raw texts and hands them to from(), which parses and filters
 * them; the elevation command is added only afterwards, outside from(). Built-in origins and those
 * given as an argument go through the same origin() check, so page() can rely on a bare scheme,
 * host and port.
 */
#include "Features/Updates/UpdaterConfig.h"

#include "AppInfo.h"
#include "Core/Utilities/Bundle.h"
#include "Features/Updates/UpdateChecker.h"
#include "UpdaterDefaults.h"
#include "lk/Logger.h"

#include <QRegularExpression>
#include <QStringList>

#include <sys/utsname.h>

namespace Zolvane {

namespace {

const lk::Logger log("app.Zolvane", "updates");

// The version compared against when the identity header has none.
constexpr const char* kFallbackVersion = "1.4.0";

// scheme://host[:port] of an allowed origin, or empty.
QUrl origin(const QString& text, bool allowLoopbackHTTP) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return {};
    // Strict parsing gives an invalid URL for malformed text, where the default tolerant mode
    // would try to repair it.
    const QUrl url(trimmed, QUrl::StrictMode);
    const bool bare = url.path().isEmpty() || url.path() == QLatin1String("/");
    // page() replaces only the path, so a query, fragment or user name accepted here would be
    // carried into each page URL.
    if (!bare || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty() ||
        !UpdateChecker::isAllowedAddress(url, allowLoopbackHTTP)) {
        log.error("Update site refused", {{"origin", trimmed.toStdString()}});
        return {};
    }
    return url.adjusted(QUrl::RemovePath);
}

// The platform's reading of a boolean text: YES, true or 1, any case.
bool isYes(const std::string& value) {
    const QString v = QString::fromStdString(value).trimmed().toLower();
    return v == QLatin1String("yes") || v == QLatin1String("true") || v == QLatin1String("1");
}

QUrl page(const QUrl& origin, const char* path) {
    QUrl url = origin;
    url.setPath(QString::fromLatin1(path));
    return url;
}

}  // namespace

std::vector<QUrl> UpdaterConfig::candidateURLs() const {
    std::vector<QUrl> urls;
    for (const char* path : {"/downloads/README.md", "/downloads/"}) {
        for (const QUrl& site : {primaryOrigin, secondaryOrigin}) {
            if (!site.isEmpty()) urls.push_back(page(site, path));
        }
    }
    return urls;
}

QUrl UpdaterConfig::defaultDownloadURL() const { return UpdateChecker::defaultDownloadURL(primaryOrigin); }

UpdaterConfig UpdaterConfig::current() {
    Sources sources;
    sources.primaryOrigin = UpdaterDefaults::kPrimaryOrigin;
    sources.secondaryOrigin = UpdaterDefaults::kSecondaryOrigin;
    sources.homePage = UpdaterDefaults::kHomePage;
    sources.version = AppInfo::kShortVersion;
    sources.originsArgument = launchArgument("ZolvaneUpdateOrigins");
    sources.allowLoopbackArgument = launchArgument("ZolvaneUpdateAllowLoopbackHTTP");
    UpdaterConfig config = from(sources);
    if (const auto elevation = launchArgument("ZolvaneUpdateElevationCommand"); elevation && !elevation->empty())
        config.elevationCommand = *elevation;
    return config;
}

UpdaterConfig UpdaterConfig::from(const Sources& sources) {
    UpdaterConfig config;
    config.allowLoopbackHTTP = sources.allowLoopbackArgument && isYes(*sources.allowLoopbackArgument);
    QStringList origins{QString::fromStdString(sources.primaryOrigin), QString::fromStdString(sources.secondaryOrigin)};
    // The argument replaces both built-in origins, not just the first. An argument that is present
    // but empty therefore leaves no origins, and hasOrigins() is false.
    if (sources.originsArgument) {
        origins = QString::fromStdString(*sources.originsArgument)
                      .split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    }
    std::vector<QUrl> allowed;
    for (const QString& text : origins) {
        if (QUrl url = origin(text, config.allowLoopbackHTTP); !url.isEmpty()) allowed.push_back(url);
    }
    // Refused entries leave no gap: if the first of two is refused, the second becomes the
    // primary. Entries after the second allowed one are ignored.
    if (allowed.size() > 0) config.primaryOrigin = allowed[0];
    if (allowed.size() > 1) config.secondaryOrigin = allowed[1];
    const QUrl home(QString::fromStdString(sources.homePage).trimmed(), QUrl::StrictMode);
    // Unlike an origin, the home page may have a path. If its address is refused it stays empty,
    // without a log record.
    if (UpdateChecker::isAllowedAddress(home, config.allowLoopbackHTTP)) config.homePage = home;
    config.currentVersion =
        sources.version.empty() ? QString::fromLatin1(kFallbackVersion) : QString::fromStdString(sources.version);
    return config;
}

QString updateUserAgent(const QString& version) {
    struct utsname names {};
    const QString machine = ::uname(&names) == 0 ? QString::fromUtf8(names.machine) : QStringLiteral("unknown");
    // The two-argument arg() fills both places in one pass, so a "%1" inside the machine name is
    // not replaced again.
    return QStringLiteral("Mozilla/5.0 (X11; Linux %1) AppleWebKit/605.1.15 (KHTML, like Gecko) Zolvane/%2")
        .arg(machine, version);
}

}  // namespace Zolvane
