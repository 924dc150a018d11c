// Opening, superseding, cancelling, navigating and unfolding nested archives
// in the archive state, with a scripted loader and entry extraction.
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/AppStorageKeys.h"
#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Engine/ArchiveEngineSelector.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace StateTest;
using TestSupport::spin;
using namespace std::chrono_literals;
using Core::ArchiveItemType;
using Core::ArchiveStateLoader;
using Core::ArchiveStateStatus;

namespace {

// A loader whose listing is given by the test: optionally after a delay, or
// failing with an error.
struct ScriptedLoader : ArchiveStateLoader {
    Core::AsyncStreamFeed<Core::EngineStatus> feed;
    Tree tree;  // the listing; its root stands for the loader's root
    // False hands out a flat listing whose items have no parent, so the model has to call
    // buildTree; true hands over the scripted tree with its links intact.
    bool hasTree = false;
    std::optional<std::string> error;
    std::optional<std::filesystem::path> firstVolume;
    std::optional<std::filesystem::path> tempDirectory;
    std::optional<Core::ArchiveEngineType> engine = Core::ArchiveEngineType::sevenZip;
    // Thrown out of loadEntries once the delay has passed. The error field is the milder case: its
    // text travels inside a result that still carries entries.
    std::exception_ptr failure;
    std::chrono::milliseconds delay{0};
    std::string format = "7z";
    // Filled before the delay starts, so a test can poll it to learn that a load is under way, or
    // count it to prove that nothing was loaded twice.
    std::vector<std::filesystem::path> loaded;
    // Records the request and nothing more. The delay runs on and the load still returns its
    // result, which is how the tests produce loads that end after they were cancelled.
    bool cancelled = false;

    Core::AsyncStream<Core::EngineStatus> statusStream() override {
        return feed.makeStream(Core::EngineStatus::idle());
    }
    QCoro::Task<LoadResult> loadEntries(std::filesystem::path url) override {
        loaded.push_back(url);
        if (delay.count()) co_await QCoro::sleepFor(delay);
        if (failure) std::rethrow_exception(failure);
        LoadResult result;
        // The format has to be an id the catalog knows, because the lookup is dereferenced
        // unchecked.
        result.type = *catalog().getType(format);
        result.root = tree.root;
        result.hasTree = hasTree;
        result.error = error;
        result.firstVolumeURL = firstVolume;
        result.tempDirectory = tempDirectory;
        result.engineType = engine;
        result.isEncrypted = true;
        for (const auto& [id, item] : tree.entries) {
            // The root travels in its own field of the result and is kept out of the entries.
            if (id == tree.root->id()) continue;
            if (!hasTree) {  // a flat listing: the tree is built later
                // For "docs/a.txt" this takes "docs" off the root's children. The folder's own
                // child list stays as it is, so "docs" still lists a.txt although both items lose
                // their parent link below. The scripted items themselves are changed, not copies.
                if (item->parent() == tree.root->id()) tree.root->removeChild(id);
                item->setParent(std::nullopt);
            }
            result.entries[id] = item;
        }
        co_return result;
    }
    // Links by path: the scripted tree already knows each entry's folder.
    QCoro::Task<TreeResult> buildTree(std::shared_ptr<Core::ArchiveItem> root) override {
        TreeResult result;
        for (const auto& [id, item] : tree.entries) {
            if (id == tree.root->id()) continue;
            const auto& path = *item->virtualPath();
            auto slash = path.rfind('/');
            auto parent = slash == std::string::npos ? root : tree[path.substr(0, slash)];
            item->setParent(parent->id());
            // Folders kept their child lists in loadEntries, so adding to them here as well would
            // list their children twice. The root is the one whose list was emptied.
            if (parent == root) root->addChild(id);
            result.entries[id] = item;
        }
        co_return result;
    }
    // Returns at once without waiting for the load to stop. A caller must therefore cope with a
    // result that arrives afterwards.
    QCoro::Task<void> cancel() override {
        cancelled = true;
        co_return;
    }
};

// Hands out engines only to ask whether a format has one.
struct IdleEngine : Core::ArchiveEngine {
    Core::AsyncStreamFeed<Core::EngineStatus> feed;
    Core::AsyncStream<Core::EngineStatus> statusStream() override { return feed.makeStream(); }
    void cancel() override {}
    QCoro::Task<Core::ArchiveEngineLoadResult> loadArchive(std::filesystem::path, Core::ArchivePasswordResolver) override {
        co_return Core::ArchiveEngineLoadResult{};
    }
    QCoro::Task<Core::ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<Core::ArchiveItem>>,
                                                            std::filesystem::path, std::filesystem::path,
                                                            Core::ArchivePasswordResolver) override {
        co_return Core::ArchiveExtractionResult{};
    }
    QCoro::Task<void> extractArchive(std::filesystem::path, std::filesystem::path, Core::ArchivePasswordResolver) override {
        co_return;
    }
};

