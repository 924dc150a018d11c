/*
 * Ties each settings tab to an integer, a label key and a symbol name, all usable at compile time.
 * The integer goes out through rawValue() and comes back, range-checked, through
 * settingsViewTabFromRaw(). SettingsWindow also takes it as the tab's position, so the numbers
 * here and the order of its tabs must agree.
 */
#pragma once
// The settings window's tabs, in order. Raw values are the integers 0-6;
// debug has no tab and nothing selects it.
#include <array>
#include <optional>
#include <string_view>

namespace Zolvane {

enum class SettingsViewTab : int { general = 0, formats = 1, advanced = 2, permissions = 3, integration = 4, about = 5, debug = 6 };

// A new case needs the count raised too; with fewer entries than the count, the rest would
// silently be filled with general (0).
inline constexpr std::array<SettingsViewTab, 7> allSettingsViewTabs{
    SettingsViewTab::general, SettingsViewTab::formats, SettingsViewTab::advanced, SettingsViewTab::permissions,
    SettingsViewTab::integration, SettingsViewTab::about, SettingsViewTab::debug};

constexpr int rawValue(SettingsViewTab tab) { return static_cast<int>(tab); }

// The bounds follow the first and last case: 6 gives debug, while -1 and 7 give nullopt instead of
// a value that no case names.
constexpr std::optional<SettingsViewTab> settingsViewTabFromRaw(int raw) {
    if (raw < 0 || raw > 6) return std::nullopt;
    return static_cast<SettingsViewTab>(raw);
}

// The tab's label key and symbol name; empty for debug.
constexpr std::string_view labelKey(SettingsViewTab tab) {
    switch (tab) {
    case SettingsViewTab::general: return "settingsGeneral";
    case SettingsViewTab::formats: return "settingsArchiveFormats";
    case SettingsViewTab::advanced: return "settingsAdvanced";
    case SettingsViewTab::permissions: return "columnPermissions";
    case SettingsViewTab::integration: return "settingsExtensions";
    case SettingsViewTab::about: return "settingsAbout";
    case SettingsViewTab::debug: return "";
    }
    // Reached when a number outside the cases was cast to the enum.
    return "";
}

constexpr std::string_view symbolName(SettingsViewTab tab) {
    switch (tab) {
    case SettingsViewTab::general: return "gear";
    case SettingsViewTab::formats: return "doc.badge.gearshape";
    case SettingsViewTab::advanced: return "exclamationmark.octagon";
    case SettingsViewTab::permissions: return "lock.shield";
    case SettingsViewTab::integration: return "puzzlepiece.extension";
    case SettingsViewTab::about: return "info.circle";
    case SettingsViewTab::debug: return "";
    }
    return "";
}

}  // namespace Zolvane
