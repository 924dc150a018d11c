// The user's home folder, the standard locations and the mounted volumes.
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include "Platform/MountedVolumes.h"
#include "Platform/XdgPaths.h"

#include <QFile>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace Zolvane {

ExplorerPlaces& ExplorerPlaces::shared() {
    static ExplorerPlaces places;
    return places;
}

QString FileExplorerState::rootVolumeName() { return QStringLiteral("File System"); }

fs::path FileExplorerState::realHomeDirectory() {
    if (const auto& injected = ExplorerPlaces::shared().home) return resolvingSymlinks(*injected);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return resolvingSymlinks(result->pw_dir);
    const char* home = std::getenv("HOME");
    return resolvingSymlinks(home && home[0] == '/' ? fs::path(home) : fs::path("/"));
}

std::vector<LocationItem> FileExplorerState::standardLocations() {
    const ExplorerPlaces& places = ExplorerPlaces::shared();
    const fs::path home = realHomeDirectory();
    // The user's XDG folder when one is configured, else the home folder plus the usual name.
    auto userFolder = [&home](const char* key, const char* name) {
        return resolvingSymlinks(Platform::XdgPaths::configuredUserDir(key).value_or(home / name));
    };
    std::vector<LocationItem> rows{
        {QStringLiteral("Home"), home, QStringLiteral("house.fill"), true},
        {QStringLiteral("Downloads"), userFolder("XDG_DOWNLOAD_DIR", "Downloads"), QStringLiteral("arrow.down.circle.fill"), true},
        {QStringLiteral("Documents"), userFolder("XDG_DOCUMENTS_DIR", "Documents"), QStringLiteral("doc.fill"), true},
        {QStringLiteral("Desktop"), userFolder("XDG_DESKTOP_DIR", "Desktop"), QStringLiteral("desktopcomputer"), true},
    };
    std::error_code ec;
    if (fs::exists(places.applications, ec))
        rows.push_back({QStringLiteral("Applications"), resolvingSymlinks(places.applications), QStringLiteral("app.dashed"), true});
    if (auto volumes = Platform::MountedVolumes::browsableVolumes(places.mountInfo)) {
        for (const fs::path& volume : *volumes) {
            const fs::path resolved = resolvingSymlinks(volume);
            const QString last = QFile::decodeName(volume.filename().c_str());
            const QString name = (resolved == "/" || last.isEmpty()) ? rootVolumeName() : last;
            rows.push_back({name, resolved, QStringLiteral("internaldrive.fill"), true});
        }
    }
    return rows;
}

}  // namespace Zolvane
