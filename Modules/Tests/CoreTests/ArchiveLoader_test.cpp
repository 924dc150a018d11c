// The archive loader over scripted engines and a small catalog of its own, so
// that every path of detection, compound and split handling and the engine
// fallback can be steered. Real engines are exercised by the
// LoaderWithEngines tests.
#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveLoader.h"
#include "Core/Extraction/CacheCleaner.h"

#include "CoroWait.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

using namespace Core;
using TestSupport::TempDir;
using Activity = EngineStatus::ProcessingActivity;
namespace fs = std::filesystem;

namespace {

// The folder is made on the first call, which comes from the initialiser of environmentReady,
// before main. All tests of this program share it until exit, so a file written by one test is
// still there for the next; give files distinct names unless sharing is harmless.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// Runs during static initialisation, so the XDG variables and the log folder are in place before
// the first test body. The last argument of setenv overwrites values inherited from the user's
// session; without it the tests could write to the real cache.
const bool environmentReady = [] {
    setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    Platform::LogStore::useFolderForTesting(scratch() / "log");
    return true;
}();

// Formats whose engine lists the tests steer: "multi" lists four engine ids
// (one naming no engine kind), "solo" only XAD, "plain" 7-Zip with split
// support; "tar" and "gzip" make the compound "tar.gz".
const char* const testCatalog = R"({
  "formats": [
    {"id": "multi", "name": "Multi archive", "kind": "archive", "uti": [], "extensions": ["mul"], "mime": [], "rules": [],
     "engines": [{"id": "xad", "capabilities": ["listContents"], "default": true}, {"id": "bogus", "capabilities": []},
                 {"id": "7zip", "capabilities": []}, {"id": "LZ4", "capabilities": []}]},
    {"id": "solo", "name": "Solo archive", "kind": "archive", "uti": [], "extensions": ["solo"], "mime": [], "rules": [],
     "engines": [{"id": "xad", "capabilities": ["listContents"], "default": true}]},
    {"id": "plain", "name": "Plain archive", "kind": "archive", "uti": [], "extensions": ["pln"], "mime": [], "rules": [],
     "engines": [{"id": "7zip", "capabilities": ["splitVolumes"], "default": true}, {"id": "xad", "capabilities": []}]},
    {"id": "tar", "name": "Tape archive", "kind": "archive", "uti": [], "extensions": ["tar"], "mime": [], "rules": [],
     "engines": [{"id": "xad", "capabilities": [], "default": true}]},
    {"id": "gzip", "name": "Gzip file", "kind": "compressed", "uti": [], "extensions": ["gz"], "mime": [], "rules": [],
     "engines": [{"id": "7zip", "capabilities": [], "default": true}]}
  ],
  "compounds": [{"id": "tar.gz", "name": "Compressed tape archive", "uti": [], "extensions": ["tar.gz"],
                 "components": ["tar", "gzip"]}],
  "splits": [
    {"id": "plain-split", "name": "Plain split", "format": "plain", "scheme": "numbered", "pattern": "\\.pln\\.\\d{3}$",
     "firstVolume": {"pattern": "(\\.pln)\\.\\d{3}$", "replacement": "$1.001"}, "label": "pln.001"},
    {"id": "solo-split", "name": "Solo split", "format": "solo", "scheme": "numbered", "pattern": "\\.solo\\.\\d{3}$",
     "firstVolume": {"pattern": "(\\.solo)\\.\\d{3}$", "replacement": "$1.001"}, "label": "solo.001"}
  ]
})";

// Both statics are initialised once and in this order, because the catalog is parsed from the file
// that the first one writes. The reference stays valid until the process exits, so a detector
// built from it cannot outlive its catalog during a test.
const ArchiveTypeCatalog& catalog() {
    static const fs::path file = [] {
        auto path = scratch() / "catalog.json";
        TestSupport::writeFile(path, testCatalog);
        return path;
    }();
    static const ArchiveTypeCatalog instance(file);
    return instance;
}

