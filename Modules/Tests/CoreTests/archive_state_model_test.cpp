// The archive state's model, status, resolvers, listing, search and sorting,
// on entry trees built in memory.
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/AppStorageKeys.h"
#include "Core/ArchiveError.h"
#include "Core/Async/AsyncStream.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Models/NaturalSortKey.h"


#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace StateTest;
using TestSupport::spin;
using Core::ArchiveItemType;
using Core::ArchiveStateStatus;
using Core::EngineStatus;

namespace {

// Feeds an ArchiveState with trees, status streams, password requests and search texts, and
// compares what it publishes. The fixture's show() does the loading by hand: entries and root go
// in first, then the current folder, and the listing comes last because it is built from the
// others. Sorting is driven through the scratch settings, which the state consults when it lists
// the children, so a changed order needs a new listing. Where a coroutine, stream or clean-up is
// involved, the event loop has to turn before the result can be read. Several tests set or read
// the state's underscored members directly.
struct Model : ::testing::Test {
    ScratchDefaults settings;
    TestState state{catalog(), nullptr};
    Tree tree;

    Model() { state.defaults = &settings.defaults; }

    // Without an argument the root becomes the current folder.
    void show(const Item& folder = nullptr) {
        state.addEntries(tree.entries);
        state.setRoot(tree.root);
        state.setSelectedItem(folder ? folder : tree.root);
        state.loadChildren();
    }
    // Both keys are written before the listing, so a single reload sees the new column together
    // with its direction.
    void sortBy(const std::string& column, bool ascending) {
        settings.defaults.set(Core::Keys::defaultOrderColumn, column);
        settings.defaults.set(Core::Keys::defaultOrderColumnAscending, ascending);
        state.loadChildren();
    }
    // A missing list and an empty one look the same here. A test that has to tell them apart asks
    // childItems() itself.
    std::vector<std::string> rows() { return names(state.childItems().value_or(std::vector<Item>{})); }
};

TEST_F(Model, StartsEmptyAndResetEmptiesEverything) {
    EXPECT_FALSE(state.hasArchive());
    EXPECT_EQ(state.isEncrypted(), std::optional<bool>(false));
    EXPECT_EQ(state.status(), ArchiveStateStatus::idle);
    EXPECT_EQ(state.itemCount(), 0);

    show();
    tree.add("a.txt");
    // show() ran while the tree held just its root, so the new entry has to be handed over
    // separately.
    state.addEntries(tree.entries);
    EXPECT_EQ(state.itemCount(), 1);  // the root is never counted

    std::vector<ArchiveStateStatus> statuses;
    std::vector<std::optional<std::string>> texts;
    state.onStatusChange = [&](ArchiveStateStatus s) { statuses.push_back(s); };
    state.onStatusTextChange = [&](const std::optional<std::string>& t) { texts.push_back(t); };
    TestSupport::TempDir scratch;
    auto kept = scratch / "kept";
    auto removed = scratch / "removed";
    // The inner folder makes the clean-up prove that it deletes a folder with content.
    std::filesystem::create_directories(removed / "inner");
    std::filesystem::create_directories(kept);
    state.tempDirectories_ = {removed};
    state.passwords_[scratch / "a.zip"] = "secret";
    auto before = state.contentGeneration_;

    state.reset();
    state.tempDirectories_.push_back(kept);  // recorded after the reset took its list

    EXPECT_EQ(state.contentGeneration_, before + 1);
    // Three values are in use: a new state says false, while after a reset the answer is unknown.
    EXPECT_EQ(state.isEncrypted(), std::nullopt);
    EXPECT_TRUE(state.entries().empty());
    EXPECT_FALSE(state.root());
    EXPECT_FALSE(state.childItems());
    EXPECT_TRUE(state.isReloadNeeded());
    EXPECT_TRUE(state.passwords_.empty());
    // Idle is announced even though the state was idle already, and exactly once.
    EXPECT_EQ(statuses, std::vector<ArchiveStateStatus>{ArchiveStateStatus::idle});
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::nullopt);
    ASSERT_TRUE(state.cleanTask());
    // The deletion runs in a task of its own, so the disk may be checked only after that has
    // ended.
    TestSupport::wait(state.cleanTask()->wait());
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// Done is passed to the callback but replaced by idle before it is stored. Code that listens to
// the signal or reads status() therefore never meets it, and code that needs it must use the
// callback.
TEST_F(Model, DoneReachesTheObserverThenIdle) {
    std::vector<ArchiveStateStatus> seen;
    int published = 0;
    QObject::connect(&state, &Core::ArchiveState::statusChanged, [&] { ++published; });
    state.onStatusChange = [&](ArchiveStateStatus s) { seen.push_back(s); };
    state.updateStatus(ArchiveStateStatus::processing);
    EXPECT_EQ(state.status(), ArchiveStateStatus::processing);
    state.updateStatus(ArchiveStateStatus::done);
    EXPECT_EQ(seen, (std::vector<ArchiveStateStatus>{ArchiveStateStatus::processing, ArchiveStateStatus::done,
                                                      ArchiveStateStatus::idle}));
    EXPECT_EQ(state.status(), ArchiveStateStatus::idle);
    EXPECT_EQ(published, 2);  // processing, idle: done is never stored
    EXPECT_EQ(Core::archiveStateStatus("done"), ArchiveStateStatus::done);
    // The lookup is exact, including upper and lower case.
    EXPECT_EQ(Core::archiveStateStatus("Done"), std::nullopt);
    EXPECT_EQ(Core::archiveSortOrder("posixPermissions"), Core::ArchiveSortOrder::posixPermissions);
    // The sort orders are looked up by full column name, so the short form is unknown.
    EXPECT_EQ(Core::archiveSortOrder("size"), std::nullopt);
}

TEST_F(Model, StatusStreamBecomesStatusTextAndProgress) {
    Core::AsyncStreamFeed<EngineStatus> feed;
    // The returned handle controls the forwarding; the end of the test cancels through it.
    auto forwarding = state.receiveStatusUpdates(feed.makeStream());
    using Activity = EngineStatus::ProcessingActivity;
    struct Step {
        EngineStatus status;
        std::optional<std::string> text;
        std::optional<std::int64_t> progress;
    };
    // Progress is cut towards zero, not rounded down: 42.7 becomes 42 and -3.9 becomes -3. A
    // missing value or NaN, which has no integer form, leaves the last number standing. Error,
    // done and cancelled clear the number, and processing after any of them sets it anew.
    std::vector<Step> steps = {
        {EngineStatus::processing(Activity::EntriesFound{3}, 42.7), "loading...", 42},
        {EngineStatus::processing(Activity::LoadingEngine{"zip"}), "loading...", 42},  // no value: kept
        {EngineStatus::processing(Activity::BuildingTree{}, -3.9), "building tree...", -3},
        {EngineStatus::processing(Activity::BuildingTree{}, std::nan("")), "building tree...", -3},
        {EngineStatus::error(std::make_exception_ptr(Core::ArchiveError::loadFailed("boom"))), "error: boom",
         std::nullopt},
        {EngineStatus::processing(Activity::EntriesFound{1}, 5.0), "loading...", 5},
        {EngineStatus::done(), "done", std::nullopt},
        {EngineStatus::processing(Activity::EntriesFound{1}, 5.0), "loading...", 5},
        {EngineStatus::cancelled(), std::nullopt, std::nullopt},
    };
    for (const auto& step : steps) {
        feed.yield(step.status);
        // The feed is read on the event loop, so without this turn the state would still show the
        // step before.
        spin(5);
        EXPECT_EQ(state.statusText(), step.text);
        EXPECT_EQ(state.progress(), step.progress);
    }
    forwarding.cancel();
    // The last step left no text, so a "done" appearing here would give away that the stream is
    // still being read.
    feed.yield(EngineStatus::done());
    spin(5);
    EXPECT_EQ(state.statusText(), std::nullopt);  // nothing after the forwarding stopped
}

TEST_F(Model, PasswordsComeFromMemoryOnlyOnTheFirstAttempt) {
    std::vector<int> asked;
    // Used up from the front, one per question put to the user. The last one stands for a user who
    // declines.
    std::vector<std::optional<std::string>> answers = {"one", "", "two", std::nullopt};
    state.passwordProvider = [&](Core::ArchivePasswordRequest request) -> QCoro::Task<std::optional<std::string>> {
        asked.push_back(request.attempt);
        auto answer = answers.front();
        answers.erase(answers.begin());
        co_return answer;
    };
    auto resolve = state.makePasswordResolver();
    std::filesystem::path archive = "/tmp/x.7z";
    auto ask = [&](int attempt) {
        Core::ArchivePasswordRequest request{archive, attempt, std::nullopt};
        return TestSupport::wait(resolve(request));
    };
    EXPECT_EQ(ask(1), std::optional<std::string>("one"));
    EXPECT_EQ(ask(1), std::optional<std::string>("one"));  // from memory
    EXPECT_EQ(asked, std::vector<int>{1});
    // An attempt above 1 means that the remembered password failed. "one" is discarded, the
    // provider is asked, and its answer takes the place in memory.
    EXPECT_EQ(ask(2), std::optional<std::string>(""));  // a wrong password is forgotten and asked again
    EXPECT_EQ(ask(1), std::optional<std::string>(""));  // an empty answer is a password like any other
    EXPECT_EQ(ask(3), std::optional<std::string>("two"));
    EXPECT_EQ(ask(4), std::nullopt);
    // Six requests led to four questions; the two repeated first attempts were answered from
    // memory.
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4}));
    // A provider is set, so a missing password means that the user declined.
    EXPECT_EQ(state.passwordCancelledOutcome(), Core::ExtractionJob::State::cancelled());

    state.passwordProvider = nullptr;
    // Emptied too, because a remembered password would answer a first attempt without any
    // provider.
    state.passwords_.clear();
    EXPECT_EQ(ask(1), std::nullopt);
    EXPECT_EQ(state.passwordCancelledOutcome(),
              Core::ExtractionJob::State::failed(
                  "The archive is password protected. Open it in Zolvane to enter the password."));
}

