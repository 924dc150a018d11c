// The app-URL handlers in process: real archives made at test time, the real
// archive state and engines, a recording window manager, desktop and
// question answerer, and the password window answered by the test.
#include <gtest/gtest.h>

#include <QTimer>
#include <QWidget>

#include <set>

#include "App/AppState.h"
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "Core/AppStorageKeys.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/UrlHandling/Handlers/AppUrlCompressHandlers.h"
#include "Core/UrlHandling/Handlers/AppUrlExtractHandlers.h"
#include "Core/Utilities/Text.h"
#include "FakeDesktop.h"
#include "Platform/UserDefaults.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"
#include "UrlHandlingTestSupport.h"

namespace {

namespace fs = std::filesystem;
using FinderMenu::AppUrl;
using FinderMenu::AppUrlAction;
using UrlTest::put;
using UrlTest::messagesSince;

// One application state, built on first use and kept for the whole process. The handlers of all
// tests take their catalog and engine selector from it, so whatever it holds carries over from
// test to test.
Zolvane::AppState& app() {
    static Zolvane::AppState state;
    return state;
}

// For checks where the order of the paths does not matter. Duplicates collapse too, so this cannot
// show that a path was revealed twice.
std::set<fs::path> asSet(const std::vector<fs::path>& paths) { return {paths.begin(), paths.end()}; }

// Runs one handler at a time to its end and then looks at what it left behind: files on disk, the
// paths handed to the desktop, the panels asked for, the windows requested, the jobs in the
// progress centre and the "url" log. Panel answers have to be queued before `handle`, because the
// handler asks while it runs. The desktop and question recorders keep adding up within a test, so
// a test that loops clears those it counts.
class Handlers : public testing::Test {
protected:
    void SetUp() override {
        AppTest::resetSettings();
        // The centre is shared by the whole process; finished jobs of an earlier test would turn
        // up among those checked here.
        Core::ExtractionProgressCenter::shared().clearFinished();
        since = std::chrono::system_clock::now();
    }

    template <typename Handler>
    void handle(AppUrl request) {
        std::unique_ptr<Zolvane::AppUrlHandler> handler;
        // Handlers that need nothing are made without arguments, the others get the catalog and
        // the engine selector. The choice is made at compile time because neither constructor call
        // would compile for the other kind.
        if constexpr (std::is_constructible_v<Handler>) {
            handler = std::make_unique<Handler>();
        } else {
            handler = std::make_unique<Handler>(app().catalog(), app().engineSelector());
        }
        // Waits for the handler to finish, as the tests read its results right after this returns.
        TestSupport::wait(handler->handle(request, windows), 60000);
    }

    static AppUrl request(AppUrlAction action, std::vector<fs::path> files, fs::path target) {
        AppUrl r;
        r.action = action;
        r.files = std::move(files);
        r.target = std::move(target);
        return r;
    }

    std::vector<std::string> messages() const { return messagesSince(since, {"url"}); }
    // The handler must reveal everything in one call, however many archives it worked on. A wrong
    // count is only noted here, so the empty case is caught before `front()`.
    std::vector<fs::path> revealedOnce() const {
        EXPECT_EQ(desktop->revealed.size(), 1u);
        return desktop->revealed.empty() ? std::vector<fs::path>{} : desktop->revealed.front();
    }

