/*
 * Filters a list of pending edits into a new list by splitting each add item's archive path at
 * slashes and testing the pieces; the input list is left untouched.
 */
#include "SevenZipKit/ArchiveUpdateItem.h"

#include <string_view>

namespace SevenZipKit {

namespace {

// Empty pieces are skipped: "/a//b/" gives "a" and "b", and "" gives nothing. The views point into
// the caller's string, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

bool inMacFolder(const std::vector<std::string_view>& parts) {
    for (std::string_view p : parts)
        if (p == "__MACOSX") return true;
    return false;
}

bool isMacFile(std::string_view archivePath) {
    const auto parts = components(archivePath);
    if (parts.empty()) return false;
    const std::string_view last = parts.back();
    if (last == ".DS_Store" || last == "Icon\r" || last.substr(0, 2) == "._") return true;
    return inMacFolder(parts);
}

}  // namespace

std::vector<ArchiveUpdateItem> excludingMacData(const std::vector<ArchiveUpdateItem>& items) {
    std::vector<ArchiveUpdateItem> kept;
    kept.reserve(items.size());
    for (const ArchiveUpdateItem& item : items) {
        bool drop = false;
        // Files and data entries are also tested by their last component; folders only for a
        // "__MACOSX" component. A folder named "._x" therefore stays, while a file of that name is
        // dropped.
        if (const auto* file = item.as<ArchiveUpdateItem::AddFile>()) drop = isMacFile(file->archivePath);
        else if (const auto* data = item.as<ArchiveUpdateItem::AddData>()) drop = isMacFile(data->archivePath);
        else if (const auto* folder = item.as<ArchiveUpdateItem::AddDirectory>())
            drop = inMacFolder(components(folder->archivePath));
        if (!drop) kept.push_back(item);
    }
    return kept;
}

}  // namespace SevenZipKit
