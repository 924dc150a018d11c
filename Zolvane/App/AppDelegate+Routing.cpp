// Routing: items opened with the application, app URLs (after the sender
// check), services, and the requests of later launches.
#include "App/AppDelegate.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>

#include "App/AppState.h"
#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "Core/UrlHandling/FinderRequestSenders.h"
#include "Core/UrlHandling/Handlers/AppUrlCompressHandlers.h"
#include "Core/UrlHandling/Handlers/AppUrlExtractHandlers.h"
#include "Core/UrlHandling/SingleInstance.h"
#include "Core/UrlHandling/UrlParser.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "Features/ArchiveWindow/MainArchiveWindow.h"
#include "FinderMenu/FinderServices.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;
using FinderMenu::AppUrl;
using FinderMenu::AppUrlAction;

static const lk::Logger log("app.Zolvane", "lifecycle");

// Handles one delivery, the items of one launch or one message, as a unit. Before the window
// manager exists the delivery is only queued. After that the first item decides: an app URL that
// parses turns the whole delivery into a request, and any files beside it are not opened.
// Otherwise the files are extracted or opened in windows.
void AppDelegate::open(std::vector<LaunchItem> items) {
    log.notice("application(open:) received " + std::to_string(items.size()) + " url(s)",
               {{"first", items.empty() ? std::string("-") : items.front().lastComponent()},
                {"windowManagerReady", archiveWindowManager_ ? "true" : "false"}});
    if (!archiveWindowManager_) {
        log.notice("Window manager not ready yet — queuing " + std::to_string(items.size()) +
                   " url(s) until launch finishes");
        // Queued as a whole, not item by item, because the replay must still know which item came
        // first.
        pendingOpenURLs_.push_back(std::move(items));
        return;
    }

    // Only the first item can become the request. If it does not parse, request stays empty and
    // the delivery goes on along the file route.
    std::optional<AppUrl> request;
    if (!items.empty() && items.front().kind == LaunchItem::Kind::appUrl) request = UrlParser().parse(items.front().url);

    std::vector<std::string> texts;
    for (const LaunchItem& item : items) texts.push_back(item.text());
    // The sender check sees the texts of every item, not just of the URL that will be acted on.
    const bool sentByExtension = FinderRequestSenders::sentByFinderExtension(texts);

    // Only files are opened as files: an app URL that is not understood, or
    // one after the first, is dropped.
    std::vector<fs::path> files;
    for (const LaunchItem& item : items) {
        if (item.kind == LaunchItem::Kind::file)
            files.push_back(item.file);
        else if (!request)
            log.error("Dropped an app url that is not understood");
    }

    const Core::ArchiveTypeDetector detector(*appState_->catalog());
    // Stays empty for a request or with the setting off. Files the detector does not recognise are
    // left for the windows below.
    std::vector<fs::path> toExtract;
    if (!request && extractOnOpen())
        for (const fs::path& file : files)
            if (detector.detect(file, true)) toExtract.push_back(file);

    // Extracting opened archives counts as a file manager launch, so the process may quit once the
    // work is done. With two files of which one is recognised as an archive, the reason is
    // finderExtension; with none recognised it is openWith.
    const auto reason = !request && toExtract.empty() ? Core::Launch::Reason::openWith
                                                      : Core::Launch::Reason::finderExtension;
    if (launch_.started(reason)) openLaunchWindow();

    if (request) {
        const std::string action(request->action.rawValue());
        if (sentByExtension) {
            log.notice("Routing Finder app-url action '" + action + "' for " + std::to_string(request->files.size()) +
                       " file(s)");
            perform({*request});
        } else {
            log.error("Refused Finder action '" + action + "': not sent by Zolvane's Finder extension");
            // A process started just for this request would otherwise stay running with nothing to
            // show. One already in use as an application goes on.
            if (finderLaunchIsOver()) {
                log.notice("Launched for a refused Finder action — quitting");
                requestTerminate(QuitSource::launchOver);
            }
        }
        return;
    }

    if (!toExtract.empty()) {
        log.notice("Extracting " + std::to_string(toExtract.size()) + " opened archive(s) instead");
        // Not awaited: once the work suspends, run() returns and the remaining files get their
        // windows meanwhile.
        run(handler(AppUrlAction::extractHere), AppUrl::extractHere(toExtract));
    }
    for (const fs::path& file : files) {
        // Compared by path, so an archive listed twice is skipped both times.
        if (std::find(toExtract.begin(), toExtract.end(), file) != toExtract.end()) continue;
        log.notice("Open-with: opening " + LaunchItem::ofFile(file).lastComponent());
        archiveWindowManager_->openArchiveWindow(file);
    }
}