// Looking up an engine by format succeeds for zip alone, while engineType also knows 7z. A format
// known to neither, such as that of a text file, gives null and no type.
struct ZipOnlySelector : Core::ArchiveEngineSelectorProtocol {
    std::shared_ptr<Core::ArchiveEngine> engine(std::string_view formatId) const override {
        return formatId == "zip" ? std::make_shared<IdleEngine>() : nullptr;
    }
    // Asking by engine type yields an engine whatever the type, unlike the lookup by format.
    std::shared_ptr<Core::ArchiveEngine> engine(Core::ArchiveEngineType) const override {
        return std::make_shared<IdleEngine>();
    }
    std::optional<Core::ArchiveEngineType> engineType(std::string_view formatId) const override {
        if (formatId == "7z") return Core::ArchiveEngineType::sevenZip;
        if (formatId == "zip") return Core::ArchiveEngineType::xad;
        return std::nullopt;
    }
};

// The model under test with its outside contacts replaced: loaders come from a queue, extraction
// writes a small file, and status changes and files passed to the host are recorded. Settings and
// the temporary folder are declared before the model, so they are destroyed after it; the model
// keeps a pointer into the settings.
struct Opening : ::testing::Test {
    ScratchDefaults settings;
    TestSupport::TempDir dir;
    TestState state{catalog(), std::make_shared<ZipOnlySelector>()};
    std::vector<std::shared_ptr<ScriptedLoader>> loaders;  // handed out in order
    // Index of the next loader to hand out. Since it moves with each loader taken from the queue,
    // a test can also read it to see how many loads were started.
    std::size_t nextLoader = 0;
    std::vector<ArchiveStateStatus> statuses;
    std::vector<std::filesystem::path> openedExternally;
    // Read when an extraction starts, so a test may change it between two opens.
    std::chrono::milliseconds extractionDelay{0};

    Opening() {
        state.defaults = &settings.defaults;
        // Fixes the sort order that the expected rows rely on: by name, ascending. Folders still
        // come ahead of files, so "docs" is listed before "b.txt".
        settings.defaults.set(Core::Keys::defaultOrderColumn, "name");
        settings.defaults.set(Core::Keys::defaultOrderColumnAscending, true);
        state.onStatusChange = [this](ArchiveStateStatus s) { statuses.push_back(s); };
        state.openFileExternally = [this](const std::filesystem::path& p) { openedExternally.push_back(p); };
        state.makeLoader = [this](auto&&...) -> std::shared_ptr<ArchiveStateLoader> {
            // Once the queue is used up the factory returns null, so a test has to queue a loader
            // for every load it expects.
            return nextLoader < loaders.size() ? loaders[nextLoader++] : nullptr;
        };
        // Extraction writes the entry's name into a new folder.
        state.extractEntry = [this](std::shared_ptr<Core::ArchiveItem> item, Core::ArchiveItemMap,
                                    std::shared_ptr<const Core::ArchiveEngineSelectorProtocol>,
                                    Core::ArchivePasswordResolver,
                                    Core::EntryExtractionControl) -> QCoro::Task<Core::ExtractedEntry> {
            // The lambda is no coroutine itself; it passes its values to a static one. A coroutine
            // lambda would reach its captures through the lambda object after each suspension, and
            // would depend on that object still being there.
            return extract(item, extractionDelay, dir.path());
        };
    }

