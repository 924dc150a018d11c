/*
 * Turns capability names into bit sets by exact, case-sensitive comparison with a fixed table; the
 * list overload looks up each name through the single-name one.
 */
#include "Core/Formats/ArchiveCapabilities.h"

#include <array>
#include <utility>

namespace Core {

std::optional<ArchiveCapabilities> ArchiveCapabilities::from(std::string_view name) {
    static const std::array<std::pair<std::string_view, ArchiveCapabilities>, 6> names{{
        {"listContents", listContents},
        {"extractFiles", extractFiles},
        {"create", create},
        {"delete", delete_},
        {"add", add},
        {"rewriteInPlace", rewriteInPlace},
    }};
    for (const auto& [text, member] : names) {
        if (text == name) return member;
    }
    return std::nullopt;
}

ArchiveCapabilities ArchiveCapabilities::from(const std::vector<std::string>& names) {
    ArchiveCapabilities set;
    for (const auto& name : names) {
        // Repeats change nothing: "create", "create", "add" gives 4 | 16 = 20. A list without
        // known names gives the empty set.
        if (auto member = from(std::string_view(name))) set.insert(*member);
    }
    return set;
}

}  // namespace Core