// What the engines of one kind do when asked to list.
struct Script {
    // When set, it wins over the result: the load is still counted, then this error is thrown.
    std::optional<ArchiveError> error;
    // Copied for each load, but the items in it are shared pointers. A test that changes an item
    // here, such as its parent, therefore changes the very object the loader receives.
    ArchiveEngineLoadResult result;
    // Sends done on the engine's stream and lets the event loop run before answering.
    bool reportsDone = false;
    // Counts loads per engine kind, not per engine object, so two engines of the same kind add to
    // one number.
    int loads = 0;
    std::vector<fs::path> urls;
};
using Scripts = std::map<ArchiveEngineType, Script>;

// Looks up its script by kind at the moment of loading, so a test may fill in scripts before or
// after the engine is made. The class name is part of the expected EngineLoaded statuses
// ("FakeEngine"); renaming the class breaks those comparisons.
class FakeEngine final : public ArchiveEngine {
public:
    FakeEngine(ArchiveEngineType kind, std::shared_ptr<Scripts> scripts) : kind(kind), scripts_(std::move(scripts)) {}
    const ArchiveEngineType kind;
    // Kept per object, unlike the load count, so a test can tell which of several engines was
    // cancelled.
    int cancels = 0;

    // The stream opens with idle. That is why the expected status lists hold a second idle right
    // after an EngineLoaded: the first is the loader's own, the later one comes from the relayed
    // engine.
    AsyncStream<EngineStatus> statusStream() override { return feed_.makeStream(EngineStatus::idle()); }
    void cancel() override { ++cancels; }
    QCoro::Task<ArchiveEngineLoadResult> loadArchive(fs::path url, ArchivePasswordResolver) override {
        // An unscripted kind gets an empty script here and so succeeds with no entries. The
        // reference survives the suspension below, since entries of a std::map do not move when
        // others are added.
        auto& script = (*scripts_)[kind];
        ++script.loads;
        script.urls.push_back(url);
        if (script.reportsDone) {
            feed_.yield(EngineStatus::done());
            // The pause lets the relay pass on the done before this load returns. Without it, done
            // could reach the listener after the loader's EntriesFound, or not at all, and the
            // expected order would not hold.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        if (script.error) throw *script.error;
        // An explicit copy, so the script keeps its result for further loads and for the
        // comparisons the test makes afterwards.
        co_return ArchiveEngineLoadResult(script.result);
    }
    // Writes the inner archive of a compound file.
    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>> items, fs::path,
                                                      fs::path to, ArchivePasswordResolver) override {
        ArchiveExtractionResult::URLMap urls;
        for (const auto& item : items) {
            // Uses the bare name, not the virtual path, so each file lands directly in the target
            // folder: item "archive.tar" becomes to/archive.tar. Two items of the same name would
            // overwrite each other.
            auto out = to / item->name();
            TestSupport::writeFile(out, "inner");
            // Keyed by the id from the listing, so the caller can get from a listed item to the
            // file written for it.
            urls.emplace(item->id(), out);
        }
        co_return ArchiveExtractionResult(std::move(urls));
    }
    QCoro::Task<void> extractArchive(fs::path, fs::path, ArchivePasswordResolver) override { co_return; }

private:
    std::shared_ptr<Scripts> scripts_;
    AsyncStreamFeed<EngineStatus> feed_;
};

// Stands in for the engine choice and records what was asked of it. All engines it makes share one
// script table, and they are kept in order of creation, so made[0] is the engine chosen first and
// later elements are fallback engines or the inner engine of a compound.
class FakeSelector final : public ArchiveEngineSelectorProtocol {
public:
    std::shared_ptr<Scripts> scripts = std::make_shared<Scripts>();
    // The transparent comparator std::less<> lets find() take a string_view without building a
    // string. A test erases an id from this map to leave its format without an engine.
    std::map<std::string, ArchiveEngineType, std::less<>> kinds{{"multi", ArchiveEngineType::xad},
                                                                {"solo", ArchiveEngineType::xad},
                                                                {"plain", ArchiveEngineType::sevenZip},
                                                                {"tar", ArchiveEngineType::xad},
                                                                {"gzip", ArchiveEngineType::sevenZip}};
    bool fallback = true;
    // engine(formatId) still answers while engineType(formatId) names nothing.
    bool hidesKinds = false;
    // Counts questions by format id only; asking for an engine by type leaves it alone. Mutable,
    // like the list below, because the interface's methods are const.
    mutable int asked = 0;
    mutable std::vector<std::shared_ptr<FakeEngine>> made;

