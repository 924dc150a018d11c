/*
 * Carries out the open and extract actions of an app URL as coroutines. Access to the folders
 * comes first; then the archives are worked through one at a time, the extract handlers passing
 * each to extractArchive() and gathering what it reports for a single reveal at the end. One
 * archive that fails does not stop the others, whereas a refused folder or a cancelled choice ends
 * an extract request. Like the request copy in each handler, the handler object itself is needed
 * after waits and must outlive its task.
 */
#include "Core/UrlHandling/Handlers/AppUrlExtractHandlers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Core/Desktop/Desktop.h"
#include "Core/Extraction/SmartExtraction.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Questions/Questions.h"
#include "Core/Sandbox/FolderAccess.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/UrlHandling/Handlers/ArchiveWindowManaging.h"
#include "Core/Utilities/Text.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "url");

namespace {

// Drops a trailing slash first, so a folder given as "/x/photos/" is logged as "photos" and not as
// an empty name.
std::string lastComponent(const fs::path& path) {
    fs::path p = path;
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

// The target as a folder's file URL ("file:///a/b/").
std::string folderUrlText(const fs::path& folder) { return Core::Sandbox::absoluteString(folder, true); }

// A new folder of that name in `target`, else of the next free name. Made
// exclusively: a folder that appears at the name between the look and the
// making is someone else's, and the archive does not go into it.
fs::path makeFreeFolder(const std::string& base, const fs::path& target, std::error_code& ec) {
    // An existing folder is no error here, and success leaves the error code clear, which the
    // caller relies on to tell the outcomes apart.
    fs::create_directories(target, ec);
    if (ec) return {};
    // Each round asks for a free name again. If "photos" appears just before mkdir, the call fails
    // with EEXIST and the next look moves on to a later name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder = target / Core::SmartExtraction::freeName(base, target, true);
        if (::mkdir(folder.c_str(), 0777) == 0) return folder;
        // Other errors, such as a missing permission, would not go away with another name, so they
        // end the search at once.
        if (errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return {};
        }
    }
    // After 100 lost races it gives up with an error rather than looping without end.
    ec = std::make_error_code(std::errc::file_exists);
    return {};
}

void revealIfAny(const std::vector<fs::path>& items) {
    if (!items.empty()) Desktop::shared().reveal(items);
}

}  // namespace

QCoro::Task<void> AppUrlOpenHandler::handle(const FinderMenu::AppUrl& appUrl,
                                            ArchiveWindowManaging& archiveWindowManager) {
    const FinderMenu::AppUrl request = appUrl;
    log.notice("Open handler: " + std::to_string(request.files.size()) + " file(s) to open");
    for (const fs::path& file : request.files) {
        // Asked per file, since the files may lie in different folders; a refusal skips only that
        // file.
        const bool granted = co_await FolderAccessStore::shared().ensureAccessForFileIn(file);
        if (!granted) {
            log.error("No access to " + lastComponent(file) + " \xE2\x80\x94 archive cannot be read");
            continue;
        }
        archiveWindowManager.openArchiveWindow(file);
    }
}

QCoro::Task<void> AppUrlExtractHereHandler::handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging&) {
    const FinderMenu::AppUrl request = appUrl;
    const fs::path target = request.target;
    log.debug("Extracting " + std::to_string(request.files.size()) + " archive(s) here: " + folderUrlText(target));
    if (!co_await FolderAccessStore::shared().ensureAccessForFolder(target)) {
        log.error("No access to " + lastComponent(target) + " \xE2\x80\x94 cannot extract here");
        co_return;
    }
    std::vector<fs::path> reveal;
    for (const fs::path& file : request.files) {
        // Read anew for each archive, so a setting changed during a long request applies to the
        // archives still to come.
        const bool smart = smartFlag(request.action);
        // Must finish before the next one starts: extractArchive() finds new items by listing the
        // shared target before and after, and two runs at once would claim each other's items.
        const auto appeared = co_await extractArchive(file, target, smart, catalog_, engineSelector_);
        reveal.insert(reveal.end(), appeared.begin(), appeared.end());
    }
    revealIfAny(reveal);
}

