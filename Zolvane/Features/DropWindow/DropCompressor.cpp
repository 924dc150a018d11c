/*
 * Moves the catalog, the engine selector and the folder-access function into the object, sharing
 * ownership of the first two and calling none of them during construction.
 */
#include "Features/DropWindow/DropCompressor.h"

#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Formats/ArchiveTypeCatalog.h"

namespace Zolvane {

DropCompressor::DropCompressor(std::shared_ptr<Core::ArchiveTypeCatalog> catalog,
                               std::shared_ptr<const Core::ArchiveEngineSelectorProtocol> engineSelector,
                               FolderAccess folderAccess, QObject* parent)
    : QObject(parent),
      catalog_(std::move(catalog)),
      engineSelector_(std::move(engineSelector)),
      folderAccess_(std::move(folderAccess)) {}

}  // namespace Zolvane
