#pragma once
// The archive actions the file-manager helper offers in its context menu, in
// menu order, with what each sends to the application and when it applies.
#include "FinderMenu/AppUrl.h"
#include "FinderMenu/AppUrlAction.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace FinderMenu {

class FinderMenuItem {
public:
    enum Value : std::uint8_t {
        open,
        extractHere,
        extractToFolder,
        extractToChosenFolder,
        addToArchive,
        compressToZip,
        compressToDatedZip,
        compressForWindows,
        compressTo7z,
        compressEachSeparately,
        compressFolderContents,
    };

    constexpr FinderMenuItem(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    // Menu order, which is also the order of the settings toggles.
    static const std::array<FinderMenuItem, 11>& allCases();
    static std::optional<FinderMenuItem> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    AppUrlAction action() const;
    // The extension of the archive a compress item makes.
    std::optional<std::string_view> archiveExtension() const;
    // Requests of a dated item carry a date for the new archive's name.
    bool isDated() const;
    // Open and the three extract items.
    bool actsOnArchives() const;
    bool isEnabledByDefault() const;

    // Whether the item is offered for a selection of that many files and folders.
    bool applies(std::int64_t files, std::int64_t folders) const;
    // The selected items this item acts on: the archive items skip folders
    // (asking `isDirectory` once per item); the others take everything.
    std::vector<std::filesystem::path> items(const std::vector<std::filesystem::path>& selection,
                                             const std::function<bool(const std::filesystem::path&)>& isDirectory) const;

    // Exactly "zip" and "7z".
    static bool isArchiveExtension(std::string_view text);
    static std::string datedName(const std::string& base, const std::string& extension, Date at,
                                 const QTimeZone& timeZone);

private:
    Value value_;
};

// Style of the helper's toolbar icon.
class ToolbarIcon {
public:
    enum Value : std::uint8_t { colored, subtle };

    constexpr ToolbarIcon(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static const std::array<ToolbarIcon, 2>& allCases();
    static std::optional<ToolbarIcon> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

private:
    Value value_;
};

}  // namespace FinderMenu
