/*
 * Opens an archive file and produces its entry table, root item and metadata. A load detects the
 * type, moves to the first volume of a split set, then either reads a compressed tar directly or
 * unpacks its outer layer, and finally lists the result, trying other engines if allowed. Each
 * engine's statuses are relayed into the loader's single stream while that engine works. The table
 * stays in the loader after loadEntries so that buildTree, which must come after it, can arrange
 * it and give it away.
 */
#include "Core/ArchiveSupport/ArchiveLoader.h"

#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveSupportUtilities.h"
#include "Core/ArchiveSupport/EntryTree.h"
#include "Core/ArchiveSupport/SplitVolumeResolver.h"
#include "Core/Sandbox/Sandbox.h"
#include "lk/Logger.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

namespace Core {

static const lk::Logger log("app.Zolvane", "loader");

namespace fs = std::filesystem;
using Activity = EngineStatus::ProcessingActivity;

namespace {

std::string fileName(const fs::path& url) { return url.filename().string(); }

// The path extension without its dot; empty when the name has none.
std::string pathExtension(const fs::path& url) {
    auto ext = url.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::string configIdOrUnknown(const std::optional<ArchiveEngineType>& type) {
    return type ? std::string(configId(*type)) : std::string("unknown");
}

bool isInvalidArchive(const ArchiveError& error) { return error.kind() == ArchiveError::Kind::invalidArchive; }

// Relays one engine's statuses into the loader's stream until cancelled. The
// feed is held weakly so that a relay never keeps a dropped loader's stream
// open; the engine is held so that its stream lives as long as the relay.
QCoro::Task<> relay(std::shared_ptr<AsyncStream<EngineStatus>> source, std::shared_ptr<ArchiveEngine> engine,
                    std::weak_ptr<AsyncStreamFeed<EngineStatus>> target) {
    while (auto status = co_await source->next()) {
        // The strong reference lasts for one pass of the loop, so the relay does not hold the feed
        // while it waits for the next status.
        auto feed = target.lock();
        if (!feed) break;
        feed->yield(std::move(*status));
    }
    // A finished coroutine's frame lives on until its task is destroyed; the reset lets the engine
    // go at once.
    engine.reset();
}

}  // namespace

std::string engineTypeName(const ArchiveEngine& engine) {
    const char* mangled = typeid(engine).name();
    int status = 0;
    // The demangled text is allocated with malloc, so it is released with free, which also accepts
    // the null of a failed call. A class Core::SomeEngine comes out as "SomeEngine"; without
    // demangling the raw name is used.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
    return name;
}

// The running relay of one engine's statuses. Cancelling it, or letting it go,
// ends the relay: statuses still on their way are dropped.
class ArchiveLoader::Forwarding {
public:
    // The member order matters: source_ is initialised first, so the stream is taken from the
    // engine before the engine is moved into the relay, and the relay receives a stream that
    // already exists.
    Forwarding(std::shared_ptr<ArchiveEngine> engine, std::weak_ptr<AsyncStreamFeed<EngineStatus>> target)
        : source_(std::make_shared<AsyncStream<EngineStatus>>(engine->statusStream())),
          task_(relay(source_, std::move(engine), std::move(target))) {}
    Forwarding(Forwarding&&) = default;
    ~Forwarding() { cancel(); }

