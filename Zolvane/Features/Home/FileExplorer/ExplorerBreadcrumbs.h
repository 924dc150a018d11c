#pragma once
// The path bar's elements for a folder: each folder from the root down to it,
// named "Home" for the home folder and after the root volume for "/".
#include <QString>

#include <filesystem>
#include <vector>

namespace Zolvane {

struct Breadcrumb {
    QString name;
    std::filesystem::path url;

    const std::filesystem::path& id() const { return url; }
    bool operator==(const Breadcrumb&) const = default;
};

// Root first, the folder (links resolved) last. The walk goes on past the home folder.
std::vector<Breadcrumb> pathBreadcrumbs(const std::filesystem::path& currentDirectory,
                                        const std::filesystem::path& home);

}  // namespace Zolvane
