#pragma once
// The two questions the preview asks: a destination folder for an extraction
// and the archives to preview. Each is window-modal over the given window and
// awaited, never a blocking exec(). Hosts inside the application route them
// through the application's question factory, so its tests can answer them;
// left alone they are plain file dialogs.
#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace ArchivePreviewUI {

struct PreviewDialogs {
    // A folder (may be created in the dialog), or none when cancelled.
    std::function<QCoro::Task<std::optional<std::filesystem::path>>(QWidget* window)> chooseFolder;
    // Files to preview; empty when cancelled.
    std::function<QCoro::Task<std::vector<std::filesystem::path>>(QWidget* window)> chooseFiles;

    static PreviewDialogs& shared();
};

}  // namespace ArchivePreviewUI
