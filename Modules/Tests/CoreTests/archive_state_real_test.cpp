// The archive state over the production loader, engines, selector, extractor
// and saver, with archives made at test time by 7zz and python's zipfile:
// browsing into a nested archive, superseded and split opens, passwords at
// open, editing and saving in place, compressing and reopening, extracting a
// selection and dragging a folder out.
#include "RealArchiveFixture.h"

#include "Core/AppStorageKeys.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Extraction/CacheCleaner.h"

#include <QProcess>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>

using namespace StateTest;
using TestSupport::spin;
using Core::ArchiveItemType;
using Core::ExtractionJob;
namespace fs = std::filesystem;

namespace {

// bundle.tar.gz holding pkg/file.txt ("f").
void writeBundle(const fs::path& dir) {
    // The staged folder is added whole under its arcname, so the entries are pkg and pkg/file.txt,
    // and neither src nor the scratch path shows in them. The src tree stays beside the bundle,
    // where a test can put further files.
    fs::create_directories(dir / "src" / "pkg");
    TestSupport::writeFile(dir / "src" / "pkg" / "file.txt", "f");
    TestSupport::python("import sys,tarfile\n"
                        "with tarfile.open(sys.argv[1],'w:gz') as t: t.add(sys.argv[2],arcname='pkg')\n",
                        {(dir / "bundle.tar.gz").string(), (dir / "src" / "pkg").string()});
}

// Each openAsync goes one level down and each openParent one level up, so the calls have to mirror
// each other: root, docs, inner.zip, inner, then back. The names given to child() come from the
// listing shown at that moment.
TEST_F(RealArchive, BrowsingIntoANestedZipAndBackUp) {
    open(nestedFixture());
    ASSERT_FALSE(state->openError()) << *state->openError();
    EXPECT_TRUE(state->hasArchive());
    EXPECT_EQ(state->name(), std::optional<std::string>("outer.7z"));
    EXPECT_EQ(state->type()->id, "7z");
    // The order counts in these comparisons. Folders come before files: further down, "inner" is
    // expected ahead of "b.txt", which plain name order would turn round.
    EXPECT_EQ(shown(), (std::vector<std::string>{"docs", "top.txt"}));
    EXPECT_FALSE(state->canGoUp());

    TestSupport::wait(state->openAsync(child("docs")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"inner.zip", "readme.txt"}));

    // Opening an archive entry unfolds it inside the same model. The selected item becomes
    // inner.zip itself and the top entries of the zip become its children, so no second state is
    // needed.
    TestSupport::wait(state->openAsync(child("inner.zip")));
    ASSERT_FALSE(state->error()) << *state->error();
    EXPECT_EQ(state->selectedItem()->name(), "inner.zip");
    EXPECT_EQ(shown(), (std::vector<std::string>{"inner", "b.txt"}));
    TestSupport::wait(state->openAsync(child("inner")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"a.txt"}));

    state->openParent();
    EXPECT_EQ(state->selectedItem()->name(), "inner.zip");
    // This step leaves the nested archive for the outer one. It is an ordinary parent step,
    // because the unfolded item keeps its place below docs.
    state->openParent();
    EXPECT_EQ(state->selectedItem()->name(), "docs");
    EXPECT_EQ(shown(), (std::vector<std::string>{"inner.zip", "readme.txt"}));
    state->openParent();
    EXPECT_EQ(state->selectedItem(), state->root());
    EXPECT_EQ(shown(), (std::vector<std::string>{"docs", "top.txt"}));

    // Entering the unfolded archive again shows it without loading it again.
    const auto entryCount = state->entries().size();
    TestSupport::wait(state->openAsync(child("docs")));
    TestSupport::wait(state->openAsync(child("inner.zip")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"inner", "b.txt"}));
    // A second load would add another set of items to the map, so an unchanged size shows that the
    // first set was used again.
    EXPECT_EQ(state->entries().size(), entryCount);
}

