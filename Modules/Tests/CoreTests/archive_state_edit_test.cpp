// Pending edits and saving in the archive state: what adding, replacing,
// merging and deleting leave in the tree and in the list of changes, and how
// a save runs, fails, is refused or is cancelled (with a scripted writer).
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "SevenZipKit/SevenZipError.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace StateTest;
using namespace std::chrono_literals;
using Core::ArchiveItemType;
using SevenZipKit::ArchiveUpdateItem;

namespace {

// Runs an archive state against files in a scratch folder and checks its pending changes as short
// strings. Edits go through an in-memory tree whose entries have known indices, so an expected
// list such as "-2", "+docs/a.txt" can be written out by hand. The saving tests build on the same
// fixture but replace the state's writer and loader, so a save ends as the test has scripted it
// and the file counted as written is never created. Adds and saves are coroutines: a test starts
// one, may act on the state while it is pending, then waits for it and reads the outcome from the
// state.
struct NoSelector : Core::ArchiveEngineSelectorProtocol {
    std::shared_ptr<Core::ArchiveEngine> engine(std::string_view) const override { return nullptr; }
    std::shared_ptr<Core::ArchiveEngine> engine(Core::ArchiveEngineType) const override { return nullptr; }
    std::optional<Core::ArchiveEngineType> engineType(std::string_view) const override {
        return Core::ArchiveEngineType::sevenZip;
    }
};

// The changes as text: "-5" removes index 5, "+a/b" adds a file, "+a/" a folder.
std::vector<std::string> changes(const std::vector<ArchiveUpdateItem>& diff) {
    // The order of the diff is kept, because the tests check order as well as content. A change of
    // some other kind would leave no text here.
    std::vector<std::string> out;
    for (const auto& change : diff) {
        if (auto* r = change.as<ArchiveUpdateItem::Remove>()) out.push_back("-" + std::to_string(r->sourceIndex));
        if (auto* f = change.as<ArchiveUpdateItem::AddFile>()) out.push_back("+" + f->archivePath);
        if (auto* d = change.as<ArchiveUpdateItem::AddDirectory>()) out.push_back("+" + d->archivePath + "/");
    }
    return out;
}

// Members are destroyed in reverse order, so the settings outlive the state, which holds a plain
// pointer to them. The tree keeps its own hold on the items, which lets a test ask for the id or
// index of an item the state has already dropped.
struct Editing : ::testing::Test {
    ScratchDefaults settings;
    TestSupport::TempDir dir;
    TestState state{catalog(), std::make_shared<NoSelector>()};
    Tree tree;

    Editing() { state.defaults = &settings.defaults; }

    // docs/a.txt (index 2), docs/pics/ (3), docs/pics/x.png (4), b.txt (5); docs is 1.
    void showStoredArchive() {
        tree.add("docs/a.txt");
        tree.add("docs/pics/x.png");
        tree.add("b.txt");
        state.show(tree.root, tree.entries, dir / "stored.zip");
    }
    // Sources live under "disk", apart from the archive paths, and missing parent folders are made
    // first. Calling it for a nested file is also how a test gets a folder to add:
    // file("new/inner.txt") creates disk/new.
    std::filesystem::path file(const std::string& relative, const std::string& text = "x") {
        auto p = dir / "disk" / relative;
        std::filesystem::create_directories(p.parent_path());
        TestSupport::writeFile(p, text);
        return p;
    }
    // The result is false when the add was refused, cancelled or incomplete, so false alone does
    // not mean that nothing was added.
    bool addAndWait(std::vector<std::filesystem::path> urls) {
        auto task = state.add(std::move(urls));
        return TestSupport::wait(task.value());
    }
    void enter(const std::string& path) { TestSupport::wait(state.openAsync(tree[path])); }
    // A missing list of children reads as no rows, so a test compares plain vectors in both cases.
    std::vector<std::string> rows() { return names(state.childItems().value_or(std::vector<Item>{})); }
};

TEST_F(Editing, AddingReplacingAndMergingShapeTheChanges) {
    showStoredArchive();
    // The removals expected below are written as fixed numbers, so the test stops here if the tree
    // numbers its entries differently.
    ASSERT_EQ(*tree["docs/a.txt"]->index(), 2u);
    // Into the root: no leading slash; a folder comes before its content.
    file("new/inner.txt");
    EXPECT_TRUE(addAndWait({file("top.txt"), dir / "disk" / "new"}));
    EXPECT_EQ(changes(state.diff()), (std::vector<std::string>{"+top.txt", "+new/", "+new/inner.txt"}));

    // Into docs: a stored file of the same name goes, a folder of the same
    // name merges, and only what is new inside it is added. Removals of
    // replaced entries come before the additions.
    enter("docs");
    // The dropped pics folder holds one name that is stored (x.png, index 4) and one that is new
    // (y.png).
    file("drop/pics/x.png");
    file("drop/pics/y.png");
    EXPECT_TRUE(addAndWait({file("drop/a.txt"), dir / "disk" / "drop" / "pics"}));
    // Index 2 is docs/a.txt and 4 is docs/pics/x.png, both replaced. There is no "-3" and no
    // "+docs/pics/", because the stored folder stays and takes in the new content. The earlier
    // additions keep their place at the front.
    EXPECT_EQ(changes(state.diff()),
              (std::vector<std::string>{"+top.txt", "+new/", "+new/inner.txt", "-2", "-4", "+docs/a.txt",
                                        "+docs/pics/x.png", "+docs/pics/y.png"}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"pics", "a.txt"}));
    // The replaced item is gone from the state's entries, not just hidden behind the new one of
    // the same name.
    EXPECT_EQ(state.entries().count(tree["docs/a.txt"]->id()), 0u);
    EXPECT_TRUE(state.hasPendingChanges());

