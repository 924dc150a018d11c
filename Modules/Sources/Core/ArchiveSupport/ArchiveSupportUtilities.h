#pragma once
// Temporary folders for one operation's files, and the archive file that holds
// an entry of a nested archive.
#include <QUuid>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Core/Models/ArchiveItem.h"
#include "Core/Models/ArchiveItemMap.h"

namespace Core {

class ArchiveSupportUtilities final {
public:
    struct TempDirectory {
        std::string id;  // upper-case UUID text, the folder's name
        std::filesystem::path url;
    };

    // A new private folder (mode 0700) inside the launch folder, which is made
    // on first use. Absent when it cannot be made. Noted in the cache
    // cleaner's in-use registry until CacheCleaner removes or releases it.
    std::optional<TempDirectory> createTempDirectory() const;

    // The format id and extracted file of the innermost nested archive that
    // holds `item` (or is it), walking up the parent links. Absent when the
    // item belongs directly to the open archive, or when the chain is broken
    // or loops.
    std::optional<std::pair<std::string, std::filesystem::path>> findHandlerAndUrl(const ArchiveItem& item,
                                                                                  const ArchiveItemMap& table) const;
};

}  // namespace Core
