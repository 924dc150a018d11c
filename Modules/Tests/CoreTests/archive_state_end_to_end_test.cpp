// The archive state over the real extractor, saver and 7-Zip engine, with
// archives made at test time: compressing with a password, extracting whole
// archives with and without a container folder, and cancelling a large
// extraction.
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/Engine/ArchiveEngineSelector.h"


#include <gtest/gtest.h>

using namespace StateTest;
using TestSupport::spin;
using namespace std::chrono_literals;
using Core::ExtractionJob;
namespace fs = std::filesystem;

namespace {

// Makes source files and archives in a temporary folder, runs them through an archive state and
// compares the resulting folder with an expected set of paths. Work started by the state shows up
// as a job in a shared progress center, and the tests wait on the newest job before looking at the
// disk. Paths are relative to the folder and a directory ends in "/", so an empty folder is told
// apart from a file. Being a set, the listing does not depend on the order in which the disk
// returns entries.
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.insert(e.path().lexically_relative(folder).generic_string() + (e.is_directory() ? "/" : ""));
    return out;
}

// The state comes last because makeState uses the settings and the center, which must exist by
// then. It is also destroyed first, while both are still there.
struct EndToEnd : ::testing::Test {
    ScratchDefaults settings;
    TestSupport::TempDir dir;
    Core::ExtractionProgressCenter center;
    std::unique_ptr<TestState> state = makeState();

    // States made here report to the same center, so the newest job may belong to the fixture's
    // state or to a second one made in a test.
    std::unique_ptr<TestState> makeState() {
        auto s = std::make_unique<TestState>(catalog(), std::make_shared<SevenZipSelector>());
        s->defaults = &settings.defaults;
        s->progressCenter = &center;
        return s;
    }
    // Looks at the newest job, so the work must have added its job before this is called;
    // otherwise an earlier finished job ends the wait at once. After 2000 rounds it gives up
    // without failing, which leaves it to the caller to check the job's state. The extra turn at
    // the end lets work queued behind the finish run.
    void waitForJob() {
        for (int i = 0; i < 2000 && (center.jobs().empty() || !center.jobs().back().isFinished()); ++i) spin(5);
        spin(5);
    }
    // Returns the folder that holds notes.txt and photos, with a.jpg and raw/b.raw inside photos.
    fs::path photos() {
        fs::create_directories(dir / "src" / "photos" / "raw");
        TestSupport::writeFile(dir / "src" / "photos" / "a.jpg", "A");
        TestSupport::writeFile(dir / "src" / "photos" / "raw" / "b.raw", "B");
        TestSupport::writeFile(dir / "src" / "notes.txt", "N");
        return dir / "src";
    }
};

