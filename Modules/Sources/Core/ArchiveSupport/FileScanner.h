#pragma once
// Turns files and folders to be added to an archive into new entries for the
// entry tree and pending additions for the writer. Reads metadata only.
#include "Core/Extraction/ExtractionCancelFlag.h"
#include "Core/Models/ArchiveItem.h"
#include "SevenZipKit/ArchiveUpdateItem.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Core {

struct FileScan {
    struct Entry {
        std::shared_ptr<ArchiveItem> item;
        SevenZipKit::ArchiveUpdateItem update;
        std::optional<std::size_t> parent;  // position of the folder entry that holds this one
    };
    // Depth-first pre-order; top-level items in the given order, folder
    // contents sorted by name.
    std::vector<Entry> entries;
    // The message of the last folder that could not be listed.
    std::optional<std::string> unreadable;
};

class FileScanner {
public:
    // `under` is the destination folder's archive path followed by "/", or
    // empty for the archive's root. Throws CancellationError when the flag is
    // found set before a folder is listed.
    QCoro::Task<FileScan> scan(std::vector<std::filesystem::path> urls, std::string under,
                               std::shared_ptr<ExtractionCancelFlag> cancel);

    // The same walk, run on the caller's thread.
    static FileScan scanBlocking(const std::vector<std::filesystem::path>& urls, const std::string& under,
                                 const ExtractionCancelFlag& cancel);
};

}  // namespace Core
