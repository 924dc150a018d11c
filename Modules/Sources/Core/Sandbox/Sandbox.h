#pragma once
// Folder grants kept across launches. A desktop without an application sandbox
// needs no security-scoped access, so the stored "bookmark" is our own small
// record of the granted item (its path plus its device and inode): it tells
// whether the item at that path is still the one the user granted. Grants are
// stored in the standard settings under "bd_" + the item's file URL text.
#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Core {

// The stored form of one grant.
struct BookmarkRecord {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // For the item now at `path`; absent (with the system's description in
    // `error`) when it cannot be examined.
    static std::optional<BookmarkRecord> make(const std::filesystem::path& path, std::string& error);
    std::vector<std::uint8_t> encoded() const;
    static std::optional<BookmarkRecord> decode(const std::vector<std::uint8_t>& data);
};

class Sandbox {
public:
    // "file://" + the percent-encoded absolute path; a folder's text ends with "/".
    static std::string absoluteString(const std::filesystem::path& url, bool isDirectory);
    // The settings key of the grant for `url`: "bd_" + its absolute string (a
    // folder on disk, or a path written with a trailing "/", in folder form).
    static std::string bookmarkKey(const std::filesystem::path& url);

    // Stores (or replaces) the grant for `url`. Nothing is stored, and an error
    // is logged, when the item cannot be examined.
    static void storeBookmark(const std::filesystem::path& url);
    static void storeBookmark(const std::filesystem::path& url, Platform::UserDefaults& defaults);

    // The granted item of the nearest grant that covers `url` (the item itself
    // or one of its parent folders; "/" is never looked up). Grants whose item
    // is gone or was replaced are passed over with a notice.
    static std::optional<std::filesystem::path> securityScopedURL(const std::filesystem::path& url);
    static std::optional<std::filesystem::path> getSecurityUrl(const std::filesystem::path& url,
                                                               const Platform::UserDefaults& defaults);

    // Access to a granted item needs no switching on here: both always succeed.
    static bool startAccessingSecurityScopedResource(const std::filesystem::path& grant);
    static void stopAccessingSecurityScopedResource(const std::filesystem::path& grant);

    // Runs `perform` with access to the grant covering `url` switched on (when
    // there is one), and switched off again however `perform` ends.
    template <typename F>
    static decltype(auto) accessSync(const std::filesystem::path& url, F&& perform) {
        ScopedAccess scope(securityScopedURL(url));
        return std::forward<F>(perform)();
    }

    // The same for work that is a task; the task runs on the caller's thread.
    template <typename F>
    static auto access(std::filesystem::path url, F perform) -> decltype(perform()) {
        ScopedAccess scope(securityScopedURL(url));
        co_return co_await perform();
    }

private:
    class ScopedAccess {
    public:
        explicit ScopedAccess(std::optional<std::filesystem::path> grant) : grant_(std::move(grant)) {
            if (grant_ && !startAccessingSecurityScopedResource(*grant_)) grant_.reset();
        }
        ~ScopedAccess() {
            if (grant_) stopAccessingSecurityScopedResource(*grant_);
        }
        ScopedAccess(const ScopedAccess&) = delete;
        ScopedAccess& operator=(const ScopedAccess&) = delete;

    private:
        std::optional<std::filesystem::path> grant_;
    };
};

}  // namespace Core
