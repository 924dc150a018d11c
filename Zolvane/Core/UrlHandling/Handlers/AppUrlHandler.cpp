/*
 * Holds what the app-URL handlers share: the smart-extraction decision and the extraction of one
 * archive without a window. extractArchive() gives a local ArchiveState its access and password
 * callbacks, opens the archive, and learns what came out by comparing the destination's listing
 * before and after. A cancelled password question or a failed opening ends it early with an empty
 * list.
 */
#include "Core/UrlHandling/Handlers/AppUrlHandler.h"

#include <QCoro/QCoroSignal>

#include <set>

#include "Core/AppStorageKeys.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/State/ArchiveState.h"
#include "Features/PasswordWindow/PasswordWindow.h"
#include "lk/Logger.h"

namespace Zolvane {

namespace fs = std::filesystem;

static const lk::Logger log("app.Zolvane", "url");

namespace {

// The top-level entries of a folder in the order the system gives them,
// hidden ones included; a folder that cannot be listed gives none.
std::vector<fs::path> folderContents(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    return entries;
}

// Takes the path by value, so the coroutine owns it for as long as the question is open.
QCoro::Task<bool> ensureFolderOfFile(fs::path file) {
    co_return co_await FolderAccessStore::shared().ensureAccessForFileIn(std::move(file));
}

// Until the state is no longer busy; the current value counts, so an
// extraction that already ended is not waited for.
QCoro::Task<void> waitUntilIdle(Core::ArchiveState* state) {
    while (state->isBusy()) co_await qCoro(state, &Core::ArchiveState::isBusyChanged);
}

}  // namespace

QCoro::Task<std::optional<std::string>> PasswordPrompt::ask(std::shared_ptr<PasswordPrompt> prompt,
                                                            Core::ArchivePasswordRequest request) {
    std::optional<std::string> answer = co_await PasswordWindow::ask(std::move(request));
    // Without this mark the opener could not tell a cancelled question from an archive that failed
    // to open.
    if (!answer) prompt->wasCancelled = true;
    co_return answer;
}

bool AppUrlHandler::smartFlag(FinderMenu::AppUrlAction action) {
    // Both must hold: the action has to allow smart extraction and the user's setting has to be
    // on.
    return action.honorsSmartExtraction() && Core::Keys::smartExtractionEnabled(Core::zolvaneShared());
}

QCoro::Task<std::vector<fs::path>> AppUrlHandler::extractArchive(
    fs::path archive, fs::path destination, bool smart, std::shared_ptr<const Core::ArchiveTypeCatalog> catalog,
    std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector) {
    const std::string name = archive.filename().string();
    Core::ArchiveState state(*catalog, engineSelector);
    state.folderAccessProvider = [](fs::path url) { return ensureFolderOfFile(std::move(url)); };
    auto prompt = std::make_shared<PasswordPrompt>();
    // The shared pointer is handed on by value, so the waiting coroutine keeps the prompt alive by
    // itself and does not depend on this lambda.
    state.passwordProvider = [prompt](Core::ArchivePasswordRequest request) {
        return PasswordPrompt::ask(prompt, std::move(request));
    };

    state.open(archive);
    // There may be no task to wait for; the checks below then read the state as it is.
    if (const auto opening = state.openTask()) co_await opening->wait();
    // Comes before the error check, so that cancelling ends quietly and no failed job is shown.
    if (prompt->wasCancelled) co_return std::vector<fs::path>{};
    if (const auto error = state.openError()) {
        log.error("Could not open " + name, {{"error", *error}});
        auto& center = Core::ExtractionProgressCenter::shared();
        // The job is begun only to be finished as failed at once, which puts the error into the
        // progress center.
        const QUuid job = center.begin(Core::ExtractionJob::Kind::extraction, name, destination, 0, std::nullopt);
        center.finish(job, Core::ExtractionJob::State::failed(*error));
        co_return std::vector<fs::path>{};
    }

    // Must be taken before extract() starts, or items already written would count as old.
    const auto before = Core::Sandbox::accessSync(destination, [&] { return folderContents(destination); });
    const std::set<fs::path> existed(before.begin(), before.end());
    state.extract(destination, smart);
    // The state is local, so returning before it is idle would destroy it in the middle of the
    // work.
    co_await waitUntilIdle(&state);
    const auto after = Core::Sandbox::accessSync(destination, [&] { return folderContents(destination); });
    std::vector<fs::path> appeared;
    // Compared by path: with a and b before and a, b and c after, only c is reported. An item that
    // was written into an existing folder or over an existing file does not show up.
    for (const fs::path& item : after)
        if (!existed.contains(item)) appeared.push_back(item);
    co_return appeared;
}

}  // namespace Zolvane
