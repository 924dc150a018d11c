// The engines the model works through: the selector with this archive's pins
// and chosen encoding, and the production loader and entry extraction.
#include "Core/State/ArchiveState.h"

#include "Core/ArchiveError.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Engine/AutomaticEngineSelector.h"
#include "Core/Extraction/ArchiveExtractor.h"
#include "Core/ArchiveSupport/ArchiveLoader.h"
#include "Core/ArchiveSupport/ArchiveSaver.h"

namespace Core {

// Supplies the engine side of the model: a selector that respects this archive's pins and chosen
// encoding, and the functions that load, extract and save for real. The default functions return
// callables for the model to hold, which create a fresh loader, extractor or saver when called.
// Thin adapters translate between the model's own interfaces and the concrete classes, moving
// arguments in and results out, and let exceptions pass to the model's handlers. Parameters are
// mostly taken by value, because the coroutines go on after the caller's statement has ended.
std::shared_ptr<const ArchiveEngineSelectorProtocol> ArchiveState::effectiveEngineSelector() const {
    // With nothing to override, the shared selector itself is returned, and that one may be null.
    if (pinnedEngines_.empty() && !chosenNameEncoding_) return archiveEngineSelector_;
    return std::make_shared<AutomaticEngineSelector>(archiveEngineSelector_, pinnedEngines_, chosenNameEncoding_);
}

// Asks the shared selector directly, past the pins. runOpen compares the answer with the engine
// actually used to see whether a pin changes anything.
std::optional<ArchiveEngineType> ArchiveState::plainEngineType(std::string_view formatId) const {
    if (!archiveEngineSelector_) return std::nullopt;
    return archiveEngineSelector_->engineType(formatId);
}

// Gives the engine that pins and encoding lead to, or null when there is no selector at all.
std::shared_ptr<ArchiveEngine> ArchiveState::engineFor(std::string_view formatId) const {
    auto selector = effectiveEngineSelector();
    return selector ? selector->engine(formatId) : nullptr;
}

namespace {

// The state's loader seam over the archive loader. The loader reports
// failures by throwing, which the state handles as it handles any failed load.
class LoaderAdapter final : public ArchiveStateLoader {
public:
    LoaderAdapter(const ArchiveTypeDetector& detector, std::shared_ptr<const ArchiveEngineSelectorProtocol> selector,
                  ArchivePasswordResolver passwordResolver, FolderAccessResolver folderAccessResolver)
        : loader_(detector, std::move(selector), std::move(passwordResolver), std::move(folderAccessResolver)) {}

    // runOpen takes the stream before it calls loadEntries on the same object, so the statuses
    // belong to that one load.
    AsyncStream<EngineStatus> statusStream() override { return loader_.statusStream(); }

    // The path is a parameter by value and lives in this frame until the loader has finished with
    // it.
    QCoro::Task<LoadResult> loadEntries(std::filesystem::path url) override {
        co_return co_await loader_.loadEntries(std::move(url));
    }

    QCoro::Task<TreeResult> buildTree(std::shared_ptr<ArchiveItem> root) override {
        co_return co_await loader_.buildTree(std::move(root));
    }

    // Ends only when the loader's own cancel has ended; cancelOpen waits for that before it resets
    // the model.
    QCoro::Task<void> cancel() override { co_await loader_.cancel(); }

private:
    ArchiveLoader loader_;
};

}  // namespace

// A new adapter for each call. runOpen asks for one per open, so cancelling an old loader does not
// touch the one of a newer open.
ArchiveStateLoaderFactory defaultLoaderFactory() {
    return [](const ArchiveTypeDetector& detector, std::shared_ptr<const ArchiveEngineSelectorProtocol> selector,
              ArchivePasswordResolver passwordResolver,
              FolderAccessResolver folderAccessResolver) -> std::shared_ptr<ArchiveStateLoader> {
        return std::make_shared<LoaderAdapter>(detector, std::move(selector), std::move(passwordResolver),
                                               std::move(folderAccessResolver));
    };
}

// One entry into a new temporary folder: the batch of the archive file that
// holds it (the open archive or a nested copy), read by that batch's engine.
static QCoro::Task<ExtractedEntry> extractForOpening(std::shared_ptr<ArchiveItem> item, ArchiveItemMap entries,
                                                     std::shared_ptr<const ArchiveEngineSelectorProtocol> selector,
                                                     ArchivePasswordResolver passwordResolver,
                                                     EntryExtractionControl control) {
    // The resolver works on lists, so the one entry is wrapped in a list of one.
    std::vector<std::shared_ptr<ArchiveItem>> selection{item};
    // The selector is dereferenced here, so callers must pass one that is not null.
    auto batches = ArchiveBatchResolver().resolveBatches(selection, entries, *selector);
    // No batch means no archive file could be found to read the entry from. It is reported as a
    // failed extraction, and it also guards front() below.
    if (batches.empty()) throw ArchiveError::extractionFailed("Could not resolve batch for extraction");
    // onTempDirectory goes to the extractor so the caller can learn of the folder from there and
    // not only from the result.
    ArchiveExtractor extractor(selector, std::move(passwordResolver), control.onTempDirectory);
    // Only the first batch is used, as the selection holds a single entry.
    ResolvedBatch batch = batches.front();
    // An empty target leaves the place to the extractor, which then reports its temporary folder
    // in the result.
    std::optional<std::filesystem::path> noTarget;
    auto cancel = control.cancel;
    // The return value means "go on": true without a flag or while it is not set, false once it is
    // cancelled. The counts are ignored, since opening an entry shows no progress from here. The
    // captured copy keeps the flag alive as long as the callback.
    ArchiveProgressCallback progress = [cancel](std::int64_t, std::int64_t) { return !cancel || !cancel->isCancelled(); };
    SingleExtractionResult result = co_await extractor.extract(std::move(batch), noTarget, std::move(progress));
    co_return ExtractedEntry{result.url, result.tempDir};
}

EntryExtraction defaultEntryExtraction() { return extractForOpening; }

namespace {

// The state's extractor seam over the archive extractor.
class ExtractorAdapter final : public ArchiveStateExtractor {
public:
    // Selector, resolver and callback are handed over once and serve all calls made through this
    // adapter.
    ExtractorAdapter(std::shared_ptr<const ArchiveEngineSelectorProtocol> selector, ArchivePasswordResolver resolver,
                     TempDirectoryCallback onTempDirectory)
        : extractor_(std::move(selector), std::move(resolver), std::move(onTempDirectory)) {}

