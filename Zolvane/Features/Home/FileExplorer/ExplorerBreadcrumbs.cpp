/*
 * Lists a folder and its ancestors for the path bar by climbing from the resolved folder through
 * its parents, then reversing what was collected.
 */
#include "Features/Home/FileExplorer/ExplorerBreadcrumbs.h"

#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QFile>

#include <algorithm>

namespace fs = std::filesystem;

namespace Zolvane {

std::vector<Breadcrumb> pathBreadcrumbs(const fs::path& currentDirectory, const fs::path& home) {
    std::vector<Breadcrumb> crumbs;
    fs::path url = resolvingSymlinks(currentDirectory);
    for (;;) {
        QString name;
        if (url == home)
            name = QStringLiteral("Home");
        else if (url == "/")
            name = FileExplorerState::rootVolumeName();
        else
            name = QFile::decodeName(url.filename().c_str());
        crumbs.push_back({name, url});
        const fs::path parent = resolvingSymlinks(url.parent_path());
        // The parent of "/" is "/" itself, so the climb stops there. Both tests come after the
        // push, so the root gets a crumb too.
        if (parent == url || url == "/") break;
        url = parent;
    }
    std::reverse(crumbs.begin(), crumbs.end());
    return crumbs;
}

}  // namespace Zolvane
