// Opening an archive file: reset, show what is known at once, then load it
// through a fresh loader in a task and apply the result, unless a newer open
// has started meanwhile (the newest open always wins).
#include "Core/State/ArchiveState.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/State/ArchiveStateText.h"
#include "lk/Logger.h"

#include <QCoroTimer>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace Core {

// Loads an archive into the model in a coroutine that can be overtaken. open() does the part that
// needs no waiting: it cancels the previous run, resets, shows name and extension, then starts
// runOpen with the current generation. After its waits, runOpen tests that the model still exists
// and that openGeneration_ still equals its own number before it writes loader results into the
// model. Thrown failures meet in one handler at the end, which changes the model only for the
// current run. readNames goes through open() again with passwords and pins carried over, and
// splitSetName gives the display name of a split set.
static const lk::Logger log("app.Zolvane", "archive");

namespace {

// Returns the extension without its dot: "a.tar.gz" gives "gz", "README" gives "". substr(1) needs
// the test for empty before it, since position 1 is out of range in an empty string.
std::string extensionOf(const std::filesystem::path& url) {
    auto ext = url.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// Ends the task however its coroutine leaves.
struct FinishOnExit {
    // A copy of the task kept in openTask_. The design counts on copies meaning the same
    // operation: finishing this one is what ends a wait on openTask_ in runSave.
    OperationTask task;
    ~FinishOnExit() { task.finish(); }
};

}  // namespace

void ArchiveState::open(const Path& url) {
    if (openTask_) openTask_->cancel();
    reset();  // moves openGeneration on
    // Read after reset(). A number taken before it would already be outdated, and the new run
    // would cancel itself at its first check.
    const std::int64_t generation = openGeneration_;
    updateStatus(ArchiveStateStatus::processing);
    setHasArchive(true);
    setIsBusy(true);
    setError(std::nullopt);
    setUrl(url);
    // The stamp is taken before loading starts; startSave later passes it to the saver together
    // with the source path.
    openedFile_ = FileStamp::of(url);
    setName(splitSetName(url));
    setExt(extensionOf(url));
    const std::string file = url.filename().string();
    log.info("Opening archive", {{"file", file}, {"ext", extensionOf(url)}});
    OperationTask task;
    // Stored before the coroutine starts, so a caller can wait on openTask_ or cancel it as soon
    // as open() returns.
    openTask_ = task;
    runOpen(QPointer<ArchiveState>(this), url, generation, task);
}

// Leaves in two ways. A co_return inside the try skips the handlers below; a throw goes through
// them. Members are used here through the plain object, so self has to be tested after a co_await
// before any of them is touched.
QCoro::Task<void> ArchiveState::runOpen(QPointer<ArchiveState> self, Path url, std::int64_t generation,
                                        OperationTask task) {
    FinishOnExit finisher{task};
    const std::string file = url.filename().string();
    StatusForwarding forwarding;
    // Holds the exception so that the clean-up and the test of self are written once, ahead of the
    // sorting by type.
    std::exception_ptr failure;
    try {
        // The load starts once the caller has returned, as a queued task
        // would: a caller that puts back passwords, pins or a chosen encoding
        // right after open() (re-reading names, reopening after a save) gets
        // them into this loader.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self) co_return;
        // Overtaken before loading began. The handler finds the run no longer current and changes
        // nothing.
        if (generation != openGeneration_) throw CancellationError();
        auto loader = makeLoader(archiveTypeDetector_, effectiveEngineSelector(), makePasswordResolver(),
                                 makeFolderAccessResolver());
        if (!loader) throw ArchiveError::loadFailed("No archive loader is available.");
        // Kept for cancelOpen, which compares this pointer. The local copy keeps the loader alive
        // here even after the member is reset.
        archiveLoader_ = loader;
        // Connected before loadEntries, so statuses sent during the load reach the model.
        forwarding = receiveStatusUpdates(loader->statusStream());
        updateStatusText(StateText::loading());

        ArchiveStateLoader::LoadResult result = co_await loader->loadEntries(url);
        if (!self) {
            forwarding.cancel();
            co_return;
        }
        // Recorded before the checks: a load that was cancelled or overtaken would otherwise leave
        // a folder the model knows nothing of.
        if (result.tempDirectory) tempDirectories_.push_back(*result.tempDirectory);
        if (task.isCancelled()) throw CancellationError();
        // Catches a reset that moved the generation on without cancelling this task.
        if (generation != openGeneration_) {
            forwarding.cancel();
            co_return;
        }
        // An error inside the result does not end the load. It is shown, and the tree is still
        // built from what was read.
        if (result.error) {
            updateStatusText(StateText::failedToLoad());
            setError(result.error);
            log.error("Archive load reported an error", {{"file", file}, {"error", *result.error}});
        }
        setRoot(result.root);
        setSelectedItem(result.root);
        setType(result.type);
        setCompositionType(result.compositionType);
        // url_ moves to the first volume, so a later save or readNames works from there and not
        // from the part that was picked.
        if (result.firstVolumeURL) setUrl(result.firstVolumeURL);

        // Editing depends on the engine that really read the archive. If another engine listed for
        // the type can edit but this one cannot, the archive does not become editable here.
        if (result.engineType) {
            const auto id = configId(*result.engineType);
            for (const auto& engine : result.type.engines) {
                if (engine.id == id && engine.canEdit()) {
                    setCanBeEdited(true);
                    break;
                }
            }
        }
        setUncompressedSize(result.uncompressedSize);
        setIsEncrypted(result.isEncrypted);
        setNameEncoding(result.nameEncoding);
        setActiveEngine(result.engineType);
        if (result.engineType) {
            // Pinned by type id, so effectiveEngineSelector carries this choice into later work on
            // the archive.
            pinnedEngines_[result.type.id] = *result.engineType;
            // Logged only when the pin departs from what the selector would choose without pins.
            if (plainEngineType(result.type.id) != result.engineType) {
                log.notice("Engine pinned for this archive", {{"file", file},
                                                              {"type", result.type.id},
                                                              {"engine", std::string(configId(*result.engineType))}});
            }
        }
        updateStatusText(StateText::buildingTree());
        if (task.isCancelled()) throw CancellationError();

        if (result.hasTree) {
            co_await makeKeysInBackground(result.entries);
            if (!self) {
                forwarding.cancel();
                co_return;
            }
            // The wait for the keys gave a cancel or a newer open room to run, so both are tested
            // before entries go in.
            if (task.isCancelled() || generation != openGeneration_) throw CancellationError();
            addEntries(std::move(result.entries));
        } else {
            // The loader builds the tree in the table it shares with the
            // result: letting go of the result's share spares a copy of it.
            result.entries = {};
            ArchiveStateLoader::TreeResult tree = co_await loader->buildTree(result.root);
            if (!self) {
                forwarding.cancel();
                co_return;
            }
            // A newer open has reset the model meanwhile: nothing of this
            // tree may reach it.
            if (task.isCancelled() || generation != openGeneration_) throw CancellationError();
            // As with the load, a reported tree error is shown and the entries that did arrive are
            // still added.
            if (tree.error) {
                setError(tree.error);
                log.error("Tree build failed", {{"file", file}, {"error", *tree.error}});
            }
            co_await makeKeysInBackground(tree.entries);
            if (!self) {
                forwarding.cancel();
                co_return;
            }
            if (task.isCancelled() || generation != openGeneration_) throw CancellationError();
            addEntries(std::move(tree.entries));
        }
        // The root is filed under its own id too, so it counts in the logged number of entries.
        entries_[result.root->id()] = result.root;
        emit entriesChanged();
        loadChildren();
        log.notice("Archive ready to display",
                   {{"file", file},
                    {"entries", std::to_string(entries_.size())},
                    {"topLevelItems", std::to_string(childItems_ ? childItems_->size() : 0)},
                    {"hasTree", result.hasTree ? "true" : "false"}});
        updateStatusText(std::nullopt);
        setSelectedItems({});
        setIsBusy(false);
        setIsReloadNeeded(true);
        archiveLoader_.reset();
        // Nothing has been awaited since the last check, so a cancel found here came from a slot
        // or callback run by the updates above. It still empties the model.
        if (task.isCancelled()) throw CancellationError();
        // Stopped before done is announced, so a late engine status does not bring back text or
        // progress.
        forwarding.cancel();
        updateStatus(ArchiveStateStatus::done);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    // May still be the empty forwarding when the throw came before the stream was taken, so
    // cancel() has to accept that.
    forwarding.cancel();
    if (!self) co_return;
    const bool current = generation == openGeneration_;
    try {
        // failure is set here, because the try block ends only by co_return or by a throw. The
        // specific types are caught before std::exception, as handlers are tried in order.
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        // A cancelled open empties the model and sets no error.
        if (current) {
            reset();
            updateStatus(ArchiveStateStatus::done);
        }
    } catch (const ArchiveError& e) {
        if (e.kind() == ArchiveError::Kind::invalidArchive) {
            log.notice("Unsupported or invalid archive", {{"file", file}, {"reason", e.message()}});
            if (current) {
                // Reset first, then the errors, then done: whoever listens for done finds the
                // error on an emptied model.
                reset();
                setError(e.message());
                setOpenError(e.message());
                updateStatus(ArchiveStateStatus::done);
            }
        } else {
            log.error("Failed to open archive", {{"file", file}, {"error", e.what()}});
            if (current) {
                reset();
                setError(std::string(e.what()));
                setOpenError(std::string(e.what()));
                updateStatus(ArchiveStateStatus::done);
            }
        }
    } catch (const std::exception& e) {
        log.error("Failed to open archive", {{"file", file}, {"error", e.what()}});
        if (current) {
            reset();
            setError(std::string(e.what()));
            setOpenError(std::string(e.what()));
            updateStatus(ArchiveStateStatus::done);
        }
    } catch (...) {
        // Something not derived from std::exception carries no text to show, hence the fixed one.
        log.error("Failed to open archive", {{"file", file}, {"error", "Unknown error"}});
        if (current) {
            reset();
            setError(std::string("Unknown error"));
            setOpenError(std::string("Unknown error"));
            updateStatus(ArchiveStateStatus::done);
        }
    }
}

// Reads the archive again with another name encoding. Pending edits block it because reopening
// resets the model, and asking for the encoding already chosen does nothing.
void ArchiveState::readNames(std::optional<ArchiveNameEncoding> encoding) {
    if (!url_ || !diff_.empty() || isBusy_ || runningExtractions_ != 0 || encoding == chosenNameEncoding_) return;
    auto passwords = passwords_;
    auto pins = pinnedEngines_;
    // A copy, since open() takes a reference and resets the model before it is done with the path.
    Path url = *url_;
    open(url);
    passwords_ = std::move(passwords);
    pinnedEngines_ = std::move(pins);
    setChosenNameEncoding(encoding);
}

// Uses the first split pattern that matches. If a pattern covers ".zip.001" and its format's first
// extension is "zip", "photos.zip.001" becomes "photos.zip". Without a match the name comes back
// unchanged, which startSave reads as "not a split set".
std::string ArchiveState::splitSetName(const Path& url) const {
    const std::string name = url.filename().string();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    for (const auto& split : catalog_.allSplits()) {
        UErrorCode status = U_ZERO_ERROR;
        // The matcher keeps a reference to its input, so text must outlive it and must not be a
        // temporary.
        std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(
            icu::UnicodeString::fromUTF8(split.pattern), text, UREGEX_CASE_INSENSITIVE, status));
        // A pattern that does not compile is passed over like one that does not match. find()
        // looks anywhere in the name, so a pattern meant for the end has to anchor itself.
        if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) continue;
        std::string ext = split.format;
        if (auto format = catalog_.getType(split.format); format && !format->extensions.empty())
            ext = format->extensions.front();
        // A literal replacement: "$" and "\" would be template syntax.
        icu::UnicodeString replacement = icu::UnicodeString::fromUTF8("." + ext);
        // Backslashes go first. In the other order "$" would become "\$" and then "\\$", where the
        // "$" is template syntax again.
        replacement.findAndReplace("\\", "\\\\");
        replacement.findAndReplace("$", "\\$");
        matcher->reset();
        icu::UnicodeString replaced = matcher->replaceAll(replacement, status);
        if (U_FAILURE(status)) return name;
        std::string out;
        replaced.toUTF8String(out);
        return out;
    }
    return name;
}

}  // namespace Core
