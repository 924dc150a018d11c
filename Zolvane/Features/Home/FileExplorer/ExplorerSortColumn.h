/*
 * Converts a sort column to its text and back, the way back being a search over the way out, so
 * the two directions agree.
 */
#pragma once
// The columns the explorer's file list sorts by, with their raw values (the
// header titles).
#include <QString>

#include <array>
#include <optional>

namespace Zolvane {

enum class ExplorerSortColumn { name, date, size, kind };

// A column missing here is never found by explorerSortColumn, even if rawValue has a text for it.
inline constexpr std::array<ExplorerSortColumn, 4> kExplorerSortColumns{
    ExplorerSortColumn::name, ExplorerSortColumn::date, ExplorerSortColumn::size, ExplorerSortColumn::kind};

inline QString rawValue(ExplorerSortColumn column) {
    switch (column) {
    case ExplorerSortColumn::name: return QStringLiteral("Name");
    case ExplorerSortColumn::date: return QStringLiteral("Date Modified");
    case ExplorerSortColumn::size: return QStringLiteral("Size");
    case ExplorerSortColumn::kind: return QStringLiteral("Kind");
    }
    return {};
}

// The match is exact and case-sensitive: "Size" gives size, while "size" gives nullopt.
inline std::optional<ExplorerSortColumn> explorerSortColumn(const QString& raw) {
    for (ExplorerSortColumn c : kExplorerSortColumns)
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

}  // namespace Zolvane
