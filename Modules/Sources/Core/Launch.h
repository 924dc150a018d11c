#pragma once
// Why the process was started, and the decisions that follow from it.
#include <cstdint>
#include <optional>

namespace Core {

// A four-character code packed as the platform does: first character most significant.
constexpr std::uint32_t fourCharCode(const char (&s)[5]) {
    return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
           (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// The launch event as the shell reads it: event class, event id and the
// optional enumerated "property data" parameter.
struct LaunchEvent {
    std::uint32_t eventClass = 0;
    std::uint32_t eventId = 0;
    std::optional<std::uint32_t> propertyData;
};

class Launch {
public:
    enum class Reason { app, launchParameters, openWith, finderExtension };

    Launch() = default;

    static bool isAppItself(const std::optional<LaunchEvent>& launchedBy);

    // Records the first reason only; answers whether this call recorded an
    // interactive launch (app or openWith).
    bool started(Reason reason);
    bool checksForUpdates(bool usedAsApp) const;
    bool isOver(bool usedAsApp, bool actionUnderWay, bool somethingOnScreen) const;

    const std::optional<Reason>& reason() const { return reason_; }

private:
    std::optional<Reason> reason_;
};

}  // namespace Core
