/*
 * Keeps at most one preview window and connects the preview's choosers to the application's
 * questions. Each time a window has to be made, the two choosers are assigned first, so they are
 * in place before it shows. Later calls bring the existing window forward.
 */
#include "Features/Debug/PreviewTestWindow.h"

#include "ArchivePreviewUI/PreviewDialogs.h"
#include "ArchivePreviewUI/PreviewHostWindow.h"
#include "Core/Questions/Questions.h"

#include <QPointer>

namespace Zolvane {

void routePreviewQuestions() {
    auto& dialogs = ArchivePreviewUI::PreviewDialogs::shared();
    dialogs.chooseFolder = [](QWidget* window) {
        FolderChooserSpec spec;
        spec.canCreateDirectories = true;
        spec.parent = window;
        return Questions::shared().chooseFolder(std::move(spec));
    };
    dialogs.chooseFiles = [](QWidget* window) {
        FileChooserSpec spec;
        spec.allowsMultipleSelection = true;
        spec.parent = window;
        return Questions::shared().chooseFiles(std::move(spec));
    };
}

ArchivePreviewUI::PreviewHostWindow* showPreviewTestWindow() {
    static QPointer<ArchivePreviewUI::PreviewHostWindow> window;
    if (!window) {
        routePreviewQuestions();
        window = new ArchivePreviewUI::PreviewHostWindow;
        // Closing deletes the window, which clears the static QPointer, so the next call builds a
        // fresh one.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace Zolvane
