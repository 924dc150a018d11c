#include "Core/Extraction/CacheCleaner.h"

#include <QUuid>
#include <cerrno>
#include <sys/stat.h>

#include "Platform/XdgPaths.h"

namespace Core {

namespace fs = std::filesystem;

const fs::path& CacheCleaner::launchFolder() {
    static const fs::path folder = Platform::XdgPaths::cacheHome() / Platform::XdgPaths::kAppFolderName / "ta" /
                                   QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    return folder;
}

std::error_code CacheCleaner::createLaunchFolder() {
    fs::path partial;
    for (const auto& part : launchFolder()) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return {errno, std::generic_category()};
        // Something is in the way unless it is a folder (the cache home may
        // be a symbolic link to one).
        struct stat st {};
        if (::stat(partial.c_str(), &st) != 0) return {errno, std::generic_category()};
        if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
}

}  // namespace Core
