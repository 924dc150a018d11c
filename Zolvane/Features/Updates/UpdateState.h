#pragma once
// What the updater is doing, as the update window shows it.
#include "Features/Updates/UpdateInfo.h"

#include <QString>

#include <string>
#include <variant>

namespace Zolvane {

namespace UpdateStates {
// Nothing to show; the initial state.
struct Idle {
    bool operator==(const Idle&) const = default;
};
// A manual check runs.
struct Checking {
    bool operator==(const Checking&) const = default;
};
// A manual check found nothing newer.
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Available {
    UpdateInfo update;
    bool operator==(const Available&) const = default;
};
struct Downloading {
    double progress = 0;  // 0 to 1
    QString totalBytes;
    QString receivedBytes;
    bool operator==(const Downloading&) const = default;
};
// The package has arrived and is being installed. Once the hand-off has
// started and the quit was declined, the swap waits for a later quit.
struct Installing {
    bool waitingForQuit = false;
    bool operator==(const Installing&) const = default;
};
// Shown unchanged.
struct Failed {
    QString message;
    bool operator==(const Failed&) const = default;
};
}  // namespace UpdateStates

using UpdateState =
    std::variant<UpdateStates::Idle, UpdateStates::Checking, UpdateStates::UpToDate, UpdateStates::Available,
                 UpdateStates::Downloading, UpdateStates::Installing, UpdateStates::Failed>;

// "idle", "checking", "available 1.5.0", "failed: message"… for logs and test output.
std::string describe(const UpdateState& state);

}  // namespace Zolvane