// Read through the compression by the tar engine: no unpacked copy, and
// entries extract from the compressed file itself.
TEST_F(RealArchive, ACompressedTarShowsItsInnerArchiveReadStraightFromTheCompressedFile) {
    writeBundle(dir.path());

    open(dir / "bundle.tar.gz");
    ASSERT_FALSE(state->openError()) << *state->openError();
    EXPECT_EQ(state->type()->id, "tar");
    // type() names the inner format, tar, and compositionType() tells that a compression lies
    // around it, while url() stays the file that was opened. A plain tar would differ in the
    // second answer only.
    ASSERT_TRUE(state->compositionType());
    EXPECT_EQ(state->url(), std::optional<fs::path>(dir / "bundle.tar.gz"));
    EXPECT_EQ(state->root()->url(), std::optional<fs::path>(dir / "bundle.tar.gz"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"pkg"}));
    // An open that needed an unpacked copy would have left its folder in this list, as the engine
    // chosen in the next test does.
    EXPECT_TRUE(state->tempDirectories_.empty());

    fs::create_directories(dir / "out");
    TestSupport::wait(state->openAsync(child("pkg")));
    state->extract({child("file.txt")}, dir / "out", false);
    waitForJob();
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "file.txt"), "f");
}

// A tar engine that cannot read through the compression gets the inner tar
// unpacked by the compression's engine; that copy goes when the state is
// cleaned.
TEST_F(RealArchive, ACompressedTarShowsItsInnerArchiveAndItsUnpackedCopyGoesOnClose) {
    // Both settings have to be in the store before the open, which is where the engine for the tar
    // is needed. With the automatic choice off, the 7-Zip engine named here reads the tar.
    store->setAutomatic(false);
    store->setSelectedEngine(Core::ArchiveEngineType::sevenZip, "tar");
    writeBundle(dir.path());

    open(dir / "bundle.tar.gz");
    ASSERT_FALSE(state->openError()) << *state->openError();
    EXPECT_EQ(state->type()->id, "tar");
    ASSERT_TRUE(state->compositionType());
    EXPECT_EQ(state->url(), std::optional<fs::path>(dir / "bundle.tar.gz"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"pkg"}));
    ASSERT_EQ(state->tempDirectories_.size(), 1u);
    // Taken as a copy, not a reference, so that the path can still be checked after clean(),
    // whatever that does to the list.
    const fs::path unpacked = state->tempDirectories_.front();
    EXPECT_TRUE(fs::exists(unpacked));

    fs::create_directories(dir / "out");
    TestSupport::wait(state->openAsync(child("pkg")));
    // Extracting has to come before clean(): with this engine the entries are read from the
    // unpacked copy, which clean() takes away.
    state->extract({child("file.txt")}, dir / "out", false);
    waitForJob();
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "file.txt"), "f");

    state->clean();
    // The removal runs in a task of its own, so looking at the disk straight after clean() could
    // still find the folder.
    TestSupport::wait(state->cleanTask()->wait());
    EXPECT_FALSE(fs::exists(unpacked));
}

