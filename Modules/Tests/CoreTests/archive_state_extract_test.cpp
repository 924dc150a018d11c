// Extraction jobs of the archive state with a scripted extractor: where the
// entries go (smart container folders), how jobs end (done, cancelled,
// failed, declined password), what is recorded for clean-up, drag-out into a
// drop folder, the Quick Look copy and the mapping of table rows.
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/AppStorageKeys.h"
#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace StateTest;
using TestSupport::spin;
using namespace std::chrono_literals;
using Core::ArchiveItemType;
using Core::ArchiveStateExtractor;
using Core::ExtractionJob;

namespace {

// Drives the extraction calls of ArchiveState with no real archive behind them. A test builds an
// entry tree, starts a run and turns the event loop until the job in the shared progress center
// has ended. The state gets its extractor from the fixture's makeExtractor hook; that extractor
// takes its orders from a shared Script while it runs and notes there which targets it was given.
// Changing the Script therefore also steers a run that is already under way. Results are read from
// the job, from the state and from the files on disk.
struct ZipSelector : Core::ArchiveEngineSelectorProtocol {
    std::shared_ptr<Core::ArchiveEngine> engine(std::string_view) const override { return nullptr; }
    std::shared_ptr<Core::ArchiveEngine> engine(Core::ArchiveEngineType) const override { return nullptr; }
    // Gives one type for whatever it is asked, while both engine() overloads hand out no engine:
    // the entries are written by ScriptedExtractor instead.
    std::optional<Core::ArchiveEngineType> engineType(std::string_view) const override {
        return Core::ArchiveEngineType::sevenZip;
    }
};

// What the scripted extractor does and saw.
struct Script {
    // Need not exist beforehand, since newTemp() creates the missing parents as well.
    std::filesystem::path base;  // where its temporary folders go
    // Rethrown by work() after its slow loop, so a test can turn a waiting run into a failing one.
    std::exception_ptr failure;
    bool slow = false;  // reports progress until told to stop
    std::string lateName;  // a single entry of this name takes a while longer
    // Asks for a password as the 7-Zip engine does for an archive whose
    // entries alone are encrypted: first where a cancel is accepted, then
    // for the entries, where none ends the run.
    bool asksPassword = false;
    // Filled by extractAll, and by the batch overload when it is given a destination. It is noted
    // before the work starts, so a run that is cancelled or fails leaves its target here too.
    std::vector<std::filesystem::path> targets;
    // Filled by extractAll alone, with an empty entry for a run without a container.
    std::vector<std::optional<std::string>> containers;
};

// Writes each file entry under the target (or its temporary folder).
struct ScriptedExtractor : ArchiveStateExtractor {
    // The same object the fixture holds, not a copy, which is what lets a test steer a run after
    // it has begun.
    std::shared_ptr<Script> script;
    Core::ArchivePasswordResolver resolver;
    TempDirectoryCallback onTemp;