    std::shared_ptr<ArchiveEngine> engine(std::string_view formatId) const override {
        ++asked;
        auto found = kinds.find(formatId);
        // The call goes to the overload that takes a type, so engines found by format id are
        // recorded in the list as well.
        return found == kinds.end() ? nullptr : engine(found->second);
    }
    std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType type) const override {
        made.push_back(std::make_shared<FakeEngine>(type, scripts));
        return made.back();
    }
    std::optional<ArchiveEngineType> engineType(std::string_view formatId) const override {
        ++asked;
        auto found = kinds.find(formatId);
        // Only this method honours the flag, so an engine can be handed out while its kind stays
        // unnamed.
        if (hidesKinds || found == kinds.end()) return std::nullopt;
        return found->second;
    }
    bool allowsEngineFallback() const override { return fallback; }
};

// Ends when the stream does, because next() then yields nothing. Both parameters are taken by
// value: the coroutine frame keeps the stream handle and the vector alive after the caller has
// returned.
QCoro::Task<> collect(AsyncStream<EngineStatus> stream, std::shared_ptr<std::vector<EngineStatus>> into) {
    while (auto status = co_await stream.next()) into->push_back(*status);
}

// Lets queued resumptions (relayed statuses, the collector) run.
void settle() {
    // One pass may not be enough, since a resumed coroutine can queue the next one: a relay wakes
    // the collector, for example. The fixed number of passes also means that this returns even if
    // events keep coming.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// Builds a flat listing: "docs/a.txt" gives an item named "a.txt" with the full string as its
// path. Each item has the type file, even one a test calls "dir", and no parent is set. The table
// is keyed by item id, so tests find items by name instead of relying on argument order.
ArchiveEngineLoadResult listing(std::vector<std::string> paths) {
    ArchiveEngineLoadResult result;
    std::uint32_t index = 0;
    for (auto& path : paths) {
        auto name = fs::path(path).filename().string();
        auto item = std::make_shared<ArchiveItem>(index++, name, path, ArchiveItemType::file);
        result.items.emplace(item->id(), item);
    }
    return result;
}

struct LoggedRecord {
    int level;
    std::string message;
};

// The log is shared by the whole process, so records are narrowed by start time and by category.
// Without the time limit, a check that nothing was logged would see the records of earlier tests.
std::vector<LoggedRecord> loaderRecordsSince(std::chrono::system_clock::time_point since) {
    std::vector<LoggedRecord> records;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since)) {
        if (e.category != "loader") continue;
        records.push_back({e.level, e.message});
    }
    return records;
}

// A case-sensitive substring search. Callers pass runs of several fields, such as "type" followed
// by "engine", so a change in the order of the logged fields fails the tests too.
bool has(const std::vector<LoggedRecord>& records, const std::string& text) {
    return std::any_of(records.begin(), records.end(),
                       [&](const LoggedRecord& r) { return r.message.find(text) != std::string::npos; });
}

// One loader over the fake selector, with its statuses collected from the start.
struct Harness {
    std::shared_ptr<FakeSelector> selector = std::make_shared<FakeSelector>();
    ArchiveTypeDetector detector{catalog()};
    // The urls passed to the folder question, in order. An empty list proves that the user was
    // never asked.
    std::vector<fs::path> folderQuestions;
    bool grantFolder = true;
    std::unique_ptr<ArchiveLoader> loader;
    // Shared with the collector coroutine, which goes on appending while the loader and its relays
    // wind down.
    std::shared_ptr<std::vector<EngineStatus>> statuses = std::make_shared<std::vector<EngineStatus>>();
    std::optional<QCoro::Task<>> collector;
    // Set before the constructor body runs, so records() also covers whatever the loader logs
    // while it is being built.
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();

    Harness() {
        // The callback captures this, and the loader holds on to it, so a Harness must stay where
        // it was constructed and not be copied or moved.
        FolderAccessResolver folders = [this](fs::path url) -> QCoro::Task<bool> {
            folderQuestions.push_back(url);
            co_return grantFolder;
        };
        ArchivePasswordResolver passwords = [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
            co_return std::nullopt;
        };
        loader = std::make_unique<ArchiveLoader>(detector, selector, passwords, folders);
        // Subscribes before any load begins. That puts the loader's idle at index 0 of the
        // statuses, which the tests rely on when they compare whole lists or look at index 1.
        collector.emplace(collect(loader->statusStream(), statuses));
    }

