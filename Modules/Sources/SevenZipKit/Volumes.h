#pragma once
// Finding split-volume files written under a given archive name.
#include <filesystem>
#include <optional>

namespace SevenZipKit {

// The first existing file (in ascending name order) in `archive`'s folder whose
// name is `archive`'s name followed by "." and three or more digits, compared
// ignoring letter case: "Backup.7z" finds "backup.7Z.001", never
// "Backup.7z.01" or "Backup.7z.001.txt". A folder that cannot be listed
// counts as empty.
std::optional<std::filesystem::path> existingVolume(const std::filesystem::path& archive);

}  // namespace SevenZipKit
