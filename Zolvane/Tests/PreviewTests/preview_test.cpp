// The archive preview as its hosts use it: loads that end in an outline, a
// message or the locked notice; superseded loads; nested archives in the
// outline; and the two extractions of the button bar.
#include "ArchivePreviewUI/ArchivePreviewViewController.h"
#include "ArchivePreviewUI/PreviewHostWindow.h"
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "Core/AppStorageKeys.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Features/Debug/PreviewTestWindow.h"
#include "Platform/LogStore.h"
#include "PreviewProgram.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>

using ArchivePreviewUI::ArchiveOutlineModel;
using ArchivePreviewUI::ArchivePreviewViewController;
using ArchivePreviewUI::PreviewHostWindow;
using JobCase = Core::ExtractionJob::State::Case;
namespace fs = std::filesystem;

namespace {

// Archives made once for the whole program.
struct Fixtures {
    // Owns the folder that all the paths below point into, so the archives stay on disk as long as
    // this object lives.
    TestSupport::TempDir dir;
    fs::path outline, locked, outerOfEncrypted, empty, truncated, big, small;

    // The steps build on each other: deeper.zip goes into inner.7z, inner.7z goes into
    // outline.zip, and its first bytes also become the broken and truncated archives. Keep that
    // order when adding files.
    Fixtures() {
        const fs::path d = dir.path();
        // A nested 7z that holds a zip of its own.
        TestSupport::writeFile(d / "deep.txt", "deep down");
        TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('deep.txt', 'deep down')
)", {(d / "deeper.zip").string()});
        TestSupport::writeFile(d / "a.txt", "alpha");
        run({"7zz", "a", "-bd", "-y", (d / "inner.7z").string(), (d / "a.txt").string(), (d / "deeper.zip").string()});
        outline = d / "outline.zip";
        // The entries are written in the order the outline is expected to show them. folder.zip is
        // a folder despite its name, broken.7z has an archive's name but only 40 bytes of content,
        // and hidden names occur both at the top and inside docs.
        TestSupport::python(R"(
import sys, zipfile
inner = open(sys.argv[2], 'rb').read()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('docs/', '')
    z.writestr('docs/readme.txt', 'read me')
    z.writestr('docs/.secret', 'hidden inside')
    z.writestr('.hidden', 'hidden')
    z.writestr('folder.zip/', '')
    z.writestr('folder.zip/inside.txt', 'inside')
    z.writestr('inner.7z', inner)
    z.writestr('broken.7z', inner[:40])
    z.writestr('empty.bin', '')
)", {outline.string(), (d / "inner.7z").string(), (d / "deeper.zip").string()});

        locked = d / "locked.7z";
        // With -mhe=on the list of names is encrypted too, so the password is already needed to
        // list the archive, not just to extract from it.
        run({"7zz", "a", "-bd", "-y", "-mhe=on", "-psecret", locked.string(), (d / "a.txt").string()});
        // Names in the clear, contents encrypted.
        TestSupport::writeZipCryptoWhereWrongPassesTheCheck(d / "contents.zip");
        // The outer zip has no encryption of its own, so it lists freely and the password comes up
        // first when contents.zip inside it is opened.
        outerOfEncrypted = d / "outer.zip";
        TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('plain.txt', 'plain')
    z.write(sys.argv[2], 'contents.zip')
)", {outerOfEncrypted.string(), (d / "contents.zip").string()});

        // Closing a new zip without adding anything still writes a valid archive, so this one
        // opens without an error and lists nothing.
        empty = d / "empty.zip";
        TestSupport::python("import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()\n", {empty.string()});

        truncated = d / "truncated.7z";
        const std::string whole = TestSupport::readFile(d / "inner.7z");
        // A 7z archive keeps its list of entries at the end, so the first 40 bytes still look like
        // the format but cannot be listed.
        TestSupport::writeFile(truncated, whole.substr(0, 40));

        // One slow to list, one quick, to finish two loads in either order.
        big = d / "big.zip";
        // The names run from big-00000.txt to big-29999.txt. The entries are empty, so the time
        // goes into their number and not into their data.
        TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(30000):
        z.writestr('big-%05d.txt' % i, '')
)", {big.string()});
        small = d / "small.zip";
        TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('small.txt', 'small')
)", {small.string()});
    }

    // ASSERT needs a function that returns void, which a constructor is not. A failure leaves just
    // this function: the constructor carries on with its next step and the test is marked as
    // failed.
    static void run(const std::vector<std::string>& argv) {
        const auto result = TestSupport::run(argv);
        ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
    }
};