TEST_F(EndToEnd, CompressingWithAPasswordAndExtractingItAgain) {
    auto src = photos();
    SevenZipKit::CompressionOptions options(SevenZipKit::CompressionOptions::Format::sevenZ, 5, std::nullopt,
                                            std::nullopt, std::string("s3cret"), std::nullopt, true, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(TestSupport::wait(state->compress({src / "photos", src / "notes.txt"}, dir / "new.7z", options, true)));
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    ASSERT_TRUE(fs::exists(dir / "new.7z"));

    // Without anyone to ask the extraction fails; with the password it works.
    auto reader = makeState();
    reader->extractArchiveDirectly(dir / "new.7z", dir / "out1", std::nullopt);
    waitForJob();
    EXPECT_EQ(center.jobs().back().state.kind, ExtractionJob::State::Case::failed);

    reader->passwordProvider = [](Core::ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        co_return std::string("s3cret");
    };
    fs::create_directories(dir / "out2");
    // Stays empty unless the extraction hands over a path, so a failure or a callback that never
    // runs also fails the check below.
    std::optional<fs::path> delivered;
    reader->extractArchiveDirectly(dir / "new.7z", dir / "out2", std::string("new"),
                                   [&delivered](Core::ArchiveState::ExtractionOutcome outcome) {
                                       if (auto* p = std::get_if<fs::path>(&outcome)) delivered = *p;
                                   });
    waitForJob();
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    // The path handed over is the chosen destination, not the "new" folder made inside it.
    EXPECT_EQ(delivered, std::optional<fs::path>(dir / "out2"));
    EXPECT_EQ(tree(dir / "out2"), (std::set<std::string>{"new/", "new/notes.txt", "new/photos/", "new/photos/a.jpg",
                                                          "new/photos/raw/", "new/photos/raw/b.raw"}));
}

TEST_F(EndToEnd, TheWholeArchiveWithAndWithoutAContainer) {
    auto src = photos();
    TestSupport::run({"7zz", "a", "-bd", "-tzip", (dir / "photos.zip").string(), (src / "photos").string(),
                      (src / "notes.txt").string()});
    // The model of an opened archive: its root names the file; two entries at the top.
    Tree t;
    // The model lists just the top level. The files below photos that are expected later come from
    // the archive itself, since the whole of it is extracted.
    t.add("photos", Core::ArchiveItemType::directory);
    t.add("notes.txt");
    state->show(t.root, t.entries, dir / "photos.zip");

    fs::create_directories(dir / "smart" / "photos");  // taken: the container becomes "photos 2"
    state->extract(dir / "smart", true);
    // The state must be busy as soon as extract returns, before the event loop has run.
    EXPECT_TRUE(state->isBusy());
    waitForJob();
    EXPECT_FALSE(state->isBusy());
    EXPECT_EQ(center.jobs().back().state, ExtractionJob::State::done());
    // The folder that was there before stays empty: nothing is merged into "photos", and all
    // content is under "photos 2".
    EXPECT_EQ(tree(dir / "smart"), (std::set<std::string>{"photos/", "photos 2/", "photos 2/notes.txt",
                                                           "photos 2/photos/", "photos 2/photos/a.jpg",
                                                           "photos 2/photos/raw/", "photos 2/photos/raw/b.raw"}));

    fs::create_directories(dir / "plain");
    // Without a container the two top entries land straight in the destination.
    state->extract(dir / "plain", false);
    waitForJob();
    EXPECT_EQ(tree(dir / "plain"),
              (std::set<std::string>{"notes.txt", "photos/", "photos/a.jpg", "photos/raw/", "photos/raw/b.raw"}));
}

TEST_F(EndToEnd, CancellingALargeExtractionStopsAtOnceAndLeavesNothing) {
    // Incompressible data in a solid LZMA stream: slow enough to cancel midway.
    TestSupport::python("import os,sys\nopen(sys.argv[1],'wb').write(os.urandom(48*1024*1024))",
                        {(dir / "big.bin").string()});
    TestSupport::run({"7zz", "a", "-bd", "-mx=1", (dir / "big.7z").string(), (dir / "big.bin").string()});
    fs::create_directories(dir / "out");

    // Cancel as soon as the first progress report reaches the job.
    QObject::connect(&center, &Core::ExtractionProgressCenter::jobsChanged, &center, [this] {
        const auto& job = center.jobs().back();
        // Waiting for engine progress makes sure that the extraction is really under way. Until
        // the job is finished, a further change may ask for the cancel again.
        if (job.hasEngineProgress && !job.isFinished()) center.requestCancel(job.id);
    });
    std::optional<std::string> failure;
    state->extractArchiveDirectly(dir / "big.7z", dir / "out", std::nullopt,
                                  [&failure](Core::ArchiveState::ExtractionOutcome outcome) {
                                      // An exception_ptr can't be read directly, so it is rethrown
                                      // to get at its message.
                                      if (auto* e = std::get_if<std::exception_ptr>(&outcome)) {
                                          try {
                                              std::rethrow_exception(*e);
                                          } catch (const std::exception& x) {
                                              failure = x.what();
                                          }
                                      }
                                  });
    waitForJob();
    const auto& job = center.jobs().back();
    EXPECT_EQ(job.state, ExtractionJob::State::cancelled());
    ASSERT_TRUE(job.finishedAt);
    ASSERT_TRUE(job.lastReportAt);
    // The engine stopped at its next report after the cancel, not at the end.
    EXPECT_LT(job.completedBytes, 48 * 1024 * 1024);
    // The completion callback is told of a cancel as an exception, so a caller waiting for the
    // outcome is not left without one.
    EXPECT_TRUE(failure);
    EXPECT_TRUE(fs::is_empty(dir / "out"));  // the staging folder is gone too
}

}  // namespace
