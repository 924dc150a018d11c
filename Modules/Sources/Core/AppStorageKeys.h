#pragma once
// The names of every setting, the defaults registered at start, and the
// readers of the settings shared with the helper processes.
#include "Platform/UserDefaults.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Core {

struct Keys {
    Keys() = delete;

    // Standard domain unless noted.
    static constexpr const char* appAppearance = "appAppearance";
    static constexpr const char* settingBreadcrumbPosition = "settingBreadcrumbPosition";
    static constexpr const char* quitOnLastWindowClosed = "quitOnLastWindowClosed";
    static constexpr const char* rememberRecentArchives = "rememberRecentArchives";
    static constexpr const char* smartExtraction = "smartExtraction";  // shared domain
    static constexpr const char* extractOnOpen = "extractOnOpen";
    static constexpr const char* showParentRow = "showParentRow";
    static constexpr const char* showHiddenFiles = "showHiddenFiles";  // shared domain
    static constexpr const char* showColumnCompressedSize = "showColumnCompressedSize";
    static constexpr const char* showColumnUncompressedSize = "showColumnUncompressedSize";
    static constexpr const char* showColumnModificationDate = "showColumnModificationDate";
    static constexpr const char* showColumnPosixPermissions = "showColumnPosixPermissions";
    // The stored key lacks the final "n": existing settings were saved under it.
    static constexpr const char* defaultOrderColumn = "defaultOrderColum";
    static constexpr const char* defaultOrderColumnAscending = "defaultOrderColumnAscending";
    static constexpr const char* toolbarDisplayMode = "toolbarDisplayMode";
    static constexpr const char* showMenuBarItem = "showMenuBarItem";
    static constexpr const char* dropWindowFloats = "dropWindowFloats";
    static constexpr const char* dropWindowOptionsExpanded = "dropWindowOptionsExpanded";
    static constexpr const char* dropWindowFormat = "dropWindowFormat";
    static constexpr const char* dropWindowLevel = "dropWindowLevel";
    static constexpr const char* dropWindowExcludeDSStore = "dropWindowExcludeDSStore";
    static constexpr const char* saveOptionsFormat = "saveOptionsFormat";
    static constexpr const char* saveOptionsExcludeDSStore = "saveOptionsExcludeDSStore";
    static constexpr const char* excludeMacData = "excludeMacData";

    // Per-format keys: "dropWindowSettings.<format raw value>" and
    // "saveOptionsSettings.<format raw value>".
    static std::string dropWindowSettings(std::string_view formatRawValue);
    static std::string saveOptionsSettings(std::string_view formatRawValue);

    // Registers the six start-up defaults in the standard domain's
    // registration domain (never stored).
    static void registerDefaults();

    // Turns either older "exclude .DS_Store" setting into "excludeMacData"
    // unless the user already has a value there. Safe to run at every start.
    static void carryOverExcludeDSStore(Platform::UserDefaults& defaults);

    // True unless a Boolean false is stored; pass zolvaneShared().
    static bool smartExtractionEnabled(const Platform::UserDefaults& defaults);
    // The Boolean reading of "showHiddenFiles", false when absent; pass zolvaneShared().
    static bool showHiddenFilesEnabled(const Platform::UserDefaults& defaults);
};

// The application's appearance setting; stored as its raw value.
enum class AppAppearance { system, light, dark };

inline constexpr std::array<AppAppearance, 3> allAppAppearances{AppAppearance::system, AppAppearance::light,
                                                                AppAppearance::dark};

constexpr std::string_view rawValue(AppAppearance a) {
    switch (a) {
    case AppAppearance::system: return "system";
    case AppAppearance::light: return "light";
    case AppAppearance::dark: return "dark";
    }
    return "system";
}

// No value for a text that is none of the raw values; readers then use system.
constexpr std::optional<AppAppearance> appAppearanceFromRaw(std::string_view raw) {
    for (auto a : allAppAppearances)
        if (rawValue(a) == raw) return a;
    return std::nullopt;
}

}  // namespace Core