// Built on the first call and then shared by the tests, which must therefore treat the archives as
// read-only.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// The log holds records of the whole process, so the start time keeps out those of earlier tests
// and the category those of other parts of the program.
std::vector<Platform::LogStore::Entry> previewRecords(std::chrono::system_clock::time_point since) {
    std::vector<Platform::LogStore::Entry> out;
    for (auto& e : Platform::LogStore::readCurrentProcess(since))
        if (e.category == "quicklook") out.push_back(std::move(e));
    return out;
}

// The message must stand at the very start and be followed by a space or the end. "Preview
// requested" has 17 characters, so a longer record counts if character 17 is a space. The sizes
// are compared first, which keeps that index in range.
int countMessages(const std::vector<Platform::LogStore::Entry>& records, const std::string& message) {
    return static_cast<int>(std::count_if(records.begin(), records.end(),
                                          [&](const auto& e) {
                                              // The stored text is the message, then the record's tail.
                                              return e.message.rfind(message, 0) == 0 &&
                                                     (e.message.size() == message.size() ||
                                                      e.message[message.size()] == ' ');
                                          }));
}

// Spins the event loop until the condition holds (or fails the test after
// the timeout).
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // A timeout is reported as false and nothing more, so a caller that depends on the
        // condition has to wrap the call in ASSERT_TRUE. The condition is tested before the clock,
        // so one that has just come true still counts.
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Lists the direct children of the parent, or the top level when no parent is given. An archive
// row that has not been opened yet has no rows and gives an empty list.
QStringList topLevelNames(const ArchiveOutlineModel& model, const QModelIndex& parent = {}) {
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data().toString();
    return names;
}

// Returns an invalid index if no row has the name. An invalid index as the parent means the top
// level, so when lookups are nested, a missing outer row makes the inner one search the top level.
QModelIndex rowNamed(const ArchiveOutlineModel& model, const QString& name, const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row)
        if (model.index(row, 0, parent).data().toString() == name) return model.index(row, 0, parent);
    return {};
}

// Each test gets fresh settings, its own window and its own starting point in the log. The
// archives and the progress center are shared.
class PreviewTest : public testing::Test {
protected:
    // The settings are reset before the window is built, so it does not start from what the last
    // test left. The start time is taken last, which keeps records from setting up out of the
    // counts.
    void SetUp() override {
        AppTest::resetSettings();
        fixtures();
        Zolvane::routePreviewQuestions();
        window = std::make_unique<PreviewHostWindow>();
        window->show();
        since = std::chrono::system_clock::now();
    }
    void TearDown() override {
        // Extractions still reporting finish before the next test.
        waitUntil([] { return !Core::ExtractionProgressCenter::shared().hasActiveJobs(); });
        // The center outlives the test. Finished jobs left in it would upset tests that expect an
        // empty list or exactly two jobs.
        Core::ExtractionProgressCenter::shared().clearFinished();
        window.reset();
    }

    ArchivePreviewViewController& preview() { return *window->preview(); }
    ArchiveOutlineModel& model() { return *preview().contentViewController()->archiveViewController()->model(); }
    QTreeView& tree() { return *preview().contentViewController()->archiveViewController()->outlineView(); }

    void load(const fs::path& file) {
        // The spy is connected before the load starts, so an end signalled early is not missed.
        // Waiting for the task alone is not enough: loadPreview can return before the open has
        // ended, as it does for a locked archive.
        QSignalSpy finished(&preview(), &ArchivePreviewViewController::loadFinished);
        TestSupport::wait(preview().loadPreview(file));
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    }

    std::unique_ptr<PreviewHostWindow> window;
    std::chrono::system_clock::time_point since;
};

}  // namespace

TEST_F(PreviewTest, BeforeAnyLoadTheEmptyOutlineShows) {
    // These checks work because SetUp has shown the window: a widget in a hidden window never
    // counts as visible.
    EXPECT_TRUE(preview().contentViewController()->isVisible());
    EXPECT_FALSE(preview().messageLabel()->isVisible());
    EXPECT_FALSE(preview().lockedNotice()->isVisible());
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_EQ(model().columnCount(), 4);
    QStringList headers;
    for (int c = 0; c < 4; ++c) headers << model().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList{"Name", "Packed Size", "Size", "Date Modified"}));
}

