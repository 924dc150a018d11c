#pragma once
// The preview test window of developer builds: the preview host window, with
// its questions asked through the application's question factory. The
// preview program uses the same wiring.
namespace ArchivePreviewUI {
class PreviewHostWindow;
}

namespace Zolvane {

// Routes the preview's folder and file questions through Questions::shared().
void routePreviewQuestions();

// Shows the one preview test window, making it on first use.
ArchivePreviewUI::PreviewHostWindow* showPreviewTestWindow();

}  // namespace Zolvane
