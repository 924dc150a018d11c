/*
 * Settles whether this process serves the request channel or passes its request to the process
 * that already does. becomePrimary tries the lock file kept beside the channel's socket; when it
 * answers false, handOff can carry the message to the running instance. activationToken reads the
 * launch's focus token from the environment, and adoptActivationToken puts a token into this
 * process's own environment.
 */
#include "Core/UrlHandling/SingleInstance.h"

#include <QLockFile>
#include <QThread>

#include <cstdlib>

#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "lifecycle");

// Both are defined here because the header only declares QLockFile, and unique_ptr needs the
// complete type to delete it.
SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

std::optional<fs::path> SingleInstance::lockPath() {
    const auto socket = RequestChannel::socketPath();
    if (!socket) return std::nullopt;
    return socket->parent_path() / "instance.lock";
}

bool SingleInstance::becomePrimary(std::optional<fs::path> path) {
    if (!path) path = lockPath();
    if (!path) {
        log.error("No private runtime folder; running without the single-instance lock");
        return true;
    }
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(path->string()));
    // Age alone never makes a lock stale: only a holder that is gone does.
    lock_->setStaleLockTime(0);
    // One attempt without waiting. On success lock_ keeps the file locked for as long as this
    // object lives.
    if (lock_->tryLock(0)) return true;
    // Only a lock held by someone else makes this a secondary; any other error, such as a missing
    // permission, goes on to run unlocked.
    if (lock_->error() == QLockFile::LockFailedError) {
        lock_.reset();
        return false;
    }
    log.error("Cannot take the single-instance lock; running without it", {{"file", path->string()}});
    lock_.reset();
    return true;
}

std::string SingleInstance::activationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

void SingleInstance::adoptActivationToken(const std::string& token) {
    if (token.empty()) return;
    // Qt's Wayland and X11 back ends read these when a window asks to be activated.
    qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    qputenv("DESKTOP_STARTUP_ID", QByteArray::fromStdString(token));
}

int SingleInstance::handOff(const RequestChannel::Message& message, std::chrono::milliseconds patience,
                            const std::function<void(const std::string&)>& report, std::optional<fs::path> socket) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    RequestChannel::SendOutcome outcome;
    for (;;) {
        outcome = RequestChannel::send(message, socket, static_cast<int>(patience.count()));
        if (outcome.result == RequestChannel::SendResult::delivered) return 0;
        if (outcome.result == RequestChannel::SendResult::refused) break;
        // Checked after the send, so even a patience of zero makes one attempt. A refusal is an
        // answer and is not retried.
        if (std::chrono::steady_clock::now() >= deadline) break;
        QThread::msleep(25);
    }
    if (outcome.result == RequestChannel::SendResult::refused)
        report("the running instance refused the request: " + outcome.error);
    else
        report("another instance holds the lock but did not answer within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(patience).count()) + " s");
    return 1;
}

}  // namespace Zolvane