    // The loader's stream ends with it; let the listeners and relays run
    // to their ends so that no coroutine is left suspended.
    ~Harness() {
        loader.reset();
        settle();
    }

    // Creates the script on first use and returns a reference that stays valid as more kinds are
    // added. Asking for the load count of a kind that never ran therefore gives 0.
    Script& script(ArchiveEngineType kind) { return (*selector->scripts)[kind]; }

    ArchiveLoaderLoadResult load(const fs::path& url) {
        auto result = TestSupport::wait(loader->loadEntries(url));
        // Statuses reach the collector through the event loop, so they may still be queued when
        // the load has finished; tests read them only after this.
        settle();
        return result;
    }

    // The error's kind and description, after letting the statuses settle.
    std::pair<ArchiveError::Kind, std::string> failure(const fs::path& url) {
        try {
            TestSupport::wait(loader->loadEntries(url));
        } catch (const ArchiveError& error) {
            // Needed on the failure path as well, since some tests check the last status sent
            // before the error.
            settle();
            return {error.kind(), error.what()};
        }
        // Marks the test as failed without stopping it, and the default pair returned next lets
        // the caller go on to its own checks. Exceptions of other types are not caught here.
        ADD_FAILURE() << "no error";
        return {};
    }

    std::vector<LoggedRecord> records() const { return loaderRecordsSince(started); }
};

// The bytes hardly matter: the formats in the test catalog have no content rules, so the name
// decides the type, and the fake engines do not open the file.
fs::path file(const std::string& name, const std::string& bytes = "data") {
    auto path = scratch() / name;
    TestSupport::writeFile(path, bytes);
    return path;
}

EngineStatus activity(auto value) { return EngineStatus::processing(std::move(value)); }

// The kind of error that makes the loader try other engines. Tests compare its text to tell the
// first engine's reason from those of later candidates.
const ArchiveError invalid = ArchiveError::invalidArchive("The first engine cannot read it.");

}  // namespace

TEST(ArchiveLoader, DeletedFileFailsWithoutStatusOrRecord) {
    Harness h;
    auto gone = scratch() / "gone.mul";
    // Never written, so the loader meets a missing path although the extension is a known one. The
    // check comes before detection: no record is logged and the selector is not asked.
    auto [kind, message] = h.failure(gone);
    EXPECT_EQ(kind, ArchiveError::Kind::loadFailed);
    EXPECT_EQ(message, "gone.mul no longer exists.");
    EXPECT_EQ(*h.statuses, std::vector<EngineStatus>{EngineStatus::idle()});
    EXPECT_TRUE(h.records().empty());
    EXPECT_EQ(h.selector->asked, 0);
}

TEST(ArchiveLoader, UnknownTypeIsLoggedAndNoEngineAsked) {
    Harness h;
    auto [kind, message] = h.failure(file("notes.qqq", "plain text"));
    EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
    EXPECT_EQ(message, "notes.qqq is not a recognised archive type.");
    EXPECT_EQ(h.selector->asked, 0);
    auto records = h.records();
    // Stops here on any other count, as the checks below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, static_cast<int>(Platform::LogStore::Level::notice));
    EXPECT_NE(records[0].message.find("No archive type detected"), std::string::npos);
    EXPECT_NE(records[0].message.find(R"("file":"notes.qqq","ext":"qqq")"), std::string::npos);
}