// Holds one open at its password question, starts another, and checks that only the second one
// shapes the model. The first archive has encrypted headers (-mhe=on), so even its file names
// cannot be listed before the password is there, which keeps that load waiting for as long as the
// answer takes.
TEST_F(RealArchive, ASecondOpenSupersedesASlowFirstOne) {
    TestSupport::writeFile(dir / "secret.txt", "hidden");
    TestSupport::run({"7zz", "a", "-bd", "-mhe=on", "-pSecret", (dir / "locked.7z").string(),
                      (dir / "secret.txt").string()});
    TestSupport::python("import sys,zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1],'w') as z: z.writestr('plain.txt','x')\n",
                        {(dir / "plain.zip").string()});

    // The first open waits for a slow password answer, which does come.
    std::vector<fs::path> asked;
    answerPasswords(std::string("Secret"), &asked, std::chrono::milliseconds(400));
    state->open(dir / "locked.7z");
    // The handle is copied now because the next open puts its own task in openTask(). Without the
    // copy there would be nothing left to wait on for the first load.
    auto first = *state->openTask();
    // Waiting for the question makes sure that the first load has got as far as its password
    // before it is superseded. The loop ends after 200 rounds, so a question that never comes
    // fails the assertion below and does not hang the test.
    for (int i = 0; i < 200 && asked.empty(); ++i) spin(5);
    ASSERT_EQ(asked.size(), 1u);

    open(dir / "plain.zip");
    // A superseded task still has to finish, even though its result is not used.
    TestSupport::wait(first.wait());
    spin(600);  // the first load has long had its password

    EXPECT_EQ(state->url(), std::optional<fs::path>(dir / "plain.zip"));
    EXPECT_EQ(state->name(), std::optional<std::string>("plain.zip"));
    EXPECT_EQ(state->type()->id, "zip");
    EXPECT_EQ(shown(), (std::vector<std::string>{"plain.txt"}));
    EXPECT_FALSE(state->openError());
    EXPECT_FALSE(state->error());
    EXPECT_FALSE(state->isBusy());
    EXPECT_EQ(state->isEncrypted(), std::optional<bool>(false));
    // The whole map is searched, not just the shown listing, since entries from the late load
    // could be in the model without being children of the current folder.
    for (const auto& [id, item] : state->entries()) EXPECT_NE(item->name(), "secret.txt");

    // Cancelled while it waits for the password, an open leaves an empty
    // model, which the late answer does not fill.
    asked.clear();
    state->open(dir / "locked.7z");
    // Copied for the same reason as above: the handle must outlast the cancel, so that the end of
    // the task can be waited for.
    auto cancelled = *state->openTask();
    for (int i = 0; i < 200 && asked.empty(); ++i) spin(5);
    ASSERT_EQ(asked.size(), 1u);
    state->cancelCurrentOperation();
    TestSupport::wait(cancelled.wait());
    // The provider still answers 400 ms after the question. This wait of 100 looks at the model
    // while the answer is pending, and the further 400 below brings the total to 500, past the
    // moment when it arrives.
    spin(100);
    EXPECT_FALSE(state->hasArchive());
    EXPECT_FALSE(state->root());
    EXPECT_TRUE(state->entries().empty());
    EXPECT_FALSE(state->openError());
    EXPECT_FALSE(state->isBusy());
    // The password window's answer, once it comes, changes nothing.
    spin(400);
    EXPECT_FALSE(state->hasArchive());
    EXPECT_TRUE(state->entries().empty());
}

TEST_F(RealArchive, TheThirdVolumeOfASplitSetOpensTheSet) {
    // The size is chosen to give three volumes. 5000 bytes stored uncompressed (-mx=0) in volumes
    // of 2 KiB fill 2048 + 2048, and the remaining 904 bytes go with the archive headers into
    // set.7z.003. A smaller file could leave the set without the volume this test opens.
    TestSupport::python("import os,sys\nopen(sys.argv[1],'wb').write(os.urandom(5000))", {(dir / "data.bin").string()});
    TestSupport::run({"7zz", "a", "-bd", "-v2k", "-mx=0", (dir / "set.7z").string(), (dir / "data.bin").string()});
    ASSERT_TRUE(fs::exists(dir / "set.7z.003"));
    std::vector<fs::path> folders;
    // The provider notes each path it is asked about and grants access. It holds a reference to
    // the local list, so it must not be called after this test body has ended.
    state->folderAccessProvider = [&folders](fs::path url) -> QCoro::Task<bool> {
        folders.push_back(url);
        co_return true;
    };

    open(dir / "set.7z.003");
    ASSERT_FALSE(state->openError()) << *state->openError();
    EXPECT_EQ(state->name(), std::optional<std::string>("set.7z"));
    EXPECT_EQ(state->url(), std::optional<fs::path>(dir / "set.7z.001"));
    // Access is asked for once, and for the first volume, not for the .003 that was picked: the
    // name is resolved before the question is put. The shown name drops the volume number
    // altogether.
    EXPECT_EQ(folders, std::vector<fs::path>{dir / "set.7z.001"});
    EXPECT_EQ(shown(), (std::vector<std::string>{"data.bin"}));
}