TEST_F(PreviewTest, LoadsEndInTheOutlineOrAMessage) {
    struct Case {
        fs::path file;
        bool outline;
        QString messageStart;
    };
    // The good archive comes first and again last. The last pass shows that a message from a
    // failed or empty load gives way to the outline.
    const std::vector<Case> cases{
        {fixtures().outline, true, {}},
        {fixtures().truncated, false, QString::fromUtf8("Couldn’t read this archive.\n")},
        {fixtures().empty, false, QStringLiteral("No entries read from this archive.\nentries: ")},
        {fixtures().outline, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        load(c.file);
        EXPECT_EQ(preview().contentViewController()->isVisible(), c.outline);
        EXPECT_EQ(preview().messageLabel()->isVisible(), !c.outline);
        EXPECT_FALSE(preview().lockedNotice()->isVisible());
        if (c.outline) {
            // Hidden entries are left out unless shown; rows keep the
            // archive's order.
            EXPECT_EQ(topLevelNames(model()),
                      (QStringList{"docs", "folder.zip", "inner.7z", "broken.7z", "empty.bin"}));
        } else {
            const QString message = preview().messageLabel()->text();
            EXPECT_TRUE(message.startsWith(c.messageStart)) << message.toStdString();
            // A single line break means two lines: the fixed sentence, then the error or the
            // count. The size check after it makes sure that the second line is not blank.
            EXPECT_EQ(message.count(QLatin1Char('\n')), 1) << message.toStdString();
            EXPECT_GT(message.size(), c.messageStart.size()) << "the error or count follows";
        }
    }
    // Four loads give four requests and four ends, because a failed load is logged as finished
    // too. The truncated archive is the one failure; the empty one is read correctly and counts as
    // no error.
    const auto records = previewRecords(since);
    EXPECT_EQ(countMessages(records, "Preview requested"), 4);
    EXPECT_EQ(countMessages(records, "Preview load finished"), 4);
    EXPECT_EQ(countMessages(records, "Preview load failed"), 1);
}

TEST_F(PreviewTest, AnEmptyArchiveCountsZeroEntries) {
    load(fixtures().empty);
    EXPECT_EQ(preview().messageLabel()->text(), QStringLiteral("No entries read from this archive.\nentries: 0"));
}

TEST_F(PreviewTest, ALockedArchiveShowsTheNoticeWithoutAskingAndReturnsEarly) {
    auto questions = AppTest::RecordingQuestions::install();
    QSignalSpy finished(&preview(), &ArchivePreviewViewController::loadFinished);
    int returns = 0;
    // Starts at -1 so that a coroutine that never got past its wait cannot be mistaken for one
    // that saw 0 ends.
    qsizetype endsSeenAtReturn = -1;
    // The captures live in the lambda object and not in the coroutine's frame, so the lambda is
    // kept in a named variable that outlives the task.
    auto loadAndLook = [&]() -> QCoro::Task<void> {
        co_await preview().loadPreview(fixtures().locked);
        ++returns;
        // Read in the same step in which the wait resumes, before other events can run, so it
        // shows how things stood at the moment of return.
        endsSeenAtReturn = finished.count();
    };
    TestSupport::wait(loadAndLook());
    EXPECT_EQ(endsSeenAtReturn, 0) << "loadPreview returns at the password request, before the open ends";
    EXPECT_TRUE(preview().lockedNotice()->isVisible());
    EXPECT_FALSE(preview().contentViewController()->isVisible());
    EXPECT_FALSE(preview().messageLabel()->isVisible());
    EXPECT_EQ(preview().lockedLabel()->text(),
              QStringLiteral("This archive is password protected.\nOpen this archive in Zolvane to enter the password."));

    // The open then ends, cancelled: nothing replaces the notice and nothing
    // is logged as finished or failed.
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    // The signal has already come. The pause gives late work a chance to run, so that a message
    // replacing the notice afterwards would be caught.
    QTest::qWait(50);
    EXPECT_EQ(returns, 1);
    EXPECT_TRUE(preview().lockedNotice()->isVisible());
    EXPECT_FALSE(preview().messageLabel()->isVisible());
    EXPECT_TRUE(questions->alerts.empty());
    const auto records = previewRecords(since);
    EXPECT_EQ(countMessages(records, "Archive is locked, offering the hand-off"), 1);
    EXPECT_EQ(countMessages(records, "Preview load finished"), 0);
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const auto& e) {
        return e.level == static_cast<int>(Platform::LogStore::Level::error);
    }));

    // The next load hides the notice at once and shows its own result.
    load(fixtures().outline);
    EXPECT_FALSE(preview().lockedNotice()->isVisible());
    EXPECT_TRUE(preview().contentViewController()->isVisible());
}

