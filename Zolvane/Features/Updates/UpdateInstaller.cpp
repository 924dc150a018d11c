/*
 * Carries out a one-click update: it downloads the package into a fresh private folder, checks and
 * unpacks it, starts a helper process and asks the application to quit. start creates the
 * UpdateDownload, whose callbacks lead to progress and complete; complete passes a good package to
 * the install coroutine, which ends in handOff. currentId_ names the live download, and
 * workFolders_ maps ids to the folders to clean up. alive_ is shared with the coroutine and the
 * quit callback, which may outlast this object.
 */
#include "Features/Updates/UpdateInstaller.h"

#include "Core/Async/RunBlocking.h"
#include "Core/Utilities/Text.h"
#include "Features/ExtractionProgress/ProgressFormat.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/XdgPaths.h"
#include "UpdateInstall/UpdateInstall.h"
#include "lk/Logger.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace Zolvane {

namespace fs = std::filesystem;

namespace {

const lk::Logger log("app.Zolvane", "updates");

// One handler serves the whole process; as a function-local static it exists from the first use,
// whatever the order of static initialisation.
UpdateInstaller::QuitRequest& quitRequest() {
    static UpdateInstaller::QuitRequest request;
    return request;
}

// Makes each missing folder of `folder` private to the user.
bool makePrivateFolders(const fs::path& folder) {
    fs::path built;
    for (const auto& piece : folder) {
        built /= piece;
        // An existing folder is accepted and keeps its mode. A plain file in the middle of the
        // path makes the next mkdir fail.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the last place is refused, as is a folder
    // owned by another user.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// An empty error means that newTree is usable.
struct Prepared {
    fs::path newTree;
    QString error;
};

}  // namespace

void UpdateInstaller::setQuitRequest(QuitRequest request) { quitRequest() = std::move(request); }

UpdateInstaller::Environment UpdateInstaller::current(const UpdateManager& manager) {
    Environment environment;
    std::error_code ec;
    // With the error code a failed read gives an empty path instead of an exception.
    environment.programFile = fs::read_symlink("/proc/self/exe", ec);
    environment.updateFolder = Platform::XdgPaths::cacheHome() / Platform::XdgPaths::kAppFolderName / "update";
    environment.elevationCommand = manager.config().elevationCommand;
    environment.allowLoopbackHTTP = manager.config().allowLoopbackHTTP;
    environment.userAgent = updateUserAgent(manager.currentVersion());
    // The handler is looked up when quitting is requested, so one set after this call still
    // counts. Without a handler the application quits on the next turn of the event loop and
    // `declined` is never called.
    environment.requestQuit = [](std::function<void()> declined) {
        if (quitRequest()) {
            quitRequest()(std::move(declined));
        } else {
            QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
        }
    };
    return environment;
}

UpdateInstaller::UpdateInstaller(UpdateManager& manager, Environment environment, QObject* parent)
    : QObject(parent), manager_(manager), environment_(std::move(environment)) {}

// Clearing alive_ tells a suspended install, which holds its own copy of the pointer, to stop
// before it touches a member.
UpdateInstaller::~UpdateInstaller() {
    *alive_ = false;
    cancel();
}

void UpdateInstaller::start(const UpdateInfo& update) {
    if (download_) return;
    // install dereferences the result of the same lookup, so this test has to come before any
    // download.
    if (!UpdateInstall::installedTree(environment_.programFile)) {
        log.notice("One-click update refused: the program is not an updatable tree");
        manager_.reportUpdateFailed(text("Auto-update failed: this copy is updated by its package manager."));
        return;
    }
    // A new identifier for each download keeps it apart from folders left by earlier ones.
    const fs::path work = environment_.updateFolder / ("zolvane_update_" + UpdateInstall::newUuid());
    if (!makePrivateFolders(work)) {
        manager_.reportUpdateFailed(text("Auto-update failed: %@", QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const quint64 id = ++nextId_;
    currentId_ = id;
    update_ = update;
    workFolders_[id] = work;
    const fs::path package = work / ("zolvane_update_" + UpdateInstall::newUuid() + ".zip");
    download_ = new UpdateDownload(id, update.downloadURL, package, environment_.allowLoopbackHTTP,
                                   environment_.userAgent, this);
    // The callbacks hold a guarded pointer, so one that arrives after this object is gone does
    // nothing.
    QPointer<UpdateInstaller> self(this);
    download_->onProgress = [self](quint64 id, qint64 received, qint64 total) {
        if (self) self->progress(id, received, total);
    };
    // Completions take a turn of the event loop, as a cancel may: one that
    // was queued before a cancel is then recognised by its id.
    download_->onComplete = [self](quint64 id, std::optional<UpdateDownload::Package> package,
                                   std::optional<QString> error) {
        QTimer::singleShot(0, self.data(), [self, id, package = std::move(package), error = std::move(error)] {
            if (self) self->complete(id, package, error);
        });
    };
    log.info("Update download started", {{"version", update.version.toStdString()}});
    // Comes last because start can fail at once, and both callbacks and download_ must be in place
    // by then.
    download_->start();
}

// Also covers a download that has finished while its completion is still queued: removing the
// folder deletes the package. Once complete has cleared download_ this does nothing, so an
// installation under way is not stopped.
void UpdateInstaller::cancel() {
    if (!download_) return;
    download_->cancel();
    // Deleted later, since the call may come from inside one of the download's own callbacks.
    download_->deleteLater();
    download_ = nullptr;
    if (auto it = workFolders_.find(currentId_); it != workFolders_.end()) {
        UpdateInstall::removeTree(it->second);
        workFolders_.erase(it);
    }
    // Zero stands for no download, so a completion still in the queue no longer matches and is
    // dropped.
    currentId_ = 0;
    log.notice("Update download cancelled");
}

void UpdateInstaller::progress(quint64 id, qint64 received, qint64 total) {
    if (id != currentId_) return;
    // 50 of 200 bytes give 0.25. An unknown total of -1 gives 0.0 and "..." in place of the size,
    // and avoids dividing by zero or a negative number.
    const double fraction = total > 0 ? double(received) / double(total) : 0.0;
    manager_.reportDownloadProgress(fraction, total > 0 ? ProgressFormat::formatBytes(total) : QStringLiteral("..."),
                                    ProgressFormat::formatBytes(received));
}

void UpdateInstaller::complete(quint64 id, std::optional<UpdateDownload::Package> package,
                               std::optional<QString> error) {
    const auto folder = workFolders_.find(id);
    if (id != currentId_) {
        // Cancelled meanwhile: nothing of it may be installed or kept.
        if (folder != workFolders_.end()) {
            UpdateInstall::removeTree(folder->second);
            workFolders_.erase(folder);
        }
        return;
    }
    // The path is copied before the entry is erased; from here on this run, not the map, is
    // responsible for the folder.
    const fs::path work = folder != workFolders_.end() ? folder->second : fs::path();
    if (folder != workFolders_.end()) workFolders_.erase(folder);
    if (download_) download_->deleteLater();
    download_ = nullptr;
    currentId_ = 0;
    if (!package) {
        UpdateInstall::removeTree(work);
        manager_.reportUpdateFailed(error.value_or(text("Downloaded update package was not found.")));
        return;
    }
    manager_.reportInstalling();
    log.notice("Update downloaded; installing", {{"version", update_.version.toStdString()}});
    // The task is not awaited: a QCoro task starts at once and carries on by itself after its
    // first suspension.
    install(std::move(*package), update_.version.toStdString(), work);
}

// The parameters are taken by value because the coroutine goes on after its caller has returned
// and references would dangle.
QCoro::Task<> UpdateInstaller::install(UpdateDownload::Package package, std::string version, fs::path work) {
    const std::shared_ptr<bool> alive = alive_;
    const fs::path tree = *UpdateInstall::installedTree(environment_.programFile);
    // Captures only copies and uses no member, so it can finish even if the installer is destroyed
    // meanwhile.
    auto prepare = [package, version, work, tree]() -> Prepared {
        Prepared prepared;
        try {
            // The signature is checked against the key in the installed tree before anything is
            // unpacked; an exception from any step skips the rest.
            UpdateInstall::verifySignature(tree / UpdateInstall::kPublicKeyPath, package.digest, package.signature);
            UpdateInstall::unpack(package.file, work / "unpacked");
            const auto found = UpdateInstall::locateTree(work / "unpacked");
            if (!found) throw UpdateInstall::TreeNotFound("no tree");
            UpdateInstall::checkTree(*found, tree, version);
            const fs::path helper = work / "zolvane-update-handoff";
            // The helper comes from the installed tree, not the download, and runs from the work
            // folder, outside the tree it is given as its target.
            fs::copy_file(tree / UpdateInstall::kHandoffPath, helper);
            fs::permissions(helper, fs::perms::owner_all);
            // Set last, so a tree is reported only after every step before it has passed.
            prepared.newTree = *found;
        } catch (const UpdateInstall::TreeNotFound&) {
            prepared.error = text("Zolvane.app was not found in the downloaded archive.");
        } catch (const std::exception& e) {
            prepared.error = text("Auto-update failed: %@", QString::fromStdString(e.what()));
        }
        return prepared;
    };
    Prepared prepared = co_await Core::runBlocking(prepare);
    // Needed after each co_await, before the first use of a member, because the object may have
    // been destroyed during the wait.
    if (!*alive) co_return;
    QString error = prepared.error;
    // The hand-off is tried only when preparation left no error, and it puts its own message into
    // the same variable.
    if (error.isEmpty() && !handOff(prepared.newTree, work, package, version, &error)) {
        if (error.isEmpty()) error = text("Auto-update failed: %@", QStringLiteral("the hand-off could not start"));
    }
    if (!error.isEmpty()) {
        // The work folder is removed only on failure; after a successful hand-off the helper still
        // needs the new tree and the package in it.
        auto discard = [work] { UpdateInstall::removeTree(work); };
        co_await Core::runBlocking(discard);
        if (!*alive) co_return;
        manager_.reportUpdateFailed(error);
        co_return;
    }
    log.notice("Update handed off; quitting", {{"version", version}});
    UpdateManager* manager = &manager_;
    // Captures the manager's pointer and the shared flag instead of this object, since the answer
    // may come after the installer is gone.
    environment_.requestQuit([alive, manager] {
        if (*alive) manager->reportQuitDeclined();
    });
}

// Starts the helper without waiting for it, so true means only that the process was created. On
// failure the reason is written to `error`.
bool UpdateInstaller::handOff(const fs::path& newTree, const fs::path& work, const UpdateDownload::Package& package,
                              const std::string& version, QString* error) {
    const fs::path helper = work / "zolvane-update-handoff";
    const fs::path target = *UpdateInstall::installedTree(environment_.programFile);
    std::vector<std::string> argv{helper.string(),
                                  std::to_string(::getpid()),
                                  newTree.string(),
                                  target.string(),
                                  work.string(),
                                  package.file.string(),
                                  version,
                                  UpdateInstall::hex(package.digest.data(), package.digest.size()),
                                  UpdateInstall::hex(package.signature.data(), package.signature.size())};
    // The optional command goes last, so the positions of the other arguments do not depend on it.
    if (!environment_.elevationCommand.empty()) argv.push_back(environment_.elevationCommand);
    std::vector<char*> args;
    // The pointers refer into argv, which must not change from here until the spawn. The list has
    // to end in a null.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: it outlives the application and its terminal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With its input on /dev/null the helper cannot read from the terminal the application was
    // started in.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, helper.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so strerror gets the result and not errno.
    if (result != 0) {
        *error = text("Auto-update failed: %@", QString::fromLocal8Bit(std::strerror(result)));
        return false;
    }
    return true;
}

}  // namespace Zolvane