    // A pending addition replaced again leaves only the newest add entry;
    // two files of one name in one add keep one entry.
    state.openParent();
    // Both sources end in top.txt and go into the root, so they compete with each other as well as
    // with the top.txt already pending there.
    EXPECT_TRUE(addAndWait({file("top.txt", "again"), file("other/top.txt")}));
    auto diff = changes(state.diff());
    EXPECT_EQ(std::count(diff.begin(), diff.end(), "+top.txt"), 1);
    // "+top.txt" was the first change before this add. Finding it once and at the end shows that
    // the old entry was dropped and a new one appended, not updated in place.
    EXPECT_EQ(diff.back(), "+top.txt");
}

TEST_F(Editing, NamesCompareUnderCanonicalEquivalence) {
    showStoredArchive();
    // "é" precomposed in the scan, decomposed in the archive: the same name.
    tree.add("caf\x65\xcc\x81.txt");
    // This entry joined the tree after the archive was shown, so the state has to be handed the
    // entries again to know of it.
    state.addEntries(tree.entries);
    EXPECT_TRUE(addAndWait({file("caf\xc3\xa9.txt")}));
    // The stored entry is removed by its index, and the addition carries the spelling found on
    // disk, so the new entry ends up precomposed.
    EXPECT_EQ(changes(state.diff()),
              (std::vector<std::string>{"-" + std::to_string(*tree["caf\x65\xcc\x81.txt"]->index()),
                                        "+caf\xc3\xa9.txt"}));
}

