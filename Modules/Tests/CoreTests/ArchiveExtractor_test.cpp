// The archive extractor: batches into temporary folders and on into a
// destination, whole archives through the staging folder, never replacing
// anything, also across file systems. A scripted engine checks the
// extractor's own rules; the 7-Zip engine over archives made with 7zz and
// python checks the whole path.
#include "Core/Extraction/ArchiveExtractor.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Extraction/CacheCleaner.h"

#include "CoroWait.h"
#include "TestSupport.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

using namespace Core;
using TestSupport::readFile;
using TestSupport::TempDir;
using TestSupport::wait;
using TestSupport::writeFile;
namespace fs = std::filesystem;

namespace {

// The folder is made at the first call, which environmentReady already makes during static
// initialization, so it exists before any test body runs. Later callers get the same folder;
// otherFileSystemFolder() relies on that when it compares file systems.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// The cache folder is fixed at its first use.
const bool environmentReady = [] {
    // The last argument 1 overwrites a value inherited from the shell; with 0 the tests would work
    // in the user's real cache folder. Running it in the initializer of a namespace-scope constant
    // places it ahead of every test, whichever one is run first.
    setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    return true;
}();

using ItemPtr = std::shared_ptr<ArchiveItem>;

// The name is the last component of the path, so "a/b.txt" gives an item named b.txt with the
// virtual path a/b.txt. A parent must exist before its children, because both directions of the
// link are made here, by id and not by pointer.
ItemPtr makeItem(const std::string& path, ArchiveItemType type, const ItemPtr& parent = nullptr) {
    auto name = fs::path(path).filename().string();
    auto item = std::make_shared<ArchiveItem>(std::nullopt, name, path, type);
    if (parent) {
        item->setParent(parent->id());
        parent->addChild(item->id());
    }
    return item;
}

// For archives without encryption. A request marks the test as failed but still answers with no
// password, so the waiting extraction can finish. ADD_FAILURE is needed here: FAIL contains a
// plain return, which a coroutine does not allow.
ArchivePasswordResolver noPasswords() {
    return [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        ADD_FAILURE() << "no password request expected";
        co_return std::nullopt;
    };
}

// Writes what it is asked for (each item at its virtual path, folders as
// folders) or a scripted tree for a whole archive, and records its calls.
class ScriptedEngine : public ArchiveEngine {
public:
    // One record per extraction call. A whole-archive call leaves items empty, and hadProgress
    // tells whether a callable callback was handed over, not whether it was called.
    struct Call {
        std::vector<QUuid> items;
        fs::path to;
        bool hadProgress = false;
    };

    std::vector<Call> calls;
    // Items (by virtual path) the engine leaves out: silently, or reported
    // as skipped by rule.
    std::set<std::string> lost, skipped;
    // Whole-archive content: relative path -> content ("/" at the end: folder).
    std::vector<std::string> wholeTree;
    // Takes effect after the whole tree is written, so the error arrives while the target folder
    // is already full and there is something to clean up.
    bool failWhole = false;

    AsyncStream<EngineStatus> statusStream() override { return feed_.makeStream(EngineStatus::idle()); }
    void cancel() override {}
    QCoro::Task<ArchiveEngineLoadResult> loadArchive(fs::path, ArchivePasswordResolver) override {
        co_return ArchiveEngineLoadResult{};
    }
    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<ItemPtr> items, fs::path from, fs::path to,
                                                      ArchivePasswordResolver resolver) override {
        // The empty callback converts to false, so a call through this overload is recorded with
        // hadProgress false.
        co_return co_await extractItemsWithProgress(std::move(items), std::move(from), std::move(to),
                                                    std::move(resolver), ArchiveProgressCallback{});
    }
    QCoro::Task<void> extractArchive(fs::path archive, fs::path to, ArchivePasswordResolver resolver) override {
        co_await extractArchiveWithProgress(std::move(archive), std::move(to), std::move(resolver),
                                            ArchiveProgressCallback{});
    }

    // Records every id it was asked for, also those it then loses or skips, so tests can compare
    // the request with the outcome. An item listed in both sets counts as lost, because that check
    // comes first.
    QCoro::Task<ArchiveExtractionResult> extractItemsWithProgress(std::vector<ItemPtr> items, fs::path, fs::path to,
                                                                  ArchivePasswordResolver,
                                                                  ArchiveProgressCallback progress) override {
        Call call{{}, to, bool(progress)};
        ArchiveExtractionResult::URLMap urls;
        ArchiveExtractionResult::IDSet skippedIDs;
        for (const auto& item : items) {
            call.items.push_back(item->id());
            // A lost item appears neither among the urls nor among the skipped ids. The result
            // gives no hint of it, so the extractor has to find the gap by comparing with what it
            // asked for.
            if (lost.count(item->virtualPath().value_or(""))) continue;
            if (skipped.count(item->virtualPath().value_or(""))) {
                skippedIDs.insert(item->id());
                continue;
            }
            // The virtual path must be relative: joining an absolute path with operator/ would
            // discard the target folder. The name serves only for items that have no virtual path.
            const auto path = to / item->virtualPath().value_or(item->name());
            if (item->type() == ArchiveItemType::directory) {
                fs::create_directories(path);
            } else {
                // The parent may be a virtual folder that was not part of the request, so it has
                // to be created here before the file can be written.
                fs::create_directories(path.parent_path());
                writeFile(path, "data of " + item->virtualPath().value_or(item->name()));
            }
            urls[item->id()] = path;
        }
        // Recorded before the progress report, so a call that ends in a cancellation still shows
        // up in calls.
        calls.push_back(call);
        // A single report of 1 out of 1, after all items are written. A callback that answers
        // false turns into a CancellationError, by which time the files are already on disk.
        if (progress && !progress(1, 1)) throw CancellationError();
        co_return ArchiveExtractionResult(std::move(urls), std::move(skippedIDs));
    }