    void cancel() {
        // A moved-from object has no source, and its destructor still runs through here.
        if (source_) source_->cancel();
    }

private:
    std::shared_ptr<AsyncStream<EngineStatus>> source_;
    QCoro::Task<> task_;
};

ArchiveLoader::ArchiveLoader(const ArchiveTypeDetector& archiveTypeDetector,
                             std::shared_ptr<const ArchiveEngineSelectorProtocol> archiveEngineSelector,
                             ArchivePasswordResolver passwordResolver, FolderAccessResolver folderAccessResolver)
    : archiveTypeDetector_(archiveTypeDetector),
      archiveEngineSelector_(std::move(archiveEngineSelector)),
      passwordResolver_(std::move(passwordResolver)),
      folderAccessResolver_(std::move(folderAccessResolver)),
      statusFeed_(std::make_shared<AsyncStreamFeed<EngineStatus>>()) {}

ArchiveLoader::~ArchiveLoader() = default;

AsyncStream<EngineStatus> ArchiveLoader::statusStream() {
    // The stream is made on the first request, starting with idle; every call then returns a share
    // of that same stream.
    if (!status_) status_.emplace(statusFeed_->makeStream(EngineStatus::idle()));
    return status_->share();
}

void ArchiveLoader::yield(EngineStatus status) { statusFeed_->yield(std::move(status)); }

ArchiveLoader::Forwarding ArchiveLoader::forwardStatus(std::shared_ptr<ArchiveEngine> engine) {
    return Forwarding(std::move(engine), statusFeed_);
}

bool ArchiveLoader::engineDeclares(std::string_view capability, const ArchiveTypeDto& type) const {
    // Capabilities belong to an engine within a type, so the answer depends on the engine
    // currently selected. It is false when none is selected or the type does not list it.
    auto kind = archiveEngineSelector_->engineType(type.id);
    if (!kind) return false;
    for (const auto& engine : type.engines) {
        if (engine.id == configId(*kind)) return engine.hasCapability(capability);
    }
    return false;
}

QCoro::Task<void> ArchiveLoader::cancel() {
    // engine_ is replaced as a load moves from layer to layer, so the request goes to the engine
    // recorded last.
    if (engine_) engine_->cancel();
    co_return;
}

// The path is taken by value because the coroutine may outlive the caller's argument.
QCoro::Task<ArchiveLoaderLoadResult> ArchiveLoader::loadEntries(fs::path url) {
    const std::string name = fileName(url);

    auto fileExists = [&url] {
        std::error_code ec;
        // The error_code overload does not throw; a file that cannot be queried is reported as
        // missing.
        return fs::exists(url, ec);
    };
    if (!Sandbox::accessSync(url, fileExists)) throw ArchiveError::loadFailed(name + " no longer exists.");

    auto detected = archiveTypeDetector_.detect(url, true);
    if (!detected) {
        log.notice("No archive type detected", {{"file", name}, {"ext", pathExtension(url)}});
        throw ArchiveError::invalidArchive(name + " is not a recognised archive type.");
    }
    // For a compressed tar this is the inner tar format, while the last component of the
    // composition names the compression around it.
    ArchiveTypeDto type = detected->type;
    log.info("Archive type detected", {{"file", name},
                                       {"type", type.id},
                                       {"composition", detected->composition ? detected->composition->id : "none"},
                                       {"split", detected->split ? "yes" : "no"}});

    fs::path urlToRead = url;
    std::optional<fs::path> tempDirectory;
    std::optional<fs::path> firstVolumeURL;
    std::optional<CompositionTypeDto> composition = detected->composition;
    // The format whose engine reads the compression layer, and from where.
    std::string outerFormat = composition && !composition->components.empty() ? composition->components.back() : "";

    if (detected->split) {
        // Tested before folder access is requested, so the user is not asked for a folder that the
        // selected engine could not make use of.
        if (!engineDeclares("splitVolumes", type)) {
            throw ArchiveError::invalidArchive("The engine selected for " + type.name +
                                               " can't read split archives. Switch to 7-Zip in Settings.");
        }
        auto first = SplitVolumeResolver::firstVolume(url, *detected->split);
        const bool granted = co_await folderAccessResolver_(first);
        if (!granted) {
            throw ArchiveError::invalidArchive("Access to the folder of " + fileName(first) +
                                               " was declined; the other volumes can't be read.");
        }
        // Reading starts at the first volume from here on, whichever one was picked; url and name
        // keep referring to the picked file.
        urlToRead = first;
        firstVolumeURL = first;
        yield(EngineStatus::processing(Activity::SplitFirstVolume{fileName(first)}));

        // A set of a compressed tar ("data.tar.gz.001"...) joined by the split
        // format's engine is one compressed stream: unpacked like any
        // compressed tar, it opens as the tar.
        const fs::path setName = url.parent_path() / archiveTypeDetector_.getNameWithoutExtension(url);
        if (auto inner = archiveTypeDetector_.detectByExtension(setName, true); inner && inner->composition) {
            composition = inner->composition;
            // The split format's id must be saved before type is replaced by the inner one. For
            // "data.tar.gz.001" the split engine then supplies the outer layer and type becomes
            // the tar.
            outerFormat = type.id;
            type = inner->type;
        }
    }

    // A compressed tar whose tar engine reads through the compression lists
    // straight from the file: one decompression and no unpacked copy. What
    // it refuses goes the long way below, through the outer layer's engine.
    std::optional<ReadResult> direct;
    if (composition && !detected->split) {
        auto tarEngine = archiveEngineSelector_->engine(type.id);
        // A null here means that the tar engine cannot read through compression, so the outer
        // layer is unpacked below.
        if (auto through = tarEngine ? tarEngine->readingCompressedTar() : nullptr) {
            yield(EngineStatus::processing(Activity::LoadingEngine{type.id}));
            // Recorded before the wait so that cancel() can reach the engine while it reads.
            engine_ = through;
            log.info("Engine selected", {{"file", name},
                                         {"type", type.id},
                                         {"engine", configIdOrUnknown(archiveEngineSelector_->engineType(type.id))}});
            yield(EngineStatus::processing(Activity::EngineLoaded{engineTypeName(*through), type.id}));
            auto forwarding = forwardStatus(through);
            // The closure owns its copies of engine, path and resolver, and as a named local it
            // stays in the coroutine frame across the wait. The other readers below follow the
            // same pattern.
            auto readThrough = [through, url, resolver = passwordResolver_] {
                return through->loadArchive(url, resolver);
            };
            try {
                auto listing = co_await Sandbox::access(url, readThrough);
                // Filled only after a successful read, because an empty value is what selects the
                // long way.
                direct.emplace();
                direct->listing = std::move(listing);
                direct->engineType = archiveEngineSelector_->engineType(type.id);
            } catch (const ArchiveError&) {
                // An ArchiveError is absorbed here and leads to unpacking; an exception of another
                // type ends the load.
                engine_.reset();
            }
            // Ends this relay before another engine starts, so that late statuses do not mix with
            // those of the next engine.
            forwarding.cancel();
        }
    }

    if (composition && !direct) {
        // The outer compression layer: its single entry is the inner archive.
        auto outer = outerFormat.empty() ? nullptr : archiveEngineSelector_->engine(outerFormat);
        if (!outer) throw ArchiveError::extractionFailed("Could not find engine for detected archive type");
        engine_ = outer;
        yield(EngineStatus::processing(Activity::EngineLoaded{engineTypeName(*outer), std::nullopt}));
        auto forwarding = forwardStatus(outer);

        auto temp = ArchiveSupportUtilities().createTempDirectory();
        if (!temp) throw ArchiveError::extractionFailed("Could not create temporary directory");
        // Returned to the caller with the result, since the root item will refer to a file inside
        // this directory.
        tempDirectory = temp->url;
        yield(EngineStatus::processing(Activity::TemporaryDirectoryCreated{temp->url}));

        // urlToRead changes after the extraction, so both closures use this fixed copy of the
        // outer path.
        const fs::path outerURL = urlToRead;
        auto listOuter = [outer, outerURL, resolver = passwordResolver_] {
            return outer->loadArchive(outerURL, resolver);
        };
        auto outerListing = co_await Sandbox::access(outerURL, listOuter);
        const auto count = static_cast<std::int64_t>(outerListing.items.size());
        yield(EngineStatus::processing(Activity::EntriesFound{count}));
        // Also guards the access to the first item below, which an empty table does not have.
        if (count == 0) throw ArchiveError::extractionFailed("Extraction of " + name + " resulted in no files");

        auto inner = outerListing.items.begin()->second;
        auto extractInner = [outer, inner, outerURL, folder = temp->url, resolver = passwordResolver_] {
            return outer->extractItem(inner, outerURL, folder, resolver);
        };
        // The next stage now reads the unpacked file, with type still naming the inner format. For
        // "data.tar.gz" the compression engine has written the tar into the temporary directory
        // and the tar engine lists it from there.
        urlToRead = co_await Sandbox::access(outerURL, extractInner);
        yield(EngineStatus::processing(Activity::EntryExtracted{urlToRead}));
        forwarding.cancel();
    }

    // Declared outside the block so that the relay lasts until the result is complete; it stays
    // empty after a direct read, whose relay has already ended.
    std::optional<Forwarding> forwarding;
    if (!direct) {
        yield(EngineStatus::processing(Activity::LoadingEngine{type.id}));
        auto selected = archiveEngineSelector_->engine(type.id);
        if (!selected) {
            yield(EngineStatus::processing(Activity::InvalidArchiveType{type.id}));
            log.error("No engine for archive type", {{"type", type.id}});
            throw ArchiveError::invalidArchive("No engine is configured for " + type.name + ".");
        }
        engine_ = selected;
        log.info("Engine selected", {{"file", name},
                                     {"type", type.id},
                                     {"engine", configIdOrUnknown(archiveEngineSelector_->engineType(type.id))}});
        yield(EngineStatus::processing(Activity::EngineLoaded{engineTypeName(*selected), type.id}));
        forwarding.emplace(forwardStatus(selected));
        // The fallback either returns a listing or throws, so direct holds a value on both paths
        // from here.
        direct = co_await loadArchiveWithFallback(urlToRead, type, selected);
    }
    ReadResult read = std::move(*direct);

    // The loader keeps the table for buildTree, while the listing's own goes to the caller further
    // down.
    entries_ = read.listing.items;
    yield(EngineStatus::processing(Activity::EntriesFound{static_cast<std::int64_t>(entries_.size())}));
    if (read.listing.nameEncoding) {
        log.info("Names read in an encoding the archive does not declare",
                 {{"file", name}, {"encoding", std::string(read.listing.nameEncoding->rawValue())}});
    }

    // The root carries the name of the picked file but the location of the file actually read,
    // which may be the first volume or an unpacked copy.
    auto root = std::make_shared<ArchiveItem>(std::nullopt, name, std::nullopt, ArchiveItemType::root);
    root->set(urlToRead, type.id);
    if (read.listing.hasTree) {
        for (const auto& [id, item] : entries_) {
            // The engine has already linked these items to each other, so only those without a
            // parent go under the root. A listing without a tree is left for buildTree.
            if (item->parent()) continue;
            item->setParent(root->id());
            root->addChild(id);
        }
    }

    ArchiveLoaderLoadResult result;
    result.type = type;
    result.compositionType = composition;
    result.root = std::move(root);
    result.entries = std::move(read.listing.items);
    result.tempDirectory = std::move(tempDirectory);
    result.uncompressedSize = read.listing.uncompressedSize;
    result.hasTree = read.listing.hasTree;
    result.isEncrypted = read.listing.isEncrypted;
    result.nameEncoding = read.listing.nameEncoding;
    result.engineType = read.engineType;
    result.firstVolumeURL = std::move(firstVolumeURL);
    if (forwarding) forwarding->cancel();
    co_return result;
}

QCoro::Task<ArchiveLoader::ReadResult> ArchiveLoader::loadArchiveWithFallback(fs::path url, ArchiveTypeDto type,
                                                                              std::shared_ptr<ArchiveEngine> selected) {
    // Noted before the first wait, so the result and the log name the engine chosen at the start
    // even if the selection changes during the read.
    const auto noted = archiveEngineSelector_->engineType(type.id);
    const std::string name = fileName(url);
    std::string reason;
    try {
        auto readSelected = [selected, url, resolver = passwordResolver_] {
            return selected->loadArchive(url, resolver);
        };
        auto listing = co_await Sandbox::access(url, readSelected);
        ReadResult result;
        result.listing = std::move(listing);
        result.engineType = noted;
        co_return result;
    } catch (const ArchiveError& error) {
        // Only invalidArchive means that another engine may do better. Other kinds, a cancelled
        // password among them, go straight to the caller instead of starting a new attempt.
        if (!isInvalidArchive(error)) throw;
        // The message is copied because the error ends with its handler, and the retries must run
        // outside it since co_await is not allowed in a catch block.
        reason = error.message();
    }

    if (!archiveEngineSelector_->allowsEngineFallback()) {
        log.notice("Engine cannot read archive, fallback disabled",
                   {{"file", name}, {"engine", configIdOrUnknown(noted)}, {"reason", reason}});
        throw ArchiveError::invalidArchive(reason);
    }

    std::vector<ArchiveEngineType> candidates;
    for (const auto& listed : type.engines) {
        auto kind = archiveEngineTypeFromConfigId(listed.id);
        // Skips ids that match no known engine and the engine that has just failed. The configured
        // order is kept: with A, B and C listed and B selected, A is tried first and then C.
        if (!kind || (noted && *kind == *noted)) continue;
        candidates.push_back(*kind);
    }
    if (candidates.empty()) throw ArchiveError::invalidArchive(reason);

    for (auto kind : candidates) {
        auto candidate = archiveEngineSelector_->engine(kind);
        if (!candidate) continue;
        if (type.kind == "compressed") candidate = candidate->readingStreamWhole();
        try {
            auto readCandidate = [candidate, url, resolver = passwordResolver_] {
                return candidate->loadArchive(url, resolver);
            };
            auto listing = co_await Sandbox::access(url, readCandidate);
            ReadResult result;
            result.listing = std::move(listing);
            // Reports the engine that really read the archive, which differs from the selected
            // one.
            result.engineType = kind;
            log.notice("Engine fallback", {{"file", name},
                                           {"from", configIdOrUnknown(noted)},
                                           {"to", std::string(configId(kind))},
                                           {"reason", reason}});
            // Only a candidate that succeeded replaces the recorded engine.
            engine_ = std::move(candidate);
            co_return result;
        } catch (const ArchiveError& error) {
            // A refusal moves on to the next candidate; any other kind of error ends the search.
            if (!isInvalidArchive(error)) throw;
        }
    }
    // When all candidates fail, the user sees the selected engine's reason, not that of the last
    // one tried.
    throw ArchiveError::invalidArchive(reason);
}

QCoro::Task<ArchiveLoaderBuildTreeResult> ArchiveLoader::buildTree(std::shared_ptr<ArchiveItem> root) {
    auto report = [this](EngineStatus status) { yield(std::move(status)); };
    // Works on the table left by loadEntries and sends its progress through the loader's stream.
    EntryTree::build(entries_, root, report);
    ArchiveLoaderBuildTreeResult result;
    // The tree is the loader's last use of its table: hand it over, since a
    // share kept here would make the caller's first change copy every entry.
    result.entries = std::move(entries_);
    // A moved-from container has no guaranteed content, so it is emptied explicitly; another call
    // before a new load would find no entries.
    entries_.clear();
    co_return result;
}

}  // namespace Core