TEST_F(Model, ResolversOfAGoneModelAnswerNothing) {
    auto gone = std::make_unique<TestState>(catalog(), nullptr);
    gone->passwordProvider = [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        co_return std::string("pw");
    };
    auto resolve = gone->makePasswordResolver();
    // The resolver outlives its model, so it has to notice that the model is gone. It answers with
    // nothing, not with the "pw" of a provider that went with it.
    gone.reset();
    Core::ArchivePasswordRequest request{"/tmp/a.zip", 1, std::nullopt};
    EXPECT_EQ(TestSupport::wait(resolve(request)), std::nullopt);
}

TEST_F(Model, CancelStopsTheAddOrTheRunningSaveAndKeepsTheArchive) {
    tree.add("a.txt");
    show();
    auto flag = std::make_shared<Core::ExtractionCancelFlag>();
    // Stands in for an add that is running; the flag is how it learns of the cancel.
    state.addCancel_ = flag;
    state.cancelCurrentOperation();
    state.cancelCurrentOperation();
    EXPECT_TRUE(flag->isCancelled());
    // The second cancel counts as well, although the flag was already set by the first.
    EXPECT_EQ(state.addCancellations_, 2);
    EXPECT_FALSE(state.openTask());

    // While the add's flag is present it is the one to receive the cancel. It has to go before the
    // running operation can be tested.
    state.addCancel_.reset();
    int stopped = 0;
    const auto token = state.setRunningOperationCancel([&] { ++stopped; });
    state.cancelCurrentOperation();
    spin(10);
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(state.itemCount(), 1);  // the archive stays open
    EXPECT_TRUE(state.root());

    // The token from the registration takes the handler off again, which leaves nothing for the
    // next cancel to stop.
    state.clearRunningOperationCancel(token);
    state.cancelCurrentOperation();  // nothing runs: closes the archive
    // Closing is not finished when the call returns; the entries are gone after a turn of the
    // loop.
    spin(10);
    EXPECT_EQ(state.itemCount(), 0);
}