TEST_F(Editing, DeletingRecordsStoredIndicesAndDropsPendingAdditions) {
    showStoredArchive();
    file("new/inner.txt");
    addAndWait({dir / "disk" / "new"});
    std::vector<Item> pending;
    for (const auto& row : *state.childItems())
        if (row->name() == "new") pending.push_back(row);
    // The folder was only pending, so there is no stored index to record. Removing it takes back
    // both "+new/" and "+new/inner.txt" and leaves no change at all.
    state.remove(pending);
    EXPECT_TRUE(state.diff().empty());

    // A stored folder: every stored index of its subtree, ascending.
    state.remove({tree["docs"]});
    // Naming docs alone yields 1 for itself, 2 for a.txt, 3 for pics and 4 for x.png; b.txt, index
    // 5, is untouched.
    EXPECT_EQ(changes(state.diff()), (std::vector<std::string>{"-1", "-2", "-3", "-4"}));
    EXPECT_EQ(rows(), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(state.selectedItems().empty());
}

TEST_F(Editing, ANestedArchiveIsDeletedWholeButNotEditedInside) {
    tree.add("inner.zip");
    auto nested = tree["inner.zip"];
    nested->set(dir / "copy.zip", "zip");
    // Index 0 counts within the nested archive, not the outer one. Recorded as a removal, it would
    // point at the wrong archive's entry.
    auto inside = std::make_shared<Core::ArchiveItem>(0u, "n.txt", std::string("n.txt"), ArchiveItemType::file,
                                                      nested->id());
    nested->addChild(inside->id());
    tree.entries[inside->id()] = inside;
    state.show(tree.root, tree.entries, dir / "outer.zip");

    EXPECT_FALSE(state.canRemove({inside}));
    TestSupport::wait(state.openAsync(nested));
    EXPECT_FALSE(state.canAddHere());
    EXPECT_FALSE(addAndWait({file("z.txt")}));
    // The removal is asked for even though canRemove said no: remove itself must leave the changes
    // alone and not rely on the caller having checked.
    state.remove({inside});
    EXPECT_TRUE(state.diff().empty());

    state.openParent();
    EXPECT_TRUE(state.canRemove({nested}));
    state.remove({nested});
    // Only the nested archive's own index; its listed content is not recorded.
    EXPECT_EQ(changes(state.diff()), std::vector<std::string>{"-" + std::to_string(*nested->index())});
    // The listed content leaves the state's entries together with its archive, though no change
    // names it.
    EXPECT_EQ(state.entries().count(inside->id()), 0u);
}

TEST_F(Editing, AnUnreadableFolderIsReportedAndTheRestAdded) {
    state.create("New Archive");
    EXPECT_TRUE(state.canBeEdited());
    EXPECT_EQ(state.type()->id, "zip");
    // The real scan runs and the message is set on its result, so the test needs no folder that
    // truly can't be read.
    state.scanFiles = [](std::vector<std::filesystem::path> urls, std::string under,
                         std::shared_ptr<Core::ExtractionCancelFlag> cancel) -> QCoro::Task<Core::FileScan> {
        Core::FileScan scan = Core::FileScanner::scanBlocking(urls, under, *cancel);
        scan.unreadable = "The folder \xe2\x80\x9clocked\xe2\x80\x9d could not be read.";
        co_return scan;
    };
    // False reports that something was missed; the file that could be read is still in the
    // changes.
    EXPECT_FALSE(addAndWait({file("a.txt")}));
    EXPECT_EQ(changes(state.diff()), std::vector<std::string>{"+a.txt"});
    EXPECT_EQ(state.error(), "The folder \xe2\x80\x9clocked\xe2\x80\x9d could not be read.");
    EXPECT_FALSE(state.isBusy());
    // The count of running adds has to come back to zero after a partial failure too, or the state
    // would go on looking busy.
    EXPECT_EQ(state.pendingAdds_, 0);
}

TEST_F(Editing, ACancelSkipsQueuedAddsAndAStaleAddChangesNothing) {
    state.create("New Archive");
    std::vector<std::string> scanned;
    // The parameters are taken by value so that they live in the coroutine and are still valid
    // after the sleep.
    state.scanFiles = [&scanned](std::vector<std::filesystem::path> urls, std::string under,
                                 std::shared_ptr<Core::ExtractionCancelFlag> cancel) -> QCoro::Task<Core::FileScan> {
        // Noted before the sleep, so the list tells which scans began, including those that were
        // cancelled.
        scanned.push_back(urls.front().filename().string());
        co_await QCoro::sleepFor(50ms);
        if (cancel->isCancelled()) throw Core::CancellationError();
        co_return Core::FileScanner::scanBlocking(urls, under, *cancel);
    };
    auto first = state.add(file("1.txt"));
    auto second = state.add(file("2.txt"));
    EXPECT_EQ(state.pendingAdds_, 2);
    // The first scan is asleep and the second add is still queued behind it; one cancel has to end
    // both.
    state.cancelCurrentOperation();
    EXPECT_FALSE(TestSupport::wait(first.value()));
    EXPECT_FALSE(TestSupport::wait(second.value()));
    EXPECT_EQ(scanned, std::vector<std::string>{"1.txt"});
    EXPECT_TRUE(state.diff().empty());
    EXPECT_EQ(state.pendingAdds_, 0);

    auto stale = state.add(file("3.txt"));
    // The scan sleeps for 50 ms, so the archive is replaced before the add can finish. Its files
    // were meant for the earlier archive and must not turn up in this one.
    state.create("Another");
    EXPECT_FALSE(TestSupport::wait(stale.value()));
    EXPECT_TRUE(state.diff().empty());
}

// ---- Saving, with a scripted writer ----

// Reopens a written file as an empty zip.
struct EmptyLoader : Core::ArchiveStateLoader {
    Core::AsyncStreamFeed<Core::EngineStatus> feed;
    Core::AsyncStream<Core::EngineStatus> statusStream() override { return feed.makeStream(); }
    QCoro::Task<LoadResult> loadEntries(std::filesystem::path url) override {
        LoadResult result;
        // The type is zip whatever the extension, so new.7z reopens as a zip here as well. The
        // saving tests check the format in the request, not the type after reopening.
        result.type = *catalog().getType("zip");
        result.root = std::make_shared<Core::ArchiveItem>(std::nullopt, url.filename().string(), std::nullopt,
                                                          ArchiveItemType::root);
        result.root->set(url, "zip");
        result.hasTree = true;
        co_return result;
    }
    QCoro::Task<TreeResult> buildTree(std::shared_ptr<Core::ArchiveItem>) override { co_return TreeResult{}; }
    QCoro::Task<void> cancel() override { co_return; }
};

// A test sets failure or writeTime before it starts a save, then checks what the state asked for
// in requests and what it kept afterwards.
struct Saving : Editing {
    std::vector<Core::ArchiveSaveRequest> requests;
    std::exception_ptr failure;
    std::chrono::milliseconds writeTime{0};
    bool honoursCancel = true;

    Saving() {
        state.saveArchive = [this](Core::ArchiveSaveRequest request) { return write(std::move(request)); };
        state.makeLoader = [](auto&&...) -> std::shared_ptr<Core::ArchiveStateLoader> {
            return std::make_shared<EmptyLoader>();
        };
    }
    // Records the request, spends writeTime in steps of 10 ms while watching for a cancel, then
    // throws the scripted failure or reports the target as written. A cancel during the wait
    // therefore wins over a failure. With writeTime at 0 the loop is skipped and the outcome
    // follows at once.
    QCoro::Task<Core::SavedArchive> write(Core::ArchiveSaveRequest request) {
        // Stored before anything can throw, so a save that fails or is cancelled is counted too.
        requests.push_back(request);
        auto cancel = request.cancel;
        for (auto waited = 0ms; waited < writeTime; waited += 10ms) {
            co_await QCoro::sleepFor(10ms);
            if (honoursCancel && cancel && cancel->isCancelled()) throw SevenZipKit::SevenZipError::cancelled();
        }
        if (failure) std::rethrow_exception(failure);
        co_return Core::SavedArchive{request.target, request.options.password};
    }
};

TEST_F(Saving, WhatIsStartedAndWhatIsNot) {
    showStoredArchive();
    EXPECT_EQ(state.save(), std::nullopt);  // nothing to write in place
    EXPECT_TRUE(requests.empty());

    // Save As of an unchanged archive writes a copy; the options follow the
    // target's extension, zip when it names no writable format.
    auto copy = state.save(dir / "copy.bin");
    ASSERT_TRUE(copy);
    TestSupport::wait(copy->wait());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].isSaveAs);
    EXPECT_EQ(requests[0].source, std::optional<std::filesystem::path>(dir / "stored.zip"));
    EXPECT_EQ(requests[0].options.format, SevenZipKit::CompressionOptions::Format::zip);
    EXPECT_EQ(requests[0].options.level, 5u);
    // After Save As the state stands for the copy, no longer for stored.zip.
    EXPECT_EQ(state.url(), std::optional<std::filesystem::path>(dir / "copy.bin"));
    EXPECT_FALSE(state.isSaving());

    // A new archive has no file to save over.
    state.create("New Archive");
    addAndWait({file("a.txt")});
    EXPECT_EQ(state.save(), std::nullopt);
    auto written = state.save(dir / "new.7z");
    ASSERT_TRUE(written);
    // The writer needs no time here, yet the first save counts as running until it has been waited
    // for.
    EXPECT_EQ(state.save(dir / "again.7z"), std::nullopt);  // one save at a time
    TestSupport::wait(written->wait());
    // The last request is the one for new.7z, as the refused save never reached the writer. It has
    // no source because the archive was created, not opened.
    EXPECT_EQ(requests.back().source, std::nullopt);
    EXPECT_EQ(requests.back().options.format, SevenZipKit::CompressionOptions::Format::sevenZ);
    EXPECT_EQ(changes(requests.back().items), std::vector<std::string>{"+a.txt"});
    EXPECT_TRUE(state.diff().empty());
}

