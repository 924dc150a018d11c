/*
 * Decides from an archive's entry map whether unpacking needs a wrapping folder, and finds a name
 * not yet used in a destination folder. The two functions are independent of each other and keep
 * no state. The name search looks at the file system on each call and creates nothing, so a caller
 * must still cope with the name being taken afterwards.
 */
#include "Core/Extraction/SmartExtraction.h"

#include <optional>
#include <string_view>
#include <system_error>

namespace Core::SmartExtraction {
namespace {

// Whether anything bears the name, without following a final symlink.
bool taken(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(folder / name, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

// A name's last extension: the text after its last dot, when that dot is
// neither the first nor the last character (".profile" and "notes." have
// none).
std::optional<std::size_t> extensionDot(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return dot;
}

bool isTar(std::string_view text) {
    if (text.size() != 3) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(text[0]) == 't' && lower(text[1]) == 'a' && lower(text[2]) == 'r';
}

}  // namespace

// The root is looked up first because the map's order need not put it ahead of its children.
// Without a root, only parentless entries count as top level. An empty map counts zero and so also
// returns true.
bool needsContainer(const ArchiveItemMap& entries) {
    std::optional<QUuid> root;
    for (const auto& [id, item] : entries) {
        if (item->type() == ArchiveItemType::root) {
            root = id;
            break;
        }
    }
    int topLevel = 0;
    for (const auto& [id, item] : entries) {
        if (item->type() == ArchiveItemType::root) continue;
        if (!item->parent() || (root && *item->parent() == *root)) ++topLevel;
    }
    return topLevel != 1;
}

std::string freeName(const std::string& name, const std::filesystem::path& folder, bool isDirectory) {
    if (!taken(folder, name)) return name;

    std::string base = name;
    std::string extension;
    if (auto dot = extensionDot(name)) {
        base = name.substr(0, *dot);
        extension = name.substr(*dot + 1);
        // For "a.tar.gz" the first split gives "a.tar" and "gz"; the inner dot then yields "a" and
        // "tar.gz", so the first candidate is "a 2.tar.gz". Other double endings stay in the base:
        // "v1.2.gz" becomes "v1.2 2.gz". The extension must be joined before the base is cut,
        // since it is read from the base.
        if (auto inner = extensionDot(base); inner && isTar(std::string_view(base).substr(*inner + 1))) {
            extension = base.substr(*inner + 1) + "." + extension;
            base.resize(*inner);
        }
    }
    const bool beforeExtension = !isDirectory && !base.empty() && !extension.empty();
    for (unsigned long long n = 2;; ++n) {
        const std::string candidate = beforeExtension ? base + " " + std::to_string(n) + "." + extension
                                                      : name + " " + std::to_string(n);
        if (!taken(folder, candidate)) return candidate;
    }
}

}  // namespace Core::SmartExtraction