// Builds a new handler for each call; makeHandler, when set, replaces the whole table. The two
// compress actions share a class that is not told which one was chosen, so any difference has to
// come from the URL passed to handle(). The last return is reached only for a value that no case
// names.
std::unique_ptr<AppUrlHandler> AppDelegate::handler(AppUrlAction action) const {
    if (makeHandler) return makeHandler(action);
    const auto& catalog = appState_->catalog();
    const auto& engines = appState_->engineSelector();
    switch (action) {
    case AppUrlAction::open: return std::make_unique<AppUrlOpenHandler>();
    case AppUrlAction::extractHere: return std::make_unique<AppUrlExtractHereHandler>(catalog, engines);
    case AppUrlAction::extractToFolder: return std::make_unique<AppUrlExtractToFolderHandler>(catalog, engines);
    case AppUrlAction::extractTo: return std::make_unique<AppUrlExtractToChosenFolderHandler>(catalog, engines);
    case AppUrlAction::compress:
    case AppUrlAction::compressForWindows: return std::make_unique<AppUrlCompressHandler>(catalog, engines);
    case AppUrlAction::compressEach: return std::make_unique<AppUrlCompressEachHandler>(catalog, engines);
    case AppUrlAction::compressContents: return std::make_unique<AppUrlCompressContentsHandler>(catalog, engines);
    case AppUrlAction::addToArchive: return std::make_unique<AppUrlAddToArchiveHandler>();
    }
    return std::make_unique<AppUrlOpenHandler>();
}

// The first URL's action picks one handler for the whole list, so callers must not mix actions in
// it.
void AppDelegate::perform(std::vector<AppUrl> urls) {
    if (urls.empty()) {
        log.error("Finder action without anything to act on");
        return;
    }
    // Unlike open(), nothing is queued here: a request that comes too early is lost.
    if (!archiveWindowManager_) {
        log.error("Archive window manager not ready; dropping action '" + std::string(urls.front().action.rawValue()) +
                  "'");
        return;
    }
    std::shared_ptr<AppUrlHandler> chosen = handler(urls.front().action);
    run(std::move(chosen), std::move(urls));
}

void AppDelegate::run(std::shared_ptr<AppUrlHandler> handler, std::vector<AppUrl> urls) {
    runTask(QPointer<AppDelegate>(this), std::move(handler), std::move(urls));
}

// The arguments are by value, so the coroutine keeps its own handler and URLs after the caller has
// returned. self is used unchecked before the first co_await and must be alive at the call; after
// it the delegate may be gone, hence the check.
QCoro::Task<void> AppDelegate::runTask(QPointer<AppDelegate> self, std::shared_ptr<AppUrlHandler> handler,
                                       std::vector<AppUrl> urls) {
    QPointer<ArchiveWindowManager> manager(self->archiveWindowManager_.get());
    // Run through the progress center, whose isRunningAction() the quit decisions ask. The URLs go
    // one after another, and the loop stops if the window manager has been destroyed in between.
    auto body = Core::ExtractionProgressCenter::shared().run([handler, urls, manager]() -> QCoro::Task<void> {
        for (const AppUrl& url : urls) {
            if (!manager) co_return;
            co_await handler->handle(url, *manager);
        }
    });
    co_await std::move(body);
    if (!self) co_return;
    // Asked only after the await, since a running action keeps the launch from being over.
    if (self->finderLaunchIsOver()) {
        log.notice("Launched for a Finder action, which is done — quitting");
        self->requestTerminate(QuitSource::launchOver);
    }
    emit self->actionFinished();
}

