#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"

#include "Core/ArchiveSupport/CatalogText.h"
#include "Core/Extraction/SmartExtraction.h"
#include "Core/Questions/Questions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Text.h"
#include "lk/Logger.h"

#include <QPointer>
#include <QWidget>

namespace Zolvane::ArchiveSavePanel {
namespace {

const lk::Logger log("app.Zolvane", "archive");

// The file name the archive gets in the chosen folder: its own name with a
// format the writer can write (zip unless it is a 7z archive).
std::string archiveFileName(const Core::ArchiveState& state) {
    std::string base = state.url() ? state.url()->filename().string() : state.name().value_or("Archive");
    const std::string ext = Core::CatalogText::lowercased(Core::CatalogText::pathExtension(base));
    if (ext == "zip" || ext == "7z") return base;
    if (state.url()) base = Core::CatalogText::deletingPathExtension(base);
    return base + ".zip";
}

QCoro::Task<void> run(QPointer<Core::ArchiveState> state, QPointer<QWidget> window, OnSave onSave) {
    FolderChooserSpec spec;
    spec.title = text("commonSaveAs");
    spec.message = text("Choose the folder to save “{0}” in.", QString::fromStdString(archiveFileName(*state)));
    spec.prompt = text("commonSave");
    if (state->url()) spec.directory = state->url()->parent_path();
    spec.parent = window;
    const auto folder = co_await Questions::shared().chooseFolder(spec);
    std::optional<Core::OperationTask> task;
    if (folder && state) {
        const auto name = Core::SmartExtraction::freeName(archiveFileName(*state), *folder, false);
        task = state->save(*folder / name, std::nullopt);
        if (!task) log.notice("The save was refused", {{"file", name}});
    }
    if (onSave) onSave(task);
}

}  // namespace

void runAndSave(Core::ArchiveState& state, QWidget* window, OnSave onSave) {
    run(QPointer<Core::ArchiveState>(&state), QPointer<QWidget>(window), std::move(onSave));
}

}  // namespace Zolvane::ArchiveSavePanel
