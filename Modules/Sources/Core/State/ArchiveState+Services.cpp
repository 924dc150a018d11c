// The engines the model works through: the selector with this archive's pins
// and chosen encoding, and the production loader and entry extraction.
#include "Core/State/ArchiveState.h"

#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Engine/AutomaticEngineSelector.h"

namespace Core {

std::shared_ptr<const ArchiveEngineSelectorProtocol> ArchiveState::effectiveEngineSelector() const {
    if (pinnedEngines_.empty() && !chosenNameEncoding_) return archiveEngineSelector_;
    return std::make_shared<AutomaticEngineSelector>(archiveEngineSelector_, pinnedEngines_, chosenNameEncoding_);
}

std::optional<ArchiveEngineType> ArchiveState::plainEngineType(std::string_view formatId) const {
    if (!archiveEngineSelector_) return std::nullopt;
    return archiveEngineSelector_->engineType(formatId);
}

std::shared_ptr<ArchiveEngine> ArchiveState::engineFor(std::string_view formatId) const {
    auto selector = effectiveEngineSelector();
    return selector ? selector->engine(formatId) : nullptr;
}

ArchiveStateLoaderFactory defaultLoaderFactory() {
    return [](const ArchiveTypeDetector&, std::shared_ptr<const ArchiveEngineSelectorProtocol>, ArchivePasswordResolver,
              FolderAccessResolver) -> std::shared_ptr<ArchiveStateLoader> { return nullptr; };
}

// One entry into a new temporary folder: the batch of the archive file that
// holds it (the open archive or a nested copy), read by that batch's engine.
static QCoro::Task<ExtractedEntry> extractForOpening(std::shared_ptr<ArchiveItem> item, ArchiveItemMap entries,
                                                     std::shared_ptr<const ArchiveEngineSelectorProtocol> selector,
                                                     ArchivePasswordResolver passwordResolver) {
    std::vector<std::shared_ptr<ArchiveItem>> selection{item};
    auto batches = ArchiveBatchResolver().resolveBatches(selection, entries, *selector);
    if (batches.empty()) throw ArchiveError::extractionFailed("Could not resolve batch for extraction");
    ResolvedBatch batch = batches.front();
    auto engine = selector->engine(batch.engineType);
    if (!engine) throw ArchiveError::extractionFailed("Could not determine engine for extraction");
    auto temp = ArchiveSupportUtilities().createTempDirectory();
    if (!temp) throw ArchiveError::extractionFailed("Could not create temporary directory");
    auto result = co_await engine->extractItems(batch.items, batch.archiveURL, temp->url, passwordResolver);
    std::optional<std::filesystem::path> url = result[*batch.items.front()];
    if (!url) {
        auto all = result.urls();
        if (all.empty()) throw ArchiveError::extractionFailed("Extraction of item failed, but no url was returned");
        url = all.front();
    }
    co_return ExtractedEntry{*url, temp->url};
}

EntryExtraction defaultEntryExtraction() { return extractForOpening; }

ArchiveStateExtractorFactory defaultExtractorFactory() {
    return [](std::shared_ptr<const ArchiveEngineSelectorProtocol>, ArchivePasswordResolver,
              ArchiveStateExtractor::TempDirectoryCallback) -> std::shared_ptr<ArchiveStateExtractor> { return nullptr; };
}

static QCoro::Task<SavedArchive> noSaver(ArchiveSaveRequest) {
    throw ArchiveError::extractionFailed("No archive saver is available.");
    co_return SavedArchive{};
}

ArchiveSaving defaultArchiveSaving() { return noSaver; }

}  // namespace Core
