#pragma once
// What an archive window hands to its content: the shared models and the two
// actions that reach the window manager. The actions do nothing when unset or
// once the manager is gone.
#include <filesystem>
#include <functional>

namespace Core {
class ArchiveState;
class ArchiveSaveOptions;
}  // namespace Core

namespace Core {
class DropCompressor;
}

namespace Zolvane {

class AppState;
class ArchiveContentService;
class ArchiveWindow;
using Core::DropCompressor;

struct ArchiveWindowEnvironment {
    AppState* appState = nullptr;
    Core::ArchiveState* archiveState = nullptr;
    DropCompressor* dropCompressor = nullptr;
    Core::ArchiveSaveOptions* quickCompressOptions = nullptr;
    ArchiveContentService* contentService = nullptr;
    ArchiveWindow* window = nullptr;
    // Opens a dropped file in a window of its own (an archive) or as the
    // first entry of a new archive.
    std::function<void(const std::filesystem::path&)> openArchiveInNewWindow = [](const std::filesystem::path&) {};
    // Shows the quick-compress drop window.
    std::function<void()> openQuickCompressWindow = [] {};
    // Shows the settings window on the tab the app state selects.
    std::function<void()> openSettings = [] {};
    // Runs the action once the window's pending edits may be dropped (the
    // controller's unsaved-changes question); at once when there are none.
    std::function<void(std::function<void()>)> resolvePendingChanges = [](std::function<void()> proceed) {
        if (proceed) proceed();
    };
};

}  // namespace Zolvane