TEST_F(PreviewTest, TwoQuickLoadsEndShowingTheSecondInEitherOrder) {
    const std::vector<std::pair<fs::path, fs::path>> orders{
        {fixtures().big, fixtures().small},  // the first ends last
        {fixtures().small, fixtures().big},  // the first ends first
    };
    for (const auto& [first, second] : orders) {
        SCOPED_TRACE(first.filename().string() + " then " + second.filename().string());
        bool firstReturned = false, secondReturned = false;
        // The path is taken by value, so the coroutine has its own copy across the suspension. The
        // flag is a reference to a variable of this loop pass, so both tasks must be finished
        // before the pass ends.
        auto run = [](ArchivePreviewViewController& p, fs::path file, bool& returned) -> QCoro::Task<void> {
            co_await p.loadPreview(file);
            returned = true;
        };
        auto a = run(preview(), first, firstReturned);
        // The load must not complete inside the call itself, or the two loads would not overlap.
        EXPECT_FALSE(firstReturned);
        auto b = run(preview(), second, secondReturned);
        // The first call is released as soon as the second starts.
        QCoreApplication::processEvents();
        EXPECT_TRUE(firstReturned);
        TestSupport::wait(std::move(b));
        EXPECT_TRUE(secondReturned);
        // Let the other open end too; it must change nothing.
        QTest::qWait(300);
        // The state is by now that of the second load, so this waits for the second open. The
        // first one is covered by the fixed pauses around it.
        ASSERT_TRUE(waitUntil([&] { return preview().state()->openTask()->isFinished(); }));
        QTest::qWait(100);
        EXPECT_EQ(preview().state()->url(), std::optional<fs::path>(second));
        // The same state object must be in both controllers; otherwise the outline could show one
        // load while the preview reports another.
        EXPECT_EQ(preview().contentViewController()->state(), preview().state());
        const bool secondIsSmall = second == fixtures().small;
        // The row count tells the two archives apart: 1 for the small one, 30000 for the big one.
        EXPECT_EQ(model().rowCount(), secondIsSmall ? 1 : 30000);
        // The first task was released long ago, but it is still waited for, so its coroutine is
        // finished before the flag it writes to goes away.
        TestSupport::wait(std::move(a));
    }
}