// Covers both answers to the password question on the same state. A declined open reports an error
// and leaves no archive, root or entries behind, and it does not stand in the way of the next open
// of the same file.
TEST_F(RealArchive, EncryptedHeadersAskAtOpenAndADeclineLeavesAnEmptyModel) {
    fs::create_directories(dir / "src" / "box");
    TestSupport::writeFile(dir / "src" / "box" / "in.txt", "in");
    TestSupport::run({"7zz", "a", "-bd", "-mhe=on", "-pSecret", (dir / "locked.7z").string(),
                      (dir / "src" / "box").string()});

    std::vector<fs::path> asked;
    // An empty optional is the declined question, which differs from a wrong password: the error
    // expected below speaks of a cancelled entry.
    answerPasswords(std::nullopt, &asked);
    open(dir / "locked.7z");
    EXPECT_EQ(asked, std::vector<fs::path>{dir / "locked.7z"});
    EXPECT_EQ(state->openError(), std::optional<std::string>("Password entry was cancelled."));
    EXPECT_FALSE(state->hasArchive());
    EXPECT_FALSE(state->root());
    EXPECT_TRUE(state->entries().empty());
    // Both forms of "nothing to show" are accepted here, no list at all and an empty list.
    EXPECT_FALSE(state->childItems() && !state->childItems()->empty());
    EXPECT_FALSE(state->isBusy());

    asked.clear();
    answerPasswords(std::string("Secret"), &asked);
    open(dir / "locked.7z");
    ASSERT_FALSE(state->openError()) << *state->openError();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(state->isEncrypted(), std::optional<bool>(true));
    EXPECT_EQ(shown(), (std::vector<std::string>{"box"}));
}

// Adds a file and a folder tree, removes an entry and saves over the opened file. The result is
// then checked three ways: by the names in the zip, by the files left on disk, and by the listing
// in this state and in a new one.
TEST_F(RealArchive, EditingAZipAndSavingInPlace) {
    TestSupport::python("import sys,zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                        "    z.writestr('a.txt','alpha')\n"
                        "    z.writestr('keep/b.txt','beta')\n"
                        "    z.writestr('old.txt','old')\n",
                        {(dir / "edit.zip").string()});
    fs::create_directories(dir / "add" / "folder" / "sub");
    TestSupport::writeFile(dir / "add" / "new.txt", "new");
    TestSupport::writeFile(dir / "add" / "folder" / "x.txt", "x");
    TestSupport::writeFile(dir / "add" / "folder" / "sub" / "y.txt", "y");

    open(dir / "edit.zip");
    ASSERT_FALSE(state->openError()) << *state->openError();
    ASSERT_TRUE(state->canBeEdited());
    EXPECT_TRUE(TestSupport::wait(state->add({dir / "add" / "new.txt", dir / "add" / "folder"}).value()));
    state->remove({child("old.txt")});
    // The edits show in the model at once, before anything is written. The added folder is sorted
    // in among the folders, so "folder" comes ahead of "keep" although it was added later.
    EXPECT_EQ(shown(), (std::vector<std::string>{"folder", "keep", "a.txt", "new.txt"}));

    auto saving = state->save();
    ASSERT_TRUE(saving);
    TestSupport::wait(saving->wait());
    // The end of the save task is not the end of the work, because the state then opens the
    // written file again in another task. Both the busy flag and that task have to settle before
    // the model is compared, or the listing could be read halfway through the reload.
    for (int i = 0; i < 400 && (state->isBusy() || !state->openTask() || !state->openTask()->isFinished()); ++i) spin(5);
    ASSERT_FALSE(state->saveError()) << *state->saveError();
    EXPECT_FALSE(state->hasPendingChanges());

    const std::set<std::string> expected{"a.txt", "keep/b.txt", "new.txt", "folder/x.txt", "folder/sub/y.txt"};
    EXPECT_EQ(zipFiles(dir / "edit.zip"), expected);
    // The full tree is compared to catch leftovers: a temporary or backup file beside edit.zip
    // would show up here. It also shows that adding copies the sources and leaves them in place.
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"add/", "add/folder/", "add/folder/sub/", "add/folder/sub/y.txt",
                                                "add/folder/x.txt", "add/new.txt", "edit.zip"}));

    // The model shows the written file, as a fresh model does.
    EXPECT_EQ(shown(), (std::vector<std::string>{"folder", "keep", "a.txt", "new.txt"}));
    state = makeState();
    open(dir / "edit.zip");
    EXPECT_EQ(shown(), (std::vector<std::string>{"folder", "keep", "a.txt", "new.txt"}));
    TestSupport::wait(state->openAsync(child("folder")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"sub", "x.txt"}));
}

