#pragma once
// Reading the download site: comparing dotted versions and finding, in one
// page (a Markdown readme or an HTML folder listing), the newest version that
// is newer than the running one together with its package address. Pure: the
// update manager fetches the page and hands its text here.
#include "Features/Updates/UpdateInfo.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace Zolvane::UpdateChecker {

// The downloads folder of the primary site: its origin followed by "/downloads/".
QUrl defaultDownloadURL(const QUrl& primaryOrigin);

// True when `candidate` is strictly newer than `reference`. Each string reads
// as the numbers of its dot-separated components (a component's leading ASCII digits;
// a component without them, with other numeric characters, or past the signed
// 64-bit range is dropped), missing places counting as 0.
bool isVersion(const QString& candidate, const QString& reference);

// The folder a page lives in, against which its relative links resolve:
// ".../downloads/README.md" and ".../downloads/" both give ".../downloads/".
QUrl folderOf(const QUrl& page);

// Whether an address found on a page or sent as a redirect may be fetched or
// handed to the browser: https, or plain http to a numeric loopback host when
// `allowLoopbackHTTP` is set (tests run a local server).
bool isAllowedAddress(const QUrl& url, bool allowLoopbackHTTP);

struct ScrapeRules {
    bool allowLoopbackHTTP = false;
    // The last resort when no package address can be formed from the base.
    QUrl defaultDownloadURL;
};

// The newest version on the page newer than `currentVersion`, with its package
// address, or nothing. Relative links resolve against `baseURL`, a folder.
// A link whose address is not allowed keeps its version; the package is then
// "Zolvane-<version>.zip" in the base folder.
std::optional<UpdateInfo> extractNewerVersion(const QString& page, const QString& currentVersion, const QUrl& baseURL,
                                              const ScrapeRules& rules = {});

}  // namespace Zolvane::UpdateChecker