    // One batch. The result is narrowed to the two fields the model's interface knows.
    QCoro::Task<Single> extract(ResolvedBatch batch, std::optional<std::filesystem::path> to,
                                ArchiveProgressCallback onProgress) override {
        SingleExtractionResult result = co_await extractor_.extract(std::move(batch), std::move(to), std::move(onProgress));
        co_return Single{result.url, result.tempDir};
    }
    // Several batches in one call. Results are keyed by item id, and there can be more than one
    // temporary folder. Unlike the other two calls, this one takes a separate cancel check besides
    // the progress callback.
    QCoro::Task<Multi> extract(std::vector<ResolvedBatch> batches, std::optional<std::filesystem::path> to,
                               ArchiveProgressCallback onProgress, CancelCheck isCancelled) override {
        MultiExtractionResult result = co_await extractor_.extract(std::move(batches), std::move(to),
                                                                   std::move(onProgress), std::move(isCancelled));
        co_return Multi{std::move(result.urlsByItemID), std::move(result.tempDirs)};
    }
    // Works from the archive's path and type id and needs no batches. It returns no value, so a
    // failure can only show as an exception.
    QCoro::Task<void> extractAll(std::filesystem::path archive, std::string archiveTypeId, std::filesystem::path to,
                                 std::optional<std::string> containerName, ArchiveProgressCallback onProgress) override {
        co_await extractor_.extractAll(std::move(archive), std::move(archiveTypeId), std::move(to),
                                       std::move(containerName), std::move(onProgress));
    }

private:
    ArchiveExtractor extractor_;
};

}  // namespace

// The extractor counterpart of defaultLoaderFactory; whoever calls it owns the new extractor and
// must keep it until its calls have ended.
ArchiveStateExtractorFactory defaultExtractorFactory() {
    return [](std::shared_ptr<const ArchiveEngineSelectorProtocol> selector, ArchivePasswordResolver resolver,
              ArchiveStateExtractor::TempDirectoryCallback onTempDirectory) -> std::shared_ptr<ArchiveStateExtractor> {
        return std::make_shared<ExtractorAdapter>(std::move(selector), std::move(resolver), std::move(onTempDirectory));
    };
}

// One save through a saver made for it, which lives as long as its write.
static QCoro::Task<SavedArchive> saveWithSaver(ArchiveSaveRequest request) {
    // The request's parts are moved out one by one, so it must not be read after this line.
    // runSave has taken the target name and the flag from it beforehand for that reason. The
    // argument order has to follow the saver's constructor.
    ArchiveSaver saver(std::move(request.source), std::move(request.splitArchiveName),
                       std::move(request.sourceAsOpened), std::move(request.target), std::move(request.items),
                       std::move(request.options), request.isSaveAs, std::move(request.sourcePassword),
                       request.sourceNameEncoding, std::move(request.passwordResolver),
                       std::move(request.folderAccessProvider), std::move(request.onProgress),
                       std::move(request.cancel), request.withoutReplacing);
    // saver is a local of this coroutine, so it stays alive across the wait and goes when the
    // write has ended.
    ArchiveSaver::Saved saved = co_await saver.save();
    // runSave reopens this path and files the password under it, so the written archive can be
    // read back without a question.
    co_return SavedArchive{saved.url, saved.password};
}

// The plain function fits the callable type and holds no state, so separate saves share nothing
// through it.
ArchiveSaving defaultArchiveSaving() { return saveWithSaver; }

}  // namespace Core