// Saves a 7z with encrypted headers after adding a file. The password given once at open has to
// serve for writing the new archive and for loading it again.
TEST_F(RealArchive, SavingAnEncryptedArchiveInPlaceKeepsItsPassword) {
    fs::create_directories(dir / "src" / "box");
    TestSupport::writeFile(dir / "src" / "box" / "in.txt", "in");
    TestSupport::run({"7zz", "a", "-bd", "-mhe=on", "-pSecret", (dir / "locked.7z").string(),
                      (dir / "src" / "box").string()});
    TestSupport::writeFile(dir / "extra.txt", "extra");
    std::vector<fs::path> asked;
    answerPasswords(std::string("Secret"), &asked);
    open(dir / "locked.7z");
    ASSERT_FALSE(state->openError()) << *state->openError();
    ASSERT_TRUE(state->canBeEdited());
    EXPECT_TRUE(TestSupport::wait(state->add(dir / "extra.txt").value()));
    auto saving = state->save();
    ASSERT_TRUE(saving);
    TestSupport::wait(saving->wait());
    for (int i = 0; i < 400 && (state->isBusy() || !state->openTask() || !state->openTask()->isFinished()); ++i) spin(5);
    ASSERT_FALSE(state->saveError()) << *state->saveError();
    EXPECT_EQ(asked.size(), 1u);  // neither the save nor the reopen asked again
    EXPECT_EQ(shown(), (std::vector<std::string>{"box", "extra.txt"}));

    // Still locked: the 7zz command needs the password for the listing.
    auto locked = TestSupport::run({"7zz", "l", "-p", (dir / "locked.7z").string()});
    EXPECT_NE(locked.exitCode, 0);
    auto listed = TestSupport::run({"7zz", "l", "-pSecret", (dir / "locked.7z").string()});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("extra.txt"), std::string::npos);
}

TEST_F(RealArchive, CompressingWithAPasswordAndOpeningTheResult) {
    fs::create_directories(dir / "src" / "photos" / "raw");
    TestSupport::writeFile(dir / "src" / "photos" / "a.jpg", "A");
    TestSupport::writeFile(dir / "src" / "photos" / "raw" / "b.raw", "B");
    // The arguments are told apart by position alone, and std::nullopt converts to any optional,
    // so one that slips by a place can still compile. The reading half of this test is what shows
    // that the password took effect.
    SevenZipKit::CompressionOptions options(SevenZipKit::CompressionOptions::Format::sevenZ, 5, std::nullopt,
                                            std::nullopt, std::string("s3cret"), std::nullopt, true, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(TestSupport::wait(state->compress({dir / "src" / "photos"}, dir / "photos.7z", options, true)));

    auto reader = makeState();
    // The fixture's helpers work on its own state member, so the new state is swapped into that
    // place. The one that compressed lives on in reader, and the password has to come from the
    // provider set below, not from what it remembers.
    std::swap(state, reader);
    std::vector<fs::path> asked;
    answerPasswords(std::string("s3cret"), &asked);
    open(dir / "photos.7z");
    ASSERT_FALSE(state->openError()) << *state->openError();
    EXPECT_EQ(asked, std::vector<fs::path>{dir / "photos.7z"});
    EXPECT_EQ(state->isEncrypted(), std::optional<bool>(true));
    EXPECT_EQ(shown(), (std::vector<std::string>{"photos"}));
    TestSupport::wait(state->openAsync(child("photos")));
    EXPECT_EQ(shown(), (std::vector<std::string>{"raw", "a.jpg"}));

    // The password given at open serves the extraction too.
    fs::create_directories(dir / "out");
    state->extract({child("a.jpg")}, dir / "out", false);
    waitForJob();
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "a.jpg"), "A");
    EXPECT_EQ(asked.size(), 1u);
}