TEST_F(PreviewTest, ASupersededLockedLoadLeavesTheViewAlone) {
    auto questions = AppTest::RecordingQuestions::install();
    QSignalSpy finished(&preview(), &ArchivePreviewViewController::loadFinished);
    // No events run between the two calls, so the locked archive is already superseded when its
    // password request arrives.
    auto first = preview().loadPreview(fixtures().locked);
    auto second = preview().loadPreview(fixtures().outline);
    TestSupport::wait(std::move(second));
    // The superseded call has to return as well; a caller waiting on it would otherwise hang.
    TestSupport::wait(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
    // The locked archive's open ends too, its request answered with nothing.
    QTest::qWait(300);
    EXPECT_FALSE(preview().lockedNotice()->isVisible());
    EXPECT_TRUE(preview().contentViewController()->isVisible());
    // Even the log entry is left out, because the request belongs to a load that is no longer
    // current.
    EXPECT_EQ(countMessages(previewRecords(since), "Archive is locked, offering the hand-off"), 0);
    EXPECT_TRUE(questions->alerts.empty());
}

TEST_F(PreviewTest, NestedArchivesOpenOnExpandToAnyDepth) {
    load(fixtures().outline);
    const QModelIndex inner = rowNamed(model(), "inner.7z");
    ASSERT_TRUE(inner.isValid());
    // An unopened archive claims children while its row count is 0. That gives the row its
    // expander before anything inside has been read.
    EXPECT_TRUE(model().hasChildren(inner));
    EXPECT_EQ(model().rowCount(inner), 0);

    auto* controller = preview().contentViewController()->archiveViewController();
    // Connected before the first expand and used for both levels, so its count keeps rising: 1
    // after inner.7z and 2 after deeper.zip.
    QSignalSpy ended(controller, &ArchivePreviewUI::ArchiveViewController::nestedOpenEnded);
    // Two expand requests while it opens start one open; the row stays
    // collapsed and shows the spinner meanwhile.
    tree().expand(inner);
    tree().expand(inner);
    EXPECT_FALSE(tree().isExpanded(inner));
    EXPECT_TRUE(inner.data(ArchiveOutlineModel::loadingRole).toBool());
    EXPECT_TRUE(inner.data(Qt::DecorationRole).isNull()) << "the spinner replaces the icon";
    ASSERT_TRUE(waitUntil([&] { return ended.count() > 0; }));
    // Time for a second open to show itself, in case the second expand request had started one.
    QTest::qWait(50);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(countMessages(previewRecords(since), "Opening nested archive"), 1);
    EXPECT_FALSE(inner.data(ArchiveOutlineModel::loadingRole).toBool());
    // The view refused to expand earlier, so the row is expanded by the controller once the
    // contents are there. The same index is used before and after, so opening must not invalidate
    // it.
    EXPECT_TRUE(tree().isExpanded(inner));
    EXPECT_EQ(topLevelNames(model(), inner), (QStringList{"a.txt", "deeper.zip"}));

    // A second level.
    const QModelIndex deeper = rowNamed(model(), "deeper.zip", inner);
    ASSERT_TRUE(deeper.isValid());
    EXPECT_TRUE(model().hasChildren(deeper));
    tree().expand(deeper);
    ASSERT_TRUE(waitUntil([&] { return ended.count() > 1; }));
    EXPECT_TRUE(tree().isExpanded(deeper));
    EXPECT_EQ(topLevelNames(model(), deeper), QStringList{"deep.txt"});
    // The way back up must work across the border between two archives: the parent of a row in
    // deeper.zip is the row of deeper.zip itself.
    EXPECT_EQ(model().parent(model().index(0, 0, deeper)), deeper);
}

TEST_F(PreviewTest, FoldersExpandWithoutAnOpenAndShowNoSizes) {
    load(fixtures().outline);
    const QModelIndex folder = rowNamed(model(), "folder.zip");
    ASSERT_TRUE(folder.isValid());
    // Whether a row needs an open depends on its being a folder, not on its name. This one ends in
    // .zip and still expands at once, without waiting.
    tree().expand(folder);
    EXPECT_TRUE(tree().isExpanded(folder));
    EXPECT_FALSE(folder.data(ArchiveOutlineModel::loadingRole).toBool());
    EXPECT_EQ(topLevelNames(model(), folder), QStringList{"inside.txt"});
    EXPECT_EQ(countMessages(previewRecords(since), "Opening nested archive"), 0);
    // Folder rows have empty size cells; so has a file of 0 bytes.
    for (const char* name : {"docs", "folder.zip", "empty.bin"})
        for (int column : {1, 2})
            EXPECT_EQ(rowNamed(model(), name).siblingAtColumn(column).data().toString(), QString()) << name;
    // The unit is "bytes" below 1000, so this also relies on inner.7z staying that small. At 1000
    // bytes the text would read "1 KB".
    EXPECT_EQ(rowNamed(model(), "inner.7z").siblingAtColumn(2).data().toString().right(5), QStringLiteral("bytes"));
    EXPECT_FALSE(rowNamed(model(), "inner.7z").siblingAtColumn(3).data().toString().isEmpty());
    EXPECT_EQ(model().index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignRight | Qt::AlignVCenter);
}

TEST_F(PreviewTest, AFailedNestedOpenReturnsToUnopenedAndRetries) {
    load(fixtures().outline);
    auto* controller = preview().contentViewController()->archiveViewController();
    // A failed open emits the signal as well, which is why the count can be compared with the
    // attempt number.
    QSignalSpy ended(controller, &ArchivePreviewUI::ArchiveViewController::nestedOpenEnded);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Looked up anew in each pass instead of keeping an index across a failed open.
        const QModelIndex broken = rowNamed(model(), "broken.7z");
        ASSERT_TRUE(broken.isValid());
        tree().expand(broken);
        ASSERT_TRUE(waitUntil([&] { return ended.count() == attempt; }));
        EXPECT_FALSE(tree().isExpanded(broken));
        EXPECT_TRUE(model().hasChildren(broken)) << "still an unopened archive";
        EXPECT_FALSE(broken.data(ArchiveOutlineModel::loadingRole).toBool());
    }
    // Two records prove that the second expand really tried again and did not reuse the first
    // failure.
    EXPECT_EQ(countMessages(previewRecords(since), "Opening nested archive"), 2);
}