    // Reports the folder as soon as it exists and before any work is done. A run that then throws
    // returns no result, so this callback is the way its folder becomes known for clean-up. The
    // UUID keeps the folders of simultaneous runs apart.
    std::filesystem::path newTemp() {
        auto folder = script->base / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        std::filesystem::create_directories(folder);
        if (onTemp) onTemp(folder);
        return folder;
    }
    // Shared by all three ways to extract. The steps come in a fixed order: password questions,
    // the slow loop, then the failure. Returning normally means the caller may write its files;
    // every other end is an exception.
    QCoro::Task<void> work(Core::ArchiveProgressCallback onProgress) {
        if (script->asksPassword) {
            // The answer to this first question is dropped, even an empty one. A declined password
            // ends the run at the second question, so a cancel made during the first has to be
            // remembered by the resolver.
            auto accepted = resolver(Core::ArchivePasswordRequest{script->base / "photos.zip", 1, std::nullopt});
            co_await std::move(accepted);
            auto forEntries = resolver(Core::ArchivePasswordRequest{script->base / "photos.zip", 1, std::nullopt});
            if (!co_await std::move(forEntries)) throw Core::ArchiveError::passwordCancelled();
        }
        // The flag is read again on each turn, so clearing it from a test lets the run go on to
        // the failure check below.
        while (script->slow) {
            co_await QCoro::sleepFor(5ms);
            // A false from the progress callback is the sign to stop. Without a callback the loop
            // ends only when the flag is cleared.
            if (onProgress && !onProgress(1, 100)) throw Core::CancellationError();
        }
        if (script->failure) std::rethrow_exception(script->failure);
    }
    // Takes the first entry of the batch, which must not be empty, and leaves the destination
    // argument unused: the file stays in the temporary folder, and both paths are returned. The
    // entry's name is written as the content, so a test can tell from a file which entry it came
    // from.
    QCoro::Task<Single> extract(Core::ResolvedBatch batch, std::optional<std::filesystem::path>,
                                Core::ArchiveProgressCallback onProgress) override {
        auto folder = newTemp();
        co_await work(onProgress);
        auto item = batch.items.front();
        // The delay sits between the work and the writing, so a request made later can finish
        // before this one.
        if (item->name() == script->lateName) co_await QCoro::sleepFor(60ms);
        TestSupport::writeFile(folder / item->name(), item->name());
        co_return Single{folder / item->name(), folder};
    }
    // Each batch gets its own temporary folder even when a destination is given. The files then go
    // to the destination, and to the temporary folder otherwise.
    QCoro::Task<Multi> extract(std::vector<Core::ResolvedBatch> batches, std::optional<std::filesystem::path> to,
                               Core::ArchiveProgressCallback onProgress, CancelCheck isCancelled) override {
        Multi result;
        if (to) script->targets.push_back(*to);
        for (const auto& batch : batches) {
            // Checked before newTemp(), so a batch that never starts leaves no folder behind.
            if (isCancelled && isCancelled()) throw Core::CancellationError();
            auto folder = newTemp();
            result.tempDirs.push_back(folder);
            co_await work(onProgress);
            for (const auto& item : batch.items) {
                // Folder entries are skipped because the parents are made from the file paths:
                // "only/a.jpg" creates "only" on its own. A folder without files would leave
                // nothing on disk.
                if (item->type() != ArchiveItemType::file) continue;
                auto path = (to ? *to : folder) / *item->virtualPath();
                std::filesystem::create_directories(path.parent_path());
                TestSupport::writeFile(path, item->name());
            }
        }
        co_return result;
    }
    // Writes no files and makes no temporary folder. It notes what it was asked for and then
    // waits, fails or returns as work() decides.
    QCoro::Task<void> extractAll(std::filesystem::path, std::string, std::filesystem::path to,
                                 std::optional<std::string> containerName,
                                 Core::ArchiveProgressCallback onProgress) override {
        script->targets.push_back(to);
        script->containers.push_back(containerName);
        co_await work(onProgress);
    }
};

// The settings and the scratch folder are declared before the state, so they are destroyed after
// it and outlive whatever it still does with them.
struct Extracting : ::testing::Test {
    ScratchDefaults settings;
    TestSupport::TempDir dir;
    TestState state{catalog(), std::make_shared<ZipSelector>()};
    Core::ExtractionProgressCenter center;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Tree tree;
    std::filesystem::path out;

