#pragma once
// Reading folders for the explorer, behind an interface so tests can hold a
// listing back and release listings in any order. Both calls block and run on
// the explorer's worker pool, never on the GUI thread; an implementation must
// be safe to call from several workers at once.
#include "Features/Home/FileExplorer/FileItem.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace Zolvane {

struct FolderListing {
    // The folder's visible entries in the order the file system returned them.
    std::vector<FileItem> items;
    // The system's reason when the folder could not be listed (items is then empty).
    std::optional<QString> error;
};

class FolderLister {
public:
    virtual ~FolderLister() = default;
    // The entries of a folder, hidden ones (names beginning with ".") left out.
    virtual FolderListing list(const std::filesystem::path& folder) = 0;
    // The folder's visible subfolders (links to folders included, under the
    // link's own path), naturally sorted by name; empty when it cannot be listed.
    virtual std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder) = 0;
};

// readdir and fstatat on the folder's descriptor: one stat per entry with
// links followed, and one more listing per subfolder to count its entries.
class SystemFolderLister : public FolderLister {
public:
    FolderListing list(const std::filesystem::path& folder) override;
    std::vector<std::filesystem::path> listSubfolders(const std::filesystem::path& folder) override;
};

}  // namespace Zolvane
