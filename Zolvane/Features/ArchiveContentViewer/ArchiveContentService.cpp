/*
 * Hands a window's file paths to the desktop's info view, skipping an empty list.
 */
#include "Features/ArchiveContentViewer/ArchiveContentService.h"

#include "Core/Desktop/Desktop.h"

namespace Zolvane {

void ArchiveContentService::openGetInfoWnd(const std::vector<std::filesystem::path>& urls) const {
    if (urls.empty()) return;
    Desktop::shared().showInfo(urls);
}

}  // namespace Zolvane
