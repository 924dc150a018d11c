#pragma once
// The key by which the explorer orders names and kinds: the same natural order
// as the archive table (case-insensitive, digit runs by value, file2 before
// file10), so both lists order alike. Safe on any thread.
#include <QString>

#include <string>

namespace Zolvane {

std::string explorerSortKey(const QString& text);

}  // namespace Zolvane