// The direction reverses the order inside the folders and inside the files, but never moves files
// above folders. Names compare by number and without regard to case: "b 9" comes before "b 10",
// and "alpha" before "Zeta".
TEST_F(Model, NameColumnPutsFoldersFirstInBothDirections) {
    tree.add("a");
    tree.add("b 10");
    tree.add("b 9");
    tree.add("Zeta", ArchiveItemType::directory);
    tree.add("alpha", ArchiveItemType::directory);
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b 10", "b 9", "Zeta", "alpha"}));  // no column: tree order
    sortBy("name", true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha", "Zeta", "a", "b 9", "b 10"}));
    sortBy("name", false);
    EXPECT_EQ(rows(), (std::vector<std::string>{"Zeta", "alpha", "b 10", "b 9", "a"}));
}

TEST_F(Model, OtherColumnsMixFoldersAndBreakTiesByPathInBothDirections) {
    using namespace std::chrono;
    auto day = [](int d) { return std::optional<Core::ArchiveItem::Date>(system_clock::time_point(hours(24 * d))); };
    // Shares its size of 5 with the folder "b", which creates the tie the test needs.
    tree.add("c.txt", ArchiveItemType::file, 5, day(3), 0644);
    tree.add("b", ArchiveItemType::directory, 5, day(1), 0755);
    // Has neither date nor permissions, to show where missing values go.
    tree.add("a.txt", ArchiveItemType::file, 7, std::nullopt, std::nullopt);
    tree.add("d.txt", ArchiveItemType::file, 1, day(2), 0600);
    show();
    struct Case {
        std::string column;
        std::vector<std::string> ascending;
        std::vector<std::string> descending;
    };
    // The tie between "b" and "c.txt" is settled by path in the same way both times, so "b" stays
    // first even when sizes descend. A missing date or permission counts as the lowest value:
    // first ascending, last descending. An unknown column leaves just the path order, which the
    // direction does not turn round.
    for (const auto& c : std::vector<Case>{
             {"uncompressedSize", {"d.txt", "b", "c.txt", "a.txt"}, {"a.txt", "b", "c.txt", "d.txt"}},
             {"compressedSize", {"d.txt", "b", "c.txt", "a.txt"}, {"a.txt", "b", "c.txt", "d.txt"}},
             {"modificationDate", {"a.txt", "b", "d.txt", "c.txt"}, {"c.txt", "d.txt", "b", "a.txt"}},
             {"posixPermissions", {"a.txt", "d.txt", "c.txt", "b"}, {"b", "c.txt", "d.txt", "a.txt"}},
             {"unknownColumn", {"a.txt", "b", "c.txt", "d.txt"}, {"a.txt", "b", "c.txt", "d.txt"}},
         }) {
        sortBy(c.column, true);
        EXPECT_EQ(rows(), c.ascending) << c.column;
        sortBy(c.column, false);
        EXPECT_EQ(rows(), c.descending) << c.column;
    }
}

// Every column and direction against the comparison written out plainly,
// on names and paths whose keys agree far beyond their first bytes.
TEST_F(Model, SortsAgreeWithTheComparisonOnLongSharedPrefixes) {
    // The fixed seed gives the same tree on each run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::vector<std::string> stems{"a rather long common beginning of a name ", "A RATHER LONG COMMON BEGINNING ",
                                         "r\xC3\xA9sum\xC3\xA9 of the long common beginning ", "resume of the long "};
    const std::vector<std::string> folders{"deep/deeper/deepest/folder with a long name", "deep/deeper/deepest/other"};
    for (int i = 0; i < 400; ++i) {
        const std::string name = stems[random() % stems.size()] + std::to_string(random() % 40) +
                                 (random() % 3 ? ".txt" : "");
        const std::string path = folders[random() % folders.size()] + "/" + name;
        // Paths must be unique in the tree, and with so few stems and numbers the generator
        // repeats itself.
        if (tree.byPath.count(path)) continue;
        // Four sizes and two permission values over hundreds of entries make many ties, so the
        // order by path is put to work and not just the column.
        tree.add(path, random() % 5 ? ArchiveItemType::file : ArchiveItemType::directory,
                 static_cast<std::int64_t>(random() % 4), std::nullopt, 0600 + random() % 2);
    }
    show();
    TestSupport::wait(state.openAsync(tree["deep/deeper/deepest/folder with a long name"]));
    auto key = [](const std::string& text) { return Core::naturalSortKey(text); };
    auto idText = [](const Item& item) { return item->id().toString(QUuid::WithoutBraces).toUpper(); };
    // The last resort of every order. Equal path keys are possible for different paths, for
    // example when they differ in case alone, and then the identifier text decides.
    auto byPath = [&](const Item& a, const Item& b) {
        if (auto ka = key(*a->virtualPath()), kb = key(*b->virtualPath()); ka != kb) return ka < kb;
        return idText(a) < idText(b);
    };
    struct Column {
        std::string name;
        std::function<std::int64_t(const Item&)> value;  // none: the name column
    };
    const std::vector<Column> columns{{"name", nullptr},
                                      {"uncompressedSize", [](const Item& i) { return i->uncompressedSize(); }},
                                      {"posixPermissions", [](const Item& i) { return i->posixPermissions().value_or(0); }}};
    // The empty text lists the open folder. Every generated name contains "long" in some case, so
    // the second round sorts search results in bulk.
    for (const std::string& search : {std::string(), std::string("long")}) {
        state.search(search);
        for (const auto& column : columns) {
            for (bool ascending : {true, false}) {
                SCOPED_TRACE(column.name + (ascending ? " ascending" : " descending") + " search '" + search + "'");
                sortBy(column.name, ascending);
                // Starts from the rows the state returned, so this checks their order, not which
                // rows belong there.
                std::vector<Item> expected = *state.childItems();
                ASSERT_GT(expected.size(), 50u);
                std::sort(expected.begin(), expected.end(), [&](const Item& a, const Item& b) {
                    if (!column.value) {
                        // Returns before the direction is looked at, which is what keeps folders
                        // on top when descending.
                        if (a->isFolder() != b->isFolder()) return a->isFolder();
                        if (auto ka = key(a->name()), kb = key(b->name()); ka != kb)
                            return ascending ? ka < kb : ka > kb;
                    } else if (column.value(a) != column.value(b)) {
                        return ascending ? column.value(a) < column.value(b) : column.value(a) > column.value(b);
                    }
                    // Reached on a tie in the column, and always ascending.
                    return byPath(a, b);
                });
                EXPECT_EQ(names(*state.childItems()), names(expected));
            }
        }
    }
}

