/*
 * Carries out the compress actions of an app URL as coroutines. The handlers get access to the
 * target folder first, and those that write then pick a free archive name, let writeArchive() run
 * the compression through an ArchiveState of its own, and reveal the file it reports. The add
 * action stops after the access check and opens a window instead. Handlers that write use their
 * catalog and engine selector members after waits, so the handler object has to live until its
 * task ends.
 */
#include "Core/UrlHandling/Handlers/AppUrlCompressHandlers.h"

#include <system_error>

#include "Core/ArchiveSupport/CompressDestination.h"
#include "Core/Desktop/Desktop.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/State/ArchiveState.h"
#include "Core/UrlHandling/Handlers/ArchiveWindowManaging.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;
using SevenZipKit::CompressionOptions;

static const lk::Logger log("app.Zolvane", "url");

namespace {

// "/a/photos/" has an empty filename, so the parent path "/a/photos" is used and gives "photos".
// The root has no relative part and gives an empty text.
std::string lastComponent(const fs::path& path) {
    fs::path p = path;
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

// The folder is taken by value so that it lives in the coroutine across the wait. The refusal text
// is a bare pointer read after that wait, so pass a literal, as the callers here do.
QCoro::Task<bool> ensureTarget(fs::path target, const char* refusal) {
    const bool granted = co_await FolderAccessStore::shared().ensureAccessForFolder(target);
    if (!granted) log.error("No access to " + lastComponent(target) + " \xE2\x80\x94 " + refusal);
    co_return granted;
}

// Answers the file written: the name asked for, or the next free one when
// something appeared at it during the write.
QCoro::Task<std::optional<fs::path>> writeArchive(std::vector<fs::path> files, fs::path to,
                                                  std::optional<CompressionOptions> options,
                                                  std::shared_ptr<const Core::ArchiveTypeCatalog> catalog,
                                                  std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> selector) {
    log.notice("Compressing " + std::to_string(files.size()) + " item(s) to " + to.filename().string());
    // The state works on the catalog the shared pointer refers to; that parameter lives in this
    // coroutine's frame and so outlasts the state.
    Core::ArchiveState state(*catalog, selector);
    const std::optional<fs::path> written = co_await state.compress(std::move(files), to, std::move(options), true);
    if (written) {
        log.notice("Compress done", {{"file", written->filename().string()}});
        co_return written;
    }
    // No file together with an error is a failure; no file without one is taken as the user's
    // cancelling and is logged as a notice.
    if (const auto error = state.error()) {
        log.error("Compress failed", {{"error", *error}});
    } else {
        log.notice("Compress cancelled", {{"file", to.filename().string()}});
    }
    co_return std::nullopt;
}

}  // namespace

CompressionOptions AppUrlCompressHandler::windowsOptions() {
    // The arguments go by position and many are empty, so a change in the constructor's parameter
    // order could shift their meaning without a compile error.
    return CompressionOptions(CompressionOptions::Format::zip, 5, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
}

QCoro::Task<void> AppUrlCompressHandler::handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging&) {
    // A copy, because the caller's object may be gone once the coroutine resumes after a wait.
    const FinderMenu::AppUrl request = appUrl;
    const fs::path target = request.target;
    log.notice("Compress handler: " + std::to_string(request.files.size()) + " file(s)", {{"target", target.string()}});
    if (!co_await ensureTarget(target, "cannot compress")) co_return;

    // A request without a format becomes a zip. The same extension goes into both naming calls
    // below, so that they agree on it.
    const std::string extension = request.format.value_or("zip");
    const std::string proposed = request.archiveName(Core::CompressDestination::name(request.files, target, extension),
                                                     extension);
    // The free name is looked up only after access was granted and just before the write, which
    // keeps the time short in which something else can take it.
    const fs::path archive = Core::CompressDestination::unique(proposed, target);
    // Stays empty for the plain action, so only the Windows action brings its own options.
    std::optional<CompressionOptions> options;
    if (request.action == FinderMenu::AppUrlAction::compressForWindows) options = windowsOptions();
    const auto written = co_await writeArchive(request.files, archive, options, catalog_, engineSelector_);
    // Reveals the path that was written, which can differ from the one proposed above.
    if (written) Desktop::shared().reveal({*written});
}

QCoro::Task<void> AppUrlCompressEachHandler::handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging&) {
    const FinderMenu::AppUrl request = appUrl;
    const fs::path target = request.target;
    log.notice("Compress-each handler: " + std::to_string(request.files.size()) + " item(s)");
    if (!co_await ensureTarget(target, "cannot compress")) co_return;

    // Collects only archives that were written: an item that fails or is cancelled is left out and
    // the loop goes on with the next, so three items with one failure reveal two archives.
    std::vector<fs::path> created;
    for (const fs::path& file : request.files) {
        // Named only now, so the archives made before this one count as taken.
        const std::vector<fs::path> one{file};
        const fs::path archive =
            Core::CompressDestination::unique(Core::CompressDestination::name(one, target, "zip"), target);
        const auto written = co_await writeArchive(one, archive, std::nullopt, catalog_, engineSelector_);
        if (written) created.push_back(*written);
    }
    if (!created.empty()) Desktop::shared().reveal(created);
}

QCoro::Task<void> AppUrlCompressContentsHandler::handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging&) {
    const FinderMenu::AppUrl request = appUrl;
    // Taking the front of an empty list is undefined, so this check must stay ahead of it. Further
    // entries of the list are not used.
    if (request.files.empty()) co_return;
    const fs::path folder = request.files.front();
    const fs::path target = request.target;
    log.notice("Compress-contents handler", {{"folder", lastComponent(folder)}});
    if (!co_await ensureTarget(target, "cannot compress")) co_return;

    std::vector<fs::path> entries;
    // Lives outside the lambda so that a listing error can be seen after the access ends.
    std::error_code ec;
    Core::Sandbox::accessSync(folder, [&] {
        // The error-code forms report failure without throwing, and the loop stops at the first
        // error.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    });
    // A listing that broke off halfway is dropped as a whole; going on would make an archive that
    // silently lacks items.
    if (ec) {
        log.error("Could not list the folder", {{"error", ec.message()}});
        co_return;
    }
    if (entries.empty()) {
        log.notice("Folder is empty \xE2\x80\x94 nothing to compress");
        co_return;
    }
    // The name comes from the folder, while the entries inside it are what gets compressed.
    const std::vector<fs::path> one{folder};
    const fs::path archive =
        Core::CompressDestination::unique(Core::CompressDestination::name(one, target, "zip"), target);
    const auto written = co_await writeArchive(entries, archive, std::nullopt, catalog_, engineSelector_);
    if (written) Desktop::shared().reveal({*written});
}

QCoro::Task<void> AppUrlAddToArchiveHandler::handle(const FinderMenu::AppUrl& appUrl,
                                                    ArchiveWindowManaging& archiveWindowManager) {
    const FinderMenu::AppUrl request = appUrl;
    log.notice("Add-to-archive handler: " + std::to_string(request.files.size()) + " file(s)");
    if (!co_await ensureTarget(request.target, "cannot add to archive")) co_return;
    // The window manager is a reference used after a wait, so the caller must keep it alive until
    // the task ends.
    archiveWindowManager.openCreateArchiveWindow(request.files);
}

}  // namespace Zolvane
