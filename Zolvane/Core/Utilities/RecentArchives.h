#pragma once
// The recently opened archives: a list of file URLs in the standard settings
// ("recentArchives", newest first, at most 10, compared as exact strings),
// mirrored into the desktop's recent documents
// ($XDG_DATA_HOME/recently-used.xbel, bookmarks of the application "Zolvane").
#include <QUrl>

#include <filesystem>
#include <vector>

namespace Zolvane {

class RecentArchives {
public:
    RecentArchives() = delete;

    static constexpr const char* key = "recentArchives";
    static constexpr int maximumCount = 10;
    // The application name our bookmarks carry in the desktop's list.
    static constexpr const char* applicationName = "Zolvane";

    // The "rememberRecentArchives" setting.
    static bool isEnabled();
    // Records an archive just opened (nothing when the setting is off).
    static void note(const std::filesystem::path& archive);
    // The stored list; entries that are not URLs are skipped.
    static std::vector<QUrl> urls();
    // Forgets the list and our entries in the desktop's recent documents.
    static void clear();

    // The desktop's recent-documents file.
    static std::filesystem::path xbelFile();
};

}  // namespace Zolvane
