/*
 * Applies a split type's rename rule to a volume's file name and puts the result back in the same
 * folder.
 */
#include "Core/ArchiveSupport/SplitVolumeResolver.h"

#include "Core/ArchiveSupport/CatalogText.h"

namespace Core::SplitVolumeResolver {

std::filesystem::path firstVolume(const std::filesystem::path& volume, const SplitTypeDto& split) {
    const auto name = volume.filename().string();
    auto first = CatalogText::replacingMatches(split.firstVolume.pattern, name, split.firstVolume.replacement);
    // A rule may only rename the file within its folder.
    if (!first || first->empty() || *first == "." || *first == ".." || first->find('/') != std::string::npos) {
        // No match or an unusable name yields the given path, so the result is never empty for a
        // real volume.
        return volume;
    }
    return volume.parent_path() / *first;
}

}  // namespace Core::SplitVolumeResolver
