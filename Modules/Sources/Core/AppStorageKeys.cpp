/*
 * Builds per-format setting names, registers the start-up defaults and reads or migrates single
 * settings. Registration goes to the standard domain, while the migration and the readers work on
 * whichever domain the caller passes.
 */
#include "Core/AppStorageKeys.h"

#include "lk/Logger.h"

namespace Core {
namespace {
const lk::Logger log("app.Zolvane", "settings");
}

std::string Keys::dropWindowSettings(std::string_view formatRawValue) {
    return "dropWindowSettings." + std::string(formatRawValue);
}

std::string Keys::saveOptionsSettings(std::string_view formatRawValue) {
    return "saveOptionsSettings." + std::string(formatRawValue);
}

void Keys::registerDefaults() {
    Platform::UserDefaults::standard().registerDefaults({
        {appAppearance, std::string(rawValue(AppAppearance::system))},
        {defaultOrderColumn, "name"},
        {defaultOrderColumnAscending, true},
        {dropWindowFloats, true},
        {rememberRecentArchives, true},
        {quitOnLastWindowClosed, true},
    });
}

void Keys::carryOverExcludeDSStore(Platform::UserDefaults& defaults) {
    // Any value here, even false, ends the migration, so an old setting cannot override a later
    // choice. If neither old key is true, nothing is written.
    if (defaults.contains(excludeMacData)) return;
    if (defaults.boolValue(saveOptionsExcludeDSStore) || defaults.boolValue(dropWindowExcludeDSStore)) {
        defaults.set(excludeMacData, true);
        log.info("Carried the older exclude setting over to excludeMacData");
    }
}

bool Keys::smartExtractionEnabled(const Platform::UserDefaults& defaults) {
    auto value = defaults.object(smartExtraction);
    // A value of another type, such as the text "false", counts as not set and leaves the feature
    // on.
    if (value && value->is<bool>()) return *value->get<bool>();
    return true;
}

bool Keys::showHiddenFilesEnabled(const Platform::UserDefaults& defaults) {
    return defaults.boolValue(showHiddenFiles);
}

}  // namespace Core
