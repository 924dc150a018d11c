#pragma once
// A window holding one preview controller, with an "Open…" command that
// previews each picked file in turn. The preview program and the
// application's preview test window both show it.
#include "ArchivePreviewUI/ArchivePreviewViewController.h"

#include <QMainWindow>

#include <filesystem>
#include <vector>

class QAction;

namespace ArchivePreviewUI {

class PreviewHostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit PreviewHostWindow(QWidget* parent = nullptr);

    ArchivePreviewViewController* preview() const { return preview_; }
    QAction* openAction() const { return openAction_; }

    // Previews the files one after another, each once the previous is ready.
    QCoro::Task<void> loadPreviews(std::vector<std::filesystem::path> files);
    // Asks for files and previews them.
    void open();

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<void> pickAndLoad(QPointer<PreviewHostWindow> self);

    ArchivePreviewViewController* preview_;
    QAction* openAction_;
};

}  // namespace ArchivePreviewUI
