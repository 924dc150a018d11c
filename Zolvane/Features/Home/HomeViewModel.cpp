/*
 * Carries out the start page's actions by passing them to the archive state or the compressor.
 * Work started from the explorer is bracketed: the explorer is marked busy with a message first,
 * and a completion callback clears both and refreshes it. Each path that starts no work must
 * therefore finish at once. The archive state, compressor and options may each be null, and then
 * the matching action does nothing lasting.
 */
#include "Features/Home/HomeViewModel.h"

#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/RecentArchives.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "lk/Logger.h"

#include <QFile>

namespace fs = std::filesystem;

namespace Zolvane {

namespace {
const lk::Logger log("app.Zolvane", "home");
}

HomeViewModel::HomeViewModel(Core::ArchiveState* state, Core::DropCompressor* compressor,
                             Core::ArchiveSaveOptions* quickCompressOptions, QObject* parent)
    : QObject(parent), state_(state), compressor_(compressor), quickCompressOptions_(quickCompressOptions) {}

// One file is named, as in "Compressing a.txt" plus an ellipsis, while three files give
// "Compressing 3 items".
QString HomeViewModel::compressingMessage(const std::vector<fs::path>& files) {
    const QString what = files.size() == 1 ? QFile::decodeName(files.front().filename().c_str())
                                           : QString::number(files.size()) + QStringLiteral(" items");
    return QStringLiteral("Compressing ") + what + QChar(0x2026);
}

QString HomeViewModel::extractingMessage(const fs::path& archive) {
    return QStringLiteral("Extracting ") + QFile::decodeName(archive.filename().c_str()) + QChar(0x2026);
}

std::optional<SevenZipKit::CompressionOptions> HomeViewModel::startPageOptions() const {
    if (!quickCompressOptions_) return std::nullopt;
    return quickCompressOptions_->startPageOptions();
}

// Each call needs a matching finish, or the explorer stays marked as busy.
void HomeViewModel::begin(FileExplorerState& explorer, const QString& message) {
    explorer.setIsOperationInProgress(true);
    explorer.setActiveOperationMessage(message);
}

// The explorer may have been destroyed while the work ran, in which case there is nothing to
// reset. The refresh comes last, so that new files on disk are picked up.
void HomeViewModel::finish(const QPointer<FileExplorerState>& explorer) {
    if (!explorer) return;
    explorer->setIsOperationInProgress(false);
    explorer->setActiveOperationMessage(std::nullopt);
    explorer->refresh();
}

void HomeViewModel::openArchive(const fs::path& file) {
    if (!state_) return;
    // Only supported archives go into the recent list, but other files are still passed on to
    // openDropped.
    if (state_->isSupportedArchive(file)) RecentArchives::note(file);
    state_->openDropped(file);
}

void HomeViewModel::compress(const std::vector<fs::path>& files, FileExplorerState& explorer) {
    begin(explorer, compressingMessage(files));
    // The callback holds just this guarded pointer and not the view model, so it can run after
    // either object is gone.
    QPointer<FileExplorerState> target(&explorer);
    std::shared_ptr<Core::DropJob> job;
    if (const auto options = startPageOptions(); compressor_ && options)
        job = compressor_->compress(files, *options, [target](const Core::DropJobOutcome&) { finish(target); });
    // No job means no completion will ever come: without this the message
    // and the busy flag would stay for good.
    if (!job) finish(target);
}

void HomeViewModel::extract(const fs::path& archive, const fs::path& destination,
                            const std::optional<QString>& containerName, FileExplorerState& explorer) {
    begin(explorer, extractingMessage(archive));
    QPointer<FileExplorerState> target(&explorer);
    // Without an archive state no completion would come, so the busy mark is taken back right
    // away.
    if (!state_) {
        finish(target);
        return;
    }
    // A missing container name stays nullopt and is not turned into an empty string.
    std::optional<std::string> container;
    if (containerName) container = containerName->toStdString();
    state_->extractArchiveDirectly(archive, destination, std::move(container),
                                   [target](const Core::ArchiveState::ExtractionOutcome&) { finish(target); });
}

void HomeViewModel::compressDrop(const std::vector<fs::path>& files,
                                 const std::optional<SevenZipKit::CompressionOptions>& options) {
    // Logged before the checks, so drops that lead to no job leave a trace too.
    log.notice("Start page compress drop", {{"files", std::to_string(files.size())}});
    if (files.empty() || !compressor_ || !options) return;
    // No completion callback is needed, because this route never marked an explorer as busy.
    compressor_->compress(files, *options);
}

}  // namespace Zolvane