TEST(ArchiveLoader, PlainArchiveRelaysTheEngineAndBuildsTheResult) {
    Harness h;
    auto& xad = h.script(ArchiveEngineType::xad);
    xad.result = listing({"docs/a.txt", "b.txt"});
    xad.result.uncompressedSize = 42;
    xad.result.isEncrypted = true;
    xad.result.nameEncoding = ArchiveNameEncoding::fromRawValue("shiftJIS");
    // Guards the comparison further down: if the raw value were unknown, two empty encodings would
    // compare equal and prove nothing.
    ASSERT_TRUE(xad.result.nameEncoding);
    xad.reportsDone = true;

    auto url = file("plain.mul");
    auto result = h.load(url);

    EXPECT_EQ(result.type.id, "multi");
    EXPECT_FALSE(result.compositionType);
    EXPECT_EQ(result.entries.size(), 2u);
    // The loader keeps the entries itself as well as returning them.
    EXPECT_EQ(h.loader->entries().size(), 2u);
    EXPECT_FALSE(result.error);
    EXPECT_FALSE(result.tempDirectory);
    EXPECT_EQ(result.uncompressedSize, 42);
    EXPECT_FALSE(result.hasTree);
    EXPECT_TRUE(result.isEncrypted);
    EXPECT_EQ(result.nameEncoding, xad.result.nameEncoding);
    EXPECT_EQ(result.engineType, ArchiveEngineType::xad);
    EXPECT_FALSE(result.firstVolumeURL);
    EXPECT_EQ(result.root->name(), "plain.mul");
    EXPECT_EQ(result.root->type(), ArchiveItemType::root);
    EXPECT_EQ(result.root->url(), url);
    EXPECT_EQ(result.root->archiveTypeId(), "multi");
    EXPECT_FALSE(result.root->children());  // no tree from the engine: nothing linked yet

    // The engine's own idle and done arrive between the loader's statuses.
    const std::vector<EngineStatus> expected{
        EngineStatus::idle(),
        activity(Activity::LoadingEngine{"multi"}),
        activity(Activity::EngineLoaded{"FakeEngine", "multi"}),
        EngineStatus::idle(),
        EngineStatus::done(),
        activity(Activity::EntriesFound{2}),
    };
    // Compares the whole list, so an extra, missing or reordered status fails the test.
    EXPECT_EQ(*h.statuses, expected);

    auto records = h.records();
    EXPECT_TRUE(has(records, R"(Archive type detected)"));
    EXPECT_TRUE(has(records, R"("type":"multi","composition":"none","split":"no")"));
    EXPECT_TRUE(has(records, R"("file":"plain.mul","type":"multi","engine":"xad")"));
    EXPECT_TRUE(has(records, R"("file":"plain.mul","encoding":"shiftJIS")"));

    // The listing holds two files, docs/a.txt and b.txt. Building the tree adds an item for the
    // folder "docs", which makes three entries, while the root gets two children, "docs" and
    // "b.txt". The root passed in is changed in place, so the earlier result shows the children.
    auto tree = TestSupport::wait(h.loader->buildTree(result.root));
    EXPECT_FALSE(tree.error);
    EXPECT_EQ(tree.entries.size(), 3u);  // "docs" made
    ASSERT_TRUE(result.root->children());
    EXPECT_EQ(result.root->children()->size(), 2u);
}

TEST(ArchiveLoader, EngineTreeIsHungUnderTheRoot) {
    Harness h;
    auto& xad = h.script(ArchiveEngineType::xad);
    xad.result = listing({"dir", "dir/inner", "top"});
    // Tells the loader that the parents set by the engine are to be trusted, so the root gets its
    // children during the load, without a call to buildTree.
    xad.result.hasTree = true;
    std::shared_ptr<ArchiveItem> dir, inner;
    for (auto& [id, item] : xad.result.items) {
        if (item->name() == "dir") dir = item;
        if (item->name() == "inner") inner = item;
    }
    // Done before the load; the script's table points to the same object. Of the three items,
    // "dir" and "top" are left without a parent, and those two must become the root's children.
    inner->setParent(dir->id());

    auto result = h.load(file("tree.mul"));
    ASSERT_TRUE(result.root->children());
    std::vector<QUuid> parentless;
    for (const auto& [id, item] : result.entries) {
        if (item != inner) parentless.push_back(id);
    }
    EXPECT_EQ(*result.root->children(), parentless);  // the table's order
    EXPECT_EQ(*inner->parent(), dir->id());
}

