#pragma once
// Launch settings that put the application straight into a situation: a new
// archive holding given files, or an archive opened at a folder with files
// added, a search run and entries selected. Read from the argument domain of
// the settings ("-Key value" on the command line):
//
//   NewArchive   Boolean text: a new archive window (ArchivePath is then ignored)
//   AddFiles     paths joined by ",", each trimmed of spaces and tabs
//   ArchivePath  the archive to open
//   NavigatePath folder names joined by "/", entered one level each
//   SearchQuery  a search to run
//   SelectItem   entry names joined by ",", each trimmed of spaces and tabs
//   DropWindow   Boolean text: the quick-compress window (start-up's own)
//
// Missing folders and entries are logged (category "launch") and skipped.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveWindowManaging;

class LaunchParameters {
public:
    LaunchParameters() = delete;

    static bool opensDropWindow();
    // The paths of "AddFiles".
    static std::vector<std::filesystem::path> filesToAdd();
    // The drop window, a new archive or an archive to open.
    static bool opensWindow();

    // Acts on the keys; what waits for the archive runs in a task of its own.
    static void applyIfNeeded(ArchiveWindowManaging& windowManager);

    // Reads Boolean text as the platform's string value does: past leading
    // blanks, a sign and zeros, "Y", "y", "T", "t" or a digit 1-9 is true.
    static bool boolValue(std::string_view text);
    // Splits on ",", trims spaces and tabs, skips empty pieces.
    static std::vector<std::string> names(std::string_view joined);
    static std::vector<std::filesystem::path> files(std::string_view joined);

    // Waits for the state's open and add, then navigates, adds, searches and
    // selects, each when given.
    static QCoro::Task<void> drive(Core::ArchiveState* state, std::optional<std::string> navigate,
                                   std::vector<std::filesystem::path> add, std::optional<std::string> search,
                                   std::optional<std::string> select);
};

}  // namespace Zolvane
