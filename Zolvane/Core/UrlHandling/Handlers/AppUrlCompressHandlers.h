#pragma once
// The handlers of the actions that make archives. New archives never replace
// anything: the name is made unique in the target folder, and what appears at
// it while the archive is written is left alone too (the archive then takes
// the next free name, and that is the one revealed).
#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <vector>

#include "Core/UrlHandling/Handlers/AppUrlHandler.h"
#include "SevenZipKit/CompressionOptions.h"

namespace Zolvane {

// `compress` and `compressForWindows`: one archive of all the items.
class AppUrlCompressHandler : public AppUrlArchiveHandler {
public:
    using AppUrlArchiveHandler::AppUrlArchiveHandler;
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;

    // A zip at level 5, unencrypted, unsplit, without the macOS metadata
    // whatever the user's setting says.
    static SevenZipKit::CompressionOptions windowsOptions();
};

// `compressEach`: one zip per item, strictly one after another.
class AppUrlCompressEachHandler : public AppUrlArchiveHandler {
public:
    using AppUrlArchiveHandler::AppUrlArchiveHandler;
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;
};

// `compressContents`: one zip of the first folder's items, at its root.
class AppUrlCompressContentsHandler : public AppUrlArchiveHandler {
public:
    using AppUrlArchiveHandler::AppUrlArchiveHandler;
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;
};

// `addToArchive`: a new-archive window holding the items; nothing written.
class AppUrlAddToArchiveHandler : public AppUrlHandler {
public:
    QCoro::Task<void> handle(const FinderMenu::AppUrl& appUrl, ArchiveWindowManaging& archiveWindowManager) override;
};

}  // namespace Zolvane
