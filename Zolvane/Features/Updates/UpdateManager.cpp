/*
 * Runs update checks as a coroutine over the candidate pages and turns each outcome into the one
 * state that the window shows. A check passes the guards in checkForUpdates, reads pages in
 * runCheck and ends in publish, which sets the state and then opens the panel. That state also
 * guards the actions: a download starts only from an offer, an installation only from a download,
 * and an installation cannot be cancelled or replaced by a check. Whatever resumes after a wait
 * must look at the shared alive flag before it touches the manager again.
 */
#include "Features/Updates/UpdateManager.h"

#include "Core/Desktop/Desktop.h"
#include "Core/Utilities/Text.h"
#include "Features/Updates/UpdateChecker.h"
#include "Features/Updates/UpdateInstaller.h"
#include "Features/Updates/UpdatePageFetcher.h"
#include "Features/Updates/UpdateWindowController.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <coroutine>
#include <utility>

namespace Zolvane {

namespace {

const lk::Logger log("app.Zolvane", "updates");

// Until the update window exists, showing and hiding it does nothing.
class AbsentPanel final : public UpdatePanel {
public:
    void show() override {}
    void close() override {}
};

// Until one-click updates exist, the browser download is the way to update.
class AbsentDownloader final : public UpdateDownloader {
public:
    void start(const UpdateInfo&) override {
        log.notice("One-click update is not available; download through the browser");
    }
    void cancel() override {}
    bool isRunning() const override { return false; }
};

// Opens after a delay on the timer service; awaiting it once open goes on at once.
class TimerGate {
public:
    // The callback holds this object's address, which is why the gate cannot be copied and why its
    // destructor cancels a timer that is still pending.
    TimerGate(TimerService& timers, std::chrono::milliseconds delay) : timers_(timers) {
        token_ = timers_.scheduleOnce(delay, [this] {
            open_ = true;
            // The token and the handle are both cleared before the resume, because the resumed
            // coroutine may run to its end and destroy this gate inside that call. The destructor
            // then finds no timer to cancel, and nothing here touches a member afterwards.
            token_ = 0;
            if (waiting_) std::exchange(waiting_, {}).resume();
        });
    }
    ~TimerGate() {
        if (token_) timers_.cancel(token_);
    }
    TimerGate(const TimerGate&) = delete;
    TimerGate& operator=(const TimerGate&) = delete;

