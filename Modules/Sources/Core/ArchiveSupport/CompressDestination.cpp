#include "Core/ArchiveSupport/CompressDestination.h"

#include <cstdint>
#include <system_error>

#include "Core/ArchiveSupport/CatalogText.h"
#include "SevenZipKit/Volumes.h"

namespace Core::CompressDestination {

namespace fs = std::filesystem;

namespace {

std::string lastComponent(const fs::path& path) {
    auto normal = path.lexically_normal();
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    return normal.filename().string();
}

bool taken(const fs::path& candidate) {
    std::error_code ec;
    // A folder that cannot be examined reports the candidate as free.
    if (fs::exists(fs::symlink_status(candidate, ec))) return true;
    return SevenZipKit::existingVolume(candidate).has_value();
}

}  // namespace

std::string name(const std::vector<fs::path>& files, const fs::path& target, const std::string& ext) {
    if (files.size() == 1) return CatalogText::deletingPathExtension(lastComponent(files.front())) + "." + ext;
    return lastComponent(target) + "." + ext;
}

fs::path unique(const std::string& named, const fs::path& folder) {
    auto first = folder / named;
    if (!taken(first)) return first;
    const auto stem = CatalogText::deletingPathExtension(named);
    const auto extension = CatalogText::pathExtension(named);
    const auto suffix = extension.empty() ? std::string() : "." + extension;
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = folder / (stem + " " + std::to_string(n) + suffix);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace Core::CompressDestination
