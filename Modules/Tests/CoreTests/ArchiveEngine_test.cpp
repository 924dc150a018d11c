/*
 * Tests what the engine base class supplies by itself, using a small engine that overrides little
 * more than the basic operations. That engine returns a URL map fixed at construction and counts
 * the calls that reach it, so a test can see how the base class's convenience methods forward to
 * the overrides. The last test follows the status feed from one stream to its successor and pins
 * the order of the status cases.
 */
#include "Core/ArchiveError.h"
#include "Core/Engine/ArchiveEngine.h"

#include "CoroWait.h"

#include <gtest/gtest.h>

using namespace Core;
using TestSupport::wait;

namespace {

// The path equals the name and the index is 0. The item's identity is what the tests use to look
// up results.
std::shared_ptr<ArchiveItem> fileItem(const std::string& name) {
    return std::make_shared<ArchiveItem>(0u, name, name, ArchiveItemType::file);
}

// An engine that takes every default and extracts a fixed set of URLs.
class FixedEngine : public ArchiveEngine {
public:
    explicit FixedEngine(ArchiveExtractionResult::URLMap produced) : produced_(std::move(produced)) {}

    // Each new stream begins with idle, whatever was yielded before it was opened.
    AsyncStream<EngineStatus> statusStream() override { return status_.makeStream(EngineStatus::idle()); }
    void cancel() override {}
    QCoro::Task<ArchiveEngineLoadResult> loadArchive(std::filesystem::path, ArchivePasswordResolver) override {
        // Yields a status before returning, so a test can tell which stream receives it. The paths
        // are ignored, so they need not exist.
        status_.yield(EngineStatus::done());
        co_return ArchiveEngineLoadResult{};
    }
    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>> items,
                                                      std::filesystem::path, std::filesystem::path,
                                                      ArchivePasswordResolver) override {
        // Sums the items over all calls. The result does not depend on them: the map given to the
        // constructor is returned whatever was asked for.
        requested += items.size();
        co_return ArchiveExtractionResult(produced_);
    }
    QCoro::Task<void> extractArchive(std::filesystem::path, std::filesystem::path, ArchivePasswordResolver) override {
        ++wholeArchives;
        co_return;
    }

    std::size_t requested = 0;
    int wholeArchives = 0;

private:
    ArchiveExtractionResult::URLMap produced_;
    AsyncStreamFeed<EngineStatus> status_;
};

// Declines each request. The engine above never calls it, so it only fills the parameter.
ArchivePasswordResolver noPasswords() {
    return [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
}

}  // namespace

TEST(ArchiveEngine, SingleItemExtractionNeedsExactlyOneURL) {
    auto item = fileItem("a.txt");
    // One count on each side of the single URL that is accepted: none at all, and one too many.
    const std::pair<std::size_t, std::string> cases[] = {{0, "got 0"}, {2, "got 2"}};
    for (const auto& [count, ending] : cases) {
        ArchiveExtractionResult::URLMap produced;
        // The random IDs belong to no item, and the error must name the number of URLs that came
        // back. With a count of 2 the message ends in "got 2".
        for (std::size_t i = 0; i < count; ++i) produced[QUuid::createUuid()] = "/out/" + std::to_string(i);
        auto engine = std::make_shared<FixedEngine>(produced);
        try {
            wait(engine->extractItem(item, "/a.zip", "/out", noPasswords()));
            FAIL() << "no error for " << count << " URLs";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.kind(), ArchiveError::Kind::extractionFailed);
            EXPECT_EQ(std::string(e.what()), "Expected exactly one extracted item, got " + std::to_string(count));
        }
    }

    auto engine = std::make_shared<FixedEngine>(ArchiveExtractionResult::URLMap{{item->id(), "/out/a.txt"}});
    EXPECT_EQ(wait(engine->extractItem(item, "/a.zip", "/out", noPasswords())), "/out/a.txt");
    // Shows that the single-item call was forwarded to extractItems with a list of one.
    EXPECT_EQ(engine->requested, 1u);
}

TEST(ArchiveEngine, DefaultsNeverReportProgressAndKeepTheEngine) {
    auto item = fileItem("a.txt");
    auto engine = std::make_shared<FixedEngine>(ArchiveExtractionResult::URLMap{{item->id(), "/out/a.txt"}});
    int calls = 0;
    // Would ask for a stop if it were called. The default progress variants drop the callback, so
    // the counter stays at 0 and both extractions run to their end.
    auto stop = [&](std::int64_t, std::int64_t) {
        ++calls;
        return false;
    };
    auto result = wait(engine->extractItemsWithProgress({item}, "/a.lz4", "/out", noPasswords(), stop));
    wait(engine->extractArchiveWithProgress("/a.lz4", "/out", noPasswords(), stop));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(result[*item], std::optional<std::filesystem::path>("/out/a.txt"));
    // An ID that was not extracted gives no value instead of an error.
    EXPECT_EQ(result[QUuid::createUuid()], std::nullopt);
    EXPECT_EQ(result.urls(), std::vector<std::filesystem::path>{"/out/a.txt"});
    // The variant with progress must still have reached the plain extractArchive, and just once.
    EXPECT_EQ(engine->wholeArchives, 1);

    // These compare pointers: an engine that does not override readingNames hands back itself,
    // whether an encoding is chosen or not.
    EXPECT_EQ(engine->readingNames(ArchiveNameEncoding::shiftJIS), engine);
    EXPECT_EQ(engine->readingNames(std::nullopt), engine);
}

TEST(ArchiveEngine, ANewStatusStreamTakesOverFromTheEarlierOne) {
    auto engine = std::make_shared<FixedEngine>(ArchiveExtractionResult::URLMap{});
    auto first = engine->statusStream();
    auto second = engine->statusStream();
    // Must run after both streams are open, because the status it yields goes to the latest stream
    // only.
    wait(engine->loadArchive("/a.zip", noPasswords()));

    EXPECT_EQ(wait(first.next()), std::optional<EngineStatus>(EngineStatus::idle()));
    // The first stream ends after its idle status and never sees the done status from the load,
    // which the second one delivers below.
    EXPECT_EQ(wait(first.next()), std::nullopt);
    EXPECT_EQ(wait(second.next()), std::optional<EngineStatus>(EngineStatus::idle()));
    EXPECT_EQ(wait(second.next()), std::optional<EngineStatus>(EngineStatus::done()));

    // Case numbers follow the declaration order.
    EXPECT_EQ(EngineStatus::idle().value.index(), 3u);
    auto processing = EngineStatus::processing(EngineStatus::ProcessingActivity::EntriesFound{12});
    EXPECT_EQ(processing.value.index(), 0u);
    EXPECT_EQ(std::get<EngineStatus::Processing>(processing.value).activity.value.index(), 3u);
    // The progress is optional and stays unset when only an activity is passed.
    EXPECT_EQ(std::get<EngineStatus::Processing>(processing.value).progress, std::nullopt);
}
