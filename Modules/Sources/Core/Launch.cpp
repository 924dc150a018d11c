/*
 * Keeps the reason for the launch and derives from it whether to check for updates and whether the
 * process is done; until `started` has run, both answers are false.
 */
#include "Core/Launch.h"

namespace Core {

bool Launch::isAppItself(const std::optional<LaunchEvent>& launchedBy) {
    if (!launchedBy) return false;
    if (launchedBy->eventClass != fourCharCode("aevt") || launchedBy->eventId != fourCharCode("oapp")) return false;
    if (!launchedBy->propertyData) return true;
    return *launchedBy->propertyData != fourCharCode("svit");
}

bool Launch::started(Reason reason) {
    // A repeated call returns false even for app.
    if (reason_) return false;
    reason_ = reason;
    return reason == Reason::app || reason == Reason::openWith;
}

bool Launch::checksForUpdates(bool usedAsApp) const {
    if (!reason_) return false;
    switch (*reason_) {
    case Reason::app:
    case Reason::launchParameters:
    case Reason::openWith:
        return true;
    case Reason::finderExtension:
        return usedAsApp;
    }
    return false;
}

bool Launch::isOver(bool usedAsApp, bool actionUnderWay, bool somethingOnScreen) const {
    // An empty reason_ compares unequal, so an unrecorded launch is not over.
    return reason_ == Reason::finderExtension && !usedAsApp && !actionUnderWay && !somethingOnScreen;
}

}  // namespace Core