    TestSupport::TempDir dir;
    AppTest::FakeDesktop::Installed desktop = AppTest::FakeDesktop::install();
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    UrlTest::RecordingWindowManager windows;
    std::chrono::system_clock::time_point since;
};

// ---- Extract here ----

TEST_F(Handlers, ExtractHereRevealsTheNewTopLevelItemsOfEveryArchiveOnce) {
    // Plain extraction puts the items straight into the folder, so "a.zip" shows up as "a1.txt"
    // and "a2.txt". Smart extraction gives an archive with several top-level items a folder of its
    // own, so only "a" and "b" appear.
    struct Case {
        bool smart;
        std::set<std::string> revealed;
    };
    // The folder "shared" was there before: what the archive holds under that
    // name goes to a new "shared 2", and "shared" itself is never revealed.
    for (const Case& c : {Case{false, {"a1.txt", "a2.txt", "b.txt", "shared 2"}}, Case{true, {"a", "b"}}}) {
        SCOPED_TRACE(c.smart ? "smart" : "plain");
        // `revealedOnce` expects exactly one call, so the one of the previous round has to go.
        desktop->revealed.clear();
        Core::zolvaneShared().set(Core::Keys::smartExtraction, c.smart);
        TestSupport::TempDir here;
        put(here / "shared" / "old.txt", "old");
        UrlTest::makeZip(here / "a.zip", {{"a1.txt", "1"}, {"a2.txt", "2"}});
        UrlTest::makeZip(here / "b.zip", {{"shared/new.txt", "new"}, {"b.txt", "b"}});

        handle<Zolvane::AppUrlExtractHereHandler>(
            request(AppUrlAction::extractHere, {here / "a.zip", here / "b.zip"}, here.path()));

        std::set<fs::path> expected;
        for (const std::string& name : c.revealed) expected.insert(here / name);
        EXPECT_EQ(asSet(revealedOnce()), expected);
        // "new.txt" must not have been merged into the folder that was there before.
        EXPECT_EQ(UrlTest::tree(here / "shared"), std::vector<std::string>{"old.txt"});
    }
}

TEST_F(Handlers, ACancelledPasswordSkipsSilentlyAndAnUnopenableArchiveFailsAJob) {
    const fs::path here = dir.path();
    put(dir / "src" / "secret.txt", "secret");
    // `-mhe=on` encrypts the file names as well, so the archive cannot even be listed without the
    // password and the question comes when it is opened. Running in "src" keeps the member name
    // free of folders.
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-pright", "-mhe=on", (here / "locked.7z").string(), "secret.txt"},
                               dir / "src")
                  .exitCode,
              0);
    put(here / "notes.txt", "not an archive at all");
    UrlTest::makeZip(here / "good.zip", {{"good.txt", "good"}});
    // The password window is closed by the window manager, not by its buttons.
    UrlTest::PasswordWindowAnswerer closer([](QWidget* window, Zolvane::PasswordView*) { window->close(); });

    // The two archives that cannot be extracted come first, so "good.zip" is only reached if
    // neither of them ends the whole request.
    handle<Zolvane::AppUrlExtractHereHandler>(request(
        AppUrlAction::extractHere, {here / "locked.7z", here / "notes.txt", here / "good.zip"}, here));

    EXPECT_EQ(closer.windowsSeen(), 1);
    EXPECT_TRUE(UrlTest::PasswordWindowAnswerer::openWindows().empty());
    const auto logged = messages();
    // Closing the password window is the user's choice and not an error, so it leaves no log line,
    // while the text file does.
    EXPECT_FALSE(UrlTest::anyStartsWith(logged, "Could not open locked.7z"));
    EXPECT_TRUE(UrlTest::anyStartsWith(logged, "Could not open notes.txt"));
    const auto& jobs = Core::ExtractionProgressCenter::shared().jobs();
    std::vector<std::string> failed;
    for (const auto& job : jobs) {
        // The skipped archive has no job at all, not even a cancelled one.
        EXPECT_NE(job.archiveName, "locked.7z");
        if (job.state.kind == Core::ExtractionJob::State::Case::failed) failed.push_back(job.archiveName);
    }
    EXPECT_EQ(failed, std::vector<std::string>{"notes.txt"});
    // Smart extraction of a single item puts it directly into the target.
    EXPECT_EQ(revealedOnce(), std::vector<fs::path>{here / "good.txt"});
    // The source "src/secret.txt" is another path; this one would exist only if the locked archive
    // had been extracted.
    EXPECT_FALSE(fs::exists(here / "secret.txt"));
}