TEST_F(PreviewTest, HiddenEntriesShowOnlyWhenChosenAndThenFaded) {
    // Set before the load, so that the listing is made with it from the start.
    Core::zolvaneShared().set(Core::Keys::showHiddenFiles, true);
    load(fixtures().outline);
    const QModelIndex hidden = rowNamed(model(), ".hidden");
    ASSERT_TRUE(hidden.isValid());
    EXPECT_TRUE(hidden.data(ArchiveOutlineModel::hiddenRole).toBool());
    EXPECT_FALSE(rowNamed(model(), "docs").data(ArchiveOutlineModel::hiddenRole).toBool());
    // The setting reaches into folders too: .secret lies inside docs, not at the top.
    EXPECT_TRUE(rowNamed(model(), ".secret", rowNamed(model(), "docs")).isValid());
    // Turned off in the state: the listings are read again.
    preview().state()->setShowsHiddenFiles(false);
    // Checked without a wait, so the change must take effect within the call.
    EXPECT_FALSE(rowNamed(model(), ".hidden").isValid());
    EXPECT_FALSE(rowNamed(model(), ".secret", rowNamed(model(), "docs")).isValid());
}

TEST_F(PreviewTest, ListingsAreComputedOncePerRevision) {
    load(fixtures().big);
    // Taken after the load, so the listing work of the load itself is not counted.
    const auto before = model().listingsComputed();
    tree().scrollToBottom();
    QTest::qWait(20);
    tree().scrollToTop();
    QTest::qWait(20);
    // Steps of 997 touch 31 rows spread over the list, from 0 to 29910. Reading their names must
    // come from the listing already made.
    for (int row = 0; row < model().rowCount(); row += 997) (void)model().index(row, 0).data();
    // The top level and at most the few rows asked whether they have children.
    EXPECT_LE(model().listingsComputed() - before, 200);
}

