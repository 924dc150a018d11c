#pragma once
// Where the updater looks and which version it compares against. Defaults
// come from the build configuration; only launch arguments can change them
// (-ZolvaneUpdateOrigins "<primary>[,<secondary>]",
// -ZolvaneUpdateAllowLoopbackHTTP YES, -ZolvaneUpdateElevationCommand <program>), never the stored settings, so a
// written settings file cannot point the updater at another site.
#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace Zolvane {

struct UpdaterConfig {
    // Origins (scheme, host, port) of the download site; empty when absent.
    QUrl primaryOrigin;
    QUrl secondaryOrigin;
    QUrl homePage;
    QString currentVersion;
    // Plain http to a numeric loopback host (tests run a local server).
    bool allowLoopbackHTTP = false;
    // The program that runs the hand-off's exchange with administrator
    // rights when the user cannot write the installed tree's folder.
    std::string elevationCommand = "pkexec";

    bool hasOrigins() const { return !primaryOrigin.isEmpty(); }
    // The pages a check asks, in order: each origin's "/downloads/README.md",
    // then each origin's "/downloads/".
    std::vector<QUrl> candidateURLs() const;
    // The primary site's downloads folder.
    QUrl defaultDownloadURL() const;

    // The running program's configuration.
    static UpdaterConfig current();

    struct Sources {
        std::string primaryOrigin;
        std::string secondaryOrigin;
        std::string homePage;
        std::string version;
        std::optional<std::string> originsArgument;
        std::optional<std::string> allowLoopbackArgument;
    };
    // Build values overridden by the launch arguments given. Origins that are
    // not https (or loopback http with the switch) are dropped and logged.
    static UpdaterConfig from(const Sources& sources);
};

// "Mozilla/5.0 (X11; Linux <machine>) AppleWebKit/605.1.15 (KHTML, like Gecko) Zolvane/<version>".
QString updateUserAgent(const QString& version);

}  // namespace Zolvane