void AppDelegate::performService(std::vector<AppUrl> urls) {
    size_t files = 0;
    for (const AppUrl& url : urls) files += url.files.size();
    log.notice("Services menu action '" + (urls.empty() ? std::string("-") : std::string(urls.front().action.rawValue())) +
               "' for " + std::to_string(files) + " file(s)");
    // The result is ignored: a service records why the process started but opens no launch window.
    launch_.started(Core::Launch::Reason::finderExtension);
    if (!urls.empty() && !urls.front().action.bringsAppToFront() &&
        QGuiApplication::applicationState() == Qt::ApplicationActive)
        log.notice("Launched to the front for a service — handing the focus back to the file manager");
    perform(std::move(urls));
}

// Does nothing until applicationDidFinishLaunching has made finderServices_, which is why early
// service requests are deferred. The services answer through the callback given to them there,
// which ends in performService().
void AppDelegate::runService(LaunchArguments::Service service, const std::vector<fs::path>& files) {
    if (!finderServices_) return;
    switch (service) {
    case LaunchArguments::Service::extract: finderServices_->extract(files); break;
    case LaunchArguments::Service::compress: finderServices_->compress(files); break;
    case LaunchArguments::Service::createArchive: finderServices_->createArchive(files); break;
    }
}

void AppDelegate::runOwnService() {
    if (ownArguments_.service) runService(*ownArguments_.service, ownArguments_.resolvedServiceFiles(ownCwd_));
    // Moved to a local first, so a request that adds to deferred_ while it runs cannot disturb the
    // loop. They run in order of arrival, after this launch's own service.
    auto deferred = std::move(deferred_);
    deferred_.clear();
    for (auto& request : deferred) request();
}

// Acts on the command line of a later launch as if given here, with relative paths resolved
// against the sender's folder, not this process's. If the arguments do not parse, the whole
// message is dropped.
void AppDelegate::receive(const RequestChannel::Message& message) {
    std::string error;
    const auto arguments = LaunchArguments::parse(message.args, error);
    if (!arguments) {
        log.error("A later launch's request is not understood", {{"error", error}});
        return;
    }
    if (!arguments->keyWords.empty())
        log.notice("Launch settings of a later launch are ignored",
                   {{"count", std::to_string(arguments->keyWords.size() / 2)}});
    // Adopted before anything below can open or raise a window.
    SingleInstance::adoptActivationToken(message.activationToken);
    const fs::path cwd(message.cwd);

    // Needs no deferring here, because open() keeps its own queue until the window manager exists.
    if (!arguments->items.empty()) open(arguments->resolvedItems(cwd));

    QPointer<AppDelegate> self(this);
    // Copies the arguments and the folder, since the message may be gone by the time a deferred
    // request runs.
    auto rest = [self, args = *arguments, cwd] {
        if (!self) return;
        if (args.service) self->runService(*args.service, args.resolvedServiceFiles(cwd));
        if (args.newWindow) self->openNewArchiveWindow();
        if (args.quickCompress) self->showDropWindow();
        if (args.asksNothing()) self->applicationShouldHandleReopen(self->anyWindowOnScreen());
    };
    if (launchFinished_)
        rest();
    else
        deferred_.push_back(std::move(rest));
    activateFrontWindow(message.activationToken);
}

void AppDelegate::activateFrontWindow(const std::string& token) {
    if (token.empty()) return;
    // Once the request's windows exist.
    QTimer::singleShot(0, this, [] {
        // Runs from the event loop, after the current handler has returned. The active window is
        // preferred, then the front archive window; with neither, nothing is raised.
        QWidget* window = QApplication::activeWindow();
        if (!window) window = MainArchiveWindow::front();
        if (!window) return;
        log.notice("Raising a window with the sender's activation token");
        window->raise();
        window->activateWindow();
    });
}

}  // namespace Zolvane
