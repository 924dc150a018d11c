#pragma once
// A set of things an engine can do with a format. Nothing decides on it yet:
// the catalog's "edit" and "splitVolumes" texts are what carries behaviour.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

namespace Core {

struct ArchiveCapabilities {
    std::int64_t rawValue = 0;

    constexpr ArchiveCapabilities() = default;
    // Any raw value is taken unchanged.
    constexpr explicit ArchiveCapabilities(std::int64_t raw) : rawValue(raw) {}
    constexpr ArchiveCapabilities(std::initializer_list<ArchiveCapabilities> members) {
        for (auto m : members) rawValue |= m.rawValue;
    }

    static const ArchiveCapabilities listContents;
    static const ArchiveCapabilities extractFiles;
    static const ArchiveCapabilities create;
    static const ArchiveCapabilities delete_;
    static const ArchiveCapabilities add;
    static const ArchiveCapabilities rewriteInPlace;

    // The member named exactly so ("listContents", "extractFiles", "create",
    // "delete", "add", "rewriteInPlace"); nothing for any other text.
    static std::optional<ArchiveCapabilities> from(std::string_view name);
    // The union of the named members; unknown names are skipped.
    static ArchiveCapabilities from(const std::vector<std::string>& names);

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(ArchiveCapabilities other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isSubset(ArchiveCapabilities of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(ArchiveCapabilities of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(ArchiveCapabilities with) const { return (rawValue & with.rawValue) == 0; }
    constexpr ArchiveCapabilities unite(ArchiveCapabilities o) const { return ArchiveCapabilities(rawValue | o.rawValue); }
    constexpr ArchiveCapabilities intersection(ArchiveCapabilities o) const { return ArchiveCapabilities(rawValue & o.rawValue); }
    constexpr ArchiveCapabilities symmetricDifference(ArchiveCapabilities o) const { return ArchiveCapabilities(rawValue ^ o.rawValue); }
    constexpr ArchiveCapabilities subtracting(ArchiveCapabilities o) const { return ArchiveCapabilities(rawValue & ~o.rawValue); }
    constexpr void insert(ArchiveCapabilities o) { rawValue |= o.rawValue; }
    constexpr void remove(ArchiveCapabilities o) { rawValue &= ~o.rawValue; }

    constexpr bool operator==(const ArchiveCapabilities&) const = default;
};

inline constexpr ArchiveCapabilities ArchiveCapabilities::listContents{std::int64_t{1}};
inline constexpr ArchiveCapabilities ArchiveCapabilities::extractFiles{std::int64_t{2}};
inline constexpr ArchiveCapabilities ArchiveCapabilities::create{std::int64_t{4}};
inline constexpr ArchiveCapabilities ArchiveCapabilities::delete_{std::int64_t{8}};
inline constexpr ArchiveCapabilities ArchiveCapabilities::add{std::int64_t{16}};
inline constexpr ArchiveCapabilities ArchiveCapabilities::rewriteInPlace{std::int64_t{32}};

}  // namespace Core
