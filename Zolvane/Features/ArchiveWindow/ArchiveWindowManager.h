#pragma once
// The owner of every archive window, and the only way the application opens
// one. One window per archive: asking for a window for a file brings forward
// the window that already shows it (or another volume of its split set), else
// reuses a window that shows nothing, else opens a new one cascaded from the
// main window.
//
// Two paths name the same archive when they lead to the same file: symbolic
// links are resolved, and letter case counts ("A.zip" and "a.zip" are two
// archives on this system).
#include "Core/UrlHandling/Handlers/ArchiveWindowManaging.h"
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace Core {
class ArchiveState;
class ArchiveSaveOptions;
}  // namespace Core

namespace Core {
class DropCompressor;
}

namespace Zolvane {

class AppState;
class ArchiveWindowController;
using Core::DropCompressor;

class ArchiveWindowManager : public QObject, public ArchiveWindowManaging {
    Q_OBJECT
public:
    using Path = std::filesystem::path;

    ArchiveWindowManager(AppState& appState, DropCompressor* dropCompressor,
                         Core::ArchiveSaveOptions* quickCompressOptions, std::function<void()> openQuickCompressWindow,
                         QObject* parent = nullptr);
    ~ArchiveWindowManager() override;

    // Every open archive window, in the order they were made.
    const std::vector<ArchiveWindowController*>& windowControllers() const { return windowControllers_; }
    // Set when the first window is made; never reset.
    bool hasOpenedWindow() const { return hasOpenedWindow_; }

    // Run once, when the first window is made.
    std::function<void()> onFirstWindowOpened;
    // Run when a closing window leaves no other.
    std::function<void()> onLastWindowClosed;
    // Run for every new window before it shows (the menus give it its menu bar).
    std::function<void(ArchiveWindowController&)> onWindowCreated;
    // Shows the settings window (the windows' toolbars reach it through here).
    std::function<void()> openSettings;

    // The window of a plain launch: one empty window, unless windows are open.
    void openLaunchArchiveWindow();
    // Brings an empty window forward, or makes one.
    void openArchiveWindow();
    // Always a new empty window.
    void openNewArchiveWindow();
    // A file dropped on a window's open-in-new-window zone: an archive opens
    // by the one-window rule; any other file starts a new archive.
    void openDroppedInNewWindow(const Path& url);
    // A new window with a new, unwritten archive holding the files as
    // pending additions.
    Core::ArchiveState* openCreateArchiveWindow(const std::vector<Path>& urls) override;
    // showWindow, and the archive noted among the recent ones when supported.
    Core::ArchiveState* openArchiveWindow(const Path& url) override;
    // The one-window-per-archive rule.
    Core::ArchiveState* showWindow(const Path& url) override;
    // Brings forward the window showing that archive, if any.
    ArchiveWindowController* focusWindow(const Path& url);

    // What two archive paths are compared by: the resolved path, with the
    // volume part of a split set's name made the same for every volume.
    Path windowKey(const Path& url) const;

private:
    Core::ArchiveState* createAndShowArchiveWindow(const std::optional<Path>& url);
    QWidget* modelWindow() const;

    AppState& appState_;
    DropCompressor* dropCompressor_;
    Core::ArchiveSaveOptions* quickCompressOptions_;
    std::function<void()> openQuickCompressWindow_;
    std::vector<ArchiveWindowController*> windowControllers_;
    bool hasOpenedWindow_ = false;
};

}  // namespace Zolvane
