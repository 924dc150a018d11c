// The engines and loaders the model works through.
#include "Core/State/ArchiveState.h"

#include "Core/ArchiveError.h"

namespace Core {

std::shared_ptr<const ArchiveEngineSelectorProtocol> ArchiveState::effectiveEngineSelector() const {
    return archiveEngineSelector_;
}

ArchiveStateLoaderFactory defaultLoaderFactory() {
    return [](const ArchiveTypeDetector&, std::shared_ptr<const ArchiveEngineSelectorProtocol>, ArchivePasswordResolver,
              FolderAccessResolver) -> std::shared_ptr<ArchiveStateLoader> { return nullptr; };
}

static QCoro::Task<ExtractedEntry> noExtraction(std::shared_ptr<ArchiveItem>, ArchiveItemMap,
                                                std::shared_ptr<const ArchiveEngineSelectorProtocol>,
                                                ArchivePasswordResolver) {
    throw ArchiveError::extractionFailed("Could not resolve batch for extraction");
    co_return ExtractedEntry{};
}

EntryExtraction defaultEntryExtraction() { return noExtraction; }

}  // namespace Core
