#pragma once
// The updater's one observable model: runs update checks against the download
// site, holds the state the update window shows, and carries out the window's
// actions (dismiss, skip a version, open the package in the browser, download
// and install). Lives on the GUI thread.
#include "Core/Utilities/TimerService.h"
#include "Features/Updates/UpdateInfo.h"
#include "Features/Updates/UpdatePanel.h"
#include "Features/Updates/UpdateState.h"
#include "Features/Updates/UpdaterConfig.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

class UpdatePageFetcher;

class UpdateManager : public QObject {
    Q_OBJECT
public:
    // The standard settings key of the version the user chose to skip.
    static constexpr const char* kIgnoredVersionKey = "ignoredUpdateVersion";
    // A manual check shows its "checking" state at least this long.
    static constexpr std::chrono::milliseconds kMinimumCheckingTime{500};

    // The application's manager: the running program's configuration, the
    // GUI thread's timers and the standard settings. Made at first use.
    static UpdateManager& shared();

    UpdateManager(UpdaterConfig config, TimerService& timers, Platform::UserDefaults& defaults,
                  QObject* parent = nullptr);
    ~UpdateManager() override;

    const UpdateState& state() const { return state_; }
    bool showModal() const { return showModal_; }
    const QString& currentVersion() const { return config_.currentVersion; }
    const UpdaterConfig& config() const { return config_; }
    // Whether a check runs (a further request is dropped meanwhile).
    bool isChecking() const { return isChecking_; }

    // Starts a check unless one runs. A manual check shows the panel with
    // its progress and any result; an automatic one shows only a newer
    // version the user has not skipped.
    void checkForUpdates(bool isManual);
    // Stops any download, returns to idle and hides the panel.
    void dismiss();
    // Hands the package address to the browser (when it is an allowed
    // address), then dismisses.
    void openDownload(const UpdateInfo& update);
    // Remembers the version as skipped, then dismisses.
    void skipVersion(const QString& version);
    // Downloads and installs the update; acts only while that update is
    // offered and no download or installation runs.
    void startAutoUpdate(const UpdateInfo& update);
    // Stops a running download and returns to idle.
    void cancelDownload();

    // A progress report of the running download; ignored when none runs.
    void reportDownloadProgress(double progress, const QString& totalBytes, const QString& receivedBytes);

    // The downloader's later reports; each is ignored unless a download or
    // an installation runs. The package has arrived: installing.
    void reportInstalling();
    // The download or the installation failed; shown verbatim.
    void reportUpdateFailed(const QString& message);
    // The hand-off runs but the quit was declined: the swap waits for the
    // next quit, and the card can be closed meanwhile.
    void reportQuitDeclined();

    // The update window and the downloader; stand-ins that do nothing until set.
    void setPanel(std::shared_ptr<UpdatePanel> panel);
    void setDownloader(std::shared_ptr<UpdateDownloader> downloader);

signals:
    void stateChanged(const Zolvane::UpdateState& state);
    void showModalChanged(bool showModal);

private:
    struct Outcome {
        std::optional<UpdateInfo> found;
        std::optional<QUrl> answeredBy;
        std::optional<QString> lastError;
    };

    QCoro::Task<> runCheck(bool isManual);
    void publish(bool isManual, const Outcome& outcome);
    void setState(UpdateState state);
    void setShowModal(bool showModal);
    void closePanel();
    bool downloadOrInstallRuns() const;

    UpdaterConfig config_;
    TimerService& timers_;
    Platform::UserDefaults& defaults_;
    std::shared_ptr<UpdatePanel> panel_;
    std::shared_ptr<UpdateDownloader> downloader_;
    UpdateState state_;
    bool showModal_ = false;
    bool isChecking_ = false;
    bool loggedChecksOff_ = false;
    // The running check's fetcher, so that going away can end its request.
    UpdatePageFetcher* fetcher_ = nullptr;
    // Cleared first thing on destruction: a check resumed afterwards stops.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Zolvane
