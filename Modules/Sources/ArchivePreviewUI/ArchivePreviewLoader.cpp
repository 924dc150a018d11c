/*
 * Wires a preview's archive state together from a catalog, a config store over the shared settings
 * and a selector that uses both.
 */
#include "ArchivePreviewUI/ArchivePreviewLoader.h"

#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/Settings/ZolvaneShared.h"

namespace ArchivePreviewUI {

std::shared_ptr<Core::ArchiveState> ArchivePreviewLoader::makeState() {
    auto catalog = std::make_shared<Core::ArchiveTypeCatalog>();
    auto store = std::make_shared<Core::ArchiveEngineConfigStore>(catalog, Core::zolvaneShared());
    auto selector = std::make_shared<Core::ArchiveEngineSelector>(*catalog, store);
    // The deleter's captured copy of the catalog is released only after the state has been
    // deleted.
    return std::shared_ptr<Core::ArchiveState>(new Core::ArchiveState(*catalog, std::move(selector)),
                                               [catalog](Core::ArchiveState* state) { delete state; });
}

}  // namespace ArchivePreviewUI