TEST_F(Handlers, HostileZipsExtractedHereWriteNothingOutsideTheTarget) {
    // With smart extraction the several items would get a folder of their own, and "../evil.txt"
    // would then end inside the target and prove nothing. Extracted directly, it would land in
    // `top`, which is checked below.
    Core::zolvaneShared().set(Core::Keys::smartExtraction, false);
    for (const std::string hostile : {"traversal", "absolute", "link"}) {
        SCOPED_TRACE(hostile);
        TestSupport::TempDir top;
        const fs::path target = top / "target";
        const fs::path outside = top / "outside";
        fs::create_directories(target);
        fs::create_directories(outside);
        // Python's zipfile stores such names as given. For the link, system 3 means Unix and the
        // upper 16 bits of the attributes hold the file mode, which marks the entry as a symbolic
        // link whose content is its destination. "link/through.txt" would then be written through
        // it into `outside`.
        TestSupport::python(R"(
import sys, zipfile, stat
archive, outside, hostile = sys.argv[1:4]
with zipfile.ZipFile(archive, 'w') as z:
    z.writestr('fine.txt', 'fine')
    if hostile == 'traversal':
        z.writestr('../evil.txt', 'evil')
        z.writestr('sub/../../evil2.txt', 'evil')
    if hostile == 'absolute':
        z.writestr(outside + '/absolute.txt', 'evil')
    if hostile == 'link':
        link = zipfile.ZipInfo('link')
        link.create_system = 3
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(link, outside)
        z.writestr('link/through.txt', 'evil')
)",
                            {(target / "hostile.zip").string(), outside.string(), hostile});

        handle<Zolvane::AppUrlExtractHereHandler>(
            request(AppUrlAction::extractHere, {target / "hostile.zip"}, target));

        // Where the absolute name and the write through the link would arrive.
        EXPECT_TRUE(UrlTest::tree(outside).empty());
        // Where the traversal names would arrive: "../evil.txt" and "sub/../../evil2.txt" both
        // lead from the target to `top`. The listing comes in no fixed order, hence the sort.
        std::vector<std::string> atTop;
        for (const auto& entry : fs::directory_iterator(top.path())) atTop.push_back(entry.path().filename().string());
        std::sort(atTop.begin(), atTop.end());
        EXPECT_EQ(atTop, (std::vector<std::string>{"outside", "target"}));
        // What was written of it (all or, when the extraction stopped, nothing) is inside.
        EXPECT_TRUE(fs::exists(target / "hostile.zip"));
    }
}

// ---- Extract to folders ----

TEST_F(Handlers, ExtractToFoldersMakesAFreeFolderPerArchiveAndRemovesAnEmptyOne) {
    const fs::path here = dir.path();
    // Takes the name "photos", so the folder for "photos.tar.gz", which loses both extensions, has
    // to become "photos 2". A plain file blocks the name just as a folder would.
    put(here / "photos", "a file named like the archive");
    put(dir / "src" / "one.jpg", "1");
    put(dir / "src" / "two.jpg", "2");
    ASSERT_EQ(TestSupport::run({"tar", "czf", (here / "photos.tar.gz").string(), "one.jpg", "two.jpg"}, dir / "src")
                  .exitCode,
              0);
    // No members: the folder made for this archive stays empty and has to be gone at the end.
    UrlTest::makeZip(here / "empty.zip", {});

    handle<Zolvane::AppUrlExtractToFolderHandler>(
        request(AppUrlAction::extractToFolder, {here / "photos.tar.gz", here / "empty.zip"}, here));

    EXPECT_EQ(UrlTest::tree(here / "photos 2"), (std::vector<std::string>{"one.jpg", "two.jpg"}));
    EXPECT_FALSE(fs::exists(here / "empty"));
    // Only the folder that was kept is revealed; the removed one must not be handed to the
    // desktop.
    EXPECT_EQ(revealedOnce(), std::vector<fs::path>{here / "photos 2"});
}

// ---- Extract to a chosen folder ----