    auto operator co_await() {
        struct Awaiter {
            TimerGate& gate;
            // A gate that has already opened lets the coroutine go on without suspending.
            bool await_ready() const { return gate.open_; }
            // Holds one handle, so only one coroutine can wait at a time.
            void await_suspend(std::coroutine_handle<> handle) { gate.waiting_ = handle; }
            void await_resume() const {}
        };
        return Awaiter{*this};
    }

private:
    TimerService& timers_;
    TimerService::Token token_ = 0;
    bool open_ = false;
    std::coroutine_handle<> waiting_;
};

// Scheme, host and port are what remains, so a log line carries neither the path nor a user name
// or password from the address.
std::string originOf(const QUrl& url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString()
        .toStdString();
}

}  // namespace

UpdateManager& UpdateManager::shared() {
    // Lives as long as the program: checks may still be finishing at exit.
    static auto* manager = [] {
        // The manager has to exist first: the installer keeps a reference to it and takes its
        // environment from the manager's configuration.
        auto* made = new UpdateManager(UpdaterConfig::current(), TimerService::main(), Platform::UserDefaults::standard());
        made->setPanel(UpdateWindowController::sharedPanel());
        made->setDownloader(std::make_shared<UpdateInstaller>(*made, UpdateInstaller::current(*made)));
        return made;
    }();
    return *manager;
}

UpdateManager::UpdateManager(UpdaterConfig config, TimerService& timers, Platform::UserDefaults& defaults,
                             QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      timers_(timers),
      defaults_(defaults),
      panel_(std::make_shared<AbsentPanel>()),
      downloader_(std::make_shared<AbsentDownloader>()) {}

// Coroutines hold their own share of the flag, so they can still read it once the manager is gone.
UpdateManager::~UpdateManager() { *alive_ = false; }

void UpdateManager::setPanel(std::shared_ptr<UpdatePanel> panel) {
    panel_ = panel ? std::move(panel) : std::make_shared<AbsentPanel>();
}

void UpdateManager::setDownloader(std::shared_ptr<UpdateDownloader> downloader) {
    downloader_ = downloader ? std::move(downloader) : std::make_shared<AbsentDownloader>();
}

// An equal state emits nothing, so a repeated progress report with the same figures does not make
// the view build its card again.
void UpdateManager::setState(UpdateState state) {
    if (state == state_) return;
    state_ = std::move(state);
    emit stateChanged(state_);
}

void UpdateManager::setShowModal(bool showModal) {
    if (showModal == showModal_) return;
    showModal_ = showModal;
    emit showModalChanged(showModal_);
}

// The downloader answers only for the download itself; the installation that follows is known from
// the state.
bool UpdateManager::downloadOrInstallRuns() const {
    return downloader_->isRunning() || std::holds_alternative<UpdateStates::Installing>(state_);
}

void UpdateManager::checkForUpdates(bool isManual) {
    // An installation cannot be interrupted or followed by a second offer.
    if (std::holds_alternative<UpdateStates::Installing>(state_)) {
        if (isManual) panel_->show();
        return;
    }
    if (isChecking_) return;
    if (!config_.hasOrigins()) {
        if (isManual) {
            setState(UpdateStates::Failed{text("Could not connect to update servers.")});
            setShowModal(true);
            // The exchange returns the old value, so the notice is logged at the first automatic
            // check and not at later ones.
            panel_->show();
        } else if (!std::exchange(loggedChecksOff_, true)) {
            log.notice("Update checks are off: no update site configured");
        }
        return;
    }
    // Set before runCheck, which runs at once up to its first suspension. The returned task is
    // dropped, and the coroutine carries on by itself.
    isChecking_ = true;
    if (isManual) {
        setState(UpdateStates::Checking{});
        setShowModal(true);
        panel_->show();
    }
    log.info("Update check started", {{"manual", isManual ? "true" : "false"}});
    runCheck(isManual);
}

QCoro::Task<> UpdateManager::runCheck(bool isManual) {
    const std::shared_ptr<bool> alive = alive_;
    std::optional<TimerGate> minimumShown;
    // The clock starts before the first request, so fetching counts towards the minimum: after 200
    // ms of fetching the gate holds for 300 ms more, after 800 ms not at all.
    if (isManual) minimumShown.emplace(timers_, kMinimumCheckingTime);

    UpdatePageFetcher fetcher(timers_, updateUserAgent(config_.currentVersion), config_.allowLoopbackHTTP);
    const UpdateChecker::ScrapeRules rules{config_.allowLoopbackHTTP, config_.defaultDownloadURL()};
    const QString currentVersion = config_.currentVersion;
    Outcome outcome;
    for (const QUrl& url : config_.candidateURLs()) {
        const PageFetch page = co_await fetcher.fetch(url);
        // The manager may have been destroyed during the wait, so the flag is read before any
        // member is used again.
        if (!*alive) co_return;
        if (page.outcome == PageFetch::Outcome::failed) {
            outcome.lastError = page.error;
            continue;
        }
        // An answer that is neither a failure nor a page leaves no error behind. If no address
        // gives a page or an error, publish falls back to its general message.
        if (page.outcome != PageFetch::Outcome::page) continue;
        // The first page that could be read decides, whatever it holds.
        outcome.found =
            UpdateChecker::extractNewerVersion(page.body, currentVersion, UpdateChecker::folderOf(url), rules);
        outcome.answeredBy = url;
        break;
    }
    if (minimumShown) co_await *minimumShown;
    if (!*alive) co_return;
    publish(isManual, outcome);
    // Cleared after publish, so a check requested by a listener while the result is being
    // published is dropped.
    isChecking_ = false;
}

// Maps the outcome to a state: a found version is an offer, an answer without one means up to
// date, and no answer at all is a failure. An automatic check goes no further than the log unless
// it found something.
void UpdateManager::publish(bool isManual, const Outcome& outcome) {
    lk::Context context{{"result", outcome.found ? "available" : outcome.answeredBy ? "upToDate" : "failed"}};
    if (outcome.found) context.add("version", outcome.found->version.toStdString());
    if (outcome.answeredBy) context.add("server", originOf(*outcome.answeredBy));
    log.notice("Update check finished", context);

    // A running download keeps its state (its next progress report shows it
    // again), so a found version cannot offer a second download meanwhile.
    if (downloadOrInstallRuns()) return;

    if (outcome.found) {
        // The skip matches the exact version text, so skipping 1.2.0 does not silence 1.2.1. A
        // manual check offers a skipped version all the same.
        const bool skipped = defaults_.string(kIgnoredVersionKey) == outcome.found->version.toStdString();
        if (!isManual && skipped) return;
        setState(UpdateStates::Available{*outcome.found});
    } else if (!isManual) {
        return;
    } else if (outcome.answeredBy) {
        setState(UpdateStates::UpToDate{});
    } else {
        setState(UpdateStates::Failed{outcome.lastError.value_or(text("Could not connect to update servers."))});
    }
    setShowModal(true);
    panel_->show();
}

void UpdateManager::closePanel() {
    setShowModal(false);
    setState(UpdateStates::Idle{});
    panel_->close();
}

void UpdateManager::dismiss() {
    // A hand-off waiting for the quit cannot be taken back: only the card goes.
    if (std::holds_alternative<UpdateStates::Installing>(state_)) {
        setShowModal(false);
        panel_->close();
        return;
    }
    // This already sets idle, so the same step in closePanel changes nothing and emits nothing.
    cancelDownload();
    closePanel();
}

void UpdateManager::openDownload(const UpdateInfo& update) {
    if (UpdateChecker::isAllowedAddress(update.downloadURL, config_.allowLoopbackHTTP)) {
        Desktop::shared().open(update.downloadURL);
    } else {
        log.error("Update download address refused", {{"address", update.downloadURL.toString().toStdString()}});
    }
    // Comes last because the update passed in may live in the state, which dismissing replaces.
    // The card also closes when the address was refused.
    dismiss();
}

void UpdateManager::skipVersion(const QString& version) {
    defaults_.set(kIgnoredVersionKey, version.toStdString());
    dismiss();
}

void UpdateManager::startAutoUpdate(const UpdateInfo& requested) {
    // The caller may hand in the offer held by the state, which the next
    // line replaces.
    const UpdateInfo update = requested;
    // A second click, or a click on a card that changed meanwhile, must not
    // start a second download or an installation over a running one.
    const auto* offered = std::get_if<UpdateStates::Available>(&state_);
    if (!offered || offered->update != update || downloadOrInstallRuns()) return;
    // Set before the downloader starts, since its reports of a failure or an installation are
    // ignored in any state but downloading or installing. A failure reported from within start is
    // therefore still shown.
    setState(UpdateStates::Downloading{0, QStringLiteral("..."), QStringLiteral("0 B")});
    downloader_->start(update);
}

void UpdateManager::cancelDownload() {
    // An installation has no way back but its own failure.
    if (std::holds_alternative<UpdateStates::Installing>(state_)) return;
    downloader_->cancel();
    setState(UpdateStates::Idle{});
}

// A report that arrives after a cancel finds the idle state and is dropped.
void UpdateManager::reportInstalling() {
    if (!std::holds_alternative<UpdateStates::Downloading>(state_)) return;
    setState(UpdateStates::Installing{});
}

void UpdateManager::reportUpdateFailed(const QString& message) {
    if (!std::holds_alternative<UpdateStates::Downloading>(state_) &&
        !std::holds_alternative<UpdateStates::Installing>(state_))
        return;
    log.error("Update failed", {{"message", message.toStdString()}});
    setState(UpdateStates::Failed{message});
}

void UpdateManager::reportQuitDeclined() {
    if (!std::holds_alternative<UpdateStates::Installing>(state_)) return;
    log.notice("Quit declined; the update is installed when the application quits");
    // The state stays an installation, so checks and cancelling remain blocked, but the changed
    // flag makes it unequal and the view draws it again with its close button.
    setState(UpdateStates::Installing{true});
}

void UpdateManager::reportDownloadProgress(double progress, const QString& totalBytes, const QString& receivedBytes) {
    if (!downloader_->isRunning()) return;
    setState(UpdateStates::Downloading{progress, totalBytes, receivedBytes});
}

}  // namespace Zolvane