    QCoro::Task<void> extractArchiveWithProgress(fs::path, fs::path to, ArchivePasswordResolver,
                                                 ArchiveProgressCallback progress) override {
        // The target folder is kept in the record because it is how a test learns the name of the
        // staging folder, which the extractor does not report.
        calls.push_back({{}, to, bool(progress)});
        for (const auto& path : wholeTree) {
            // Entries must not be empty strings, since back() needs at least one character. The
            // slash at the end is what tells the folder "photos/" from a file "photos".
            if (path.back() == '/') {
                fs::create_directories(to / path);
            } else {
                fs::create_directories((to / path).parent_path());
                writeFile(to / path, "data of " + path);
            }
        }
        // Checked ahead of failWhole: with both a refusing callback and failWhole set, the
        // cancellation would win. In both cases the tree has already been written.
        if (progress && !progress(1, 1)) throw CancellationError();
        if (failWhole) throw ArchiveError::extractionFailed("Data error in the archive");
        co_return;
    }

private:
    AsyncStreamFeed<EngineStatus> feed_;
};

// Hands out one given engine for every kind and for the format ids it knows.
class FixedSelector : public ArchiveEngineSelectorProtocol {
public:
    // Takes a factory and not an engine, so each user decides about sharing: ScriptedSetup returns
    // the same engine every time to inspect its calls, while sevenZipSelector() makes a new one
    // for each request.
    explicit FixedSelector(std::function<std::shared_ptr<ArchiveEngine>()> make, std::set<std::string> formats = {"fake"})
        : make_(std::move(make)), formats_(std::move(formats)) {}
    std::shared_ptr<ArchiveEngine> engine(std::string_view formatId) const override {
        // An unknown format yields a null pointer, which the extractor has to turn into an error
        // of its own.
        return formats_.count(std::string(formatId)) ? make_() : nullptr;
    }
    // The requested type is ignored. That is how a batch marked sevenZip reaches the scripted
    // engine.
    std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType) const override { return make_(); }
    std::optional<ArchiveEngineType> engineType(std::string_view formatId) const override {
        if (!formats_.count(std::string(formatId))) return std::nullopt;
        return ArchiveEngineType::sevenZip;
    }

private:
    std::function<std::shared_ptr<ArchiveEngine>()> make_;
    std::set<std::string> formats_;
};

// Looks at one level only and includes names that start with a dot. Comparing the whole set
// therefore also catches a hidden staging folder left behind, not just a missing or surplus
// visible file.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The order of the members matters: the extractor's initializer copies engine and its callback
// writes to reported, so both must be constructed before it. The callback holds this, so a setup
// must stay where it was created and not be copied or moved.
struct ScriptedSetup {
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::vector<fs::path> reported;
    ArchiveExtractor extractor{std::make_shared<FixedSelector>([e = engine] { return e; }), noPasswords(),
                               [this](const fs::path& folder) { reported.push_back(folder); }};
};

// The archive path does not have to exist, as the scripted engine never opens it.
ResolvedBatch batchOf(std::vector<ItemPtr> items) {
    return ResolvedBatch{"/nowhere/archive.zip", ArchiveEngineType::sevenZip, std::move(items)};
}

}  // namespace

// A virtual folder is not handed to the engine; it takes the folder that
// holds its extracted child and, moved into the destination under a free
// name, carries that child along.
TEST(ArchiveExtractorBatch, VirtualFolderCarriesItsChildren) {
    ScriptedSetup setup;
    TempDir dest;
    // The name "a" is taken beforehand by a folder with its own content, so the test can tell a
    // free name from a merge: merged, b.txt would land next to keep.txt.
    fs::create_directory(dest / "a");
    writeFile(dest / "a" / "keep.txt", "mine");

    auto a = makeItem("a", ArchiveItemType::virtual_);
    auto b = makeItem("a/b.txt", ArchiveItemType::file, a);
    auto result = wait(setup.extractor.extract(batchOf({a, b}), std::optional<fs::path>(dest.path())));

    ASSERT_EQ(setup.engine->calls.size(), 1u);
    // Only the file was requested. The engine creates "a" as the parent of b.txt, and this is the
    // folder the virtual item is then mapped to.
    EXPECT_EQ(setup.engine->calls[0].items, std::vector<QUuid>{b->id()});
    ASSERT_EQ(setup.reported.size(), 1u);
    EXPECT_EQ(result.tempDir, setup.reported[0]);
    EXPECT_EQ(result.tempDir.parent_path(), CacheCleaner::launchFolder());
    EXPECT_EQ(result.url, result.tempDir / "a");  // the first item's location, before the move
    EXPECT_EQ(readFile(dest / "a 2" / "b.txt"), "data of a/b.txt");
    EXPECT_EQ(readFile(dest / "a" / "keep.txt"), "mine");
    // The exact set shows that b.txt was not moved a second time by itself: it travelled inside "a
    // 2" and does not also lie loose in the destination.
    EXPECT_EQ(namesIn(dest.path()), (std::set<std::string>{"a", "a 2"}));
}

// Three kinds of nothing: a batch without items and a batch that yields no location are errors,
// while a list without any batch succeeds with an empty result.
TEST(ArchiveExtractorBatch, EmptyBatchesAndEmptyResults) {
    ScriptedSetup setup;
    try {
        wait(setup.extractor.extract(batchOf({}), std::nullopt));
        FAIL() << "an empty batch must fail";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot extract: no items provided");
    }
    // The empty batch is refused before any temporary folder is announced.
    EXPECT_TRUE(setup.reported.empty());

    // Only virtual folders: the engine gets an empty list and reports nothing.
    auto v = makeItem("v", ArchiveItemType::virtual_);
    try {
        wait(setup.extractor.extract(batchOf({v}), std::nullopt));
        FAIL() << "an empty result must fail";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(std::string(error.what()), "Extraction of item failed, but no url was returned");
    }
    ASSERT_EQ(setup.engine->calls.size(), 1u);
    EXPECT_TRUE(setup.engine->calls[0].items.empty());
    EXPECT_EQ(setup.reported.size(), 1u);  // reported although the extraction failed

    auto none = wait(setup.extractor.extract(std::vector<ResolvedBatch>{}, std::nullopt));
    EXPECT_TRUE(none.urlsByItemID.empty());
    EXPECT_TRUE(none.tempDirs.empty());
}

