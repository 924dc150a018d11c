#pragma once
// Settings shared by the application (which writes them from its settings
// window) and the file-manager helper (which reads them): which menu items are
// shown, whether they sit in a submenu, and the toolbar icon's style. Both
// programs read them from the app-group suite.
#include "FinderMenu/FinderMenuItem.h"

#include "Platform/UserDefaults.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FinderMenu::FinderMenuSettings {

inline constexpr const char* cascadedKey = "finderMenu.cascaded";
inline constexpr const char* toolbarIconKey = "finderToolbarIcon";

// The app-group suite, or the standard defaults when no suite can be made;
// made once per process.
Platform::UserDefaults& defaults();

// "finderMenu." followed by the item's raw value.
std::string key(FinderMenuItem item);

// A stored Boolean, or the item's default when absent or of another type.
bool isEnabled(FinderMenuItem item, const Platform::UserDefaults& store);
bool isCascaded(const Platform::UserDefaults& store);
// An unknown or non-text value reads as colored.
ToolbarIcon toolbarIcon(const Platform::UserDefaults& store);
// The items shown for a selection, in menu order.
std::vector<FinderMenuItem> visibleItems(std::int64_t files, std::int64_t folders,
                                         const Platform::UserDefaults& store);

}  // namespace FinderMenu::FinderMenuSettings
