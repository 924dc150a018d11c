#pragma once
// What the app-URL handlers need of the archive windows. The window manager
// implements it; handler tests implement it with a recorder. Every call runs
// on the GUI thread and answers the state of the window it showed, owned by
// that window (never null).
#include <filesystem>
#include <vector>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveWindowManaging {
public:
    virtual ~ArchiveWindowManaging() = default;

    // One window per archive: the window already showing `url` comes to the
    // front, else an empty window is reused, else a new one opens.
    virtual Core::ArchiveState* showWindow(const std::filesystem::path& url) = 0;
    // showWindow, then `url` is noted among the recent archives when the
    // window's state takes it for a supported archive.
    virtual Core::ArchiveState* openArchiveWindow(const std::filesystem::path& url) = 0;
    // A new window holding a new, unwritten archive with `files` added as
    // pending edits; nothing is written until the user saves. The window
    // comes to the front and is activated: the request came from outside.
    virtual Core::ArchiveState* openCreateArchiveWindow(const std::vector<std::filesystem::path>& files) = 0;
};

}  // namespace Zolvane