    Extracting() {
        state.defaults = &settings.defaults;
        state.progressCenter = &center;
        script->base = dir / "temp";
        out = dir / "out";
        std::filesystem::create_directories(out);
        // Each run gets an extractor of its own, but all of them share the fixture's Script. The
        // lambda captures the fixture, so other states that copy this hook report to the same
        // Script.
        state.makeExtractor = [this](auto, Core::ArchivePasswordResolver resolver,
                                     ArchiveStateExtractor::TempDirectoryCallback onTemp) {
            auto extractor = std::make_shared<ScriptedExtractor>();
            extractor->script = script;
            extractor->resolver = std::move(resolver);
            extractor->onTemp = std::move(onTemp);
            return extractor;
        };
    }
    // Gives every entry 10 bytes, the figure that the size checks rely on. No photos.zip is
    // written; its path matters for the container name "photos". Entries are added to the
    // fixture's tree, so a second call would extend it.
    void show(std::vector<std::string> paths) {
        for (const auto& p : paths) tree.add(p, ArchiveItemType::file, 10);
        state.show(tree.root, tree.entries, dir / "photos.zip");
    }
    // Needs at least one job in the center, and relies on new jobs being added at the end.
    const ExtractionJob& lastJob() { return center.jobs().back(); }
    // Gives up after 400 rounds without failing, so it is the expectation after the call that
    // reports a job which hangs. The extra turn at the end lets the state finish its own follow-up
    // once the job is marked as ended.
    void waitForJob() {
        for (int i = 0; i < 400 && !lastJob().isFinished(); ++i) spin(5);
        spin(5);
    }
};

// Each case has its own state and destination, so a "photos" folder left by one case cannot turn
// the next one's target into "photos 2".
TEST_F(Extracting, SmartExtractionMakesAContainerOnlyForTheWholeArchive) {
    struct Case {
        std::vector<std::string> entries;
        std::vector<std::string> selection;
        bool smart;
        bool photosExists;
        std::string target;  // relative to the destination
    };
    // A container is expected when the selection covers the visible top level and that level has
    // more than one entry. "only" is the single top entry and already keeps its files together, so
    // it goes straight to the destination. Selecting the two files in "sub" leaves out c.jpg, so
    // that is not the whole archive either.
    const std::vector<Case> cases{
        {{"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, true, false, "photos"},
        {{"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, true, true, "photos 2"},
        {{"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, false, false, ""},
        // A hidden entry need not be selected, but it counts for the container.
        {{"a.jpg", ".DS_Store"}, {"a.jpg"}, true, false, "photos"},
        {{"only/a.jpg", "only/b.jpg"}, {"only"}, true, false, ""},
        {{"sub/a.jpg", "sub/b.jpg", "c.jpg"}, {"sub/a.jpg", "sub/b.jpg"}, true, false, ""},
    };
    for (const auto& c : cases) {
        TestSupport::TempDir destination;
        TestState fresh{catalog(), std::make_shared<ZipSelector>()};
        fresh.progressCenter = &center;
        // The copied hook still points to the fixture, so the targets of this state arrive in the
        // fixture's script.
        fresh.makeExtractor = state.makeExtractor;
        Tree t;
        for (const auto& p : c.entries) t.add(p, ArchiveItemType::file, 10);
        fresh.show(t.root, t.entries, dir / "photos.zip");
        if (c.photosExists) std::filesystem::create_directories(destination / "photos");
        std::vector<Item> selection;
        for (const auto& p : c.selection) selection.push_back(t[p]);
        // The Script outlives the case; without this the check for exactly one target would fail
        // from the second case on.
        script->targets.clear();
        fresh.extract(selection, destination.path(), c.smart);
        // This relies on extract() adding its job before it returns. Otherwise the finished job of
        // the previous case would end the wait at once.
        waitForJob();
        SCOPED_TRACE(c.selection.front() + (c.smart ? " smart" : ""));
        EXPECT_EQ(lastJob().state, ExtractionJob::State::done());
        ASSERT_EQ(script->targets.size(), 1u);
        // The empty target is handled apart because joining a path with "" appends a separator,
        // and "x/" does not compare equal to "x".
        EXPECT_EQ(script->targets[0], c.target.empty() ? destination.path() : destination / c.target);
        EXPECT_EQ(fresh.runningExtractions_, 0);
    }
}

// Smart extraction is on, yet no container folder may appear when there is nothing to put in it.
// The size is absent rather than zero.
TEST_F(Extracting, AnEmptySelectionFinishesDoneWithNothing) {
    show({"a.jpg", "b.jpg"});
    state.extract({}, out, true);
    waitForJob();
    EXPECT_EQ(lastJob().state, ExtractionJob::State::done());
    EXPECT_EQ(lastJob().itemCount, 0);
    EXPECT_EQ(lastJob().totalBytes, std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_EQ(state.status(), Core::ArchiveStateStatus::idle);
}

// The same exception ends a job in two ways, depending on whether the state has a password
// provider. Without one nobody could have been asked, so the user needs a message; with one the
// user has declined, which counts as a cancel.
TEST_F(Extracting, ADeclinedPasswordCancelsWithAProviderAndFailsWithout) {
    show({"a.jpg", "b.jpg"});
    // The exception comes straight from the script and asksPassword is off, so the resolver is
    // never called.
    script->failure = std::make_exception_ptr(Core::ArchiveError::passwordCancelled());
    state.extract({tree["a.jpg"]}, out, false);
    waitForJob();
    EXPECT_EQ(lastJob().state.kind, ExtractionJob::State::Case::failed);
    EXPECT_EQ(lastJob().state.message,
              "The archive is password protected. Open it in Zolvane to enter the password.");
    EXPECT_EQ(state.error(), lastJob().state.message);

    // Its presence is what counts here; the extractor asks it nothing.
    state.passwordProvider = [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    state.extract({tree["a.jpg"]}, out, false);
    waitForJob();
    EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
    // The error of the earlier attempt stays as it was.
    EXPECT_EQ(state.error(), "The archive is password protected. Open it in Zolvane to enter the password.");
}

TEST_F(Extracting, ACancelEndsTheJobAndRecordsTheTemporaryFolders) {
    show({"a.jpg", "b.jpg"});
    script->slow = true;
    state.extract({tree["a.jpg"], tree["b.jpg"]}, out, true);
    // Lets the run enter the slow loop and report 1 of 100. A cancel before that would find
    // neither engine progress nor a temporary folder.
    spin(30);
    EXPECT_TRUE(lastJob().hasEngineProgress);
    center.requestCancel(lastJob().id);
    waitForJob();
    EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
    // The run stops inside its first batch, so one folder was made. The cancelled extractor
    // returned no list, so the record must come from the callback in newTemp().
    ASSERT_EQ(state.tempDirectories_.size(), 1u);
    EXPECT_EQ(state.tempDirectories_[0].parent_path(), script->base);
    EXPECT_EQ(state.error(), std::nullopt);
    // The container folder made for the cancelled run is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// The provider stays suspended throughout, so the job can end only if the cancel does not wait for
// an answer.
TEST_F(Extracting, ACancelWhileAPasswordIsAskedEndsTheJobAndWithdrawsEveryQuestionOfIt) {
    show({"a.jpg"});
    script->asksPassword = true;
    int asked = 0;
    bool released = false;
    // A user who does not answer.
    state.passwordProvider = [&](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        ++asked;
        while (!released) co_await QCoro::sleepFor(5ms);
        co_return std::string("too late");
    };
    int withdrawn = 0;
    QObject::connect(&state, &Core::ArchiveState::passwordQuestionsWithdrawn, [&] { ++withdrawn; });
    // Entries and the whole archive are started through different overloads, and both have to
    // honour the cancel.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "the whole archive" : "entries");
        asked = 0;
        withdrawn = 0;
        if (whole)
            state.extract(out, false);
        else
            state.extract({tree["a.jpg"]}, out, false);
        // The cancel must fall while the question is open, so the test waits for the provider to
        // be entered instead of for a fixed time.
        for (int i = 0; i < 400 && asked == 0; ++i) spin(5);
        ASSERT_EQ(asked, 1);
        center.requestCancel(lastJob().id);
        waitForJob();
        EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
        // One signal for the cancelled job, not one per question.
        EXPECT_EQ(withdrawn, 1);
        EXPECT_EQ(asked, 1) << "the engine's next question is not put to the user";
        EXPECT_EQ(state.error(), std::nullopt);
    }
    // The provider coroutines of both rounds still refer to these local variables. They must run
    // to their end before the variables go out of scope.
    released = true;
    spin(30);
}

TEST_F(Extracting, ConcurrentRunsCountDownAndAFailureLeavesOthersBusyState) {
    show({"a.jpg", "b.jpg"});
    // Set from outside before any run starts, so that the last line can show the runs leave it
    // alone.
    state.setIsBusy(true);  // someone else's work
    script->slow = true;
    state.extract({tree["a.jpg"]}, out, false);
    const auto first = lastJob().id;
    state.extract({tree["b.jpg"]}, out, false);
    EXPECT_EQ(state.runningExtractions_, 2);
    // Both fields change before the event loop turns again, so each of the two runs finds the loop
    // over and the failure set.
    script->failure = std::make_exception_ptr(Core::ArchiveError::extractionFailed("Data error in b.jpg"));
    script->slow = false;
    waitForJob();
    // waitForJob() watches the newest job only; this gives the first run time to end as well.
    spin(30);
    EXPECT_EQ(center.job(first)->state.kind, ExtractionJob::State::Case::failed);
    EXPECT_EQ(lastJob().state.message, "Data error in b.jpg");
    EXPECT_EQ(state.error(), "Data error in b.jpg");
    EXPECT_EQ(state.runningExtractions_, 0);
    EXPECT_TRUE(state.isBusy());
}

TEST_F(Extracting, TheWholeArchive) {
    // Nothing open: the job begins and fails.
    state.extract(out, true);
    // Busy as soon as extract() returns, before the event loop has turned.
    EXPECT_TRUE(state.isBusy());
    waitForJob();
    // The job is created before the missing root is noticed, so the failure shows up in the
    // progress center as well as in the state's error.
    EXPECT_EQ(lastJob().state, ExtractionJob::State::failed("No root item set"));
    EXPECT_EQ(state.error(), "No root item set");
    EXPECT_FALSE(state.isBusy());

    show({"a.jpg", "b.jpg"});
    state.extract(out, true);
    waitForJob();
    EXPECT_EQ(lastJob().state, ExtractionJob::State::done());
    EXPECT_EQ(lastJob().itemCount, 2);
    // The container is passed on by name here, for the extractor to create. When entries are
    // selected, the state puts the container into the target path itself.
    EXPECT_EQ(script->containers.back(), std::optional<std::string>("photos"));

    // The status bar's cancel stops it and keeps the archive open.
    script->slow = true;
    state.extract(out, false);
    spin(20);
    state.cancelCurrentOperation();
    waitForJob();
    EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
    // Smart extraction was off. The entry is there although the run was cancelled, because
    // extractAll notes it before it starts to work.
    EXPECT_EQ(script->containers.back(), std::nullopt);
    // Worth checking because the same call closes the archive when nothing is running.
    EXPECT_TRUE(state.hasArchive());
    EXPECT_FALSE(state.isBusy());
}

TEST_F(Extracting, SaveWaitsForExtractAllWhichStaysCancellable) {
    show({"a.jpg", "b.jpg"});
    // Leaves one pending change, without which there would be nothing to save.
    state.remove({tree["b.jpg"]});
    ASSERT_EQ(state.diff().size(), 1u);
    EXPECT_TRUE(state.canSave());
    script->slow = true;
    state.extract(out, false);
    spin(20);
    EXPECT_FALSE(state.canSave());
    // A refused save returns false and must not leave the state marked as saving.
    EXPECT_FALSE(state.save());
    EXPECT_FALSE(state.isSaving());
    EXPECT_TRUE(state.isBusy());
    state.cancelCurrentOperation();
    waitForJob();
    spin(10);
    EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
    EXPECT_TRUE(state.hasArchive());
    EXPECT_FALSE(state.isBusy());
    // The cancel ends the extraction but not the edit: the removal is still pending and can be
    // saved now.
    EXPECT_EQ(state.diff().size(), 1u);
    EXPECT_TRUE(state.canSave());
}

TEST_F(Extracting, OverlappingWholeExtractionsAreCancelledOneByOne) {
    show({"a.jpg", "b.jpg"});
    script->slow = true;
    // The status bar's cancel stops the newest first, then the older one.
    state.extract(out / "1", false);
    // Kept by id, because lastJob() moves on to the next run as soon as that one starts.
    const QUuid older = lastJob().id;
    state.extract(out / "2", false);
    const QUuid newer = lastJob().id;
    spin(20);
    state.cancelCurrentOperation();
    // Waits on this one job; the older run must still be going when the next lines look at it.
    for (int i = 0; i < 100 && !center.job(newer)->isFinished(); ++i) spin(5);
    EXPECT_EQ(center.job(newer)->state, ExtractionJob::State::cancelled());
    EXPECT_FALSE(center.job(older)->isFinished());
    // The end of the newer run must not clear a busy state that the older one still needs.
    EXPECT_TRUE(state.isBusy());
    EXPECT_TRUE(state.hasArchive());
    state.cancelCurrentOperation();
    for (int i = 0; i < 100 && !center.job(older)->isFinished(); ++i) spin(5);
    EXPECT_EQ(center.job(older)->state, ExtractionJob::State::cancelled());
    spin(10);
    EXPECT_FALSE(state.isBusy());
    EXPECT_TRUE(state.hasArchive());

    // The progress window stops each on its own, in any order.
    state.extract(out / "3", false);
    const QUuid third = lastJob().id;
    state.extract(out / "4", false);
    const QUuid fourth = lastJob().id;
    spin(20);
    // Stops the older of the two first, the reverse of the order above.
    center.requestCancel(third);
    for (int i = 0; i < 100 && !center.job(third)->isFinished(); ++i) spin(5);
    EXPECT_EQ(center.job(third)->state, ExtractionJob::State::cancelled());
    EXPECT_FALSE(center.job(fourth)->isFinished());
    EXPECT_TRUE(state.isBusy());
    center.requestCancel(fourth);
    for (int i = 0; i < 100 && !center.job(fourth)->isFinished(); ++i) spin(5);
    EXPECT_EQ(center.job(fourth)->state, ExtractionJob::State::cancelled());
    spin(10);
    EXPECT_FALSE(state.isBusy());
    // None of the four runs may stay registered. A later cancel would then be aimed at a run that
    // has ended instead of closing the archive.
    EXPECT_FALSE(state.hasRunningOperation());
    EXPECT_TRUE(state.hasArchive());
}

// The job lives in the progress center, which outlives the model. If the model's destruction did
// not end it, it would stay there as running for good.
TEST_F(Extracting, AModelReleasedAsExtractAllStartsStillEndsItsJob) {
    auto released = std::make_unique<TestState>(catalog(), std::make_shared<ZipSelector>());
    released->defaults = &settings.defaults;
    released->progressCenter = &center;
    released->makeExtractor = state.makeExtractor;
    released->show(tree.root, tree.entries, dir / "photos.zip");
    released->extract(out, false);
    // No turn of the event loop lies between the start and this, so the run can have got no
    // further than its first suspension.
    released.reset();  // in the same turn of the event loop
    waitForJob();
    ASSERT_EQ(center.jobs().size(), 1u);
    EXPECT_TRUE(lastJob().isFinished());
    EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
}

TEST_F(Extracting, AnUnrecognisedFileIsRefusedWithoutAJob) {
    TestSupport::writeFile(dir / "notes.txt", "plain text");
    std::optional<std::string> message;
    state.extractArchiveDirectly(dir / "notes.txt", out, std::nullopt, [&message](auto outcome) {
        try {
            // A result other than an exception would make std::get throw too. Its text would land
            // in the message and fail the comparison below.
            std::rethrow_exception(std::get<std::exception_ptr>(outcome));
        } catch (const std::exception& e) {
            message = e.what();
        }
    });
    // Checked without turning the event loop, so the callback has to be called before
    // extractArchiveDirectly() returns.
    EXPECT_EQ(message, "Unsupported archive format");
    EXPECT_TRUE(center.jobs().empty());
}

TEST_F(Extracting, DragOutLandsInTheDropFolderUnderOnePlainName) {
    show({"a.jpg", "b.jpg"});
    // This form takes the full path of the file to create; the one used in the loop below takes
    // the folder and a name.
    TestSupport::wait(state.fulfillDrag(tree["a.jpg"], out / "a.jpg"));
    EXPECT_EQ(TestSupport::readFile(out / "a.jpg"), "a.jpg");
    EXPECT_EQ(lastJob().state, ExtractionJob::State::done());
    EXPECT_EQ(lastJob().itemCount, 1);
    EXPECT_EQ(lastJob().totalBytes, std::optional<std::int64_t>(10));

    // A name from the archive that would leave the folder becomes "unknown".
    for (std::string hostile : {"../escaped", "..", "."}) {
        // Each of the three names ends up as "unknown", and an existing file is never replaced, so
        // the one from the round before has to go first.
        std::filesystem::remove(out / "unknown");
        TestSupport::wait(state.fulfillDrag(tree["b.jpg"], out, hostile));
        EXPECT_EQ(TestSupport::readFile(out / "unknown"), "b.jpg");
    }
    // This is where "../escaped" would have landed when joined to the drop folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "escaped"));

    // Something already there is not replaced: the promise fails.
    EXPECT_THROW(TestSupport::wait(state.fulfillDrag(tree["b.jpg"], out / "a.jpg")), std::exception);
    // The content is the entry's name, so a replaced file would read "b.jpg" here.
    EXPECT_EQ(TestSupport::readFile(out / "a.jpg"), "a.jpg");
    EXPECT_EQ(lastJob().state.kind, ExtractionJob::State::Case::failed);
    // A failed drag is reported through the promise and its job, not through the state's own
    // error.
    EXPECT_EQ(state.error(), std::nullopt);

    // A cancel from the progress window fails the promise as cancelled.
    script->slow = true;
    // The task is kept instead of awaited, so the test can cancel it while it is in the slow loop.
    auto dragging = state.fulfillDrag(tree["b.jpg"], out / "b.jpg");
    spin(20);
    center.requestCancel(lastJob().id);
    EXPECT_THROW(TestSupport::wait(std::move(dragging)), Core::CancellationError);
    EXPECT_EQ(lastJob().state, ExtractionJob::State::cancelled());
    EXPECT_FALSE(std::filesystem::exists(out / "b.jpg"));
}

TEST_F(Extracting, QuickLookCopyFollowsTheSelection) {
    show({"a.jpg", "b.jpg"});
    state.setSelectedItems({tree["b.jpg"]});
    state.updateSelectedItemForQuickLook();
    spin(30);
    ASSERT_TRUE(state.previewItemUrl());
    EXPECT_EQ(state.previewItemUrl()->filename(), "b.jpg");
    // Preview copies run without a job, so they do not appear among the extractions.
    EXPECT_TRUE(center.jobs().empty());

    // A failing refresh keeps the copy and does not clear someone else's busy state.
    state.setIsBusy(true);
    script->failure = std::make_exception_ptr(Core::ArchiveError::extractionFailed("Broken"));
    // Row 0 is a.jpg, so this asks for a new copy, and that one fails.
    state.changeSelection({0});
    spin(30);
    EXPECT_EQ(state.previewItemUrl()->filename(), "b.jpg");
    EXPECT_EQ(state.error(), "Broken");
    EXPECT_TRUE(state.isBusy());

    // With nothing selected there is nothing to copy, so the old preview is dropped, although a
    // failure had kept it.
    state.changeSelection({});
    spin(30);
    EXPECT_EQ(state.previewItemUrl(), std::nullopt);
}

TEST_F(Extracting, QuickLookShowsTheNewestRequestWhenAnEarlierCopyArrivesLate) {
    show({"a.jpg", "b.jpg"});
    script->lateName = "a.jpg";
    state.setSelectedItems({tree["a.jpg"]});
    state.updateSelectedItemForQuickLook();
    // Long enough for the first request to start, but shorter than the 60 ms by which its copy is
    // held back.
    spin(5);
    state.setSelectedItems({tree["b.jpg"]});
    state.updateSelectedItemForQuickLook();
    // Waits until the late copy of a.jpg has come in as well; looking earlier would not show
    // whether it replaces b.jpg.
    spin(150);
    ASSERT_TRUE(state.previewItemUrl());
    EXPECT_EQ(state.previewItemUrl()->filename(), "b.jpg");
}

TEST_F(Extracting, TableRowsMapToEntriesAroundTheParentRow) {
    tree.add("dir/x");
    tree.add("dir/y");
    tree.add("dir/z");
    state.show(tree.root, tree.entries, dir / "photos.zip");
    settings.defaults.set(Core::Keys::showParentRow, true);
    // Opening the folder makes x, y and z the entries at index 0, 1 and 2.
    TestSupport::wait(state.openAsync(tree["dir"]));
    ASSERT_TRUE(state.showsParentRow());
    struct Case {
        std::set<std::size_t> rows;
        std::vector<std::string> selected;
    };
    // With the parent row shown, row n stands for entry n - 1: row 2 is y and row 1 is x. Row 0 is
    // the parent row and selects nothing, and row 9 lies past the end and is ignored.
    for (const auto& c : std::vector<Case>{{{0}, {}}, {{0, 2}, {"y"}}, {{1, 9}, {"x"}}}) {
        state.changeSelection(c.rows);
        EXPECT_EQ(names(state.selectedItems()), c.selected);
    }
    // The opposite direction, from entry indexes to table rows: entries 0 and 1 sit in rows 1 and
    // 2.
    EXPECT_EQ(state.selectionOffset({0, 1}), (std::set<std::size_t>{1, 2}));

    settings.defaults.set(Core::Keys::showParentRow, false);
    // Without the parent row the numbers agree, so row 1 is y. Row 5 is out of range and dropped.
    state.changeSelection({1, 5});
    EXPECT_EQ(names(state.selectedItems()), std::vector<std::string>{"y"});
    EXPECT_EQ(state.selectionOffset({0, 1}), (std::set<std::size_t>{0, 1}));
}

}  // namespace
