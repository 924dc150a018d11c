#pragma once
// What the home view does for its explorer: open a file in this window,
// compress files next to them, extract an archive without opening it, and
// pack files dropped on the quick-compress area. While an explorer action
// runs the explorer shows a message; the first completion clears it.
#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "SevenZipKit/CompressionOptions.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace Core {
class ArchiveState;
}  // namespace Core

namespace Zolvane {

class FileExplorerState;

class HomeViewModel : public QObject {
    Q_OBJECT
public:
    HomeViewModel(Core::ArchiveState* state, Core::DropCompressor* compressor,
                  Core::ArchiveSaveOptions* quickCompressOptions, QObject* parent = nullptr);

    Core::DropCompressor* compressor() const { return compressor_; }
    Core::ArchiveSaveOptions* quickCompressOptions() const { return quickCompressOptions_; }

    // "Compressing report.pdf…", "Compressing 3 items…", "Extracting a.zip…".
    static QString compressingMessage(const std::vector<std::filesystem::path>& files);
    static QString extractingMessage(const std::filesystem::path& archive);

    void openArchive(const std::filesystem::path& file);
    void compress(const std::vector<std::filesystem::path>& files, FileExplorerState& explorer);
    void extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 const std::optional<QString>& containerName, FileExplorerState& explorer);
    // The options are those in force when the drop happened.
    void compressDrop(const std::vector<std::filesystem::path>& files,
                      const std::optional<SevenZipKit::CompressionOptions>& options);
    // The quick-compress options of this moment (the format at level 5);
    // none without quick-compress options.
    std::optional<SevenZipKit::CompressionOptions> startPageOptions() const;

private:
    static void begin(FileExplorerState& explorer, const QString& message);
    static void finish(const QPointer<FileExplorerState>& explorer);

    QPointer<Core::ArchiveState> state_;
    QPointer<Core::DropCompressor> compressor_;
    QPointer<Core::ArchiveSaveOptions> quickCompressOptions_;
};

}  // namespace Zolvane
