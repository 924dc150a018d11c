#pragma once
// The actions the file-manager helper can ask the application to carry out.
// The raw value of each action is its name, and it is the host of the app URL.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace FinderMenu {

class AppUrlAction {
public:
    enum Value : std::uint8_t {
        open,
        extractHere,
        extractToFolder,
        extractTo,
        compress,
        compressForWindows,
        compressEach,
        compressContents,
        addToArchive,
    };

    constexpr AppUrlAction(Value v) : value_(v) {}
    constexpr operator Value() const { return value_; }

    static const std::array<AppUrlAction, 9>& allCases();
    // Exact, case-sensitive match of the raw value.
    static std::optional<AppUrlAction> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;

    // The extract handlers apply the smart-extraction setting only for these.
    bool honorsSmartExtraction() const;
    // Handling these activates the application.
    bool bringsAppToFront() const;

private:
    Value value_;
};

}  // namespace FinderMenu