// An engine that comes back without an item it was asked for must not
// make the extraction look done; items it skipped by rule are no failure.
TEST(ArchiveExtractorBatch, ItemsThatDidNotComeBackFailTheExtractionByName) {
    // Five items, three outcomes: a.txt arrives, b.txt and d/e.txt are lost, pipe is skipped by
    // rule. The virtual folder d is not requested from the engine, so it must not be listed as
    // missing either.
    ScriptedSetup setup;
    setup.engine->lost = {"b.txt", "d/e.txt"};
    setup.engine->skipped = {"pipe"};
    auto a = makeItem("a.txt", ArchiveItemType::file);
    auto b = makeItem("b.txt", ArchiveItemType::file);
    auto pipe = makeItem("pipe", ArchiveItemType::file);
    auto d = makeItem("d", ArchiveItemType::virtual_);
    auto e = makeItem("d/e.txt", ArchiveItemType::file, d);
    // The single-batch overload and the list overload have to apply the same check, so both are
    // run over the same items.
    for (bool several : {false, true}) {
        SCOPED_TRACE(several ? "batches" : "one batch");
        try {
            if (several)
                wait(setup.extractor.extract(std::vector<ResolvedBatch>{batchOf({a, b, pipe, d, e})}, std::nullopt));
            else
                wait(setup.extractor.extract(batchOf({a, b, pipe, d, e}), std::nullopt));
            // Not FAIL, which would return from the test and leave the second overload unchecked.
            ADD_FAILURE() << "reported done with items missing";
        } catch (const ArchiveError& error) {
            // Missing items appear by virtual path, which is why the second one reads d/e.txt and
            // not e.txt. The skipped pipe is absent from the message.
            EXPECT_EQ(std::string(error.what()), "Some items could not be extracted: b.txt, d/e.txt");
        }
    }
    // The pipe is still skipped in this run. The extraction succeeds, and the one location left
    // belongs to a.txt.
    setup.engine->lost.clear();
    auto done = wait(setup.extractor.extract(std::vector<ResolvedBatch>{batchOf({a, pipe})}, std::nullopt));
    EXPECT_EQ(done.urlsByItemID.size(), 1u);
}

TEST(ArchiveExtractorBatch, ProgressOnlyForASingleBatch) {
    ScriptedSetup setup;
    // Atomic, so the count holds whichever thread the callback runs on.
    std::atomic<int> reports{0};
    ArchiveProgressCallback progress = [&](std::int64_t, std::int64_t) {
        ++reports;
        return true;
    };
    auto x = makeItem("x.txt", ArchiveItemType::file);
    auto y = makeItem("y.txt", ArchiveItemType::file);

    std::vector<ResolvedBatch> two{batchOf({x}), batchOf({y})};
    auto result = wait(setup.extractor.extract(two, std::nullopt, progress));
    // With two batches the callback is held back from the engine altogether, as the hadProgress
    // flags below confirm; it is not merely left uncalled.
    EXPECT_EQ(reports, 0);
    ASSERT_EQ(setup.engine->calls.size(), 2u);
    EXPECT_FALSE(setup.engine->calls[0].hadProgress);
    EXPECT_FALSE(setup.engine->calls[1].hadProgress);
    // One temporary folder per batch, in the order of the batches and of the reports. That order
    // is what makes tempDirs[1] the folder of y.txt below.
    EXPECT_EQ(result.tempDirs, setup.reported);
    EXPECT_EQ(result.urlsByItemID.size(), 2u);
    EXPECT_EQ(result.urlsByItemID.at(y->id()), result.tempDirs[1] / "y.txt");

    std::vector<ResolvedBatch> one{batchOf({x})};
    wait(setup.extractor.extract(one, std::nullopt, progress));
    // The same callback now gets through, and the scripted engine reports exactly once per call.
    EXPECT_EQ(reports, 1);
}

// The first batch stays extracted and moved; the second never starts.
TEST(ArchiveExtractorBatch, CancelBetweenBatches) {
    ScriptedSetup setup;
    TempDir dest;
    bool cancelled = false;
    auto x = makeItem("x.txt", ArchiveItemType::file);
    auto y = makeItem("y.txt", ArchiveItemType::file);
    setup.engine->calls.reserve(4);
    std::vector<ResolvedBatch> two{batchOf({x}), batchOf({y})};
    // The first question gets false and sets the flag, the second gets true. The extractor
    // therefore has to ask once before each batch: asking twice before the first would stop it
    // with no engine call at all.
    auto isCancelled = [&] {
        bool answer = cancelled;
        cancelled = true;  // asked before the first batch, then set
        return answer;
    };
    EXPECT_THROW(wait(setup.extractor.extract(two, std::optional<fs::path>(dest.path()), {}, isCancelled)),
                 CancellationError);
    EXPECT_EQ(setup.engine->calls.size(), 1u);
    EXPECT_EQ(setup.reported.size(), 1u);
    // A cancellation does not take back what earlier batches have delivered: x.txt has already
    // left its temporary folder and stays in the destination.
    EXPECT_EQ(namesIn(dest.path()), (std::set<std::string>{"x.txt"}));
}