TEST_F(Handlers, ExtractToACancelledPanelDoesNothing) {
    // A folder holding nothing but the archive, so that its whole content can be compared after
    // the cancel.
    const fs::path archives = dir / "archives";
    UrlTest::makeZip(archives / "a.zip", {{"a.txt", "a"}});
    questions->folderAnswers.push_back(std::nullopt);

    handle<Zolvane::AppUrlExtractToChosenFolderHandler>(request(AppUrlAction::extractTo, {archives / "a.zip"}, archives));

    ASSERT_EQ(questions->folderChoosers.size(), 1u);
    EXPECT_EQ(questions->folderChoosers[0].prompt, Zolvane::text("commonExtract"));
    EXPECT_EQ(questions->folderChoosers[0].message, Zolvane::text("archiveExtractChooseDestination"));
    EXPECT_TRUE(questions->folderChoosers[0].floating);
    // The panel starts where the archives are.
    EXPECT_EQ(questions->folderChoosers[0].directory, archives);
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Extract-to cancelled"));
    EXPECT_EQ(UrlTest::tree(archives), std::vector<std::string>{"a.zip"});
    // A cancelled panel leaves no grant behind.
    EXPECT_FALSE(Core::Sandbox::securityScopedURL(archives));
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(Handlers, ExtractToAFolderAboveEqualToOrBesideTheArchives) {
    // The destination may contain the archives' folder, be that folder, or lie next to it; the
    // outcome must be the same in each position.
    for (const std::string chosen : {"root", "root/archives", "root/beside"}) {
        SCOPED_TRACE(chosen);
        AppTest::resetSettings();
        // Panels and reveals add up over the rounds, while the checks below expect one of each per
        // round.
        questions->folderChoosers.clear();
        desktop->revealed.clear();
        TestSupport::TempDir top;
        const fs::path archives = top / "root" / "archives";
        UrlTest::makeZip(archives / "a.zip", {{"a.txt", "a"}});
        UrlTest::makeZip(archives / "b.zip", {{"b.txt", "b"}});
        fs::create_directories(top / "root" / "beside");
        questions->folderAnswers.push_back(top / chosen);

        handle<Zolvane::AppUrlExtractToChosenFolderHandler>(
            request(AppUrlAction::extractTo, {archives / "a.zip", archives / "b.zip"}, archives));

        // The archives' folder exists: no grant panel besides the destination.
        EXPECT_EQ(questions->folderChoosers.size(), 1u);
        // Choosing a destination also stores it as a grant, so the lookup for it finds exactly
        // that folder.
        EXPECT_EQ(Core::Sandbox::securityScopedURL(top / chosen), top / chosen);
        // Each archive holds a single item, so both files lie directly in the destination, and
        // both are revealed in one call.
        EXPECT_EQ(asSet(revealedOnce()), (std::set<fs::path>{top / chosen / "a.txt", top / chosen / "b.txt"}));
    }
}

// ---- Open and add to archive ----

TEST_F(Handlers, OpenShowsTheReachableArchivesAndLogsTheOthers) {
    UrlTest::makeZip(dir / "ok.zip", {{"x", "x"}});
    questions->folderAnswers.push_back(std::nullopt);  // the grant panel for the missing folder

    // The unreachable archive comes first: its refusal must not keep the second one from being
    // opened.
    handle<Zolvane::AppUrlOpenHandler>(request(AppUrlAction::open, {dir / "gone" / "lost.zip", dir / "ok.zip"}, dir.path()));

    EXPECT_EQ(windows.opened, std::vector<fs::path>{dir / "ok.zip"});
    ASSERT_EQ(questions->folderChoosers.size(), 1u);
    EXPECT_EQ(questions->folderChoosers[0].prompt, Zolvane::text("commonGrantAccess"));
    // The bytes are a long dash in UTF-8. The message names the file only, without its folder.
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "No access to lost.zip \xE2\x80\x94 archive cannot be read"));
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(Handlers, AddToArchiveOpensANewArchiveWindowAndWritesNothing) {
    put(dir / "a.txt", "a");
    put(dir / "b.txt", "b");
    handle<Zolvane::AppUrlAddToArchiveHandler>(
        request(AppUrlAction::addToArchive, {dir / "a.txt", dir / "b.txt"}, dir.path()));
    // Both files go into one window, in the order of the request; a window for each file would
    // give two entries.
    EXPECT_EQ(windows.created, (std::vector<std::vector<fs::path>>{{dir / "a.txt", dir / "b.txt"}}));
    // The files on disk are unchanged, since this action only prepares the window.
    EXPECT_EQ(UrlTest::tree(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(desktop->revealed.empty());

    // The file of the next request exists but its target folder "gone" does not, so access to the
    // target is what gets asked for and, with this empty answer, refused.
    questions->folderAnswers.push_back(std::nullopt);
    handle<Zolvane::AppUrlAddToArchiveHandler>(request(AppUrlAction::addToArchive, {dir / "a.txt"}, dir / "gone"));
    // Still the one window of the first request.
    EXPECT_EQ(windows.created.size(), 1u);
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "No access to gone \xE2\x80\x94 cannot add to archive"));
}

// ---- Compress ----

