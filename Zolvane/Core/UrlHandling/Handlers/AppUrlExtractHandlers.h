#pragma once
// The handlers of the open and extract actions.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>

#include "Core/UrlHandling/Handlers/AppUrlHandler.h"

namespace Zolvane {

// `open`: each file's window (its folder granted first); supported archives
// are noted among the recent archives. Nothing revealed.
class AppUrlOpenHandler : public AppUrlHandler {
public:
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;
};

// `extractHere`: every archive into the target folder; the new top-level
// items of all of them revealed together.
class AppUrlExtractHereHandler : public AppUrlArchiveHandler {
public:
    using AppUrlArchiveHandler::AppUrlArchiveHandler;
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;
};

// `extractToFolder`: each archive into a new folder of its own name in the
// target ("photos", else "photos 2", ...); an empty result removes it again.
class AppUrlExtractToFolderHandler : public AppUrlArchiveHandler {
public:
    using AppUrlArchiveHandler::AppUrlArchiveHandler;
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;
};

// `extractTo`: every archive into a folder the user chooses.
class AppUrlExtractToChosenFolderHandler : public AppUrlArchiveHandler {
public:
    using AppUrlArchiveHandler::AppUrlArchiveHandler;
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;

private:
    static QCoro::Task<std::optional<std::filesystem::path>> chooseDestination(std::filesystem::path startingIn);
};

}  // namespace Zolvane