// Compression replaces nothing at its name, not even what appeared there
// after the name was chosen: the archive takes the next free name, and the
// answer says which.
TEST_F(RealArchive, CompressingNextToATakenNameAnswersTheNameWritten) {
    // With out.zip taken, the number goes before the extension and gives "out 2.zip". The odd
    // content of the taken file lets the test see that it was left as it was, and the state's url
    // has to follow the name really written.
    TestSupport::writeFile(dir / "a.txt", "A");
    TestSupport::writeFile(dir / "out.zip", "someone else's");
    const auto written = TestSupport::wait(state->compress({dir / "a.txt"}, dir / "out.zip", std::nullopt, true));
    EXPECT_EQ(written, dir / "out 2.zip");
    EXPECT_EQ(TestSupport::readFile(dir / "out.zip"), "someone else's");
    EXPECT_EQ(state->url(), dir / "out 2.zip");
}

// Extracts from the outer archive, then from the unfolded inner one, and drags a folder out of
// each. The moves between the levels matter, since an item has to be in the current listing when
// it is named.
TEST_F(RealArchive, ExtractingASelectionAndDraggingAFolderOut) {
    open(nestedFixture());
    ASSERT_FALSE(state->openError()) << *state->openError();
    TestSupport::wait(state->openAsync(child("docs")));

    fs::create_directories(dir / "picked");
    state->extract({child("readme.txt")}, dir / "picked", false);
    waitForJob();
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    // Only the file itself arrives, without a docs folder around it: paths are kept relative to
    // the folder being shown.
    EXPECT_EQ(tree(dir / "picked"), std::set<std::string>{"readme.txt"});
    EXPECT_EQ(TestSupport::readFile(dir / "picked" / "readme.txt"), "read me");

    // Entries of the unfolded nested archive come from its extracted copy.
    TestSupport::wait(state->openAsync(child("inner.zip")));
    fs::create_directories(dir / "nested");
    // A selected folder brings its contents along under its own name, while the file next to it
    // lands at the top of the target.
    state->extract({child("inner"), child("b.txt")}, dir / "nested", false);
    waitForJob();
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    EXPECT_EQ(tree(dir / "nested"), (std::set<std::string>{"b.txt", "inner/", "inner/a.txt"}));
    fs::create_directories(dir / "nestedDrop");
    TestSupport::wait(state->fulfillDrag(child("inner"), dir / "nestedDrop", "inner"));
    EXPECT_EQ(tree(dir / "nestedDrop"), (std::set<std::string>{"inner/", "inner/a.txt"}));
    state->openParent();

    // Two steps up are needed in all, from inner.zip to docs and from docs to the root, because
    // docs is a child of the root only.
    state->openParent();
    fs::create_directories(dir / "drop");
    TestSupport::wait(state->fulfillDrag(child("docs"), dir / "drop", "docs"));
    // The nested archive comes out as the file inner.zip, although it is unfolded in the model at
    // this point. Unfolding does not change what its parent folder holds.
    EXPECT_EQ(tree(dir / "drop"), (std::set<std::string>{"docs/", "docs/inner.zip", "docs/readme.txt"}));
    EXPECT_EQ(TestSupport::readFile(dir / "drop" / "docs" / "readme.txt"), "read me");
}

