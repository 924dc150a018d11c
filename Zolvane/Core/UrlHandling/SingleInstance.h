#pragma once
// One running instance per user. The process holding the lock file
// <runtime>/zolvane/instance.lock is the primary: it serves the request
// channel. Any later launch is decided to be a secondary before it connects
// to the display: it hands its words, working folder and activation token to
// the primary and exits.
//
// The lock holds the owner's process id; a lock left by a process that is
// gone is taken over. A lock held by a live process is never taken, however
// old.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Core/UrlHandling/Channel/RequestChannel.h"

class QLockFile;

namespace Zolvane {

class SingleInstance {
public:
    SingleInstance();
    ~SingleInstance();

    // <runtime>/zolvane/instance.lock; none without a private runtime folder.
    static std::optional<std::filesystem::path> lockPath();

    // Takes the lock when nobody alive holds it. Without a private runtime
    // folder there is no way to coordinate: this process runs as the primary.
    bool becomePrimary(std::optional<std::filesystem::path> path = std::nullopt);

    // The desktop's activation token for this launch: XDG_ACTIVATION_TOKEN,
    // else DESKTOP_STARTUP_ID, else empty.
    static std::string activationToken();
    // Takes a forwarded token as this process's own, so that the next window
    // raised may take the focus (the compositor may still refuse).
    static void adoptActivationToken(const std::string& token);

    // Sends the message to the primary, retrying while nobody answers (the
    // primary may still be starting) until `patience` is over. 0 when taken;
    // 1, with the reason handed to `report`, otherwise.
    static int handOff(const RequestChannel::Message& message, std::chrono::milliseconds patience,
                       const std::function<void(const std::string&)>& report,
                       std::optional<std::filesystem::path> socket = std::nullopt);

private:
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace Zolvane