TEST(ArchiveLoader, CompoundUnpacksTheOuterLayerIntoACacheFolder) {
    Harness h;
    // Two engines take part: gzip maps to 7-Zip, which lists and writes archive.tar, and tar maps
    // to XAD, which then lists the content of that file.
    h.script(ArchiveEngineType::sevenZip).result = listing({"archive.tar"});
    h.script(ArchiveEngineType::xad).result = listing({"x"});
    auto url = file("archive.tar.gz");

    auto result = h.load(url);

    ASSERT_TRUE(result.tempDirectory);
    EXPECT_EQ(result.tempDirectory->parent_path(), CacheCleaner::launchFolder());
    const auto inner = *result.tempDirectory / "archive.tar";
    EXPECT_TRUE(fs::exists(inner));
    // The outer engine reads the user's file and the inner one reads the unpacked copy; each loads
    // once.
    EXPECT_EQ(h.script(ArchiveEngineType::sevenZip).urls, std::vector<fs::path>{url});
    EXPECT_EQ(h.script(ArchiveEngineType::xad).urls, std::vector<fs::path>{inner});
    EXPECT_EQ(result.type.id, "tar");
    ASSERT_TRUE(result.compositionType);
    EXPECT_EQ(result.compositionType->id, "tar.gz");
    // The root shows the name of the file the user opened, but its url points to the unpacked
    // inner archive, which is what the remaining engine reads.
    EXPECT_EQ(result.root->name(), "archive.tar.gz");
    EXPECT_EQ(result.root->url(), inner);
    EXPECT_EQ(h.loader->engine(), h.selector->made.back());

    // The outer engine's EngineLoaded carries no format id, while the inner one's says "tar".
    // EntriesFound appears twice, first for the outer layer's single file and then for the inner
    // listing.
    const std::vector<EngineStatus> expected{
        EngineStatus::idle(),
        activity(Activity::EngineLoaded{"FakeEngine", std::nullopt}),
        EngineStatus::idle(),
        activity(Activity::TemporaryDirectoryCreated{*result.tempDirectory}),
        activity(Activity::EntriesFound{1}),
        activity(Activity::EntryExtracted{inner}),
        activity(Activity::LoadingEngine{"tar"}),
        activity(Activity::EngineLoaded{"FakeEngine", "tar"}),
        EngineStatus::idle(),
        activity(Activity::EntriesFound{1}),
    };
    EXPECT_EQ(*h.statuses, expected);
}

TEST(ArchiveLoader, CompoundWhoseOuterLayerListsNothingKeepsItsFolder) {
    Harness h;
    // The folder must exist before it is counted, since directory_iterator throws on a missing
    // path. Folders left by other tests may be in it, so only the difference is checked.
    ASSERT_FALSE(CacheCleaner::createLaunchFolder());
    auto before = std::distance(fs::directory_iterator(CacheCleaner::launchFolder()), fs::directory_iterator());
    // No script is set for 7-Zip, so the outer layer lists nothing. The cache folder has been made
    // by then and stays after the failure, hence the count of one more below.
    auto [kind, message] = h.failure(file("empty.tar.gz"));
    EXPECT_EQ(kind, ArchiveError::Kind::extractionFailed);
    EXPECT_EQ(message, "Extraction of empty.tar.gz resulted in no files");
    auto after = std::distance(fs::directory_iterator(CacheCleaner::launchFolder()), fs::directory_iterator());
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(h.statuses->back(), activity(Activity::EntriesFound{0}));
    EXPECT_EQ(h.script(ArchiveEngineType::xad).loads, 0);
}

TEST(ArchiveLoader, SplitSetReadsTheFirstVolumeAfterAskingForItsFolder) {
    Harness h;
    h.script(ArchiveEngineType::sevenZip).result = listing({"a"});
    file("set.pln.001");
    // Opens a later volume on purpose. The catalog's replacement turns set.pln.003 into
    // set.pln.001, and that is the file whose access is asked for and which the engine reads.
    auto third = file("set.pln.003");

    auto result = h.load(third);
    const auto first = scratch() / "set.pln.001";
    EXPECT_EQ(h.folderQuestions, std::vector<fs::path>{first});
    EXPECT_EQ(result.firstVolumeURL, first);
    EXPECT_EQ(h.script(ArchiveEngineType::sevenZip).urls, std::vector<fs::path>{first});
    // The root keeps the name of the volume that was opened, while its url is that of the first
    // volume.
    EXPECT_EQ(result.root->name(), "set.pln.003");
    EXPECT_EQ(result.root->url(), first);
    EXPECT_EQ((*h.statuses)[1], activity(Activity::SplitFirstVolume{"set.pln.001"}));
}