TEST_F(PreviewTest, ExtractArchiveAndExtractSelectedWriteTheFiles) {
    auto questions = AppTest::RecordingQuestions::install();
    load(fixtures().outline);
    auto* bar = preview().contentViewController()->buttonBarViewController();
    auto& center = Core::ExtractionProgressCenter::shared();

    // Before a load has succeeded the buttons do nothing.
    {
        PreviewHostWindow fresh;
        fresh.show();
        auto* freshBar = fresh.preview()->contentViewController()->buttonBarViewController();
        QTest::mouseClick(freshBar->extractAllButton(), Qt::LeftButton);
        QTest::mouseClick(freshBar->extractSelectedButton(), Qt::LeftButton);
        QTest::qWait(20);
        EXPECT_TRUE(questions->folderChoosers.empty());
    }

    // Without a selection no folder is asked for.
    tree().clearSelection();
    QTest::mouseClick(bar->extractSelectedButton(), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_TRUE(questions->folderChoosers.empty());

    // A cancelled question extracts nothing.
    questions->folderAnswers.push_back(std::nullopt);
    QTest::mouseClick(bar->extractAllButton(), Qt::LeftButton);
    QTest::qWait(20);
    // The folder was asked for once and the answer was to cancel, so the click did arrive and the
    // empty job list is due to the answer.
    EXPECT_EQ(questions->folderChoosers.size(), 1u);
    EXPECT_TRUE(center.jobs().empty());

    TestSupport::TempDir all, some;
    // Switched off so that the files are expected straight under the chosen folder, as
    // docs/readme.txt, without a folder named after the archive.
    Core::zolvaneShared().set(Core::Keys::smartExtraction, false);
    questions->folderAnswers.push_back(all.path());
    QTest::mouseClick(bar->extractAllButton(), Qt::LeftButton);
    // Both halves are needed. Before the job is registered there are no active jobs either, so the
    // second half alone would be true too early.
    ASSERT_TRUE(waitUntil([&] { return !center.jobs().empty() && !center.hasActiveJobs(); }));
    EXPECT_EQ(center.jobs().back().state.kind, JobCase::done) << center.jobs().back().state.message;
    EXPECT_EQ(TestSupport::readFile(all.path() / "docs" / "readme.txt"), "read me");
    EXPECT_EQ(questions->folderChoosers.back().parent, window.get()) << "asked over the preview's window";

    // Select without Clear adds to the selection, so docs and empty.bin end up selected together.
    // Rows extends each to all its columns.
    tree().selectionModel()->select(rowNamed(model(), "docs"),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    tree().selectionModel()->select(rowNamed(model(), "empty.bin"),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto selected = preview().contentViewController()->archiveViewController()->selectedItems();
    ASSERT_TRUE(selected);
    // Two rows of four columns are eight selected cells, but they must give two items, one for
    // each row.
    ASSERT_EQ(selected->size(), 2u);
    EXPECT_EQ((*selected)[0]->name(), "docs");
    questions->folderAnswers.push_back(some.path());
    QTest::mouseClick(bar->extractSelectedButton(), Qt::LeftButton);
    // The finished first job stays in the center's list, so the new one is number 2.
    ASSERT_TRUE(waitUntil([&] { return center.jobs().size() == 2 && !center.hasActiveJobs(); }));
    EXPECT_EQ(center.jobs().back().state.kind, JobCase::done) << center.jobs().back().state.message;
    EXPECT_EQ(TestSupport::readFile(some.path() / "docs" / "readme.txt"), "read me");
    EXPECT_TRUE(fs::exists(some.path() / "empty.bin"));
    // Entries that were not selected stay out, while selecting docs was enough to bring the file
    // inside it.
    EXPECT_FALSE(fs::exists(some.path() / "inner.7z"));
}

TEST_F(PreviewTest, ALaterPasswordRequestShowsTheNoticeAndCancelsTheJob) {
    // The outer archive reads without a password; the zip inside it has
    // encrypted entries, so the first request comes when it is opened, and
    // another when one of its entries is extracted.
    auto questions = AppTest::RecordingQuestions::install();
    load(fixtures().outerOfEncrypted);
    ASSERT_TRUE(preview().contentViewController()->isVisible());
    auto* controller = preview().contentViewController()->archiveViewController();
    QSignalSpy ended(controller, &ArchivePreviewUI::ArchiveViewController::nestedOpenEnded);
    const QModelIndex nested = rowNamed(model(), "contents.zip");
    ASSERT_TRUE(nested.isValid());
    tree().expand(nested);
    // The open ends even though its password request went unanswered, and the notice is up by
    // then.
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    EXPECT_TRUE(preview().lockedNotice()->isVisible());
    EXPECT_FALSE(preview().contentViewController()->isVisible());
    EXPECT_FALSE(preview().messageLabel()->isVisible());

    // The notice hides the outline but does not empty it, so the rows inside the nested archive
    // can still be found and selected.
    const QModelIndex secret = rowNamed(model(), "secret.txt", rowNamed(model(), "contents.zip"));
    ASSERT_TRUE(secret.isValid()) << "the names read without the password";
    tree().selectionModel()->select(secret, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    auto& center = Core::ExtractionProgressCenter::shared();
    TestSupport::TempDir out;
    questions->folderAnswers.push_back(out.path());
    // The button lies in the view that the notice has hidden, so the request is made through the
    // method and not by a click.
    preview().contentViewController()->didRequestExtractSelected();
    ASSERT_TRUE(waitUntil([&] { return !center.jobs().empty() && !center.hasActiveJobs(); }));
    // A request that gets no password ends the job as cancelled and not as failed, so no alert
    // appears and no file is written.
    EXPECT_EQ(center.jobs().back().state.kind, JobCase::cancelled) << center.jobs().back().state.message;
    EXPECT_TRUE(preview().lockedNotice()->isVisible());
    EXPECT_TRUE(questions->alerts.empty());
    EXPECT_FALSE(fs::exists(out.path() / "secret.txt"));
    // One record comes from opening the nested archive and at least one more from the extraction.
    // The exact number of requests is left open.
    EXPECT_GE(countMessages(previewRecords(since), "Archive is locked, offering the hand-off"), 2);
}

TEST_F(PreviewTest, TheOpenCommandPreviewsEachPickedFile) {
    auto questions = AppTest::RecordingQuestions::install();
    // A single answer holding two files, as from one chooser with several files picked. The
    // outline comes last and is the one that must remain.
    questions->fileAnswers.push_back({fixtures().empty, fixtures().outline});
    QSignalSpy finished(&preview(), &ArchivePreviewViewController::loadFinished);
    window->openAction()->trigger();
    // Waits for an end from each of the two files; stopping at the first could look at the preview
    // while the second is still loading.
    ASSERT_TRUE(waitUntil([&] { return finished.count() >= 2; }));
    EXPECT_EQ(questions->fileChoosers.size(), 1u);
    EXPECT_TRUE(questions->fileChoosers.front().allowsMultipleSelection);
    EXPECT_EQ(preview().state()->url(), std::optional<fs::path>(fixtures().outline));
    EXPECT_TRUE(preview().contentViewController()->isVisible());
}

TEST(PreviewProgram, WithoutAFileItPrintsItsUsage) {
    const auto program = TestSupport::binaryDir() / "libexec" / "zolvane" / "zolvane-preview";
    // Both too few and too many arguments are tried: none at all, and two where one file is
    // expected.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a", "b"}}) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto result = TestSupport::run(argv);
        // A wrong call must end by itself with code 2 and write its usage to the error output.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("usage: zolvane-preview FILE"), std::string::npos) << result.err;
    }
}

TEST_F(PreviewTest, TheProgramEndsWhenItsWindowClosesAndNoJobRuns) {
    auto questions = AppTest::RecordingQuestions::install();
    auto& center = Core::ExtractionProgressCenter::shared();
    for (const bool extracting : {false, true}) {
        SCOPED_TRACE(extracting ? "closed during an extraction" : "closed while idle");
        int ends = 0;
        // The callback stands in for quitting and just counts, so the test process lives on. It
        // refers to ends, which is declared first and so outlives the program object.
        Zolvane::PreviewProgram program(center, [&ends] { ++ends; });
        ASSERT_TRUE(program.progress()) << "extractions report in the program's own progress window";
        program.window()->show();
        QSignalSpy finished(program.window()->preview(), &ArchivePreviewViewController::loadFinished);
        // The extraction pass takes the archive with 30000 entries, so that the job is still
        // running when the window is closed.
        TestSupport::wait(program.window()->preview()->loadPreview(extracting ? fixtures().big : fixtures().outline));
        ASSERT_TRUE(waitUntil([&] { return finished.count() > 0; }));
        TestSupport::TempDir out;
        if (extracting) {
            questions->folderAnswers.push_back(out.path());
            QTest::mouseClick(program.window()->preview()->contentViewController()->buttonBarViewController()->extractAllButton(),
                              Qt::LeftButton);
            // The window may be closed only after the job has started, or this pass would repeat
            // the idle case.
            ASSERT_TRUE(waitUntil([&] { return center.hasActiveJobs(); }));
        }
        program.window()->close();
        QCoreApplication::processEvents();
        if (extracting) {
            EXPECT_EQ(ends, 0) << "the process stays while the job runs";
            // Given a minute instead of the usual 20 seconds, because 30000 files have to be
            // written.
            ASSERT_TRUE(waitUntil([&] { return !center.hasActiveJobs(); }, 60000));
            QTest::qWait(20);
            // This test does not set smart extraction, so both places are accepted: in a folder
            // named big, or directly in the chosen one. The file is the last entry, so its
            // presence shows that the job ran to the end.
            EXPECT_TRUE(fs::exists(out.path() / "big" / "big-29999.txt") || fs::exists(out.path() / "big-29999.txt"));
        }
        EXPECT_TRUE(waitUntil([&] { return ends == 1; }));
        // A short pause after the first call, so that a second one would be noticed: the end must
        // be reported exactly once.
        QTest::qWait(20);
        EXPECT_EQ(ends, 1);
        // The next pass shares the center and should start with an empty list.
        center.clearFinished();
    }
}
