/*
 * Chooses how a write target is handled, in a fixed order: a grant that covers it, then the
 * Downloads folder, then a prompt. The target is first cut down to its folder by text alone, so
 * the grant check and the prompt see the path with its links unresolved. Only the Downloads test
 * resolves links, on both sides.
 */
#include "Core/Sandbox/FolderAccess.h"

#include <string>

#include "Platform/XdgPaths.h"

namespace Core {

namespace fs = std::filesystem;

namespace {

fs::path withoutTrailingSeparator(fs::path path) {
    path = path.lexically_normal();
    // Normalising keeps a final separator as an empty last element, so "/a/b/" becomes "/a/b"
    // here. "/" has no relative part and stays whole.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    return withoutTrailingSeparator(ec ? path : canonical);
}

}  // namespace

fs::path FolderAccess::folder(const fs::path& url, bool isDirectory) {
    auto path = withoutTrailingSeparator(url);
    return isDirectory ? path : path.parent_path();
}

bool FolderAccess::isInside(const fs::path& inner, const fs::path& outer) {
    const auto a = resolved(inner).native();
    auto b = resolved(outer).native();
    // Without this, an empty `outer` would become "/" below and contain every absolute path.
    if (b.empty()) return false;
    if (a == b) return true;
    // The root folder already ends with its separator.
    if (b.back() != '/') b.push_back('/');
    return a.starts_with(b);
}

FolderAccess::Decision FolderAccess::decide(const fs::path& url, bool isDirectory,
                                            const std::optional<fs::path>& downloads,
                                            const std::function<bool(const fs::path&)>& isCovered) {
    auto target = folder(url, isDirectory);
    if (isCovered && isCovered(target)) return Decision::covered();
    if (downloads && isInside(target, *downloads)) return Decision::downloads(*downloads);
    return Decision::prompt(target);
}

FolderAccess::Decision FolderAccess::decide(const fs::path& url, bool isDirectory,
                                            const std::function<bool(const fs::path&)>& isCovered) {
    return decide(url, isDirectory, Platform::XdgPaths::downloadsDir(), isCovered);
}

}  // namespace Core