QCoro::Task<void> AppUrlExtractToFolderHandler::handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging&) {
    const FinderMenu::AppUrl request = appUrl;
    const fs::path target = request.target;
    log.debug("Extracting " + std::to_string(request.files.size()) + " archive(s) to folders in " +
              folderUrlText(target));
    if (!co_await FolderAccessStore::shared().ensureAccessForFolder(target)) {
        log.error("No access to " + lastComponent(target) + " \xE2\x80\x94 cannot extract");
        co_return;
    }
    const Core::ArchiveTypeDetector detector(*catalog_);
    std::vector<fs::path> reveal;
    for (const fs::path& file : request.files) {
        const std::string base = detector.getNameWithoutExtension(file);
        fs::path folder;
        // Fresh for each archive, so that one failure is not taken for the next one's.
        std::error_code ec;
        // The folder and the error come back through the captured references, which is sound
        // because the handler reads them only after accessSync() has run the lambda.
        Core::Sandbox::accessSync(target, [&] { folder = makeFreeFolder(base, target, ec); });
        if (ec) {
            log.error(ec.message());
            continue;
        }
        const bool smart = smartFlag(request.action);
        const auto appeared = co_await extractArchive(file, folder, smart, catalog_, engineSelector_);
        // The folder is new, so whatever is listed in it counts as appeared. It is revealed
        // itself, not its contents.
        if (!appeared.empty()) {
            reveal.push_back(folder);
            continue;
        }
        // Nothing came out: the folder goes again, unless something else
        // put an item into it meanwhile.
        const bool removed = Core::Sandbox::accessSync(folder, [&] { return ::rmdir(folder.c_str()) == 0; });
        // rmdir refuses a folder with anything in it, so one that is still there is shown to the
        // user instead of being left behind unseen.
        if (!removed) reveal.push_back(folder);
    }
    revealIfAny(reveal);
}

QCoro::Task<void> AppUrlExtractToChosenFolderHandler::handle(const FinderMenu::AppUrl& appUrl,
                                                             ArchiveWindowManaging&) {
    const FinderMenu::AppUrl request = appUrl;
    const fs::path target = request.target;
    log.notice("Extract-to handler: " + std::to_string(request.files.size()) + " archive(s)");
    // No access question follows for the destination, as the user has just picked it.
    const std::optional<fs::path> chosen = co_await chooseDestination(target);
    if (!chosen) {
        log.notice("Extract-to cancelled");
        co_return;
    }
    const fs::path destination = *chosen;
    Core::Sandbox::storeBookmark(destination);
    // The empty check also guards front() below. The single question covers the first archive's
    // folder only, so it relies on the archives of one request lying together.
    if (!Core::FolderAccess::isInside(target, destination) && !request.files.empty()) {
        // One grant for the archives' folder, asked once per request.
        if (!co_await FolderAccessStore::shared().ensureAccessForFileIn(request.files.front())) {
            log.error("No read access to the archives' folder \xE2\x80\x94 cannot extract");
            co_return;
        }
    }
    std::vector<fs::path> reveal;
    for (const fs::path& file : request.files) {
        const bool smart = smartFlag(request.action);
        // One after another for the same reason as when extracting here: the runs share one
        // destination and compare its listings.
        const auto appeared = co_await extractArchive(file, destination, smart, catalog_, engineSelector_);
        reveal.insert(reveal.end(), appeared.begin(), appeared.end());
    }
    revealIfAny(reveal);
}

QCoro::Task<std::optional<fs::path>> AppUrlExtractToChosenFolderHandler::chooseDestination(fs::path startingIn) {
    FolderChooserSpec spec;
    spec.title = text("commonExtract");
    spec.message = text("archiveExtractChooseDestination");
    spec.prompt = text("commonExtract");
    spec.directory = startingIn;
    spec.canCreateDirectories = true;
    spec.floating = true;
    // An empty answer is passed through, and handle() takes it as a cancelled request.
    co_return co_await Questions::shared().chooseFolder(std::move(spec));
}

}  // namespace Zolvane