    // Takes its arguments by value because they must survive the wait, when the caller's own
    // copies may be gone.
    static QCoro::Task<Core::ExtractedEntry> extract(std::shared_ptr<Core::ArchiveItem> item,
                                                     std::chrono::milliseconds delay, std::filesystem::path base) {
        if (delay.count()) co_await QCoro::sleepFor(delay);
        // A fresh folder per call lets the same entry be extracted twice without the copies
        // colliding.
        auto folder = base / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        std::filesystem::create_directories(folder);
        TestSupport::writeFile(folder / item->name(), item->name());
        // The file comes first, then the folder that has to be removed with it.
        co_return Core::ExtractedEntry{folder / item->name(), folder};
    }

    // Ends with CancellationError once the model stops it.
    static QCoro::Task<Core::ExtractedEntry> runUntilCancelled(Core::EntryExtractionControl control) {
        while (!control.cancel->isCancelled()) co_await QCoro::sleepFor(5ms);
        // Leaves by exception, so no ExtractedEntry reaches the caller. The folder can then be
        // known only from what was reported through the control beforehand.
        throw Core::CancellationError();
    }

    // Appends to the queue, so the order of these calls must match the order in which the model
    // will ask for loaders.
    std::shared_ptr<ScriptedLoader> loader() {
        auto l = std::make_shared<ScriptedLoader>();
        loaders.push_back(l);
        return l;
    }
    void openAndWait(const std::filesystem::path& url) {
        state.open(url);
        // The task is fetched after open, because each open puts a new one in place.
        TestSupport::wait(state.openTask()->wait());
    }
    // No child list at all reads the same as an empty one here.
    std::vector<std::string> rows() { return names(state.childItems().value_or(std::vector<Item>{})); }
};

TEST_F(Opening, ListsTheRootAndReportsDone) {
    auto l = loader();
    l->tree.add("docs/a.txt");
    l->tree.add("b.txt");
    openAndWait(dir / "set.7z.003");
    EXPECT_TRUE(state.hasArchive());
    EXPECT_FALSE(state.isBusy());
    // The volume number is cut from the name: "set.7z.003" gives the name "set.7z" and the
    // extension "003". A plain "fast.7z" keeps its full name in the later tests.
    EXPECT_EQ(state.name(), std::optional<std::string>("set.7z"));
    EXPECT_EQ(state.ext(), std::optional<std::string>("003"));
    EXPECT_EQ(rows(), (std::vector<std::string>{"docs", "b.txt"}));
    // Counts docs, docs/a.txt and b.txt. The root is in the entries, as the next check shows, but
    // is left out of the count.
    EXPECT_EQ(state.itemCount(), 3);
    EXPECT_EQ(state.entries().count(l->tree.root->id()), 1u);
    EXPECT_EQ(state.isEncrypted(), std::optional<bool>(true));
    EXPECT_EQ(state.activeEngine(), Core::ArchiveEngineType::sevenZip);
    EXPECT_TRUE(state.canBeEdited());  // the 7-Zip engine edits 7z
    // The whole sequence is compared, so an extra or repeated step fails too. Done is a passing
    // state that gives way to idle.
    EXPECT_EQ(statuses, (std::vector<ArchiveStateStatus>{ArchiveStateStatus::idle, ArchiveStateStatus::processing,
                                                          ArchiveStateStatus::done, ArchiveStateStatus::idle}));
    EXPECT_EQ(state.statusText(), std::nullopt);
}