TEST_F(Saving, ARefusedOrFailedSaveKeepsTheEdits) {
    showStoredArchive();
    state.remove({tree["b.txt"]});
    failure = std::make_exception_ptr(Core::ArchiveError::saveRefused(
        "\xe2\x80\x9cstored.zip\xe2\x80\x9d was changed by another window or app after it was opened, so your "
        "changes can't be saved. Close the window and open the archive again."));
    // The failure does not come out of the wait; it is left in the state, where the checks below
    // read it.
    TestSupport::wait(state.save()->wait());
    EXPECT_EQ(changes(state.diff()), std::vector<std::string>{"-5"});
    ASSERT_TRUE(state.saveError());
    EXPECT_NE(state.saveError()->find("was changed by another window"), std::string::npos);
    EXPECT_EQ(state.error(), state.saveError());
    EXPECT_FALSE(state.isBusy());
    EXPECT_FALSE(state.isSaving());
    EXPECT_TRUE(state.hasArchive());
}

TEST_F(Saving, CancellingARunningSaveKeepsTheArchiveAndItsEdits) {
    showStoredArchive();
    state.remove({tree["b.txt"]});
    writeTime = 2000ms;
    auto saving = state.save();
    ASSERT_TRUE(saving);
    // Lets the event loop run long enough for the writer to enter its 2000 ms wait, so the cancel
    // meets a save in progress.
    TestSupport::wait(QCoro::sleepFor(30ms));
    state.cancelCurrentOperation();
    TestSupport::wait(saving->wait());
    EXPECT_TRUE(state.hasArchive());
    EXPECT_EQ(changes(state.diff()), std::vector<std::string>{"-5"});
    // A cancel is the user's choice and not a failure, so neither error is set.
    EXPECT_EQ(state.error(), std::nullopt);
    EXPECT_EQ(state.saveError(), std::nullopt);
    EXPECT_FALSE(state.isSaving());
    EXPECT_FALSE(state.isBusy());
    // With the save over, cancel is back to cancelling an open.
    EXPECT_FALSE(state.hasRunningOperation());
}

