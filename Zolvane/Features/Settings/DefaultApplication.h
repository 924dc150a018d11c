#pragma once
// Which application the desktop opens a MIME type with, read in-process from
// the mimeapps.list files in the XDG order: for each folder of
// $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications and
// $XDG_DATA_DIRS/applications, first "<desktop>-mimeapps.list" for each name
// in $XDG_CURRENT_DESKTOP (lower case), then "mimeapps.list". The first file
// whose [Default Applications] group names an installed desktop file for the
// type decides. The files are read once per lookup object.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Zolvane {

class DefaultApplication {
public:
    // The files of the current environment.
    DefaultApplication();
    // Explicit files, in order, and the folders holding desktop files (tests).
    DefaultApplication(std::vector<std::filesystem::path> listFiles, std::vector<std::filesystem::path> applicationFolders);

    // The desktop file id of the default application; none when no file names
    // an installed one.
    std::optional<std::string> defaultFor(const std::string& mimeType) const;
    bool isDefault(const std::string& mimeType, const std::string& desktopFileId) const;

    // The mimeapps.list files in lookup order, and the applications folders.
    static std::vector<std::filesystem::path> listFiles();
    static std::vector<std::filesystem::path> applicationFolders();

private:
    void read(const std::vector<std::filesystem::path>& files);
    bool isInstalled(const std::string& desktopFileId) const;

    // Per file in order: MIME type -> desktop file ids.
    std::vector<std::map<std::string, std::vector<std::string>>> defaults_;
    std::vector<std::filesystem::path> applicationFolders_;
    mutable std::map<std::string, bool> installed_;
};

}  // namespace Zolvane
