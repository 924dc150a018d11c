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

// One instance for the whole process: whatever is set on it, such as home or mountInfo, affects
// every later read by the functions below.
ExplorerPlaces& ExplorerPlaces::shared() {
    static ExplorerPlaces places;
    return places;
}

QString FileExplorerState::rootVolumeName() { return QStringLiteral("File System"); }

// Tries the injected home, then the user database, then HOME, and at last "/". The first three are
// resolved like the paths in navigateTo, so they compare equal to them.
fs::path FileExplorerState::realHomeDirectory() {
    ++ExplorerPlaces::shared().homeReads;
    if (const auto& injected = ExplorerPlaces::shared().home) return resolvingSymlinks(*injected);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size. The strings of
    // entry lie in this buffer, so pw_dir is valid only as long as it lives.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A return of 0 alone is not enough: a user without an entry also gives 0, but with a null
    // result.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return resolvingSymlinks(result->pw_dir);
    const char* home = std::getenv("HOME");
    return resolvingSymlinks(home && home[0] == '/' ? fs::path(home) : fs::path("/"));
}

// An empty optional from browsableVolumes is passed on as it is, so callers can tell it from an
// empty list.
std::optional<std::vector<fs::path>> FileExplorerState::mountedVolumes() {
    ExplorerPlaces& places = ExplorerPlaces::shared();
    ++places.mountInfoReads;
    auto volumes = Platform::MountedVolumes::browsableVolumes(places.mountInfo);
    if (volumes)
        for (fs::path& volume : *volumes) volume = resolvingSymlinks(volume);
    return volumes;
}

QString FileExplorerState::volumeName(const fs::path& volume) {
    const QString last = QFile::decodeName(volume.filename().c_str());
    // "/mnt/data" gives "data". The root has no file name, and neither has a path ending in a
    // slash, so both get the root's name.
    return (volume == "/" || last.isEmpty()) ? rootVolumeName() : last;
}

std::vector<LocationItem> FileExplorerState::standardLocations() {
    const fs::path home = realHomeDirectory();
    return standardLocations(home, mountedVolumes());
}

// Takes home and volumes as arguments, so a caller that already holds them causes no second read
// of either.
std::vector<LocationItem> FileExplorerState::standardLocations(const fs::path& home,
                                                               const std::optional<std::vector<fs::path>>& volumes) {
    const ExplorerPlaces& places = ExplorerPlaces::shared();
    // The user's XDG folder when one is configured, else the home folder plus the usual name.
    auto userFolder = [&home](const char* key, const char* name) {
        return resolvingSymlinks(Platform::XdgPaths::configuredUserDir(key).value_or(home / name));
    };
    // These four rows are listed without checking that their folders exist; with home "/home/a"
    // and nothing configured, Downloads is "/home/a/Downloads".
    std::vector<LocationItem> rows{
        {QStringLiteral("Home"), home, QStringLiteral("house.fill"), true},
        {QStringLiteral("Downloads"), userFolder("XDG_DOWNLOAD_DIR", "Downloads"), QStringLiteral("arrow.down.circle.fill"), true},
        {QStringLiteral("Documents"), userFolder("XDG_DOCUMENTS_DIR", "Documents"), QStringLiteral("doc.fill"), true},
        {QStringLiteral("Desktop"), userFolder("XDG_DESKTOP_DIR", "Desktop"), QStringLiteral("desktopcomputer"), true},
    };
    std::error_code ec;
    // Applications appears only if its folder exists; with the error code passed, a failed check
    // does not throw.
    if (fs::exists(places.applications, ec))
        rows.push_back({QStringLiteral("Applications"), resolvingSymlinks(places.applications), QStringLiteral("app.dashed"), true});
    // Volumes come last, in the order given, and an empty optional simply adds no rows.
    if (volumes)
        for (const fs::path& volume : *volumes)
            rows.push_back({volumeName(volume), volume, QStringLiteral("internaldrive.fill"), true});
    return rows;
}

}  // namespace Zolvane
