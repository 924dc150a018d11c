#pragma once
// The first volume of a split archive, named from any of its volumes.
#include <filesystem>

#include "Core/Formats/Catalog.h"

namespace Core::SplitVolumeResolver {

// The volume's name rewritten by the split type's first-volume rule, in the
// same folder: with the 7z scheme, "data.7z.014" gives "data.7z.001". A name
// the rule does not match (the first volume itself) comes back unchanged.
std::filesystem::path firstVolume(const std::filesystem::path& volume, const SplitTypeDto& split);

}  // namespace Core::SplitVolumeResolver
