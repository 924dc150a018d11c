#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace Core {

// Where an archive window shows its path bar; stored as its raw value.
enum class BreadcrumbPosition { top, bottom, none };

inline constexpr std::array<BreadcrumbPosition, 3> allBreadcrumbPositions{
    BreadcrumbPosition::top, BreadcrumbPosition::bottom, BreadcrumbPosition::none};

constexpr std::string_view rawValue(BreadcrumbPosition p) {
    switch (p) {
    case BreadcrumbPosition::top: return "top";
    case BreadcrumbPosition::bottom: return "bottom";
    case BreadcrumbPosition::none: return "none";
    }
    return "bottom";
}

// No value for a text that is none of the raw values; readers then use bottom.
constexpr std::optional<BreadcrumbPosition> breadcrumbPositionFromRaw(std::string_view raw) {
    for (auto p : allBreadcrumbPositions)
        if (rawValue(p) == raw) return p;
    return std::nullopt;
}

}  // namespace Core
