#pragma once
// The application's identity values and small readers shared by the menus,
// the settings and the launch parameters.
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace Zolvane {

namespace Bundle {
// The Info value for the key ("CFBundleDisplayName", "CFBundleShortVersionString",
// "CFBundleVersion", "CFBundleIdentifier", "CFBundleDevelopmentRegion",
// "NSHumanReadableCopyright"); "⚠️" for an absent or empty value.
QString getInfo(std::string_view key);
QString displayName();
QString appVersionLong();
}  // namespace Bundle

// The text given on the command line for a key ("-Key value"), or none.
std::optional<std::string> launchArgument(const std::string& key);

// The application icon drawn at a side of `size` pixels from our SVG.
QPixmap appIcon(int size);
QIcon appIconSet();

// Marks a toolbar's line edit as its search field (the toolbar's search item).
void markAsSearchField(QWidget* field);
// Names the first search field in the window's toolbars "archive.searchField";
// a window without a toolbar or search field is left as it is.
void publishAccessibilityIdentifiers(QWidget* window);

}  // namespace Zolvane
