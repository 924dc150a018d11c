#pragma once
// The life of the application process: the application-wide objects and the
// order they are made in, why this launch happened, the routing of requests
// to their handlers, and the one way the application quits.
//
//   AppDelegate.cpp          will-finish, the launch sequence, reopen
//   AppDelegate+Routing.cpp  opened items and app URLs, services, the channel's requests
//   AppDelegate+Quit.cpp     the quit request, its question, clearing the cache
//
// Everything lives on the GUI thread. Tasks that outlive a call hold the
// delegate through a QPointer and do nothing once it is gone.
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/LaunchArguments.h"
#include "Core/Launch.h"
#include "FinderMenu/AppUrl.h"

namespace Core {
class ArchiveSaveOptions;
}

namespace FinderMenu {
class FinderServices;
}

namespace Core {
class DropCompressor;
}

namespace Zolvane {

struct AlertSpec;
class AppCommands;
class AppState;
class AppUrlHandler;
class ArchiveWindowManager;
using Core::DropCompressor;
class DropMenuBarItem;
class DropWindowController;
class ExtractionProgressWindowController;

namespace RequestChannel {
class Server;
struct Message;
}  // namespace RequestChannel

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Who asked to quit. A signal (SIGTERM, SIGINT, SIGHUP) cannot be asked
    // back: it quits as "Quit anyway" would.
    enum class QuitSource { user, lastWindowClosed, launchOver, session, signal };

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // A design-preview host (ZOLVANE_PREVIEW_HOST=1) runs the code without
    // any launch work.
    static bool isRunningInPreview();

    // ---- Launch (AppDelegate.cpp) ----
    // Appearance, the channel's sender check, and this launch's own request
    // queued as a delivery (its service kept for after the replay).
    void applicationWillFinishLaunching(const LaunchArguments& own, const std::filesystem::path& cwd,
                                        RequestChannel::Server* server);
    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // ---- Routing (AppDelegate+Routing.cpp) ----
    // One delivery of items opened with the application.
    void open(std::vector<LaunchItem> items);
    // The requests of the services.
    void performService(std::vector<FinderMenu::AppUrl> urls);
    // A message of a later launch or the file-manager helper.
    void receive(const RequestChannel::Message& message);
    // A new handler of the class the action names.
    std::unique_ptr<AppUrlHandler> handler(FinderMenu::AppUrlAction action) const;

    // ---- Quitting (AppDelegate+Quit.cpp) ----
    // Every quit passes through here.
    void requestQuit(QuitSource source = QuitSource::user);
    bool isQuitting() const { return quitting_; }

    // ---- What the delegate holds ----
    AppState& appState() const { return *appState_; }
    ArchiveWindowManager* archiveWindowManager() const { return archiveWindowManager_.get(); }
    DropWindowController* dropWindowController() const { return dropWindowController_.get(); }
    ExtractionProgressWindowController* extractionProgressWindowController() const {
        return extractionProgressWindowController_;
    }
    DropMenuBarItem* dropMenuBarItem() const { return dropMenuBarItem_.get(); }
    FinderMenu::FinderServices* finderServices() const { return finderServices_.get(); }
    const Core::Launch& launch() const { return launch_; }
    size_t pendingDeliveries() const { return pendingOpenURLs_.size(); }

    // The menus, hooked up once the window manager exists.
    AppCommands* commands = nullptr;

    // Seams. Tests record the handlers made and the exit instead of ending
    // the process; the delay of the automatic update check is theirs too.
    std::function<std::unique_ptr<AppUrlHandler>(FinderMenu::AppUrlAction)> makeHandler;
    std::function<void(int)> exitApplication;
    int updateCheckDelayMs = 2500;

    void openArchiveUsingOpenPanel();
    void openCreateArchiveWindow();
    void openNewArchiveWindow();
    void showDropWindow();

signals:
    // After the launch sequence's last step.
    void launchFinished();
    // After each routed action's task has ended.
    void actionFinished();
    // A quit request that did not end the application (kept open by the
    // user, or waiting for windows with unsaved changes).
    void quitDeclined();

private:
    void openLaunchWindow();
    void requestTerminate(QuitSource source);
    void quitOnceCacheIsCleared();
    bool finderLaunchIsOver() const;
    bool anyWindowOnScreen() const;
    bool quitOnLastWindowClosed() const;
    bool extractOnOpen() const;

    void perform(std::vector<FinderMenu::AppUrl> urls);
    void run(std::shared_ptr<AppUrlHandler> handler, std::vector<FinderMenu::AppUrl> urls);
    void runOwnService();
    void runService(LaunchArguments::Service service, const std::vector<std::filesystem::path>& files);
    void activateFrontWindow(const std::string& token);

    static QCoro::Task<void> runTask(QPointer<AppDelegate> self, std::shared_ptr<AppUrlHandler> handler,
                                     std::vector<FinderMenu::AppUrl> urls);
    static QCoro::Task<void> askAboutRunningJobs(QPointer<AppDelegate> self, bool extraction);
    static QCoro::Task<void> forceQuit(QPointer<AppDelegate> self);
    static QCoro::Task<void> clearCacheThenExit(QPointer<AppDelegate> self);

    std::unique_ptr<AppState> appState_;
    // Cache clean-ups run on a worker; held so teardown can wait for them.
    std::optional<QCoro::Task<void>> leftoversTask_;
    std::optional<QCoro::Task<void>> quitTask_;
    std::unique_ptr<DropCompressor> dropCompressor_;
    std::unique_ptr<Core::ArchiveSaveOptions> quickCompressOptions_;
    std::unique_ptr<DropWindowController> dropWindowController_;
    std::unique_ptr<ArchiveWindowManager> archiveWindowManager_;
    // A child of the delegate.
    ExtractionProgressWindowController* extractionProgressWindowController_ = nullptr;
    std::unique_ptr<FinderMenu::FinderServices> finderServices_;
    std::unique_ptr<DropMenuBarItem> dropMenuBarItem_;
    // Deliveries that arrived before the window manager existed, in arrival order.
    std::vector<std::vector<LaunchItem>> pendingOpenURLs_;
    Core::Launch launch_;

    // Requests of later launches that need the launch to have finished.
    std::vector<std::function<void()>> deferred_;
    LaunchArguments ownArguments_;
    std::filesystem::path ownCwd_;
    bool launchFinished_ = false;
    bool askingToQuit_ = false;
    bool quitting_ = false;
};

// The question a quit asks while jobs run (extraction texts when any
// extraction runs, else compression texts): Cancel, Quit Anyway.
AlertSpec appQuitQuestion(bool extraction);

}  // namespace Zolvane