TEST_F(Opening, FirstVolumeNamesTheSetAndFallbackEnginesAreNotEditable) {
    auto l = loader();
    l->tree.add("a.txt");
    // The user opened volume 003, but the loader reports 001 as the start of the set, and the
    // model takes that as its URL.
    l->firstVolume = dir / "set.7z.001";
    l->engine = Core::ArchiveEngineType::xad;
    openAndWait(dir / "set.7z.003");
    EXPECT_EQ(state.url(), std::optional<std::filesystem::path>(dir / "set.7z.001"));
    // The format is still 7z, as in the test before; it is the engine that read the archive that
    // rules out editing.
    EXPECT_FALSE(state.canBeEdited());
    EXPECT_EQ(state.pinnedEngines_.at("7z"), Core::ArchiveEngineType::xad);
}

TEST_F(Opening, ASecondOpenSupersedesASlowFirst) {
    auto slow = loader();
    slow->tree.add("old.txt");
    slow->delay = 200ms;
    slow->tempDirectory = dir / "slow-temp";
    auto fast = loader();
    fast->tree.add("new.txt");
    state.open(dir / "slow.7z");
    // Copied now, since the second open replaces the task the model hands out.
    auto first = *state.openTask();
    spin(10);  // the slow open is loading by now
    state.open(dir / "fast.7z");
    TestSupport::wait(state.openTask()->wait());
    // Waiting for the overtaken load as well gives its late result the chance to overwrite the new
    // listing. Without this the checks would run before the 200 ms are over and prove little.
    TestSupport::wait(first.wait());
    EXPECT_EQ(rows(), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(state.name(), std::optional<std::string>("fast.7z"));
    EXPECT_EQ(state.error(), std::nullopt);
    // The dropped result's folder is still removed by the next reset.
    EXPECT_EQ(state.tempDirectories_, std::vector<std::filesystem::path>{dir / "slow-temp"});
}

TEST_F(Opening, CancellingTheOpenLeavesAnEmptyModel) {
    auto l = loader();
    l->tree.add("a.txt");
    l->delay = 100ms;
    state.open(dir / "a.7z");
    // Lets the load begin, well inside its 100 ms delay, so that the cancel meets a running load
    // and not one still to start.
    spin(10);
    state.cancelCurrentOperation();
    TestSupport::wait(state.openTask()->wait());
    spin();
    EXPECT_TRUE(l->cancelled);
    EXPECT_FALSE(state.hasArchive());
    EXPECT_EQ(state.error(), std::nullopt);
    EXPECT_TRUE(state.entries().empty());
    EXPECT_EQ(state.status(), ArchiveStateStatus::idle);
    EXPECT_EQ(statuses.back(), ArchiveStateStatus::idle);
    // A cancelled open passes through done too, so done means that the operation ended, not that
    // it succeeded.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), ArchiveStateStatus::done), statuses.end());
}

TEST_F(Opening, FailuresLeaveAnEmptyModelWithTheReason) {
    struct Case {
        std::exception_ptr failure;
        std::string shown;
    };
    for (const auto& c : std::vector<Case>{
             {std::make_exception_ptr(Core::ArchiveError::invalidArchive("x.bin is not a recognised archive type.")),
              "x.bin is not a recognised archive type."},
             {std::make_exception_ptr(Core::ArchiveError::passwordCancelled()), "Password entry was cancelled."},
             {std::make_exception_ptr(Core::ArchiveError::loadFailed("x.bin no longer exists.")),
              "x.bin no longer exists."},
         }) {
        // The model is reused across the cases, so each failure must also replace the reason left
        // by the one before. One new loader per case keeps the queue in step.
        auto l = loader();
        l->failure = c.failure;
        openAndWait(dir / "x.bin");
        EXPECT_FALSE(state.hasArchive());
        EXPECT_FALSE(state.isBusy());
        EXPECT_TRUE(state.entries().empty());
        // The failure is reported both as the reason the open failed and as the general error,
        // with the same text.
        EXPECT_EQ(state.openError(), std::optional<std::string>(c.shown));
        EXPECT_EQ(state.error(), std::optional<std::string>(c.shown));
        EXPECT_EQ(state.status(), ArchiveStateStatus::idle);
    }
}

TEST_F(Opening, ALoadErrorTextStillShowsTheArchive) {
    auto l = loader();
    l->tree.add("a.txt");
    // A text in the result, not an exception: the entries arrive beside it and are shown, while
    // the text becomes the error.
    l->error = "Some entries could not be read";
    openAndWait(dir / "a.7z");
    EXPECT_TRUE(state.hasArchive());
    EXPECT_EQ(state.error(), l->error);
    EXPECT_EQ(rows(), std::vector<std::string>{"a.txt"});
}

TEST_F(Opening, ReadingNamesAgainKeepsPasswordsAndPins) {
    auto l = loader();
    l->tree.add("a.txt");
    openAndWait(dir / "a.7z");
    // Put in directly, without a password question, to see whether a second read of the same
    // archive drops it.
    state.passwords_[dir / "a.7z"] = "pw";
    // Different content from the first loader, so the changed rows prove that the archive was
    // really loaded again.
    loader()->tree.add("b.txt");
    state.readNames(Core::ArchiveNameEncoding::shiftJIS);
    // Checked before the task is awaited: the encoding is set and the password still there as soon
    // as readNames returns.
    EXPECT_EQ(state.chosenNameEncoding(), Core::ArchiveNameEncoding::shiftJIS);
    EXPECT_EQ(state.passwords_.at(dir / "a.7z"), "pw");
    TestSupport::wait(state.openTask()->wait());
    EXPECT_EQ(rows(), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(state.chosenNameEncoding(), Core::ArchiveNameEncoding::shiftJIS);
    auto task = *state.openTask();
    state.readNames(Core::ArchiveNameEncoding::shiftJIS);  // already chosen
    // Choosing the same encoding again starts no new open, which shows in the task being the same
    // one.
    EXPECT_EQ(*state.openTask(), task);
}

TEST_F(Opening, EnteringFoldersAndGoingUp) {
    auto l = loader();
    l->tree.add("docs/inner/a.txt");
    openAndWait(dir / "a.7z");
    statuses.clear();
    // A folder is entered from the entries already held. No second loader is queued, so a load
    // would get null.
    TestSupport::wait(state.openAsync(l->tree["docs"]));
    EXPECT_EQ(rows(), std::vector<std::string>{"inner"});
    EXPECT_TRUE(state.canGoUp());
    state.openParent();
    EXPECT_EQ(state.selectedItem(), l->tree.root);
    ASSERT_EQ(state.selectedItems().size(), 1u);
    // Going up selects the folder just left, so the user sees where they came from.
    EXPECT_EQ(state.selectedItems()[0], l->tree["docs"]);
    statuses.clear();
    state.openParent();  // at the root: only the status steps
    EXPECT_EQ(state.selectedItem(), l->tree.root);
    EXPECT_EQ(statuses, (std::vector<ArchiveStateStatus>{ArchiveStateStatus::processing, ArchiveStateStatus::done,
                                                          ArchiveStateStatus::idle}));
}

TEST_F(Opening, AFileThatIsNoArchiveGoesToTheHost) {
    auto l = loader();
    l->tree.add("notes.txt");
    openAndWait(dir / "a.7z");
    TestSupport::wait(state.openAsync(l->tree["notes.txt"]));
    ASSERT_EQ(openedExternally.size(), 1u);
    EXPECT_EQ(openedExternally[0].filename(), "notes.txt");
    // The folder of the extracted copy is noted for later removal and not deleted at once, since
    // the host has just been given a file inside it.
    EXPECT_EQ(state.tempDirectories_.size(), 1u);
    EXPECT_EQ(state.itemCount(), 1);
    EXPECT_FALSE(state.isBusy());
}

TEST_F(Opening, ANestedZipUnfoldsUnderItsItemWithEitherKindOfTree) {
    for (bool engineTree : {false, true}) {
        // Index and queue are reset together. After the first round the index is 2, and with two
        // new loaders in the queue the factory would return null.
        nextLoader = 0;
        loaders.clear();
        auto outer = loader();
        outer->tree.add("inner.zip");
        auto nested = loader();
        // Covers both routes: a listing that arrives linked, and a flat one that goes through
        // buildTree first.
        nested->hasTree = engineTree;
        nested->tree.add("folder/x.txt");
        nested->tree.add("y.txt");
        nested->engine = Core::ArchiveEngineType::xad;
        nested->format = "zip";
        openAndWait(dir / "outer.7z");
        auto item = outer->tree["inner.zip"];
        TestSupport::wait(state.openAsync(item));
        EXPECT_EQ(state.selectedItem(), item) << engineTree;
        // The item stays a file although it now has children. What marks it as an unfolded archive
        // is its archive type id.
        EXPECT_EQ(item->type(), ArchiveItemType::file);
        EXPECT_EQ(item->archiveTypeId(), std::optional<std::string>("zip"));
        EXPECT_EQ(rows(), (std::vector<std::string>{"folder", "y.txt"})) << engineTree;
        EXPECT_EQ(state.name(), std::optional<std::string>("inner.zip"));
        // The nested root is dropped and the zip's item takes its place, which is why going up
        // from "folder" ends at the item.
        EXPECT_EQ(state.entries().count(nested->tree.root->id()), 0u);
        EXPECT_EQ(state.pinnedEngines_.at("zip"), Core::ArchiveEngineType::xad);
        EXPECT_FALSE(state.isBusy());
        // Kept to show that entering the item a second time adds no entries.
        auto count = state.itemCount();
        state.openParent();
        EXPECT_EQ(state.selectedItem(), outer->tree.root);
        TestSupport::wait(state.openAsync(item));  // entered, not loaded again
        EXPECT_EQ(state.itemCount(), count);
        EXPECT_EQ(nested->loaded.size(), 1u);
        TestSupport::wait(state.openAsync(nested->tree["folder"]));
        state.openParent();
        EXPECT_EQ(state.selectedItem(), item);  // the top of the nested archive is its item
    }
}

TEST_F(Opening, ANestedArchiveThatFailsToLoadIsAnEmptyFolderWithAnError) {
    auto outer = loader();
    outer->tree.add("broken.zip");
    auto nested = loader();
    nested->failure = std::make_exception_ptr(Core::ArchiveError::loadFailed("The archive is damaged."));
    openAndWait(dir / "outer.7z");
    // Started without a task to wait for, so the spin below has to give extraction and load the
    // time to finish.
    state.open(outer->tree["broken.zip"]);
    spin(50);
    EXPECT_EQ(state.error(), std::optional<std::string>("The archive is damaged."));
    EXPECT_FALSE(state.isBusy());
    // A failed load still enters the item and shows it empty. A cancelled one, tested further
    // down, stays in the outer folder.
    EXPECT_EQ(state.selectedItem(), outer->tree["broken.zip"]);
    EXPECT_TRUE(rows().empty());
}

TEST_F(Opening, ANestedOpenOvertakenByAnotherArchiveOnlyRecordsItsFolder) {
    auto outer = loader();
    outer->tree.add("inner.zip");
    openAndWait(dir / "outer.7z");
    // Keeps the nested open in its extraction step while the other archive is opened and fully
    // loaded.
    extractionDelay = 100ms;
    state.open(outer->tree["inner.zip"]);
    // Queued second, so the other archive gets it. The nested open has not asked for a loader yet,
    // being still in extraction.
    auto other = loader();
    other->tree.add("other.txt");
    openAndWait(dir / "other.7z");
    // Outlasts the 100 ms extraction, so its late end has happened before the checks.
    spin(200);
    EXPECT_EQ(rows(), std::vector<std::string>{"other.txt"});
    EXPECT_EQ(state.name(), std::optional<std::string>("other.7z"));
    EXPECT_FALSE(state.isBusy());
    EXPECT_EQ(state.error(), std::nullopt);
    EXPECT_EQ(state.tempDirectories_.size(), 1u);  // the extraction's folder, for the next reset
    // The two are outer.7z and other.7z.
    EXPECT_EQ(nextLoader, 2u);                      // no nested load started
}

TEST_F(Opening, ACancelledOpenThatEndsLateLeavesTheNextArchiveAlone) {
    auto slow = loader();
    slow->tree.add("old.txt");
    slow->delay = 150ms;
    state.open(dir / "slow.7z");
    // Kept so that the test can wait for the cancelled load after the model has moved on to
    // another archive.
    auto first = *state.openTask();
    spin(10);
    state.cancelCurrentOperation();
    // A file dropped on the emptied window: a new archive with one pending add.
    TestSupport::writeFile(dir / "note.txt", "n");
    state.openDropped(dir / "note.txt");
    TestSupport::wait(state.addTask()->value());
    // The slow load ends here, after the new archive has its pending add. If its end were taken
    // for the current one, it would clear the row, the edit or the name checked below.
    TestSupport::wait(first.wait());
    spin(20);
    EXPECT_TRUE(slow->cancelled);
    EXPECT_TRUE(state.hasArchive());
    EXPECT_EQ(state.name(), std::optional<std::string>("New Archive"));
    EXPECT_EQ(rows(), std::vector<std::string>{"note.txt"});
    EXPECT_EQ(state.diff().size(), 1u);
    EXPECT_FALSE(state.openError());
}

TEST_F(Opening, CancellingAnEntrysExtractionKeepsTheArchiveAndRemovesItsFolder) {
    auto outer = loader();
    outer->tree.add("movie.mkv");
    outer->tree.add("notes.txt");
    openAndWait(dir / "outer.7z");
    state.setCanBeEdited(true);
    // A pending edit that exists nowhere but in the model, so it would be lost if cancelling
    // emptied or reloaded the archive.
    state.remove({outer->tree["notes.txt"]});
    ASSERT_EQ(state.diff().size(), 1u);
    // An extraction that runs until its flag stops it, as the engines' does.
    std::filesystem::path made;
    state.extractEntry = [&made, this](std::shared_ptr<Core::ArchiveItem>, Core::ArchiveItemMap,
                                       std::shared_ptr<const Core::ArchiveEngineSelectorProtocol>,
                                       Core::ArchivePasswordResolver,
                                       Core::EntryExtractionControl control) -> QCoro::Task<Core::ExtractedEntry> {
        made = dir / "entry-temp";
        std::filesystem::create_directories(made);
        // The folder is announced before anything is written to it. The extraction ends by
        // throwing, so this is how the model learns what to remove.
        control.onTempDirectory(made);
        TestSupport::writeFile(made / "part", "partial");
        return runUntilCancelled(control);
    };
    state.open(outer->tree["movie.mkv"]);
    spin(30);
    EXPECT_TRUE(state.isBusy());
    state.cancelCurrentOperation();
    // Neither the end of the operation nor the removal is signalled to the test, so both are
    // polled, for up to 200 rounds of 5 ms, about a second.
    for (int i = 0; i < 200 && (state.isBusy() || std::filesystem::exists(made)); ++i) spin(5);
    EXPECT_FALSE(state.isBusy());
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(state.hasArchive());
    EXPECT_EQ(state.diff().size(), 1u);
    EXPECT_EQ(state.error(), std::nullopt);
    EXPECT_TRUE(openedExternally.empty());
    // The entry with the pending removal stays hidden, so the edit is still applied to the listing
    // as well as counted.
    EXPECT_EQ(rows(), std::vector<std::string>{"movie.mkv"});
    EXPECT_EQ(statuses.back(), ArchiveStateStatus::idle);
    EXPECT_FALSE(state.hasRunningOperation());
}

TEST_F(Opening, CancellingANestedLoadLeavesTheArchiveAsItWas) {
    auto outer = loader();
    outer->tree.add("inner.zip");
    outer->tree.add("notes.txt");
    auto nested = loader();
    nested->tree.add("x.txt");
    nested->format = "zip";
    nested->delay = 150ms;
    openAndWait(dir / "outer.7z");
    state.setCanBeEdited(true);
    state.remove({outer->tree["notes.txt"]});
    auto item = outer->tree["inner.zip"];
    state.open(item);
    // Waits until the loader has been handed its path, so the cancel falls into the nested load
    // and not into the extraction before it.
    for (int i = 0; i < 100 && nested->loaded.empty(); ++i) spin(2);
    ASSERT_EQ(nested->loaded.size(), 1u);
    // The name changes to the nested archive while it is still loading, so cancelling has to put
    // the outer name and extension back.
    EXPECT_EQ(state.name(), std::optional<std::string>("inner.zip"));
    state.cancelCurrentOperation();
    EXPECT_TRUE(nested->cancelled);
    // Longer than the 150 ms delay: the cancelled loader still delivers, and its entries must not
    // show up under the item.
    spin(250);  // the nested load ends late
    EXPECT_FALSE(state.isBusy());
    EXPECT_TRUE(state.hasArchive());
    EXPECT_EQ(state.name(), std::optional<std::string>("outer.7z"));
    EXPECT_EQ(state.ext(), std::optional<std::string>("7z"));
    EXPECT_EQ(state.diff().size(), 1u);
    EXPECT_EQ(state.error(), std::nullopt);
    // The item is a plain file again, without type id or children. Left marked, it would be
    // entered as an empty folder next time instead of being loaded.
    EXPECT_FALSE(item->archiveTypeId());
    EXPECT_FALSE(item->children());
    EXPECT_EQ(state.selectedItem(), outer->tree.root);
    EXPECT_EQ(rows(), std::vector<std::string>{"inner.zip"});
    // The removed notes.txt is not counted, which leaves inner.zip.
    EXPECT_EQ(state.itemCount(), 1);
    EXPECT_TRUE(state.tempDirectories_.empty());  // the extracted copy went at once

    // Opened again, it unfolds.
    auto again = loader();
    again->tree.add("x.txt");
    again->format = "zip";
    // Needs the third loader, since the cancelled one has been used up.
    TestSupport::wait(state.openAsync(item));
    EXPECT_EQ(rows(), std::vector<std::string>{"x.txt"});
}

TEST_F(Opening, ClearingTheErrorDismissesIt) {
    auto outer = loader();
    outer->tree.add("broken.zip");
    auto nested = loader();
    nested->failure = std::make_exception_ptr(Core::ArchiveError::loadFailed("The archive is damaged."));
    openAndWait(dir / "outer.7z");
    TestSupport::wait(state.openAsync(outer->tree["broken.zip"]));
    ASSERT_EQ(state.error(), std::optional<std::string>("The archive is damaged."));
    int announced = 0;
    // Connected after the failure, so the count covers the clearing alone and not the signal for
    // the error itself.
    QObject::connect(&state, &Core::ArchiveState::errorChanged, [&] { ++announced; });
    state.clearError();
    EXPECT_EQ(state.error(), std::nullopt);
    EXPECT_EQ(announced, 1);
    // Dismissing the message touches nothing else; the archive stays open.
    EXPECT_TRUE(state.hasArchive());
}

}  // namespace