// The two paths differ in case alone, so their sort keys are equal. Identifiers differ from run to
// run, so the expected order is worked out from their upper-case text instead of being written
// down.
TEST_F(Model, EqualPathsFallBackToTheIdentifierText) {
    auto a = std::make_shared<Core::ArchiveItem>(1, "same", std::string("x/same"), ArchiveItemType::file);
    auto b = std::make_shared<Core::ArchiveItem>(2, "SAME", std::string("x/SAME"), ArchiveItemType::file);
    bool aFirst = a->id().toString(QUuid::WithoutBraces).toUpper() < b->id().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(state.isBeforeByPath(*a, *b), aFirst);
    // The reverse must give the opposite answer, since a sort needs a strict order.
    EXPECT_EQ(state.isBeforeByPath(*b, *a), !aFirst);
}

TEST_F(Model, SearchMatchesNamesAnywhereAndSkipsHiddenPaths) {
    tree.add("docs/README.md");
    tree.add("readme/notes.txt");
    // Hidden because of its folder, while the next entry is hidden by its own name. "Icon\r"
    // counts as hidden too, although it has no leading dot.
    tree.add(".git/readme-hook");
    tree.add("src/.readme.bak");
    tree.add("src/a readme");
    tree.add("Icon\r");
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"docs", "readme", "src"}));  // hidden children left out

    state.setSelectedItems({tree["docs"]});
    // Names are matched without regard to case, and paths are not: "readme/notes.txt" is missing
    // from the results although its folder matches.
    state.search("readme");
    EXPECT_TRUE(state.selectedItems().empty());
    // Without a column: folders first, then names.
    EXPECT_EQ(rows(), (std::vector<std::string>{"readme", "a readme", "README.md"}));
    // Takes effect on the running search at once, without a call to loadChildren().
    state.setShowsHiddenFiles(true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"readme", ".readme.bak", "a readme", "readme-hook", "README.md"}));

    // Lowered by hand, so that any new listing would show by raising it again.
    state.setIsReloadNeeded(false);
    state.setSelectedItems({tree["docs"]});
    state.search("readme");  // same text: nothing happens
    EXPECT_FALSE(state.isReloadNeeded());
    EXPECT_EQ(state.selectedItems().size(), 1u);

    // No name has a space after "readme", so a search that trimmed its text would still find rows
    // here.
    state.search("readme ");  // used as typed
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(state.showsParentRow());
    // An empty text ends the search and returns to the current folder. Hidden entries are still
    // switched on, so ".git" and "Icon\r" are listed now.
    state.search("");
    EXPECT_EQ(rows(), (std::vector<std::string>{"docs", "readme", ".git", "src", "Icon\r"}));  // tree order
}

