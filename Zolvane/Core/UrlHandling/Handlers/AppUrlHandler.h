#pragma once
// Every app-URL request is carried out by a handler made for its action. The
// routing awaits handle() for each request, one after another; a handler
// keeps nothing from one request to the next. Everything runs on the GUI
// thread: each wait (a panel, the password window, opening, extracting,
// writing) suspends the handler there without blocking the interface.
//
// Common rules: the items of one request are handled strictly one after
// another, in request order; a failing item is logged (and shown as a failed
// job where the user must see it) and the request goes on; only a refused
// folder grant or a cancelled destination panel ends a request early. What a
// request produced is revealed in the file manager once, at the end.
//
//   AppUrlHandler.cpp            the shared extraction routine and its prompt
//   AppUrlExtractHandlers.cpp    open, extract here, to folders, to a chosen folder
//   AppUrlCompressHandlers.cpp   compress (also for Windows), each, contents, add to archive
#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Engine/ArchivePassword.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "FinderMenu/AppUrl.h"

namespace Zolvane {

class ArchiveWindowManaging;

class AppUrlHandler {
public:
    virtual ~AppUrlHandler() = default;

    // Failures are logged and, where the user must see them, reported as
    // failed jobs of the progress centre; nothing is thrown.
    virtual QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) = 0;

    // Opens one archive in a fresh archive state (passwords asked in the
    // password window, folders through the folder-access store), extracts it
    // into `destination` and answers the items that appeared at the top level
    // of `destination` meanwhile: never one that was there before, even when
    // the extraction wrote into it. A cancelled password skips the archive
    // silently; an archive that cannot be opened is logged and shown as a
    // failed job. Throws nothing.
    static QCoro::Task<std::vector<std::filesystem::path>> extractArchive(
        std::filesystem::path archive, std::filesystem::path destination, bool smart,
        std::shared_ptr<const Core::ArchiveTypeCatalog> catalog,
        std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector);

    // The action's own smart-extraction flag, and for the actions that honour
    // it the user's setting in the shared settings, read afresh each time.
    static bool smartFlag(FinderMenu::AppUrlAction action);
};

// One archive's password questions: the password window, remembering whether
// the user cancelled one.
struct PasswordPrompt {
    bool wasCancelled = false;

    static QCoro::Task<std::optional<std::string>> ask(std::shared_ptr<PasswordPrompt> prompt,
                                                       Core::ArchivePasswordRequest request);
};

// The handlers that need the catalog and the engine selector hold the
// application's shared ones.
class AppUrlArchiveHandler : public AppUrlHandler {
public:
    AppUrlArchiveHandler(std::shared_ptr<const Core::ArchiveTypeCatalog> catalog,
                         std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector)
        : catalog_(std::move(catalog)), engineSelector_(std::move(engineSelector)) {}

protected:
    const std::shared_ptr<const Core::ArchiveTypeCatalog> catalog_;
    const std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector_;
};

}  // namespace Zolvane