// An item whose name is not a plain name cannot steer the move out of the
// destination: the engine's own file name is used.
TEST(ArchiveExtractorBatch, HostileItemNameStaysInTheDestination) {
    ScriptedSetup setup;
    TempDir outer;
    const auto dest = outer / "dest";
    fs::create_directory(dest);
    // Built directly, because makeItem would derive the name from the path, and this test needs
    // the two to differ. The engine writes at the virtual path, so the files arrive as inner.txt
    // and dots.txt, while the item names ask for places above the destination.
    auto evil = std::make_shared<ArchiveItem>(std::nullopt, "../../escaped.txt", "inner.txt", ArchiveItemType::file);
    auto dots = std::make_shared<ArchiveItem>(std::nullopt, "..", "dots.txt", ArchiveItemType::file);
    std::vector<ResolvedBatch> batches{batchOf({evil, dots})};
    wait(setup.extractor.extract(batches, std::optional<fs::path>(dest)));
    EXPECT_EQ(namesIn(dest), (std::set<std::string>{"inner.txt", "dots.txt"}));
    // dest lies inside outer, so a file that climbed one level out of the destination would show
    // up here.
    EXPECT_EQ(namesIn(outer.path()), (std::set<std::string>{"dest"}));
}

// Runs the same archive twice into one destination, first loose and then in a container. The
// second run meets what the first left behind, so the expected names build on each other.
TEST(ArchiveExtractorWhole, ContainerAndLooseEntriesTakeFreeNames) {
    TempDir dest;
    fs::create_directory(dest / "photos");
    writeFile(dest / "photos" / "mine.jpg", "mine");
    fs::create_directory(dest / "backup");

    ScriptedSetup setup;
    setup.engine->wholeTree = {"photos/", "photos/1.jpg", "readme.txt", ".hidden"};
    // Without a container name each top-level entry looks for a free name by itself: photos is
    // taken and becomes "photos 2", while readme.txt and .hidden keep theirs. The existing folder
    // backup plays no part until the second run.
    wait(setup.extractor.extractAll("/nowhere/backup.zip", "fake", dest.path(), std::nullopt));
    EXPECT_EQ(namesIn(dest.path()),
              (std::set<std::string>{"photos", "photos 2", "backup", "readme.txt", ".hidden"}));
    EXPECT_EQ(readFile(dest / "photos 2" / "1.jpg"), "data of photos/1.jpg");
    EXPECT_EQ(namesIn(dest / "photos"), (std::set<std::string>{"mine.jpg"}));
    EXPECT_TRUE(setup.reported.empty());  // the staging folder is never reported
    ASSERT_EQ(setup.engine->calls.size(), 1u);
    const auto staging = setup.engine->calls[0].to;
    // The engine writes into a hidden folder directly inside the destination, and the entries are
    // moved out of it afterwards. A nine-character prefix is followed by 36 more characters, so
    // the whole name is 45 long.
    EXPECT_EQ(staging.parent_path(), dest.path());
    EXPECT_EQ(staging.filename().string().rfind(".Zolvane-", 0), 0u);
    EXPECT_EQ(staging.filename().string().size(), 9u + 36u);

    // With a container only the container's name has to be free: backup exists, so everything goes
    // into "backup 2". In there photos and readme.txt keep their names, although the destination
    // holds both already.
    wait(setup.extractor.extractAll("/nowhere/backup.zip", "fake", dest.path(), std::string("backup")));
    EXPECT_EQ(readFile(dest / "backup 2" / "readme.txt"), "data of readme.txt");
    EXPECT_EQ(readFile(dest / "backup 2" / "photos" / "1.jpg"), "data of photos/1.jpg");
    struct stat st {};
    ASSERT_EQ(::stat((dest / "backup 2").c_str(), &st), 0);
    // 0777 without the bits of 022 is 0755. A container with the narrower rights of a private
    // temporary folder would fail here; so does a run under another umask.
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~0022u) << "the container is an ordinary folder (umask 022 assumed)";
    EXPECT_EQ(namesIn(dest.path()).count("backup 2"), 1u);
    // The six are photos, "photos 2", backup, "backup 2", readme.txt and .hidden. A staging folder
    // left by either run would make it more.
    EXPECT_EQ(namesIn(dest.path()).size(), 6u);
}

// An engine failure or a stop through the progress callback removes the
// staging folder and leaves the destination as it was.
TEST(ArchiveExtractorWhole, FailuresLeaveTheDestinationAsItWas) {
    TempDir dest;
    writeFile(dest / "old.txt", "old");
    ScriptedSetup setup;
    setup.engine->wholeTree = {"a/", "a/b.txt", "c.txt"};
    // The engine first writes all three entries and then throws, so the staging folder is full
    // when the error passes through the extractor.
    setup.engine->failWhole = true;
    try {
        wait(setup.extractor.extractAll("/nowhere/x.zip", "fake", dest.path(), std::nullopt));
        FAIL() << "the engine's error must come through";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(std::string(error.what()), "Data error in the archive");
    }
    EXPECT_EQ(namesIn(dest.path()), (std::set<std::string>{"old.txt"}));

    // Switched off so that the refusing callback is the one remaining reason to stop.
    setup.engine->failWhole = false;
    ArchiveProgressCallback stop = [](std::int64_t, std::int64_t) { return false; };
    // This run asks for a container, unlike the one above, so the clean-up is checked for both
    // ways of extracting. No folder "x" may remain.
    EXPECT_THROW(wait(setup.extractor.extractAll("/nowhere/x.zip", "fake", dest.path(), std::string("x"), stop)),
                 CancellationError);
    EXPECT_EQ(namesIn(dest.path()), (std::set<std::string>{"old.txt"}));
    EXPECT_EQ(readFile(dest / "old.txt"), "old");
}

