/*
 * Keeps the controllers of the open archive windows and decides whether a request focuses a
 * window, reuses an empty one or builds a new one. Opening an archive by path first looks for a
 * window already showing it, then for an empty one; createAndShowArchiveWindow is where new
 * windows are built and wired to the manager. The list of controllers stays in order of creation,
 * and each closing window removes its own controller from it through willCloseHandler.
 */
#include "Features/ArchiveWindow/ArchiveWindowManager.h"

#include "App/AppState.h"
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/ArchiveSupport/CatalogText.h"
#include "Core/Desktop/Desktop.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/RecentArchives.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "lk/Logger.h"

#include <QPointer>

#include <algorithm>

namespace Zolvane {
namespace {
const lk::Logger log("app.Zolvane", "lifecycle");
}

ArchiveWindowManager::ArchiveWindowManager(AppState& appState, DropCompressor* dropCompressor,
                                           Core::ArchiveSaveOptions* quickCompressOptions,
                                           std::function<void()> openQuickCompressWindow, QObject* parent)
    : QObject(parent),
      appState_(appState),
      dropCompressor_(dropCompressor),
      quickCompressOptions_(quickCompressOptions),
      openQuickCompressWindow_(std::move(openQuickCompressWindow)) {
    log.notice("ArchiveWindowManager initialised");
}

ArchiveWindowManager::~ArchiveWindowManager() {
    // The windows go with their controllers (children of this object); their
    // close handlers must not call back into a manager being destroyed.
    for (ArchiveWindowController* controller : windowControllers_) controller->willCloseHandler = nullptr;
}

Core::ArchiveState* ArchiveWindowManager::createAndShowArchiveWindow(const std::optional<Path>& url) {
    log.notice("Creating window", {{"url", url ? url->filename().string() : std::string("(empty)")}});
    // Fires once in the manager's life, before the first window's model exists; opening a window
    // after all have closed does not fire it again.
    if (!hasOpenedWindow_) {
        hasOpenedWindow_ = true;
        if (onFirstWindowOpened) onFirstWindowOpened();
    }

    auto state = std::make_unique<Core::ArchiveState>(*appState_.catalog(), appState_.engineSelector());
    // The callbacks below are stored in the model and the environment and may run after the
    // manager has gone, so they hold a guarded pointer.
    QPointer<ArchiveWindowManager> manager(this);
    state->folderAccessProvider = FolderAccessStore::shared().fileInProvider();
    // Passwords are asked by the window's own sheet, which the content
    // installs when it first shows.
    state->openFileExternally = [](const Path& file) { Desktop::shared().open(file); };
    state->focusWindowHolding = [manager](const Path& file) { return manager && manager->focusWindow(file); };
    // Taken before the model moves into the controller, which owns it from then on: the returned
    // pointer is good only as long as that controller lives.
    Core::ArchiveState* created = state.get();
    if (url) created->open(*url);

    ArchiveWindowEnvironment environment;
    environment.appState = &appState_;
    environment.dropCompressor = dropCompressor_;
    environment.quickCompressOptions = quickCompressOptions_;
    environment.openQuickCompressWindow = [open = openQuickCompressWindow_] {
        if (open) open();
    };
    environment.openSettings = [manager] {
        if (manager && manager->openSettings) manager->openSettings();
    };
    environment.openArchiveInNewWindow = [manager](const Path& file) {
        if (manager) manager->openDroppedInNewWindow(file);
    };
    // modelWindow() is asked before the new controller joins the list, so the window cascades from
    // an older one. With an empty list it is null, and the remembered frame or the centre is used.
    auto* controller = new ArchiveWindowController(std::move(state), std::move(environment), modelWindow(), this);
    windowControllers_.push_back(controller);
    controller->willCloseHandler = [manager, controller] {
        if (!manager) return;
        auto& list = manager->windowControllers_;
        list.erase(std::remove(list.begin(), list.end(), controller), list.end());
        // This runs inside the window's own closeEvent and the controller owns that window, so
        // deletion has to wait for the event loop.
        controller->deleteLater();
        if (list.empty() && manager->onLastWindowClosed) manager->onLastWindowClosed();
    };
    // The hook gets the finished controller while its window is still hidden.
    if (onWindowCreated) onWindowCreated(*controller);
    controller->showWindow();
    return created;
}

QWidget* ArchiveWindowManager::modelWindow() const {
    if (windowControllers_.empty()) return nullptr;
    ArchiveWindow* main = MainArchiveWindow::front();
    // The front window is used only when a listed controller owns it; otherwise, also when there
    // is no front window, the most recently created one serves.
    for (ArchiveWindowController* controller : windowControllers_)
        if (controller->window() == main) return main;
    return windowControllers_.back()->window();
}

void ArchiveWindowManager::openLaunchArchiveWindow() {
    log.notice("openLaunchArchiveWindow (existing windows: " + std::to_string(windowControllers_.size()) + ")");
    // An open window of any kind, even an empty one, is enough to make this do nothing.
    if (windowControllers_.empty()) createAndShowArchiveWindow(std::nullopt);
}

void ArchiveWindowManager::openArchiveWindow() {
    for (ArchiveWindowController* controller : windowControllers_) {
        if (!controller->archiveState().hasArchive()) {
            controller->showWindow();
            return;
        }
    }
    createAndShowArchiveWindow(std::nullopt);
}

void ArchiveWindowManager::openNewArchiveWindow() { createAndShowArchiveWindow(std::nullopt); }

void ArchiveWindowManager::openDroppedInNewWindow(const Path& url) {
    Core::ArchiveTypeDetector detector(*appState_.catalog());
    if (!detector.detect(url, true)) {
        openCreateArchiveWindow({url});
        return;
    }
    openArchiveWindow(url);
}

Core::ArchiveState* ArchiveWindowManager::openCreateArchiveWindow(const std::vector<Path>& urls) {
    // Goes straight to a new window, so an empty one that is already open is not reused. The
    // archive must be created before entries can be added to it.
    Core::ArchiveState* state = createAndShowArchiveWindow(std::nullopt);
    state->create(text("commonNewArchive").toStdString());
    if (!urls.empty()) state->add(urls);
    return state;
}

Core::ArchiveState* ArchiveWindowManager::openArchiveWindow(const Path& url) {
    Core::ArchiveState* state = showWindow(url);
    // Asked of the model that ended up with the path, whether its window was focused, reused or
    // new; an unsupported file is not noted as recent.
    if (state->isSupportedArchive(url)) RecentArchives::note(url);
    return state;
}

Core::ArchiveState* ArchiveWindowManager::showWindow(const Path& url) {
    // The search for a window already showing the file comes first, so an empty window does not
    // become a second view of the same archive.
    if (ArchiveWindowController* shown = focusWindow(url)) return &shown->archiveState();
    for (ArchiveWindowController* controller : windowControllers_) {
        // A new, unwritten archive holds an archive too: it is never replaced.
        if (controller->archiveState().hasArchive()) continue;
        log.notice("Reusing empty window to open " + url.filename().string());
        controller->archiveState().open(url);
        controller->showWindow();
        return &controller->archiveState();
    }
    log.notice("Opening a new window for " + url.filename().string());
    return createAndShowArchiveWindow(url);
}

ArchiveWindowController* ArchiveWindowManager::focusWindow(const Path& url) {
    const Path key = windowKey(url);
    for (ArchiveWindowController* controller : windowControllers_) {
        const auto& shown = controller->archiveState().url();
        // A new archive that was never written has no URL and cannot match.
        if (!shown) continue;
        std::error_code ec;
        // Equal keys also match two volumes of one split set. The file system is asked only when
        // the keys differ, which finds one file under two names, such as hard links. On an error,
        // for instance a missing file, equivalent returns false and the window is passed over.
        if (windowKey(*shown) != key && !std::filesystem::equivalent(*shown, url, ec)) continue;
        log.notice("Archive already open, focusing existing window for " + url.filename().string());
        controller->showWindow();
        return controller;
    }
    return nullptr;
}

// Reduces different spellings of a path to one key: relative parts and links are resolved, then
// the name of a split volume is replaced by that of its set. The key serves for comparison and
// need not name an existing file.
ArchiveWindowManager::Path ArchiveWindowManager::windowKey(const Path& url) const {
    std::error_code ec;
    Path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(url, ec), ec);
    // When resolving fails, dots are folded by text alone and links stay unresolved.
    if (ec) resolved = std::filesystem::absolute(url, ec).lexically_normal();
    const std::string name = resolved.filename().string();
    for (const auto& split : appState_.catalog()->allSplits()) {
        // The first pattern that matches decides. If its replacement yields no name, the loop
        // still ends and the full path is the key.
        if (!Core::CatalogText::containsMatch(split.pattern, name)) continue;
        if (auto setName = Core::CatalogText::replacingMatches(split.pattern, name, split.label))
            return resolved.parent_path() / *setName;
        break;
    }
    return resolved;
}

}  // namespace Zolvane
