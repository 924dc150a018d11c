#pragma once
// The one-click update behind the manager's "Update Now": downloads the
// package, then, off the GUI thread, checks its signature against the
// installed tree's key, unpacks it, locates and checks the new tree, copies
// the hand-off helper into the work folder, starts it in a session of its
// own and asks the application to quit. Reports go to the manager.
//
// Each update has a private work folder, <cache home>/zolvane/update/
// zolvane_update_<UUID>/, holding the package, the unpacked tree and the
// helper; the helper removes it after the swap, a failure or a cancel here.
// Downloads carry ids: a completion that arrives after its download was
// cancelled is dropped and its folder removed.
#include "Features/Updates/UpdateDownload.h"
#include "Features/Updates/UpdatePanel.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace Zolvane {

class UpdateManager;

class UpdateInstaller : public QObject, public UpdateDownloader {
    Q_OBJECT
public:
    // Asks the application to quit through its ordinary path; calls
    // `declined` when the user keeps it running.
    using QuitRequest = std::function<void(std::function<void()> declined)>;

    struct Environment {
        // The running program; its updatable tree is the folder above bin/.
        std::filesystem::path programFile;
        // Where work folders are made.
        std::filesystem::path updateFolder;
        std::string elevationCommand = "pkexec";
        bool allowLoopbackHTTP = false;
        QString userAgent;
        QuitRequest requestQuit;
    };
    // The running program's: /proc/self/exe, the cache home, the manager's
    // configuration and the quit request set for the application.
    static Environment current(const UpdateManager& manager);
    // The application's quit path (set once at start-up); until set, the
    // event loop is asked to quit.
    static void setQuitRequest(QuitRequest request);

    UpdateInstaller(UpdateManager& manager, Environment environment, QObject* parent = nullptr);
    ~UpdateInstaller() override;

    void start(const UpdateInfo& update) override;
    void cancel() override;
    bool isRunning() const override { return download_ != nullptr; }

private:
    void progress(quint64 id, qint64 received, qint64 total);
    void complete(quint64 id, std::optional<UpdateDownload::Package> package, std::optional<QString> error);
    QCoro::Task<> install(UpdateDownload::Package package, std::string version, std::filesystem::path work);
    bool handOff(const std::filesystem::path& newTree, const std::filesystem::path& work,
                 const UpdateDownload::Package& package, const std::string& version, QString* error);

    UpdateManager& manager_;
    Environment environment_;
    UpdateDownload* download_ = nullptr;
    quint64 currentId_ = 0;
    quint64 nextId_ = 0;
    UpdateInfo update_;
    // Work folder of every download not yet finished, by id.
    std::map<quint64, std::filesystem::path> workFolders_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Zolvane