TEST(ArchiveExtractorWhole, MissingDestinationOrUnknownFormatCreatesNothing) {
    TempDir outer;
    ScriptedSetup setup;
    setup.engine->wholeTree = {"c.txt"};
    EXPECT_THROW(wait(setup.extractor.extractAll("/nowhere/x.zip", "fake", outer / "gone", std::nullopt)),
                 fs::filesystem_error);
    // The missing destination is noticed before the engine is asked to do anything, and it is not
    // created on the way.
    EXPECT_TRUE(setup.engine->calls.empty());
    EXPECT_TRUE(fs::is_empty(outer.path()));

    try {
        // The selector of ScriptedSetup knows just the format "fake" and answers "rar" with a null
        // pointer. The destination exists this time, so the error comes from the format alone.
        wait(setup.extractor.extractAll("/nowhere/x.rar", "rar", outer.path(), std::nullopt));
        FAIL() << "no engine serves rar here";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not determine archive engine for rar.");
    }
    EXPECT_TRUE(fs::is_empty(outer.path()));
}

TEST(ArchiveExtractorWhole, AllItemsListsEveryEntryWithItsOwnBytes) {
    TempDir dir;
    writeFile(dir / ".hidden", "");
    fs::create_directory(dir / "folder");
    // The escape ends at the dot, which is not a hexadecimal digit, so this is the single byte E9.
    // UTF-8 needs continuation bytes after it, so a listing that went through a Unicode string
    // type could not return the name unchanged.
    const std::string latin1 = "caf\xe9.txt";  // not UTF-8
    writeFile(dir / latin1, "x");
    std::set<std::string> names;
    for (const auto& path : ArchiveExtractor::allItems(dir.path())) {
        EXPECT_EQ(path.parent_path(), dir.path());
        // symlink_status does not follow links. A name whose bytes were altered would not be found
        // here.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
        names.insert(path.filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{".hidden", "folder", latin1}));

    try {
        ArchiveExtractor::allItems(dir / "missing");
        FAIL() << "a missing folder must fail";
    } catch (const std::system_error& error) {
        // Two error codes are equal only if value and category both match, so ENOENT from the
        // system category would fail this check.
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
}

// ---------------------------------------------------------------------------
// Moving across file systems

namespace {

// A folder on another file system than the temporary folders, or nothing.
std::optional<fs::path> otherFileSystemFolder() {
    struct stat here {}, there {};
    if (::stat(scratch().path().c_str(), &here) != 0) return {};  // holds the cache folder
    // Different device numbers mean different file systems, between which rename fails. The folder
    // must also be writable, as the tests create their own folders in it.
    if (::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) return {};
    return fs::path("/dev/shm");
}

// A folder that is removed with its content when the object goes out of scope. The process id in
// the name keeps test programs running side by side apart, the counter keeps several folders of
// one program apart. The base has to exist already.
class ShmDir {
public:
    explicit ShmDir(const fs::path& base) : path_(base / ("zolvane-test-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(counter_++))) {
        fs::create_directory(path_);
    }
    ~ShmDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

}  // namespace

// Links, modes and times travel; symbolic links are copied as links, never
// followed; nothing is replaced; the source is gone afterwards.
TEST(MoveWithoutReplacing, CopiesAcrossFileSystems) {
    // The tree holds one example of everything a copy can lose: a special mode bit, a hard link,
    // links to a file and to a folder, and timestamps. All of it is prepared before the move,
    // since the source is gone afterwards.
    auto base = otherFileSystemFolder();
    if (!base) GTEST_SKIP() << "no writable /dev/shm on another file system than the cache folder";
    ShmDir dest(*base);
    TempDir source;  // the system temporary folder: on the cache's file system
    const auto tree = source / "tree";
    fs::create_directories(tree / "sub");
    writeFile(tree / "file.txt", "content");
    ::chmod((tree / "file.txt").c_str(), 04751);
    // A second name for file.txt in another folder. The copy has to recognise the pair and link
    // them again; the inode numbers are compared below.
    fs::create_hard_link(tree / "file.txt", tree / "sub" / "hard.txt");
    fs::create_symlink("../../../../etc/passwd", tree / "sub" / "outside");
    fs::create_directory_symlink("/etc", tree / "etc-link");
    ::chmod((tree / "sub").c_str(), 0750);
    // The first entry is the access time, the second the modification time, which is the one
    // checked below. The times of sub are set after its content is complete, because adding an
    // entry to a folder renews its modification time.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ::utimensat(AT_FDCWD, (tree / "file.txt").c_str(), times, 0);
    ::utimensat(AT_FDCWD, (tree / "sub").c_str(), times, 0);
    fs::create_directory(dest / "tree");
    writeFile(dest / "tree" / "mine.txt", "mine");

    // The wanted name is taken by a folder, so the result is "tree 2" and not a merge. The return
    // value is the path really used, and the checks below build on it.
    const auto moved = moveWithoutReplacing(tree, dest.path(), "tree", true);
    EXPECT_EQ(moved, dest / "tree 2");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(namesIn(dest / "tree"), (std::set<std::string>{"mine.txt"}));
    EXPECT_EQ(namesIn(dest.path()), (std::set<std::string>{"tree", "tree 2"}));

    struct stat file {}, hard {}, sub {};
    // lstat describes the entry itself, so a link that wrongly took the place of a file would not
    // be looked through.
    ASSERT_EQ(::lstat((moved / "file.txt").c_str(), &file), 0);
    ASSERT_EQ(::lstat((moved / "sub" / "hard.txt").c_str(), &hard), 0);
    ASSERT_EQ(::lstat((moved / "sub").c_str(), &sub), 0);
    EXPECT_EQ(readFile(moved / "file.txt"), "content");
    // The source had 04751. Masked with 07777 the copy must show 0751, so the special bit would be
    // visible here if it had travelled.
    EXPECT_EQ(file.st_mode & 07777, 0751u) << "set-user-ID is dropped, the rest kept";
    // Equal inode numbers on one file system mean one file with two names. Two separate copies
    // would have the same content but fail here.
    EXPECT_EQ(file.st_ino, hard.st_ino);
    EXPECT_EQ(file.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(sub.st_mode & 07777, 0750u);
    // The folder's time has to be set after its content was copied in; set earlier, each new entry
    // would have replaced it with the current time.
    EXPECT_EQ(sub.st_mtim.tv_sec, 1200000000);
    EXPECT_TRUE(fs::is_symlink(moved / "sub" / "outside"));
    EXPECT_EQ(fs::read_symlink(moved / "sub" / "outside"), "../../../../etc/passwd");
    EXPECT_TRUE(fs::is_symlink(moved / "etc-link"));
    EXPECT_EQ(fs::read_symlink(moved / "etc-link"), "/etc");

    // A single file, into a taken name.
    writeFile(source / "report.pdf", "new");
    writeFile(dest / "report.pdf", "old");
    // For a file the number goes before the extension: report.pdf becomes "report 2.pdf". The last
    // argument is false here and true for the folder above.
    EXPECT_EQ(moveWithoutReplacing(source / "report.pdf", dest.path(), "report.pdf", false), dest / "report 2.pdf");
    EXPECT_EQ(readFile(dest / "report.pdf"), "old");
    EXPECT_EQ(readFile(dest / "report 2.pdf"), "new");
    // Copies under a hidden name must have been renamed or removed by the end.
    for (const auto& name : namesIn(dest.path())) EXPECT_NE(name.rfind(".Zolvane-", 0), 0u) << name;
}

// A copy that fails half-way (an unreadable file: needs an ordinary user)
// leaves neither a partial copy nor its hidden name in the destination, and
// the source as it was.
TEST(MoveWithoutReplacing, FailedCopyLeavesNothingBehind) {
    auto base = otherFileSystemFolder();
    if (!base) GTEST_SKIP() << "no writable /dev/shm on another file system than the cache folder";
    // Made by hand with open permissions, since the part that fills it runs as another user. That
    // user must be able to create entries in the source and to write to the destination.
    const auto source = fs::temp_directory_path() / ("zolvane-move-src-" + std::to_string(::getpid()));
    ShmDir dest(*base);
    fs::create_directory(source);
    fs::permissions(source, fs::perms::all);
    fs::permissions(dest.path(), fs::perms::all);
    Core::detail::blockingPool().waitForDone();  // no pool threads across the fork

    // The body runs in a separate process, where a failed assertion would not reach this one. It
    // therefore answers with a bool, and the status 0 expected below stands for true.
    const int status = TestSupport::runAsUnprivileged([&] {
        const auto tree = source / "tree";
        fs::create_directories(tree / "sub");
        // This file can be read and copied, while secret.txt loses all permissions right after it
        // is written. Root could read it regardless, and the copy would then succeed.
        writeFile(tree / "a.txt", "a");
        writeFile(tree / "sub" / "secret.txt", "s");
        ::chmod((tree / "sub" / "secret.txt").c_str(), 0);
        try {
            moveWithoutReplacing(tree, dest.path(), "tree", true);
            // Reaching this line means the move went through, so the failure the test depends on
            // did not happen.
            return false;
        } catch (const fs::filesystem_error&) {
        }
        // The empty destination rules out both a partial tree and a hidden working name.
        // secret.txt is checked only for existence, because its content cannot be read by this
        // user.
        return fs::is_empty(dest.path()) && readFile(tree / "a.txt") == "a" &&
               fs::exists(tree / "sub" / "secret.txt");
    });
    // Removed ahead of the check and by this process, so the folder goes whichever way the check
    // turns out.
    fs::remove_all(source);
    EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------------------
// Through the 7-Zip engine

namespace {

// Every request gets a new 7-Zip engine, so no state passes from one extraction to the next
// through it. Formats other than zip and 7z are unknown to this selector.
std::shared_ptr<const ArchiveEngineSelectorProtocol> sevenZipSelector() {
    return std::make_shared<FixedSelector>([] { return makeArchiveEngine(ArchiveEngineType::sevenZip); },
                                           std::set<std::string>{"zip", "7z"});
}

// report.pdf, notes.txt, photos/1.jpg, photos/2.jpg, photos/raw/3.raw.
fs::path makeArchive(const TempDir& dir, const std::string& name) {
    const auto src = dir / "src";
    fs::create_directories(src / "photos" / "raw");
    writeFile(src / "report.pdf", "%PDF new report");
    writeFile(src / "notes.txt", "notes");
    writeFile(src / "photos" / "1.jpg", "one");
    writeFile(src / "photos" / "2.jpg", "two");
    writeFile(src / "photos" / "raw" / "3.raw", std::string(100000, 'r'));
    // 7zz runs inside src with relative arguments, so the entries are named photos/1.jpg and not
    // by the full path of the work folder. The type of archive follows from the extension in name.
    auto result = TestSupport::run({"7zz", "a", "-bd", "-bso0", (dir / name).string(), "report.pdf", "notes.txt",
                                    "photos"},
                                   src);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return dir / name;
}

// entries is keyed by id and includes the root, as the batch resolver needs it; byPath is for the
// tests and holds listed entries only.
struct OpenArchive {
    ItemPtr root;
    ArchiveItemMap entries;
    std::map<std::string, ItemPtr> byPath;
};

// Lists the archive and links the entries into a tree by their paths.
OpenArchive openArchive(const fs::path& archive, const std::string& formatId) {
    auto engine = makeArchiveEngine(ArchiveEngineType::sevenZip);
    auto listing = wait(engine->loadArchive(archive, noPasswords()));
    OpenArchive open;
    open.root = std::make_shared<ArchiveItem>(std::nullopt, archive.filename().string(), std::nullopt,
                                              ArchiveItemType::root);
    open.root->set(archive, formatId);
    open.entries[open.root->id()] = open.root;
    // All entries are collected before any is linked, so a child finds its parent whatever order
    // the listing has. Each entry must have a virtual path, as value() throws otherwise.
    for (const auto& [id, item] : listing.items) open.byPath[item->virtualPath().value()] = item;
    for (const auto& [path, item] : open.byPath) {
        // The parent of photos/raw/3.raw is looked up as photos/raw. For report.pdf the parent
        // path is empty and not found, so it hangs under the root, as does any entry whose folder
        // the archive does not list.
        auto parentPath = fs::path(path).parent_path().string();
        auto found = open.byPath.find(parentPath);
        auto parent = found == open.byPath.end() ? open.root : found->second;
        item->setParent(parent->id());
        parent->addChild(item->id());
        open.entries[item->id()] = item;
    }
    return open;
}

}  // namespace

// Runs each test twice: with false the destination shares the cache's file system, with true it
// lies on another one and the moves have to copy. The second run is skipped where no other file
// system is available.
class ArchiveExtractorSevenZip : public testing::TestWithParam<bool> {
protected:
    // The destination: on the cache's file system, or on another one.
    std::optional<fs::path> destinationBase() {
        if (!GetParam()) return local_.path();
        return otherFileSystemFolder();
    }
    TempDir local_;
};

TEST_P(ArchiveExtractorSevenZip, SelectionIntoCollidingNames) {
    auto base = destinationBase();
    if (!base) GTEST_SKIP() << "no writable /dev/shm on another file system than the cache folder";
    // Despite its name this folder is on /dev/shm only when the parameter is true; otherwise it
    // lies in the fixture's own temporary folder.
    ShmDir dest(*base);
    TempDir work;
    const auto archive = makeArchive(work, "a.zip");
    // report.pdf and "report 2.pdf" are both taken, so the search for a free name has to go on to
    // 3. The same is set up for photos, where the second folder is empty: an empty folder counts
    // as taken too and is not filled.
    writeFile(dest / "report.pdf", "original report");
    writeFile(dest / "report 2.pdf", "original report 2");
    fs::create_directories(dest / "photos");
    writeFile(dest / "photos" / "1.jpg", "original one");
    fs::create_directories(dest / "photos 2");

    auto open = openArchive(archive, "zip");
    auto selector = sevenZipSelector();
    // Only the folder photos is chosen, not its content. The resolver gets all entries besides the
    // selection, and the checks at the end show that the files below photos came along.
    std::vector<ItemPtr> selection{open.byPath.at("report.pdf"), open.byPath.at("photos")};
    auto batches = ArchiveBatchResolver().resolveBatches(selection, open.entries, *selector);
    ASSERT_EQ(batches.size(), 1u);

    std::vector<fs::path> reported;
    ArchiveExtractor extractor(selector, noPasswords(), [&](const fs::path& folder) { reported.push_back(folder); });
    auto result = wait(extractor.extract(batches, std::optional<fs::path>(dest.path())));
    EXPECT_EQ(result.tempDirs, reported);

    EXPECT_EQ(namesIn(dest.path()),
              (std::set<std::string>{"report.pdf", "report 2.pdf", "report 3.pdf", "photos", "photos 2", "photos 3"}));
    EXPECT_EQ(readFile(dest / "report.pdf"), "original report");
    EXPECT_EQ(readFile(dest / "report 2.pdf"), "original report 2");
    EXPECT_EQ(readFile(dest / "photos" / "1.jpg"), "original one");
    EXPECT_TRUE(fs::is_empty(dest / "photos 2"));
    EXPECT_EQ(readFile(dest / "report 3.pdf"), "%PDF new report");
    EXPECT_EQ(readFile(dest / "photos 3" / "2.jpg"), "two");
    EXPECT_EQ(readFile(dest / "photos 3" / "raw" / "3.raw"), std::string(100000, 'r'));
}

TEST_P(ArchiveExtractorSevenZip, WholeArchiveWithAndWithoutContainer) {
    auto base = destinationBase();
    if (!base) GTEST_SKIP() << "no writable /dev/shm on another file system than the cache folder";
    ShmDir dest(*base);
    TempDir work;
    const auto archive = makeArchive(work, "a.7z");
    writeFile(dest / "notes.txt", "original notes");
    fs::create_directories(dest / "a");

    ArchiveExtractor extractor(sevenZipSelector(), noPasswords());
    std::atomic<int> reports{0};
    ArchiveProgressCallback progress = [&](std::int64_t, std::int64_t) {
        ++reports;
        return true;
    };
    wait(extractor.extractAll(archive, "7z", dest.path(), std::nullopt, progress));
    EXPECT_GT(reports, 0);
    EXPECT_EQ(namesIn(dest.path()),
              (std::set<std::string>{"notes.txt", "notes 2.txt", "a", "report.pdf", "photos"}));
    EXPECT_EQ(readFile(dest / "notes.txt"), "original notes");
    EXPECT_EQ(readFile(dest / "notes 2.txt"), "notes");
    EXPECT_EQ(readFile(dest / "photos" / "raw" / "3.raw"), std::string(100000, 'r'));

    // Since "a" exists, the container becomes "a 2". Inside it notes.txt keeps its plain name,
    // although the same name had to give way in the destination.
    wait(extractor.extractAll(archive, "7z", dest.path(), std::string("a")));
    EXPECT_EQ(namesIn(dest / "a 2"), (std::set<std::string>{"notes.txt", "report.pdf", "photos"}));
    EXPECT_TRUE(fs::is_empty(dest / "a"));
    // These are notes.txt, "notes 2.txt", "a", "a 2", report.pdf and photos.
    EXPECT_EQ(namesIn(dest.path()).size(), 6u);  // no staging folder left
}

// The generator replaces the index in the test names, so a failure tells which kind of destination
// it concerns.
INSTANTIATE_TEST_SUITE_P(Destinations, ArchiveExtractorSevenZip, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OtherFileSystem" : "SameFileSystem"; });

// Entry names that climb out or are absolute stay inside the destination,
// whole or chosen.
TEST(ArchiveExtractorSevenZipHostile, EntryNamesStayInside) {
    TempDir work;
    const auto archive = work / "evil.zip";
    // Python's zipfile stores the names as they are given, including the climbing and the absolute
    // one.
    TestSupport::python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('../escaped.txt', 'up')
    z.writestr('/absolute.txt', 'abs')
    z.writestr('fine.txt', 'fine')
)PY",
                        {archive.string()});
    // The destination lies one level deeper than needed, so that a file climbing out of it lands
    // in outer, where the check on the exact set of names finds it.
    const auto outer = work / "outer";
    const auto dest = outer / "dest";
    fs::create_directories(dest);

    ArchiveExtractor extractor(sevenZipSelector(), noPasswords());
    wait(extractor.extractAll(archive, "zip", dest, std::nullopt));
    EXPECT_EQ(namesIn(outer), (std::set<std::string>{"dest"}));
    EXPECT_EQ(readFile(dest / "fine.txt"), "fine");
    EXPECT_FALSE(fs::exists(work / "escaped.txt"));
    EXPECT_FALSE(fs::exists("/absolute.txt"));

    auto open = openArchive(archive, "zip");
    std::vector<ItemPtr> selection;
    for (const auto& [path, item] : open.byPath) {
        // Picks the top level. Entries whose folder is not listed were hung under the root by
        // openArchive, so odd names are part of the selection as well.
        if (item->parent() == open.root->id()) selection.push_back(item);
    }
    auto selector = sevenZipSelector();
    auto batches = ArchiveBatchResolver().resolveBatches(selection, open.entries, *selector);
    const auto chosen = outer / "chosen";
    fs::create_directories(chosen);
    auto result = wait(extractor.extract(batches, std::optional<fs::path>(chosen)));
    ASSERT_EQ(result.tempDirs.size(), 1u);
    // The engine writes to the temporary folder first, so a climbing name could already escape
    // there, into its parent. The destination alone would not show that.
    EXPECT_EQ(namesIn(result.tempDirs[0].parent_path()).count("escaped.txt"), 0u);
    EXPECT_EQ(namesIn(outer), (std::set<std::string>{"dest", "chosen"}));
    EXPECT_EQ(readFile(chosen / "fine.txt"), "fine");
}

// A zip and a 7z of eight solid blocks, large enough to be read by several
// readers side by side: extracted whole they hold what 7zz extracts; stopped
// part-way through the progress they leave the destination as it was.
TEST(ArchiveExtractorSevenZipSplit, WholeArchivesBySeveralReaders) {
    TempDir work;
    // Eight folders with 40 files each. Sizes grow with f: file 2 of folder 3 repeats "3/2 " 101
    // times and has 404 bytes. Each file has text of its own, so content that ends up in the wrong
    // file is noticed.
    TestSupport::python(R"PY(
import os, sys
root = sys.argv[1]
for d in range(8):
    folder = os.path.join(root, 'src', 'tree', 'd%d' % d)
    os.makedirs(folder)
    for f in range(40):
        with open(os.path.join(folder, 'f%02d.txt' % f), 'w') as out:
            out.write(('%d/%d ' % (d, f)) * (f * 50 + 1))
)PY",
                        {work.path().string()});
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"a.zip", {"-tzip"}}, {"a.7z", {"-t7z", "-ms=40f"}}}) {
        SCOPED_TRACE(name);
        std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {(work / name).string(), "tree"});
        ASSERT_EQ(TestSupport::run(argv, work / "src").exitCode, 0);
        // What 7zz itself extracts serves as the reference, kept apart from the destination.
        const auto expected = work / ("expected-" + name);
        ASSERT_EQ(TestSupport::run({"7zz", "x", "-bd", "-bso0", "-o" + expected.string(), (work / name).string()})
                      .exitCode,
                  0);

        const auto dest = work / ("dest-" + name);
        fs::create_directories(dest);
        writeFile(dest / "old.txt", "old");
        const std::string type = name == "a.zip" ? "zip" : "7z";
        ArchiveExtractor extractor(sevenZipSelector(), noPasswords());
        std::atomic<int> reports{0};
        // Agrees to the first two reports and refuses from the third on. The counter keeps rising,
        // so the answer stays false if further reports come in, and it is atomic because several
        // readers may report.
        ArchiveProgressCallback stopSoon = [&](std::int64_t, std::int64_t) { return ++reports < 3; };
        EXPECT_THROW(wait(extractor.extractAll(work / name, type, dest, std::nullopt, stopSoon)), CancellationError);
        EXPECT_EQ(namesIn(dest), (std::set<std::string>{"old.txt"}));

        // The same extractor is used again after the cancelled run, which must not affect this
        // one. The container name is free here and is taken as it stands.
        wait(extractor.extractAll(work / name, type, dest, std::string("a")));
        EXPECT_EQ(namesIn(dest), (std::set<std::string>{"old.txt", "a"}));
        std::size_t files = 0;
        // Visits folders as well: for them it is enough that they exist, while regular files are
        // compared byte for byte.
        for (const auto& entry : fs::recursive_directory_iterator(expected)) {
            const auto relative = entry.path().lexically_relative(expected);
            ASSERT_TRUE(fs::exists(dest / "a" / relative)) << relative;
            if (!entry.is_regular_file()) continue;
            ++files;
            EXPECT_EQ(readFile(dest / "a" / relative), readFile(entry.path())) << relative;
        }
        // Eight times 40. Without this count an empty reference folder would let the loop pass
        // without comparing anything.
        EXPECT_EQ(files, 320u);
    }
}