// Clearing the cache from the settings while this launch extracts (held at
// its password question, its temporary folder made) and shows a compressed
// tar through its unpacked copy, and while another live process holds its
// launch folder: both operations finish; only unheld, unused folders go.
TEST_F(RealArchive, ClearingTheCacheWhileOperationsRunLetsThemFinish) {
    // A tar engine that cannot read through the compression, so that the
    // compressed tar opens from an unpacked copy in the cache.
    store->setAutomatic(false);
    store->setSelectedEngine(Core::ArchiveEngineType::sevenZip, "tar");
    writeBundle(dir.path());
    TestSupport::writeFile(dir / "src" / "secret.txt", "hidden");
    // A zip made this way keeps its file names readable, so the open needs no password and the
    // question comes only when the entry is extracted. That is the moment at which the cache gets
    // cleared.
    TestSupport::run({"7zz", "a", "-bd", "-tzip", "-psecret", (dir / "locked.zip").string(),
                      (dir / "src" / "secret.txt").string()});

    open(dir / "bundle.tar.gz");
    ASSERT_FALSE(state->openError()) << *state->openError();
    ASSERT_EQ(state->tempDirectories_.size(), 1u);
    const fs::path unpacked = state->tempDirectories_.front();

    const fs::path cache = Core::CacheCleaner::folder();
    // This folder has no lock file and no process behind it, so it is the one the clearing has to
    // remove.
    fs::create_directories(cache / "ENDED-LAUNCH" / "TEMP");
    fs::create_directories(cache / "LIVE-LAUNCH");
    const fs::path liveLock = cache / "LIVE-LAUNCH" / Core::CacheCleaner::lockFileName;
    QProcess holder;
    // The flock command creates the lock file if it is missing and holds the lock while sleep
    // runs. It plays another live launch in a process of its own.
    holder.start(QStringLiteral("flock"), {QString::fromStdString(liveLock.string()), QStringLiteral("sleep"), QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted());
    // A started process need not have its lock yet, so the loop probes for it. Until the file
    // exists the open gives -1, and once it does, a non-blocking try that fails means the lock is
    // held. If the probe gets the lock itself, closing the descriptor gives it back.
    bool held = false;
    for (int i = 0; i < 400 && !held; ++i) {
        const int fd = ::open(liveLock.c_str(), O_RDONLY);
        held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        if (!held) spin(5);
    }
    ASSERT_TRUE(held);

    auto extracting = makeState();
    extracting->open(dir / "locked.zip");
    TestSupport::wait(extracting->openTask()->wait());
    ASSERT_FALSE(extracting->openError()) << *extracting->openError();
    auto cleared = std::make_shared<bool>(false);
    // The extraction is suspended while this coroutine runs. It clears the cache to the end before
    // it answers, so the work goes on in a cache that has just been cleared. The cleaner is a
    // local of the coroutine and lives across the co_await.
    extracting->passwordProvider = [cleared](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        Core::CacheCleaner cleaner;
        auto clearing = cleaner.clearUnused();
        co_await std::move(clearing);
        *cleared = true;
        co_return std::string("secret");
    };
    Item secret;
    // Searched by hand because this state is not the fixture's own. Without children the list is
    // empty, the item stays null and the assertion below stops the test.
    for (const auto& item : extracting->childItems().value_or(TestState::ItemList{}))
        if (item->name() == "secret.txt") secret = item;
    ASSERT_TRUE(secret);
    fs::create_directories(dir / "out");
    extracting->extract({secret}, dir / "out", false);
    waitForJob();
    EXPECT_TRUE(*cleared);
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "secret.txt"), "hidden");

    // The compressed tar still reads from its unpacked copy.
    EXPECT_TRUE(fs::exists(unpacked));
    TestSupport::wait(state->openAsync(child("pkg")));
    state->extract({child("file.txt")}, dir / "out", false);
    waitForJob();
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "file.txt"), "f");

    // This check gives the others their weight: had the clearing removed nothing, the surviving
    // copy and lock file would prove nothing.
    EXPECT_FALSE(fs::exists(cache / "ENDED-LAUNCH"));
    EXPECT_TRUE(fs::exists(liveLock));
    holder.kill();
    holder.waitForFinished();
}

}  // namespace
