/*
 * Picks the settings store once: the app-group suite if the identifier is set and a suite is
 * returned, otherwise the standard defaults. The function-local static makes this safe for
 * concurrent first calls and logs the choice once.
 */
#include "Core/Settings/ZolvaneShared.h"

#include "AppInfo.h"
#include "lk/Logger.h"

#include <string>

namespace Core {
namespace {

const lk::Logger log("app.Zolvane", "engine");

Platform::UserDefaults& resolve() {
    const std::string group = AppInfo::kAppGroupIdentifier;
    if (!group.empty()) {
        if (auto* suite = Platform::UserDefaults::suite(group)) {
            log.info("Engine settings use the app group", {{"group", group}});
            return *suite;
        }
    }
    log.info("Engine settings use the local defaults (no app group)");
    return Platform::UserDefaults::standard();
}

}  // namespace

Platform::UserDefaults& zolvaneShared() {
    static Platform::UserDefaults& shared = resolve();
    return shared;
}

}  // namespace Core