TEST(ArchiveLoader, SplitSetRefusals) {
    {
        Harness h;
        // The only engine listed for this format lacks the splitVolumes capability. That is found
        // out before the folder question, so the user is not asked for access that could not help.
        auto [kind, message] = h.failure(file("set.solo.002"));
        EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
        EXPECT_EQ(message, "The engine selected for Solo archive can't read split archives. Switch to 7-Zip in Settings.");
        EXPECT_TRUE(h.folderQuestions.empty());
    }
    {
        Harness h;
        h.grantFolder = false;
        // The format's engine can read split sets, so here the refusal comes from the declined
        // folder, before the engine is asked to load.
        auto [kind, message] = h.failure(file("set.pln.002"));
        EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
        EXPECT_EQ(message, "Access to the folder of set.pln.001 was declined; the other volumes can't be read.");
        EXPECT_EQ(h.script(ArchiveEngineType::sevenZip).loads, 0);
    }
}

TEST(ArchiveLoader, FormatWithoutEngine) {
    Harness h;
    // The selector now returns null for this format although the catalog still lists engines for
    // it.
    h.selector->kinds.erase("multi");
    auto [kind, message] = h.failure(file("none.mul"));
    EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
    EXPECT_EQ(message, "No engine is configured for Multi archive.");
    EXPECT_EQ(h.statuses->back(), activity(Activity::InvalidArchiveType{"multi"}));
    EXPECT_TRUE(has(h.records(), R"(No engine for archive type)"));
}

TEST(ArchiveLoader, FallbackDisabledKeepsTheReasonAndSaysSo) {
    Harness h;
    h.selector->fallback = false;
    h.script(ArchiveEngineType::xad).error = invalid;
    auto [kind, message] = h.failure(file("nofallback.mul"));
    EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
    EXPECT_EQ(message, invalid.message());
    // The catalog names 7-Zip as a further engine for this format, so zero loads shows that the
    // setting held it back, not a lack of candidates.
    EXPECT_EQ(h.script(ArchiveEngineType::sevenZip).loads, 0);
    auto records = h.records();
    EXPECT_TRUE(has(records, "Engine cannot read archive, fallback disabled"));
    EXPECT_TRUE(has(records, R"("file":"nofallback.mul","engine":"xad","reason":"The first engine cannot read it.")"));
}

TEST(ArchiveLoader, FallbackWithoutCandidatesRethrowsSilently) {
    Harness h;
    h.script(ArchiveEngineType::xad).error = invalid;
    // This format lists only the engine that has just failed, which leaves no candidate. The
    // loader passes the error on and logs nothing about a fallback.
    auto [kind, message] = h.failure(file("alone.solo"));
    EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
    EXPECT_EQ(message, invalid.message());
    EXPECT_FALSE(has(h.records(), "fallback"));
    EXPECT_FALSE(has(h.records(), "Engine fallback"));
}

TEST(ArchiveLoader, FallbackKeepsTheFirstEnginesReasonWhenAllFail) {
    Harness h;
    h.script(ArchiveEngineType::xad).error = invalid;
    h.script(ArchiveEngineType::sevenZip).error = ArchiveError::invalidArchive("second");
    h.script(ArchiveEngineType::lz4).error = ArchiveError::invalidArchive("third");
    auto [kind, message] = h.failure(file("nobody.mul"));
    EXPECT_EQ(kind, ArchiveError::Kind::invalidArchive);
    EXPECT_EQ(message, invalid.message());
    // In catalog order, the unknown id skipped, each once.
    EXPECT_EQ(h.script(ArchiveEngineType::sevenZip).loads, 1);
    EXPECT_EQ(h.script(ArchiveEngineType::lz4).loads, 1);
    // Three engines for four listed ids: XAD, then 7-Zip and LZ4. The id "bogus" names no engine
    // kind and produces none.
    EXPECT_EQ(h.selector->made.size(), 3u);
    EXPECT_EQ(h.selector->made[1]->kind, ArchiveEngineType::sevenZip);
    EXPECT_EQ(h.selector->made[2]->kind, ArchiveEngineType::lz4);
    EXPECT_FALSE(has(h.records(), "Engine fallback"));
}

