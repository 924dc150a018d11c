// Launching: will-finish, the launch sequence and reopen.
#include "App/AppDelegate.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "App/AppMenus.h"
#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/Theme/AppTheme.h"
#include "Core/UrlHandling/FinderRequestSenders.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "Core/DropCompressor.h"
#include "Features/DropWindow/DropMenuBarItem.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"
#include "Features/LaunchParameters/LaunchParameters.h"
#include "Core/UrlHandling/Handlers/AppUrlHandler.h"
#include "Features/Updates/UpdateInstaller.h"
#include "Features/Updates/UpdateManager.h"
#include "FinderMenu/FinderServices.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "lifecycle");

namespace {

// The cleaner is a local of the coroutine, so it lives across both awaits. The two removals run
// one after the other, never at once.
QCoro::Task<void> removeLeftovers() {
    Core::CacheCleaner cleaner;
    auto leftovers = cleaner.removeLeftovers(Core::CacheCleaner::folder(), Core::CacheCleaner::launchFolder());
    co_await std::move(leftovers);
    auto partial = cleaner.removeStalePartialOutputs();
    co_await std::move(partial);
}

}  // namespace

// Makes only the shared state; windows and controllers wait for applicationDidFinishLaunching().
AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
    log.notice("AppDelegate.init starting");
    appState_ = std::make_unique<AppState>();
    // The quit path ends by calling this with 0. As a replaceable function it lets a host take the
    // exit over.
    exitApplication = [](int code) { QCoreApplication::exit(code); };
    log.notice("AppDelegate.init complete — appState ready");
}

// Waiting runs a nested event loop, so other events can still be handled during the destruction.
// Tasks that were never started or are already finished are skipped.
AppDelegate::~AppDelegate() {
    // Teardown right after launch or quit must not cut a clean-up off mid-folder.
    for (auto* task : {&leftoversTask_, &quitTask_})
        if (*task && !(*task)->isReady()) QCoro::waitFor(**task);
    // The windows first: they use the compressor and the options.
    archiveWindowManager_.reset();
    dropWindowController_.reset();
}

// Only the exact value "1" counts. The launch steps then return at once, and a reopen reports true
// without touching a window.
bool AppDelegate::isRunningInPreview() { return qgetenv("ZOLVANE_PREVIEW_HOST") == "1"; }

// Read from the settings at each call, so a change applies without a restart.
bool AppDelegate::quitOnLastWindowClosed() const {
    return Platform::UserDefaults::standard().boolValue(Core::Keys::quitOnLastWindowClosed);
}

bool AppDelegate::extractOnOpen() const {
    return Platform::UserDefaults::standard().boolValue(Core::Keys::extractOnOpen);
}

// Runs before the window manager exists, so the open() at its end only queues this launch's items.
// The arguments and folder are kept for applicationDidFinishLaunching() and runOwnService(). The
// server may be null; the sender check is then not installed.
void AppDelegate::applicationWillFinishLaunching(const LaunchArguments& own, const fs::path& cwd,
                                                 RequestChannel::Server* server) {
    if (isRunningInPreview()) return;
    log.notice("applicationWillFinishLaunching");
    AppTheme::applySavedAppearance();
    if (server) FinderRequestSenders::install(*server);
    ownArguments_ = own;
    ownCwd_ = cwd;
    // This launch's own items arrive as the first delivery, before any a
    // later launch may send.
    if (!own.items.empty()) open(own.resolvedItems(cwd));
}