TEST_F(Handlers, CompressNamesTheArchiveAndRevealsIt) {
    // 13:05 UTC on 1 March 2025. The check on the name looks for the date alone, which is the same
    // day from UTC-12 to UTC+10.
    const FinderMenu::Date march = std::chrono::system_clock::time_point(std::chrono::seconds(1740834300));
    // One request and the archives it must produce. An empty target stands for the case's folder
    // itself, and `present` lists files that already take a name.
    struct Case {
        std::string label;
        AppUrlAction action;
        std::vector<std::string> files;   // relative to the case's folder
        std::string target;               // relative
        std::vector<std::string> present;
        std::optional<std::string> format;
        bool dated;
        std::vector<std::string> revealed;  // relative; "<dated>" for the dated name
    };
    // Names that are taken get a number: with "report.zip" present the result is "report 2.zip".
    // In the last case "a.txt" and "a.pdf" both lead to "a.zip"; as they are packed one after
    // another, the second finds the name taken and becomes "a 2.zip".
    const std::vector<Case> cases = {
        {"beside an archive of its name", AppUrlAction::compress, {"report.pdf"}, "", {"report.zip"}, {}, false,
         {"report 2.zip"}},
        {"several items, named after the folder", AppUrlAction::compress,
         {"Projects/a.txt", "Projects/b.txt", "Projects/c"}, "Projects", {}, {}, false, {"Projects/Projects.zip"}},
        {"7z by its extension", AppUrlAction::compress, {"report.pdf"}, "", {}, "7z", false, {"report.7z"}},
        {"dated", AppUrlAction::compress, {"report.pdf"}, "", {}, {}, true, {"<dated>"}},
        {"each, one after another", AppUrlAction::compressEach, {"a.txt", "a.pdf"}, "", {}, {}, false,
         {"a.zip", "a 2.zip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        desktop->revealed.clear();
        TestSupport::TempDir folder;
        for (const std::string& f : c.files) {
            // "Projects/c" becomes a folder, so that the items packed together are not all plain
            // files.
            if (f.ends_with("/c")) fs::create_directories(folder / f);
            else put(folder / f, "content of " + f);
        }
        for (const std::string& p : c.present) put(folder / p, "keep");
        AppUrl r = request(c.action, {}, folder / c.target);
        // Appending an empty path leaves a trailing separator, which makes a different path in
        // comparisons, so the folder's own path is used instead.
        if (c.target.empty()) r.target = folder.path();
        for (const std::string& f : c.files) r.files.push_back(folder / f);
        // Left empty in most cases, and the expected names then end in ".zip".
        r.format = c.format;
        if (c.dated) r.datedAt = march;

        if (c.action == AppUrlAction::compressEach) {
            handle<Zolvane::AppUrlCompressEachHandler>(r);
        } else {
            handle<Zolvane::AppUrlCompressHandler>(r);
        }

        std::vector<fs::path> expected;
        // The dated name is taken from the request's own naming, so the case need not spell out
        // the time of day. The date itself is checked separately below.
        for (const std::string& name : c.revealed)
            expected.push_back(name == "<dated>" ? folder / r.archiveName("report.zip", "zip") : folder / name);
        // Compared as a list, so the archives must also be revealed in the order of their files.
        EXPECT_EQ(revealedOnce(), expected);
        for (const fs::path& archive : expected) EXPECT_TRUE(fs::is_regular_file(archive)) << archive;
        // The file that held the name first must not be overwritten.
        for (const std::string& p : c.present) EXPECT_EQ(TestSupport::readFile(folder / p), "keep");
        // A 7z file begins with the bytes "7z", so this shows that the format was really used and
        // not just the extension.
        if (c.format == "7z") {
            EXPECT_EQ(TestSupport::readFile(expected.front()).substr(0, 2), "7z");
        }
        // Independent of `archiveName`: if that left the date out, the comparison above would
        // still agree with it.
        if (c.dated) {
            EXPECT_NE(expected.front().filename().string().find(" 2025-03-01 "), std::string::npos);
        }
    }
}

TEST_F(Handlers, CompressContentsPacksTheFolderItemsAtTheRoot) {
    // One file in a subfolder and one at the top, to show that the structure is kept while the
    // "Photos/" in front of it is not.
    put(dir / "Photos" / "Raw" / "x.raw", "raw");
    put(dir / "Photos" / "cover.jpg", "cover");
    fs::create_directories(dir / "Empty");

    handle<Zolvane::AppUrlCompressContentsHandler>(request(AppUrlAction::compressContents, {dir / "Photos"}, dir.path()));
    EXPECT_EQ(revealedOnce(), std::vector<fs::path>{dir / "Photos.zip"});
    auto names = UrlTest::zipNames(dir / "Photos.zip");
    // The order of the members is not part of the test. Capitals sort first, hence "Raw/" before
    // "cover.jpg".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Raw/", "Raw/x.raw", "cover.jpg"}));

    // The first archive was revealed too; cleared, the list shows only what the empty folder
    // causes.
    desktop->revealed.clear();
    handle<Zolvane::AppUrlCompressContentsHandler>(request(AppUrlAction::compressContents, {dir / "Empty"}, dir.path()));
    EXPECT_TRUE(desktop->revealed.empty());
    EXPECT_FALSE(fs::exists(dir / "Empty.zip"));
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Folder is empty \xE2\x80\x94 nothing to compress"));
}

TEST_F(Handlers, CompressForWindowsLeavesOutMacMetadataWhateverTheSetting) {
    // With the setting off, only the action itself can keep the metadata out.
    Platform::UserDefaults::standard().set(Core::Keys::excludeMacData, false);
    // Both actions go through the same handler. The plain one is the control: it packs the
    // metadata, which shows that the files would have been found.
    for (const AppUrlAction action : {AppUrlAction::compressForWindows, AppUrlAction::compress}) {
        SCOPED_TRACE(std::string(action.rawValue()));
        TestSupport::TempDir folder;
        put(folder / "Site" / "index.html", "<p>");
        put(folder / "Site" / ".DS_Store", "mac");
        put(folder / "Site" / "._index.html", "mac");
        put(folder / "Site" / "__MACOSX" / "y", "mac");
        handle<Zolvane::AppUrlCompressHandler>(request(action, {folder / "Site"}, folder.path()));
        const auto names = UrlTest::zipNames(folder / "Site.zip");
        // The members lie below "Site/", so a name starting with "._" always has a slash before
        // it; matching "/._" avoids hits in the middle of a name.
        const bool hasMacData = std::any_of(names.begin(), names.end(), [](const std::string& n) {
            return n.find(".DS_Store") != std::string::npos || n.find("/._") != std::string::npos ||
                   n.find("__MACOSX") != std::string::npos;
        });
        EXPECT_EQ(hasMacData, action == AppUrlAction::compress);
        // Leaving out "._index.html" must not take "index.html" with it.
        EXPECT_NE(std::find(names.begin(), names.end(), "Site/index.html"), names.end());
    }
}

TEST_F(Handlers, AWriteThatFailsIsLoggedAndNotRevealed) {
    put(dir / "a.txt", "a");
    // The target is a file: no archive can be written inside it.
    put(dir / "blocker", "x");
    handle<Zolvane::AppUrlCompressHandler>(request(AppUrlAction::compress, {dir / "a.txt"}, dir / "blocker"));
    EXPECT_TRUE(desktop->revealed.empty());
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Compress failed"));
    const auto& jobs = Core::ExtractionProgressCenter::shared().jobs();
    // Fatal, because `back()` needs at least one job. The last job is the one of this request.
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(jobs.back().state.kind, Core::ExtractionJob::State::Case::failed);
}

TEST_F(Handlers, ACancelledCompressionIsNotedAndNotRevealed) {
    // Large enough that the job is still running when the test cancels it.
    put(dir / "big.bin", "");
    // Extends the empty file to 2,000,000,000 zero bytes without writing them, which is quick and
    // takes little space where the file system supports sparse files.
    fs::resize_file(dir / "big.bin", 2'000'000'000);
    auto& center = Core::ExtractionProgressCenter::shared();
    // The job exists only once the handler is under way, and the test is then inside `handle`. A
    // repeating timer on the same event loop therefore looks every 5 ms and cancels whatever is
    // not finished.
    QTimer canceller;
    canceller.setInterval(5);
    QObject::connect(&canceller, &QTimer::timeout, [&center] {
        for (const auto& job : center.jobs())
            if (!job.isFinished()) center.requestCancel(job.id);
    });
    canceller.start();
    handle<Zolvane::AppUrlCompressHandler>(request(AppUrlAction::compress, {dir / "big.bin"}, dir.path()));
    canceller.stop();
    // A cancelled job is no success, so nothing is shown, and its log line differs from that of a
    // failed write.
    EXPECT_TRUE(desktop->revealed.empty());
    EXPECT_TRUE(UrlTest::anyStartsWith(messages(), "Compress cancelled"));
    EXPECT_EQ(UrlTest::tree(dir.path()), std::vector<std::string>{"big.bin"}) << "nothing of the write is left";
    ASSERT_FALSE(center.jobs().empty());
    // Compares the whole state, not just its kind as for the failed write.
    EXPECT_EQ(center.jobs().back().state, Core::ExtractionJob::State::cancelled());
}

}  // namespace