TEST_F(Saving, ACompressionJobEndsAsItsSaveDoes) {
    Core::ExtractionProgressCenter center;
    state.progressCenter = &center;
    EXPECT_TRUE(TestSupport::wait(state.compress({file("a.txt")}, dir / "out.zip", std::nullopt, true)));
    ASSERT_EQ(center.jobs().size(), 1u);
    EXPECT_EQ(center.jobs()[0].kind, Core::ExtractionJob::Kind::compression);
    EXPECT_EQ(center.jobs()[0].state, Core::ExtractionJob::State::done());

    failure = std::make_exception_ptr(SevenZipKit::SevenZipError::writeFailed("Disk full"));
    EXPECT_FALSE(TestSupport::wait(state.compress({file("b.txt")}, dir / "out2.zip", std::nullopt, true)));
    EXPECT_EQ(center.jobs()[1].state.kind, Core::ExtractionJob::State::Case::failed);
    // The job shows the same text as the state, so the two places can't tell different stories.
    EXPECT_EQ(center.jobs()[1].state.message, *state.error());

    // With the failure cleared, the cancel is the one thing left that can end this job early.
    failure = nullptr;
    writeTime = 2000ms;
    auto compressing = state.compress({file("c.txt")}, dir / "out3.zip", std::nullopt, true);
    TestSupport::wait(QCoro::sleepFor(40ms));
    // This cancel goes through the job in the progress center, not through the state, and must
    // still reach the writer.
    center.requestCancel(center.jobs()[2].id);
    EXPECT_FALSE(TestSupport::wait(std::move(compressing)));
    EXPECT_EQ(center.jobs()[2].state, Core::ExtractionJob::State::cancelled());
}

}  // namespace
