#pragma once
// Decides, before the application writes somewhere, whether a stored grant
// covers the place, whether it lies in the user's Downloads folder, or whether
// the user must be asked for the folder.
#include <filesystem>
#include <functional>
#include <optional>

namespace Core {

struct FolderAccess {
    struct Decision {
        enum class Kind { downloads, prompt, covered };
        Kind kind = Kind::covered;
        // The Downloads folder (downloads) or the folder to ask for (prompt).
        std::optional<std::filesystem::path> url;

        static Decision downloads(std::filesystem::path folder) { return {Kind::downloads, std::move(folder)}; }
        static Decision prompt(std::filesystem::path folder) { return {Kind::prompt, std::move(folder)}; }
        static Decision covered() { return {Kind::covered, std::nullopt}; }
        bool operator==(const Decision&) const = default;
    };

    // A folder stands for itself; a file for the folder that holds it.
    static std::filesystem::path folder(const std::filesystem::path& url, bool isDirectory);
    // Whether `inner` is `outer` or lies below it, symbolic links resolved in
    // both: "Downloads2" is not inside its sibling "Downloads".
    static bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer);
    static Decision decide(const std::filesystem::path& url, bool isDirectory,
                           const std::optional<std::filesystem::path>& downloads,
                           const std::function<bool(const std::filesystem::path&)>& isCovered);
    // With the user's Downloads folder from the XDG user dirs.
    static Decision decide(const std::filesystem::path& url, bool isDirectory,
                           const std::function<bool(const std::filesystem::path&)>& isCovered);
};

}  // namespace Core
