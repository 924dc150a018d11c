/*
 * Reads the menu settings and falls back to a built-in default when a value is absent or has the
 * wrong type. The readers work on the store passed to them, while defaults() picks the one for the
 * process. visibleItems() joins the stored switches with the selection rules of FinderMenuItem.
 */
#include "FinderMenu/FinderMenuSettings.h"

#include <AppInfo.h>

namespace FinderMenu::FinderMenuSettings {

namespace {

bool storedBool(const Platform::UserDefaults& store, const std::string& key, bool fallback) {
    const auto value = store.object(key);
    if (value)
        if (const bool* b = value->get<bool>()) return *b;
    return fallback;
}

}  // namespace

Platform::UserDefaults& defaults() {
    // The lambda runs on the first call only, so the choice between suite and standard store holds
    // until the process ends.
    static Platform::UserDefaults& store = [] () -> Platform::UserDefaults& {
        const std::string group = AppInfo::kAppGroupIdentifier;
        if (!group.empty())
            if (Platform::UserDefaults* suite = Platform::UserDefaults::suite(group)) return *suite;
        return Platform::UserDefaults::standard();
    }();
    return store;
}

std::string key(FinderMenuItem item) { return "finderMenu." + std::string(item.rawValue()); }

bool isEnabled(FinderMenuItem item, const Platform::UserDefaults& store) {
    return storedBool(store, key(item), item.isEnabledByDefault());
}

bool isCascaded(const Platform::UserDefaults& store) { return storedBool(store, cascadedKey, true); }

ToolbarIcon toolbarIcon(const Platform::UserDefaults& store) {
    const auto value = store.object(toolbarIconKey);
    if (value)
        if (const std::string* text = value->get<std::string>())
            if (auto icon = ToolbarIcon::fromRawValue(*text)) return *icon;
    return ToolbarIcon::colored;
}

std::vector<FinderMenuItem> visibleItems(std::int64_t files, std::int64_t folders,
                                         const Platform::UserDefaults& store) {
    std::vector<FinderMenuItem> shown;
    // Both tests must pass. With nothing stored, two files and no folders give extractHere,
    // extractToChosenFolder, compressToZip and compressToDatedZip.
    for (FinderMenuItem item : FinderMenuItem::allCases())
        if (isEnabled(item, store) && item.applies(files, folders)) shown.push_back(item);
    return shown;
}

}  // namespace FinderMenu::FinderMenuSettings