// Builds the parts in order of dependency, decides on the first window, replays what was queued,
// and only then declares the launch finished. Two switches matter to other methods: once
// archiveWindowManager_ is set, open() stops queuing, and once launchFinished_ is set, receive()
// stops deferring.
void AppDelegate::applicationDidFinishLaunching() {
    if (isRunningInPreview()) return;
    log.notice("applicationDidFinishLaunching — creating window manager");
    QPointer<AppDelegate> self(this);

    // Kept in a member so that the destructor can wait for it; the launch itself does not.
    leftoversTask_.emplace(removeLeftovers());

    // The compressor and the options below are passed on as raw pointers, so they must exist
    // before the two window owners and outlive them.
    dropCompressor_ = std::make_unique<DropCompressor>(appState_->catalog(), appState_->engineSelector(),
                                                       FolderAccessStore::shared().fileInProvider());
    quickCompressOptions_ = std::make_unique<Core::ArchiveSaveOptions>(Platform::UserDefaults::standard(),
                                                                       Core::ArchiveSaveOptions::Storage::quickCompress);
    dropWindowController_ = std::make_unique<DropWindowController>(dropCompressor_.get(), quickCompressOptions_.get());

    archiveWindowManager_ = std::make_unique<ArchiveWindowManager>(*appState_, dropCompressor_.get(),
                                                                   quickCompressOptions_.get(), [self] {
                                                                       if (self) self->showDropWindow();
                                                                   });
    archiveWindowManager_->onLastWindowClosed = [self] {
        if (!self) return;
        // A running action keeps the application alive even when the setting is on. The quit is
        // posted, not run, because this callback comes from inside the closing of a window.
        if (self->quitOnLastWindowClosed() && !Core::ExtractionProgressCenter::shared().isRunningAction()) {
            log.notice("Last archive window closed — quitting");
            self->requestTerminate(QuitSource::lastWindowClosed);
        }
    };
    if (commands) {
        commands->windowManager = archiveWindowManager_.get();
        commands->dropWindowController = dropWindowController_.get();
        commands->quit = [self] {
            if (self) self->requestQuit(QuitSource::user);
        };
        // The window manager's callbacks can outlive the commands object, so they hold a guarded
        // pointer and do nothing once it is gone.
        QPointer<AppCommands> menus(commands);
        archiveWindowManager_->openSettings = [menus] {
            if (menus) menus->showSettings();
        };
        archiveWindowManager_->onWindowCreated = [menus](ArchiveWindowController& controller) {
            if (menus) controller.window()->setMenuBar(menus->makeMenuBar(controller.window()));
        };
    }

    // A plain new with this as parent: Qt deletes the controller together with the delegate.
    extractionProgressWindowController_ =
        new ExtractionProgressWindowController(Core::ExtractionProgressCenter::shared(), this);

    finderServices_ = std::make_unique<FinderMenu::FinderServices>([self](std::vector<FinderMenu::AppUrl> urls) {
        if (self) self->performService(std::move(urls));
    });

    // The actions are matched by position: drop window, open panel, new window. Swapping two would
    // compile and run the wrong one.
    dropMenuBarItem_ = std::make_unique<DropMenuBarItem>(DropMenuBarItem::Actions{
        [self] {
            if (self) self->showDropWindow();
        },
        [self] {
            if (self) self->openArchiveUsingOpenPanel();
        },
        [self] {
            if (self) self->openNewArchiveWindow();
        },
    });

    if (LaunchParameters::opensDropWindow()) {
        showDropWindow();
        const auto files = LaunchParameters::filesToAdd();
        if (!files.empty()) dropWindowController_->compress(files);
    }

    const bool parametersOpenWindow = LaunchParameters::opensWindow();

    const Core::LaunchEvent event = ownArguments_.launchEvent();
    log.debug("Launch event", {{"event", ownArguments_.items.empty() ? (ownArguments_.service ? "oapp (service)" : "oapp")
                                                                       : "odoc"}});
    const bool appItself = Core::Launch::isAppItself(event);

    // Three cases. Launch parameters that open a window record the reason but get no launch window
    // on top. A launch for the application itself may open one. Otherwise the reason is left to
    // the queued items or the service, which record it when they run.
    if (parametersOpenWindow) {
        launch_.started(Core::Launch::Reason::launchParameters);
    } else if (appItself) {
        if (launch_.started(Core::Launch::Reason::app)) openLaunchWindow();
    } else {
        log.notice("Not launched for the app itself (pending open urls: " + std::to_string(pendingOpenURLs_.size()) +
                   ")");
    }

    // Needs the window manager, and comes before the replay, so parameters take effect ahead of
    // queued items.
    LaunchParameters::applyIfNeeded(*archiveWindowManager_);

    if (!pendingOpenURLs_.empty()) {
        // Taken out of the member first, because open() is the method that appends to it.
        auto pending = std::move(pendingOpenURLs_);
        pendingOpenURLs_.clear();
        size_t count = 0;
        // Counts items, not deliveries: two deliveries of 2 and 3 items are logged as 5.
        for (const auto& delivery : pending) count += delivery.size();
        log.notice("Replaying " + std::to_string(count) + " queued open url(s)");
        // Each as it arrived: one delivery's first URL decides what it is.
        for (auto& delivery : pending) open(std::move(delivery));
    }
    // Set before the deferred requests run: runOwnService() empties that list just once, so a
    // request put there afterwards would never run.
    launchFinished_ = true;
    runOwnService();

    // An update handed off waits for this quit; a declined one is told to
    // the updater, which keeps its hand-off waiting for a later quit.
    QPointer<AppDelegate> delegate(this);
    UpdateInstaller::setQuitRequest([delegate](std::function<void()> declined) {
        if (!delegate) return;
        // Shared so that the slot can disconnect its own connection, which makes declined() run at
        // most once. The connection is made before requestQuit(), because that can emit
        // quitDeclined before it returns, for example when a window has unsaved changes.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(delegate.data(), &AppDelegate::quitDeclined, delegate.data(), [once, declined] {
            QObject::disconnect(*once);
            declined();
        });
        delegate->requestQuit(QuitSource::user);
    });
    // A coarse timer may fire up to 5 % early; the check is promised no sooner than the delay.
    QTimer::singleShot(updateCheckDelayMs, Qt::PreciseTimer, this,
                       [] { UpdateManager::shared().checkForUpdates(false); });

    log.notice("applicationDidFinishLaunching done");
    emit launchFinished();
}

