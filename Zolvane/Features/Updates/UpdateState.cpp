/*
 * Turns an update state into one line of text by visiting the variant and choosing a branch by the
 * type it holds. The choice is made at compile time, since members such as update or progress
 * exist in one alternative only.
 */
#include "Features/Updates/UpdateState.h"

#include <type_traits>

namespace Zolvane {

std::string describe(const UpdateState& state) {
    // The explicit return type lets branches return either literals or built strings. Progress is
    // printed by std::to_string with six decimals, so 0.5 reads "downloading 0.500000". The last
    // branch takes whatever type is left, which is Failed.
    return std::visit(
        [](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, UpdateStates::Idle>)
                return "idle";
            else if constexpr (std::is_same_v<S, UpdateStates::Checking>)
                return "checking";
            else if constexpr (std::is_same_v<S, UpdateStates::UpToDate>)
                return "upToDate";
            else if constexpr (std::is_same_v<S, UpdateStates::Available>)
                return "available " + s.update.version.toStdString() + " " +
                       s.update.downloadURL.toString().toStdString();
            else if constexpr (std::is_same_v<S, UpdateStates::Downloading>)
                return "downloading " + std::to_string(s.progress) + " " + s.receivedBytes.toStdString() + " of " +
                       s.totalBytes.toStdString();
            else if constexpr (std::is_same_v<S, UpdateStates::Installing>)
                return s.waitingForQuit ? "installing, waiting for quit" : "installing";
            else
                return "failed: " + s.message.toStdString();
        },
        state);
}

}  // namespace Zolvane
