#pragma once
// The archive writer behind SevenZipArchive::writeArchive: matches the edits
// against the source archive, guards against losing encryption or
// overwriting volumes, re-extracts kept entries when they must be encoded
// anew, adds AppleDouble companions ("__MACOSX/._name") for the user
// attributes of added items, and hands everything to sz_update_archive.
//
// Files it makes along the way:
//   scratch folder  a fresh 0700 folder in the scratch parent (or a hidden one
//                   beside the output); holds "probe", "rebuild",
//                   "rebuild-<index>", packed companions; always removed.
//   in-place output a hidden file in the archive's own folder, synced, given
//                   the original's permission bits and renamed over it only
//                   on success; removed otherwise.
//   new output      for a new archive that must replace nothing: a hidden
//                   file beside the destination, moved to a free name only
//                   on success; removed otherwise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "SevenZipKit/ArchiveUpdateItem.h"
#include "SevenZipKit/CompressionOptions.h"
#include "SevenZipKit/ResolvedItem.h"
#include "SevenZipKit/SevenZipArchive.h"

namespace SevenZipKit {

class SevenZipWriter {
public:
    using Progress = SevenZipArchive::Progress;

    // The companion path of an archive path: a/b/c.txt -> __MACOSX/a/b/._c.txt,
    // c.txt -> __MACOSX/._c.txt; a path without a piece stays as it is.
    static std::string sidecarPath(const std::string& archivePath);

    // Attribute names (bare, without "user.") that never travel: macOS's own
    // bookkeeping, which the system sets and owns.
    static bool isSystemOwned(const std::string& bareName);

private:
    friend class SevenZipArchive;

    // Answers the file written: the destination, or with `withoutReplacing`
    // the free name the new archive was moved to.
    static std::filesystem::path writeArchive(const std::optional<std::filesystem::path>& source,
                                              const std::filesystem::path& destination,
                                              std::vector<ArchiveUpdateItem> items, CompressionOptions options,
                                              const std::optional<std::string>& sourcePassword, bool rewrite,
                                              const std::function<void(SevenZipArchive&)>& readSourceNames,
                                              const Progress& progress,
                                              const std::optional<std::filesystem::path>& scratchParent,
                                              bool withoutReplacing);

    static ResolvedEdits resolveDiff(SevenZipArchive* source, const std::vector<ArchiveUpdateItem>& items);
    // `opened`: the source, already open, read through instead of opening
    // `source` again (one catalogue in memory, one read of it).
    static void performUpdate(const std::optional<std::filesystem::path>& source, SevenZipArchive* opened,
                              const std::optional<std::string>& sourcePassword,
                              const std::filesystem::path& destination, const std::vector<ResolvedItem>& items,
                              const CompressionOptions& options, const Progress& progress);

    // Kept entries re-extracted into the scratch folder and turned into add items.
    static std::vector<ResolvedItem> materializeKeptEntries(const std::vector<ResolvedItem>& kept,
                                                            SevenZipArchive& archive,
                                                            const std::filesystem::path& scratch,
                                                            const Progress& progress);

    // One companion per added file or disk-backed folder that carries user attributes.
    static std::vector<ResolvedItem> metadataSidecars(std::span<const ResolvedItem> items,
                                                      const std::filesystem::path& scratch);
    // The packed AppleDouble file written into the scratch folder, and its bytes.
    static std::pair<std::filesystem::path, std::string> packMetadata(const std::filesystem::path& item,
                                                                      const std::filesystem::path& scratch);
    // Extended attribute names of an item, its link itself when it is one.
    // A file system without extended attributes gives none.
    static std::vector<std::string> attributeNames(const std::filesystem::path& item);
    static bool carriesMetadata(const std::filesystem::path& item);
};

}  // namespace SevenZipKit
