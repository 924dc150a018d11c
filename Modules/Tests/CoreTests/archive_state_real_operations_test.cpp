// The archive state over the real engines, driven as the archive window drives
// it: adding into folders a zip implies without storing them, searching names
// stored decomposed, cancelling the opening of a large entry, and a password
// question left open when the open is cancelled.
#include "RealArchiveFixture.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>

using namespace StateTest;
using TestSupport::spin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The bytes of every file under a folder (missing folder: 0).
std::uintmax_t bytesUnder(const fs::path& folder) {
    std::uintmax_t total = 0;
    // The error code forms do not throw when a folder cannot be read, which matters while another
    // thread may be deleting files in it. A failure to open the folder or to step on ends the walk
    // with the sum so far.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

// A zip holding only the given files: python's zipfile stores no folder entries.
fs::path zipWithoutFolders(const fs::path& zip, const std::vector<std::string>& names) {
    std::string list;
    // The names travel as one argument with a line for each, so a name must not contain a line
    // break.
    for (const auto& name : names) list += name + "\n";
    TestSupport::python("import sys,zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                        "    for n in sys.argv[2].splitlines(): z.writestr(n, 'x')\n",
                        {zip.string(), list});
    return zip;
}

// The name is looked up among the current children, so nested folders have to be entered from the
// outside in, one call per level.
void enter(RealArchive& test, const std::string& name) { TestSupport::wait(test.state->openAsync(test.child(name))); }

TEST_F(RealArchive, FilesAddedInsideImpliedFoldersAreSavedThere) {
    struct Case {
        std::vector<std::string> stored;  // what the zip holds
        std::vector<std::string> path;    // folders entered before the add
        std::set<std::string> saved;      // what the saved zip holds
    };
    const std::vector<Case> cases{
        {{"implied/b.txt"}, {"implied"}, {"implied/b.txt", "implied/extra.txt"}},
        {{"one/two/b.txt"}, {"one", "two"}, {"one/two/b.txt", "one/two/extra.txt"}},
        {{"one/two/b.txt"}, {"one"}, {"one/extra.txt", "one/two/b.txt"}},
    };
    TestSupport::writeFile(dir / "extra.txt", "added");
    int n = 0;
    for (const auto& c : cases) {
        // Each case saves two files, so the traces read 2, 3 and 4 and tell the cases apart.
        SCOPED_TRACE(c.saved.size() + n);
        // A new model per case, so no edit or selected folder carries over.
        state = makeState();
        const fs::path zip = zipWithoutFolders(dir / ("case" + std::to_string(n++) + ".zip"), c.stored);
        open(zip);
        // The error is dereferenced only when the check fails, and then it is certain to hold a
        // text.
        ASSERT_FALSE(state->openError()) << *state->openError();
        for (const auto& folder : c.path) enter(*this, folder);
        ASSERT_TRUE(TestSupport::wait(state->add(dir / "extra.txt").value()));
        // The new file sorts last in all three cases: after b.txt in the first two, and after the
        // folder "two" in the third.
        EXPECT_EQ(shown().back(), "extra.txt");
        auto saving = state->save();
        ASSERT_TRUE(saving);
        TestSupport::wait(saving->wait());
        ASSERT_FALSE(state->saveError()) << *state->saveError();
        // Read back from the zip on disk. The added file must carry the full folder path although
        // the zip had no entry for those folders.
        EXPECT_EQ(zipFiles(zip), c.saved);
    }
}

TEST_F(RealArchive, SearchMatchesCanonicallyEquivalentNames) {
    const std::string composed = "caf\xC3\xA9";     // "café" with U+00E9
    const std::string decomposed = "cafe\xCC\x81";  // "cafe" + U+0301
    // The decomposed name lies inside folder "a" while the search starts at the root, so a hit
    // also shows that subfolders are searched.
    const fs::path zip = zipWithoutFolders(dir / "names.zip", {"a/" + decomposed + " noir.txt", composed + ".txt",
                                                               "CAF\xC3\x89 CR\xC3\x88ME.txt", "cafeteria.txt"});
    open(zip);
    ASSERT_FALSE(state->openError()) << *state->openError();
    struct Case {
        std::string typed;
        std::set<std::string> found;
    };
    // Case is ignored but accents count. Typing "cafe" finds cafeteria.txt alone, although the
    // decomposed name begins with the same four bytes: there the e and the combining accent form
    // one character.
    const std::vector<Case> cases{
        {composed, {decomposed + " noir.txt", composed + ".txt", "CAF\xC3\x89 CR\xC3\x88ME.txt"}},
        {decomposed, {decomposed + " noir.txt", composed + ".txt", "CAF\xC3\x89 CR\xC3\x88ME.txt"}},
        {"CAF\xC3\x89", {decomposed + " noir.txt", composed + ".txt", "CAF\xC3\x89 CR\xC3\x88ME.txt"}},
        {"cre\xCC\x80me", {"CAF\xC3\x89 CR\xC3\x88ME.txt"}},
        {"cafe", {"cafeteria.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        state->search(c.typed);
        // Read straight after the call, so the search has to be complete when it returns.
        const auto rows = shown();
        EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()), c.found);
    }
    state->clearError();  // nothing to dismiss: stays without an error
    EXPECT_FALSE(state->error());
}

TEST_F(RealArchive, CancellingTheOpeningOfALargeEntryKeepsTheArchiveAndItsEdits) {
    // 1.5 GB of zeros: extracting it takes far longer than the cancel waits.
    TestSupport::python("import sys,zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1],'w',compression=zipfile.ZIP_DEFLATED,compresslevel=1) as z:\n"
                        "    z.writestr('small.txt','s')\n"
                        "    with z.open('big.bin','w',force_zip64=True) as f:\n"
                        "        chunk=bytes(16<<20)\n"
                        "        for i in range(96): f.write(chunk)\n",
                        {(dir / "big.zip").string()});
    open(dir / "big.zip");
    ASSERT_FALSE(state->openError()) << *state->openError();
    TestSupport::writeFile(dir / "extra.txt", "added");
    ASSERT_TRUE(TestSupport::wait(state->add(dir / "extra.txt").value()));
    // The pending add is the edit that must survive the cancel.
    const auto edits = state->diff().size();
    ASSERT_EQ(edits, 1u);
    std::vector<fs::path> openedExternally;
    state->openFileExternally = [&](const fs::path& p) { openedExternally.push_back(p); };

    const fs::path cache = scratch() / "cache";
    state->open(child("big.bin"));
    // Busy is set before open returns, so the window can block further actions at once.
    EXPECT_TRUE(state->isBusy());
    spin(300);
    state->cancelCurrentOperation();
    // Polls for up to 1000 rounds of 10 ms, about ten seconds, because a real engine needs a
    // moment to notice the cancel.
    for (int i = 0; i < 1000 && state->isBusy(); ++i) spin(10);
    EXPECT_FALSE(state->isBusy());
    spin(50);
    // A first measurement to compare with one taken 300 ms later. The size may shrink as the
    // partial copy is removed, but growth would mean that the extraction is still running.
    const auto afterCancel = bytesUnder(cache);
    spin(300);
    EXPECT_LE(bytesUnder(cache), afterCancel);  // nothing writes on
    // The full entry is 96 chunks of 16 MiB, 1536 MiB in all, so staying below 1500 MiB shows that
    // it was not written out completely.
    EXPECT_LT(bytesUnder(cache), 1500ull << 20);

    EXPECT_TRUE(state->hasArchive());
    EXPECT_EQ(state->diff().size(), edits);
    EXPECT_EQ(state->name(), std::optional<std::string>("big.zip"));
    EXPECT_FALSE(state->error());
    EXPECT_TRUE(openedExternally.empty());
    // The added file is listed among the stored ones, in name order.
    EXPECT_EQ(shown(), (std::vector<std::string>{"big.bin", "extra.txt", "small.txt"}));
    EXPECT_EQ(state->status(), Core::ArchiveStateStatus::idle);

    // The archive still works: the small entry opens.
    TestSupport::wait(state->openAsync(child("small.txt")));
    ASSERT_EQ(openedExternally.size(), 1u);
    EXPECT_EQ(TestSupport::readFile(openedExternally.front()), "s");
}

TEST_F(RealArchive, CancellingAnOpenAnswersItsPasswordQuestionWithNone) {
    fs::create_directories(dir / "src");
    TestSupport::writeFile(dir / "src" / "a.txt", "A");
    // With -mhe=on the file names are encrypted too, so the password is needed for the listing
    // itself and the question comes up during the open.
    TestSupport::run({"7zz", "a", "-bd", "-mhe=on", "-pSecret", (dir / "locked.7z").string(),
                      (dir / "src" / "a.txt").string()});
    // The question stays open until the test lets the window answer.
    int asked = 0;
    // Shared, so that the provider holds its own reference to the flag and sees the change made by
    // the test.
    auto answerable = std::make_shared<bool>(false);
    state->passwordProvider = [&asked, answerable](Core::ArchivePasswordRequest)
        -> QCoro::Task<std::optional<std::string>> {
        ++asked;
        while (!*answerable) co_await QCoro::sleepFor(10ms);
        co_return std::string("Secret");
    };
    state->open(dir / "locked.7z");
    // Waits for the question, so the cancel comes while it is pending and not before the engine
    // has asked.
    for (int i = 0; i < 500 && asked == 0; ++i) spin(10);
    ASSERT_EQ(asked, 1);
    state->cancelCurrentOperation();
    // The provider is still looping at this point. The open can end only if the cancel stops
    // waiting for its answer.
    TestSupport::wait(state->openTask()->wait(), 5000);
    EXPECT_TRUE(state->openTask()->isFinished());
    EXPECT_FALSE(state->hasArchive());
    // A cancelled password question is not reported as a failure here, because the user ended the
    // open themselves.
    EXPECT_FALSE(state->openError());
    EXPECT_FALSE(state->isBusy());
    EXPECT_EQ(asked, 1);
    // The late answer changes nothing.
    *answerable = true;
    // Several of the provider's 10 ms rounds, so that it sees the flag and returns the correct
    // password to an open that is already over.
    spin(50);
    EXPECT_FALSE(state->hasArchive());
    EXPECT_TRUE(state->entries().empty());
}

}  // namespace
