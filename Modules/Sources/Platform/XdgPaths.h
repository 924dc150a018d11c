#pragma once
// Stands in for the file manager's standard folders: the per-user base folders
// of the XDG Base Directory rules and the user's Downloads, Documents and
// Desktop folders from xdg-user-dirs. Values are read from the environment at
// every call, so a process (or a test) that changes the variables sees the change.
#include <filesystem>
#include <optional>
#include <string>

namespace Platform::XdgPaths {

// The folder name the application uses inside each base folder.
inline constexpr const char* kAppFolderName = "zolvane";

// $HOME, or the password database's home folder when HOME is unset or relative.
std::filesystem::path homeDir();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path cacheHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataHome();
// $XDG_RUNTIME_DIR when set; else /run/user/<uid> when that folder exists,
// belongs to the user and is private; else a "runtime" folder inside the cache
// home (a warning is logged once). Relative variable values are ignored, as
// the XDG rules require.
std::filesystem::path runtimeDir();
// The value of one key of <config home>/user-dirs.dirs ("XDG_DOWNLOAD_DIR",
// "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", ...), when it is set to a usable path.
std::optional<std::filesystem::path> configuredUserDir(const std::string& key);
// XDG_DOWNLOAD_DIR from <config home>/user-dirs.dirs, else ~/Downloads.
std::filesystem::path downloadsDir();
// XDG_DOCUMENTS_DIR, else ~/Documents.
std::filesystem::path documentsDir();
// XDG_DESKTOP_DIR, else ~/Desktop.
std::filesystem::path desktopDir();

}  // namespace Platform::XdgPaths
