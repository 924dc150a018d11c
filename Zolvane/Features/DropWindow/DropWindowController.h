#pragma once
// The floating quick-compress window. Its panel is made on first show; files
// handed to it are not compressed yet (the answer is always no job).
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <vector>

class QWidget;

namespace Core {
class ArchiveSaveOptions;
}

namespace Zolvane {

class DropCompressor;
class DropJob;

class DropWindowController : public QObject {
    Q_OBJECT
public:
    DropWindowController(DropCompressor* compressor, Core::ArchiveSaveOptions* options, QObject* parent = nullptr);
    ~DropWindowController() override;

    // Shows the panel (made on first use), in front and active.
    void show();
    // Starts one quick-compress job for the files with the panel's options;
    // none when no job was started.
    DropJob* compress(const std::vector<std::filesystem::path>& files);

    // The panel, once shown.
    QWidget* panel() const { return panel_; }
    // The panel as it looks, unshown (screenshots).
    static QWidget* makePanel();

private:
    DropCompressor* compressor_;
    Core::ArchiveSaveOptions* options_;
    QPointer<QWidget> panel_;
};

}  // namespace Zolvane