// Only an invalidArchive error moves the loader on to another engine. Any other kind used here
// ends the load at once, whether it comes from the chosen engine or from a candidate.
TEST(ArchiveLoader, OtherErrorsStopTheFallback) {
    {
        Harness h;  // the chosen engine: no fallback at all
        h.script(ArchiveEngineType::xad).error = ArchiveError::loadFailed("x could not be read.");
        EXPECT_EQ(h.failure(file("broken.mul")).first, ArchiveError::Kind::loadFailed);
        EXPECT_EQ(h.selector->made.size(), 1u);
    }
    {
        Harness h;  // a candidate whose password question was cancelled
        h.script(ArchiveEngineType::xad).error = invalid;
        h.script(ArchiveEngineType::sevenZip).error = ArchiveError::passwordCancelled();
        auto [kind, message] = h.failure(file("locked.mul"));
        // The cancellation itself is reported, not the first engine's reason, and the remaining
        // LZ4 candidate is not tried.
        EXPECT_EQ(kind, ArchiveError::Kind::passwordCancelled);
        EXPECT_EQ(message, "Password entry was cancelled.");
        EXPECT_EQ(h.script(ArchiveEngineType::lz4).loads, 0);
    }
}

TEST(ArchiveLoader, SuccessfulFallbackReportsAndKeepsTheNewEngine) {
    Harness h;
    h.script(ArchiveEngineType::xad).error = invalid;
    h.script(ArchiveEngineType::sevenZip).result = listing({"f"});
    h.script(ArchiveEngineType::sevenZip).reportsDone = true;  // fallback engines are not relayed

    auto result = h.load(file("rescued.mul"));
    EXPECT_EQ(result.engineType, ArchiveEngineType::sevenZip);
    ASSERT_EQ(h.selector->made.size(), 2u);
    // The loader must hold on to the engine that succeeded, as later calls go to it. The cancel
    // below proves this: it reaches the second engine and not the one that failed.
    EXPECT_EQ(h.loader->engine(), h.selector->made[1]);
    EXPECT_EQ(h.script(ArchiveEngineType::lz4).loads, 0);
    EXPECT_EQ(std::count(h.statuses->begin(), h.statuses->end(), EngineStatus::done()), 0);
    EXPECT_TRUE(has(h.records(), R"("file":"rescued.mul","from":"xad","to":"7zip","reason":"The first engine cannot read it.")"));

    TestSupport::wait(h.loader->cancel());
    EXPECT_EQ(h.selector->made[1]->cancels, 1);
    EXPECT_EQ(h.selector->made[0]->cancels, 0);
}

TEST(ArchiveLoader, KindIsAbsentWhenTheSelectorNamesNone) {
    Harness h;
    // The load still works, because the engine is found by format id; only its kind is missing
    // from the result, and the log says "unknown" instead.
    h.selector->hidesKinds = true;
    h.script(ArchiveEngineType::xad).result = listing({"f"});
    auto result = h.load(file("anonymous.mul"));
    EXPECT_FALSE(result.engineType);
    EXPECT_TRUE(has(h.records(), R"("file":"anonymous.mul","type":"multi","engine":"unknown")"));
}

TEST(ArchiveLoader, StreamIsHandedOutAgainAndDropsEarlierStatuses) {
    ArchiveTypeDetector detector(catalog());
    auto selector = std::make_shared<FakeSelector>();
    (*selector->scripts)[ArchiveEngineType::xad].result = listing({"f"});
    // Built without a Harness, which would subscribe at once. Null callbacks will do, since this
    // load asks for neither a password nor a folder.
    ArchiveLoader loader(detector, selector, nullptr, nullptr);
    auto result = TestSupport::wait(loader.loadEntries(file("early.mul")));  // nobody listens yet
    auto stream = loader.statusStream();
    auto again = loader.statusStream();
    auto tree = TestSupport::wait(loader.buildTree(result.root));
    // The load has already sent its statuses, yet the first one read is idle: what was sent before
    // anyone listened is gone. BuildingTree comes from the buildTree call made after the stream
    // was taken.
    EXPECT_EQ(TestSupport::wait(stream.next()), EngineStatus::idle());
    // The second handle reads on where the first stopped: one stream.
    EXPECT_EQ(TestSupport::wait(again.next()), activity(Activity::BuildingTree{}));
    settle();
}