// Also called by receive() for a later launch that asks for nothing. A process that has so far
// only served the file manager may get its launch window here; otherwise a new archive window
// opens only if nothing is visible.
bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (isRunningInPreview()) return true;
    log.notice(std::string("applicationShouldHandleReopen (hasVisibleWindows: ") +
               (hasVisibleWindows ? "true" : "false") + ")");
    if (launch_.started(Core::Launch::Reason::app)) {
        openLaunchWindow();
    } else if (hasVisibleWindows) {
        // Returns without raising anything; for a later launch, receive() does that if it came
        // with an activation token.
        return true;
    } else if (archiveWindowManager_) {
        archiveWindowManager_->openArchiveWindow();
    }
    if (ArchiveWindow* front = MainArchiveWindow::front()) {
        front->raise();
        front->activateWindow();
    }
    return true;
}

// A running action always says no. Without one, either the user's setting or a finished file
// manager launch is enough.
bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    return !Core::ExtractionProgressCenter::shared().isRunningAction() &&
           (quitOnLastWindowClosed() || finderLaunchIsOver());
}

void AppDelegate::openLaunchWindow() {
    log.notice("Opening launch window");
    if (archiveWindowManager_) archiveWindowManager_->openLaunchArchiveWindow();
}

// Counts every kind of top-level window, not just archive windows, and minimised ones too, since
// the user can still bring them back.
bool AppDelegate::anyWindowOnScreen() const {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isWindow() && (widget->isVisible() || widget->isMinimized())) return true;
    return false;
}

bool AppDelegate::finderLaunchIsOver() const {
    auto& center = Core::ExtractionProgressCenter::shared();
    const bool usedAsApp = archiveWindowManager_ && archiveWindowManager_->hasOpenedWindow();
    // Failed jobs count like a window on screen, so that the process does not vanish before the
    // user has seen the failure.
    return launch_.isOver(usedAsApp, center.isRunningAction(), center.hasFailedJobs() || anyWindowOnScreen());
}

void AppDelegate::openArchiveUsingOpenPanel() {
    if (commands) commands->openArchiveUsingOpenPanel();
}

void AppDelegate::openCreateArchiveWindow() {
    if (archiveWindowManager_) archiveWindowManager_->openCreateArchiveWindow({});
}

void AppDelegate::openNewArchiveWindow() {
    if (archiveWindowManager_) archiveWindowManager_->openNewArchiveWindow();
}

// Like the other window methods here, does nothing before the launch has built its controller.
void AppDelegate::showDropWindow() {
    if (dropWindowController_) dropWindowController_->show();
}

}  // namespace Zolvane
