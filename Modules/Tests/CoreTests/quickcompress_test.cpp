// Quick compression over the real archive state and 7-Zip: names, the job
// list, folder access, failures, cancelling from the progress centre, names
// reserved between jobs and names taken by other programs mid-write.
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/DropCompressor.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Platform/LogStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

using namespace StateTest;
using Core::DropCompressor;
using Core::DropJob;
using Core::DropJobOutcome;
using Core::ExtractionJob;
using SevenZipKit::CompressionOptions;
using TestSupport::spin;
namespace fs = std::filesystem;

namespace {

CompressionOptions options(CompressionOptions::Format format, std::uint32_t level = 5) {
    return CompressionOptions(format, level, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
}
const auto zip = CompressionOptions::Format::zip;
const auto sevenZ = CompressionOptions::Format::sevenZ;

// Looks at one folder level and includes hidden files, so comparing the set with the expected
// names also catches a temporary file left beside an archive.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// The entry paths of an archive, as 7zz lists them.
std::set<std::string> listed(const fs::path& archive) {
    // -slt prints one property per line and -ba leaves out the header, whose own Path line would
    // otherwise be taken for an entry.
    const auto result = TestSupport::run({"7zz", "l", "-slt", "-ba", archive.string()});
    std::set<std::string> out;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Path = ")) out.insert(line.substr(7));
    return out;
}

// Random data hardly compresses, so a large file keeps the compressor busy long enough to be
// cancelled. Sizes round up to whole blocks of 512 KiB (65536 values of 8 bytes); 48 MiB is
// exactly 96 of them.
void writeRandom(const fs::path& p, std::size_t bytes) {
    std::mt19937_64 random(42);
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 0; written < bytes; written += block.size() * 8) {
        for (auto& v : block) v = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

// Sends log records to a scratch folder for the length of one test. The destructor resets the
// store before `dir` is deleted, since members go after the destructor body.
struct LogFolder {
    TestSupport::TempDir dir;
    std::chrono::system_clock::time_point since = std::chrono::system_clock::now() - std::chrono::seconds(1);
    LogFolder() { Platform::LogStore::useFolderForTesting(dir.path()); }
    ~LogFolder() { Platform::LogStore::useFolderForTesting({}); }
    // Matches the start of a message, so a short text also counts longer ones: "Drop compress
    // cancelled" includes the record for declined folder access.
    int count(const std::string& message) const {
        int n = 0;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since))
            if (e.category == "dropwindow" && e.message.starts_with(message)) ++n;
        return n;
    }
};

// Wires a DropCompressor to scratch settings, its own progress centre and a folder access callback
// the test controls. The compressor is declared last: make() uses the members above it, and it is
// destroyed before the centre and settings it points to.
struct QuickCompress : ::testing::Test {
    ScratchDefaults settings;
    TestSupport::TempDir dir;
    Core::ExtractionProgressCenter center;
    // The deleter does nothing because the catalog is not this pointer's to delete.
    std::shared_ptr<const Core::ArchiveTypeCatalog> catalog{&StateTest::catalog(), [](auto*) {}};
    bool allow = true;
    std::vector<fs::path> asked;
    std::unique_ptr<DropCompressor> compressor = make();

    std::unique_ptr<DropCompressor> make() {
        auto c = std::make_unique<DropCompressor>(
            catalog, std::make_shared<SevenZipSelector>(), [this](fs::path url) -> QCoro::Task<bool> {
                // Each request is recorded before it is answered with the current `allow`. The
                // path comes in by value, so the coroutine owns it for as long as it runs.
                asked.push_back(url);
                co_return allow;
            });
        c->progressCenter = &center;
        c->defaults = &settings.defaults;
        return c;
    }
    fs::path file(const std::string& relative, const std::string& bytes = "data") {
        const auto p = dir / relative;
        fs::create_directories(p.parent_path());
        TestSupport::writeFile(p, bytes);
        return p;
    }
    DropJobOutcome run(const std::vector<fs::path>& files, CompressionOptions::Format format = zip) {
        auto job = compressor->compress(files, options(format));
        EXPECT_TRUE(job);
        return job ? TestSupport::wait(job->wait(), 60000) : DropJobOutcome{};
    }
};

}  // namespace

TEST_F(QuickCompress, NoFilesNoJobNoRecord) {
    LogFolder logs;
    EXPECT_EQ(compressor->compress({}, options(zip)), nullptr);
    EXPECT_TRUE(compressor->jobs().empty());
    EXPECT_EQ(logs.count("Drop compress"), 0);
}

