#pragma once
// A fresh archive state for each preview: its own format catalog and an
// engine selector that follows the engine choices stored in the settings
// shared with the application.
#include "Core/State/ArchiveState.h"

#include <memory>

namespace ArchivePreviewUI {

struct ArchivePreviewLoader {
    // The state holds its catalog by reference; the returned pointer keeps
    // the catalog alive for as long as the state lives.
    static std::shared_ptr<Core::ArchiveState> makeState();
};

}  // namespace ArchivePreviewUI
