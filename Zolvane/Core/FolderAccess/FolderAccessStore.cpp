/*
 * Decides whether work may start in a folder and asks the user for one when it may not. Both
 * public `ensureAccess…` calls meet in `ensureAccess`, which accepts a folder that exists and
 * otherwise follows the decision of Core::FolderAccess. A prompt goes through `grantAccess` to the
 * shared folder chooser, and the folder picked is stored with Core::Sandbox, where `isCovered`
 * looks. The coroutines take their paths by value, because a reference could dangle while they are
 * suspended.
 */
#include "Core/FolderAccess/FolderAccessStore.h"

#include <pwd.h>
#include <unistd.h>

#include <QApplication>

#include "AppInfo.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Sandbox/FolderAccess.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/Utilities/Text.h"
#include "Platform/XdgPaths.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "sandbox");

namespace {

// A trailing slash leaves the filename empty, so it is dropped first: "/a/b/" gives "b". The root
// has no relative part and is left alone, giving an empty string.
std::string lastComponent(const fs::path& path) {
    fs::path p = path;
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

// The error code overload does not throw: a path that cannot be examined counts as absent. A plain
// file counts as existing too.
bool itemExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isCovered(const fs::path& folder) { return Core::Sandbox::securityScopedURL(folder).has_value(); }

// The nearest folder that exists, for the panel to start in: the folder
// asked for may be the very one that is missing.
fs::path nearestExistingFolder(fs::path folder) {
    std::error_code ec;
    // With only /home/u present, /home/u/x/y climbs two steps and yields /home/u. A relative path
    // may run out and give an empty result.
    while (!folder.empty() && !fs::is_directory(folder, ec)) {
        const fs::path parent = folder.parent_path();
        // The root is its own parent; without this the loop would never end if the root could not
        // be examined.
        if (parent == folder) break;
        folder = parent;
    }
    return folder;
}

}  // namespace

FolderAccessStore& FolderAccessStore::shared() {
    static FolderAccessStore store;
    return store;
}

QCoro::Task<bool> FolderAccessStore::ensureAccessForFolder(fs::path folder) {
    co_return co_await ensureAccess(std::move(folder), true);
}

QCoro::Task<bool> FolderAccessStore::ensureAccessForFileIn(fs::path file) {
    co_return co_await ensureAccess(std::move(file), false);
}

std::function<QCoro::Task<bool>(fs::path)> FolderAccessStore::fileInProvider() {
    return [this](fs::path file) { return ensureAccessForFileIn(std::move(file)); };
}

// Existence is tested before any decision, so stored grants and the panel matter only when the
// folder is missing.
QCoro::Task<bool> FolderAccessStore::ensureAccess(fs::path url, bool isDirectory) {
    const fs::path folder = Core::FolderAccess::folder(url, isDirectory);
    if (itemExists(folder)) co_return true;

    const Core::FolderAccess::Decision decision =
        Core::FolderAccess::decide(url, isDirectory, downloadsFolder(), isCovered);
    switch (decision.kind) {
    case Core::FolderAccess::Decision::Kind::covered: co_return true;
    case Core::FolderAccess::Decision::Kind::downloads: {
        const fs::path downloads = *decision.url;
        // Opening the folder is the test itself: the iterator's constructor sets `ec` when the
        // folder is missing or unreadable. The path is captured by copy, so the closure does not
        // depend on this frame.
        auto list = [downloads] {
            std::error_code ec;
            fs::directory_iterator it(downloads, ec);
            return !ec;
        };
        const bool listed = co_await Core::runBlocking(list);
        if (!listed) log.error("Downloads access declined");
        co_return listed;
    }
    case Core::FolderAccess::Decision::Kind::prompt: {
        const fs::path asked = *decision.url;
        const bool granted = co_await grantAccess(asked);
        if (!granted) log.error("Folder access denied", {{"folder", lastComponent(asked)}});
        co_return granted;
    }
    }
    // Each case above returns, so only a kind without a case would get here; it counts as no
    // access.
    co_return false;
}

QCoro::Task<bool> FolderAccessStore::grantAccess(fs::path folder) {
    // No choice means a refusal: nothing is stored and the caller gets false.
    const std::optional<fs::path> chosen = co_await promptForFolder(folder);
    if (!chosen) co_return false;
    // Stored before the check: the folder the user picked is a grant even
    // when it does not cover the one asked for.
    Core::Sandbox::storeBookmark(*chosen);
    // Asked for /data/in, picking /data succeeds, while picking /srv returns false although /srv
    // stays stored.
    if (Core::FolderAccess::isInside(folder, *chosen)) {
        log.info("Folder access granted", {{"folder", lastComponent(*chosen)}});
        co_return true;
    }
    log.error("Granted folder does not cover the one asked for",
              {{"asked", lastComponent(folder)}, {"granted", lastComponent(*chosen)}});
    co_return false;
}

// Only builds the question and shows nothing. The message names the folder asked for, while the
// panel may start higher up, at the nearest folder that exists.
FolderChooserSpec FolderAccessStore::grantPanel(const fs::path& seed) {
    FolderChooserSpec spec;
    spec.title = text("commonGrantAccess");
    spec.message = text("sandboxAccessNeededMessage", AppInfo::kDisplayName, lastComponent(seed));
    spec.prompt = text("commonGrantAccess");
    spec.directory = nearestExistingFolder(seed);
    spec.floating = true;
    return spec;
}

QCoro::Task<std::optional<fs::path>> FolderAccessStore::promptForFolder(fs::path seed) {
    co_return co_await Questions::shared().chooseFolder(grantPanel(seed));
}

// Unlike `ensureAccess`, this tests reading and not mere existence, and a missing folder still
// passes when a grant covers it. It says nothing about writing.
bool FolderAccessStore::hasAccess(const fs::path& folder) const {
    if (::access(folder.c_str(), R_OK) == 0) return true;
    return isCovered(folder);
}

std::optional<fs::path> FolderAccessStore::homeFolder() {
    // The user database's entry for the real user id, not $HOME.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a return value of 0 with `found` null, so both are checked. A
    // buffer too small is an error like the others and ends in none.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
    // `pw_dir` points into `buffer`, so the path must be copied out before the function returns.
    return fs::path(found->pw_dir);
}

std::optional<fs::path> FolderAccessStore::downloadsFolder() {
    // The home folder is only checked for being there; its value plays no part in the result.
    if (!homeFolder()) return std::nullopt;
    return Platform::XdgPaths::downloadsDir();
}

// The first call settles the answer for the life of the process, even if a per-user folder appears
// later, and the reference stays valid as long.
const fs::path& FolderAccessStore::volumesFolder() {
    static const fs::path folder = [] {
        std::string user;
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
            user = found->pw_name;
        // Without a name, `base / user` would be the bare base folder and could pass as the user's
        // own.
        if (!user.empty()) {
            for (const char* base : {"/run/media", "/media"}) {
                const fs::path candidate = fs::path(base) / user;
                std::error_code ec;
                if (fs::is_directory(candidate, ec)) return candidate;
            }
        }
        return fs::path("/media");
    }();
    return folder;
}

}  // namespace Zolvane