TEST_F(QuickCompress, NamesThePlannedArchiveAndWritesTheFreeOne) {
    struct Case {
        const char* what;
        std::vector<std::string> items;  // under Docs unless they name another folder
        std::vector<std::string> existing;
        CompressionOptions::Format format;
        std::string planned;
        std::string written;  // relative to dir
    };
    // `planned` is the name the job shows, `written` the file that results; they differ when the
    // planned name is taken. One item gives its own name with the extension replaced, several give
    // the name of the folder holding the first. The number goes before the extension, and a volume
    // such as report.zip.001 blocks report.zip too. The leading dot of .bashrc starts no
    // extension, so the whole name is kept.
    const std::vector<Case> cases{
        {"one file", {"Docs/report.pdf"}, {}, zip, "report.zip", "Docs/report.zip"},
        {"two files", {"Docs/x.txt", "Docs/y.txt"}, {}, sevenZ, "Docs.7z", "Docs/Docs.7z"},
        {"two folders", {"Docs/a/", "Docs/b/"}, {}, zip, "Docs.zip", "Docs/Docs.zip"},
        {"an archive of that name", {"Docs/report.pdf"}, {"Docs/report.zip"}, zip, "report.zip", "Docs/report 2.zip"},
        {"split volumes of that name", {"Docs/report.pdf"}, {"Docs/report.zip.001"}, zip, "report.zip",
         "Docs/report 2.zip"},
        {"a hidden file", {"Docs/.bashrc"}, {}, zip, ".bashrc.zip", "Docs/.bashrc.zip"},
        {"items of several folders", {"Docs/x.txt", "Other/y.txt"}, {}, zip, "Docs.zip", "Docs/Docs.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share names, so an archive left by one would take the name the next expects.
        fs::remove_all(dir / "Docs");
        fs::remove_all(dir / "Other");
        std::vector<fs::path> files;
        for (const auto& item : c.items) {
            // A trailing slash marks a folder. Writing a file inside creates it and keeps it from
            // being empty.
            if (item.ends_with('/')) {
                files.push_back(dir / item.substr(0, item.size() - 1));
                file(item + "inside.txt");
            } else {
                files.push_back(file(item));
            }
        }
        for (const auto& e : c.existing) file(e, "someone else's");
        auto job = compressor->compress(files, options(c.format));
        ASSERT_TRUE(job);
        EXPECT_EQ(job->name(), c.planned);
        EXPECT_EQ(job->outcome(), DropJobOutcome::running());
        const auto outcome = TestSupport::wait(job->wait(), 60000);
        EXPECT_EQ(outcome, DropJobOutcome::done(dir / c.written));
        EXPECT_TRUE(job->succeeded());
        for (const auto& e : c.existing) EXPECT_EQ(TestSupport::readFile(dir / e), "someone else's");
    }
    // Access was asked for with the path of the source file itself, not its folder or the archive.
    EXPECT_EQ(asked.front(), dir / "Docs" / "report.pdf");
}

// Jobs started together for the same file each hold their own name until
// they end, so none writes over another and all list the file.
TEST_F(QuickCompress, JobsStartedTogetherWriteDistinctArchives) {
    const auto report = file("Docs/report.txt", "twenty times");
    // With report.zip already on disk, none of the twenty jobs can write to the planned name, yet
    // each goes on showing it.
    file("Docs/report.zip", "kept");
    std::vector<std::shared_ptr<DropJob>> jobs;
    std::vector<DropJobOutcome> completions;
    for (int i = 0; i < 20; ++i)
        jobs.push_back(compressor->compress({report}, options(zip),
                                            [&](const DropJobOutcome& o) { completions.push_back(o); }));
    std::set<fs::path> written;
    for (auto& job : jobs) {
        const auto outcome = TestSupport::wait(job->wait(), 120000);
        ASSERT_EQ(outcome.kind, DropJobOutcome::Kind::done) << outcome.message;
        EXPECT_EQ(job->name(), "report.zip");
        written.insert(outcome.url);
        EXPECT_EQ(listed(outcome.url), std::set<std::string>{"report.txt"}) << outcome.url;
    }
    EXPECT_EQ(written.size(), 20u);
    EXPECT_FALSE(written.contains(dir / "Docs" / "report.zip"));
    EXPECT_EQ(TestSupport::readFile(dir / "Docs" / "report.zip"), "kept");
    EXPECT_EQ(completions.size(), 20u);
    // The list keeps the four newest; the others still ended and completed.
    ASSERT_EQ(compressor->jobs().size(), DropCompressor::maxJobs);
    EXPECT_EQ(compressor->jobs().front(), jobs[16]);
    EXPECT_EQ(compressor->jobs().back(), jobs[19]);
    // Every name is free again once its job has ended.
    EXPECT_EQ(Core::CompressDestination::reserve("report.txt.zip", dir / "Docs").path(), dir / "Docs" / "report.txt.zip");
}

TEST_F(QuickCompress, AFifthJobPushesOutTheOldestWhichStillEnds) {
    const auto a = file("Docs/a.txt");
    std::vector<std::shared_ptr<DropJob>> jobs;
    std::optional<DropJobOutcome> firstCompletion;
    jobs.push_back(compressor->compress({a}, options(zip), [&](const DropJobOutcome& o) { firstCompletion = o; }));
    for (int i = 0; i < 4; ++i) jobs.push_back(compressor->compress({a}, options(zip)));
    ASSERT_EQ(compressor->jobs().size(), 4u);
    EXPECT_EQ(compressor->jobs().front(), jobs[1]);
    EXPECT_EQ(jobs[0]->outcome(), DropJobOutcome::running());
    // The test keeps a weak reference here, and clearing the vector drops its own handles. From
    // then on the pushed-out job lives on whatever its running work holds.
    std::weak_ptr<DropJob> first = jobs[0];
    jobs.clear();
    // Goes over a copy, because waiting runs the event loop and the list could change under the
    // loop.
    for (const auto& job : std::vector(compressor->jobs())) TestSupport::wait(job->wait(), 60000);
    for (int i = 0; i < 500 && !firstCompletion; ++i) spin(10);
    ASSERT_TRUE(firstCompletion);
    EXPECT_EQ(firstCompletion->kind, DropJobOutcome::Kind::done);
    EXPECT_TRUE(fs::exists(firstCompletion->url));
    // Once completed, nothing holds the job any longer; a reference cycle between the job and its
    // work would show here.
    EXPECT_TRUE(first.expired());
}

TEST_F(QuickCompress, DeclinedFolderAccessIsDeniedAndWritesNothing) {
    LogFolder logs;
    allow = false;
    const auto a = file("Docs/a.txt");
    std::optional<DropJobOutcome> completed;
    // Declared before the call so that the completion can compare against it. This relies on
    // compress returning before the completion runs; otherwise `job` would still be null there.
    std::shared_ptr<DropJob> job;
    job = compressor->compress({a}, options(zip), [&](const DropJobOutcome& o) {
        EXPECT_EQ(job->outcome(), o);  // the outcome is set before the completion runs
        completed = o;
    });
    EXPECT_EQ(TestSupport::wait(job->wait()), DropJobOutcome::denied());
    EXPECT_EQ(completed, DropJobOutcome::denied());
    EXPECT_FALSE(job->succeeded());
    EXPECT_EQ(names(dir / "Docs"), std::set<std::string>{"a.txt"});
    // The refusal comes before the write is announced, so the progress centre has no job to show.
    EXPECT_TRUE(center.jobs().empty());
    EXPECT_EQ(logs.count("Drop compress cancelled — folder access declined"), 1);
}

TEST_F(QuickCompress, AFailedWriteCarriesTheStatesMessage) {
    LogFolder logs;
    // The folder is made but the file is not. compress still hands out a job, and the missing
    // source surfaces as a failed outcome rather than a null result.
    const auto gone = dir / "Docs" / "gone.txt";
    fs::create_directories(gone.parent_path());
    auto job = compressor->compress({gone}, options(zip));
    const auto outcome = TestSupport::wait(job->wait(), 60000);
    ASSERT_EQ(outcome.kind, DropJobOutcome::Kind::failed);
    ASSERT_TRUE(job->state()->error());
    EXPECT_EQ(outcome.message, *job->state()->error());
    EXPECT_FALSE(job->succeeded());
    EXPECT_EQ(logs.count("Drop compress failed"), 1);
    EXPECT_TRUE(names(dir / "Docs").empty());
}

// Cancelling in the progress window ends the job as cancelled: not done with
// a file that was never finished, not failed.
TEST_F(QuickCompress, CancellingFromTheProgressCentreEndsCancelled) {
    LogFolder logs;
    fs::create_directories(dir / "Docs");
    writeRandom(dir / "Docs" / "big.bin", 48u << 20);
    std::optional<DropJobOutcome> completed;
    auto job = compressor->compress({dir / "Docs" / "big.bin"}, options(sevenZ, 9),
                                    [&](const DropJobOutcome& o) { completed = o; });
    // The job may reach the centre some time after compress returns, so the test turns the event
    // loop until it is listed.
    for (int i = 0; i < 2000 && center.jobs().empty(); ++i) spin(2);
    ASSERT_FALSE(center.jobs().empty());
    EXPECT_EQ(center.jobs().front().archiveName, "big.7z");
    center.requestCancel(center.jobs().front().id);
    EXPECT_EQ(TestSupport::wait(job->wait(), 120000), DropJobOutcome::cancelled());
    EXPECT_EQ(completed, DropJobOutcome::cancelled());
    EXPECT_FALSE(job->succeeded());
    EXPECT_EQ(names(dir / "Docs"), std::set<std::string>{"big.bin"});  // no archive, no temporary file
    EXPECT_EQ(logs.count("Drop compress cancelled"), 1);
    EXPECT_EQ(logs.count("Drop compress finished"), 0);
}

// The reservation keeps our own jobs apart; another program taking the name
// mid-write is met by the writer's no-replace placement.
TEST_F(QuickCompress, ANameTakenByAnotherProgramMidWriteGivesTheNextName) {
    const auto a = file("Docs/a.txt");
    // The moment the write is announced its name is fixed and nothing is written yet.
    QObject::connect(&center, &Core::ExtractionProgressCenter::jobsChanged, &center, [&] {
        // The signal can come again as the job goes on; the exists check keeps the rival file from
        // being written twice.
        if (!center.jobs().empty() && !fs::exists(dir / "Docs" / "a.zip"))
            TestSupport::writeFile(dir / "Docs" / "a.zip", "another program's");
    });
    auto job = compressor->compress({a}, options(zip));
    const auto outcome = TestSupport::wait(job->wait(), 60000);
    // The name was settled as a.zip before the rival file appeared, so the move to "a 2.zip"
    // happens during the write. The job keeps showing its planned name.
    EXPECT_EQ(outcome, DropJobOutcome::done(dir / "Docs" / "a 2.zip"));
    EXPECT_EQ(job->name(), "a.zip");
    EXPECT_EQ(TestSupport::readFile(dir / "Docs" / "a.zip"), "another program's");
    EXPECT_EQ(listed(outcome.url), std::set<std::string>{"a.txt"});
}

TEST_F(QuickCompress, AJobWithoutWorkAnswersItsOutcomeAtOnce) {
    // Built directly rather than through compress, so no work is attached. wait has nothing to
    // wait for and returns the current outcome, still running, instead of hanging.
    DropJob job("x.zip", std::make_unique<Core::ArchiveState>(StateTest::catalog(), std::make_shared<SevenZipSelector>()));
    EXPECT_FALSE(job.hasTask());
    EXPECT_EQ(TestSupport::wait(job.wait()), DropJobOutcome::running());
    EXPECT_FALSE(job.succeeded());
    EXPECT_FALSE(job.id().isNull());
}

TEST(CompressDestinationReservation, HeldNamesAreTakenUntilReleased) {
    TestSupport::TempDir dir;
    auto first = Core::CompressDestination::reserve("a.zip", dir.path());
    EXPECT_EQ(first.path(), dir / "a.zip");
    // unique respects the held name but holds nothing itself: the reserve that follows gets the
    // same "a 2.zip".
    EXPECT_EQ(Core::CompressDestination::unique("a.zip", dir.path()), dir / "a 2.zip");
    {
        auto second = Core::CompressDestination::reserve("a.zip", dir.path());
        EXPECT_EQ(second.path(), dir / "a 2.zip");
        // Moving hands the hold over, so "a 2.zip" stays taken through `moved` and the next
        // reservation gets "a 3.zip". That one is a temporary and ends with its statement.
        auto moved = std::move(second);
        EXPECT_FALSE(second.isHeld());
        EXPECT_EQ(Core::CompressDestination::reserve("a.zip", dir.path()).path(), dir / "a 3.zip");
    }
    // `moved` went with the block, which frees "a 2.zip", while `first` still holds "a.zip".
    EXPECT_EQ(Core::CompressDestination::reserve("a.zip", dir.path()).path(), dir / "a 2.zip");
    // Assigning an empty reservation releases the held name.
    first = {};
    EXPECT_EQ(Core::CompressDestination::unique("a.zip", dir.path()), dir / "a.zip");
}
