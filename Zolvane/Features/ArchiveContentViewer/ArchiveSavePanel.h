#pragma once
// Choosing where a new or edited archive is written, then writing it there.
// For now the place is a folder: the archive keeps its name (the next free
// one in that folder) and the state derives the options from the name.
#include "Core/State/OperationTask.h"

#include <functional>
#include <optional>

class QWidget;

namespace Core {
class ArchiveState;
}

namespace Zolvane {

namespace ArchiveSavePanel {

using OnSave = std::function<void(std::optional<Core::OperationTask>)>;

// Returns at once. When the user chooses a place the save starts and `onSave`
// gets its task; when the user cancels, or the state refuses to save, it gets
// none. The chooser is window-modal on `window` when given.
void runAndSave(Core::ArchiveState& state, QWidget* window, OnSave onSave = {});

}  // namespace ArchiveSavePanel

}  // namespace Zolvane