// The parent row needs three things at once: the setting, a current folder below the root, and no
// search text.
TEST_F(Model, ParentRowAndGoingUpFollowTheCurrentFolder) {
    tree.add("docs/a.txt");
    settings.defaults.set(Core::Keys::showParentRow, true);
    show();
    EXPECT_FALSE(state.canGoUp());
    EXPECT_FALSE(state.showsParentRow());
    // Changing the current folder is enough; both answers follow without a new listing.
    state.setSelectedItem(tree["docs"]);
    EXPECT_TRUE(state.canGoUp());
    EXPECT_TRUE(state.showsParentRow());
    state.search("a");
    EXPECT_FALSE(state.showsParentRow());
}

TEST_F(Model, ListingWithoutCurrentFolderKeepsRowsAndSkipsMissingChildren) {
    tree.add("a.txt");
    // The id is listed as a child but has no entry. The listing must pass over it instead of
    // failing or showing an empty row.
    tree.root->addChild(QUuid::createUuid());  // no such entry
    show();
    EXPECT_EQ(rows(), std::vector<std::string>{"a.txt"});
    state.setSelectedItem(nullptr);
    // Matches nothing, so a listing that did run would empty the rows. They stay because there is
    // no current folder.
    state.search("zzz");
    EXPECT_EQ(rows(), std::vector<std::string>{"a.txt"});
}

// The two checks are set against each other: text with an archive's name passes the check by name,
// and a real archive without an extension passes only the check by content.
TEST_F(Model, TypeChecksByNameAndByContent) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir / "notes.zip", "just text");
    // Python has to be available when the test runs; it writes a genuine zip file under a name
    // that gives nothing away.
    TestSupport::python("import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr('a.txt','hi')\n",
                        {(dir / "archive").string()});
    TestSupport::writeFile(dir / "plain", "just text");
    EXPECT_TRUE(state.looksLikeArchive(dir / "notes.zip"));
    EXPECT_FALSE(state.looksLikeArchive(dir / "archive"));
    EXPECT_TRUE(state.isSupportedArchive(dir / "archive"));
    EXPECT_FALSE(state.isSupportedArchive(dir / "plain"));
}

}  // namespace
