/*
 * Checks how an engine is chosen for a format and how selected entries are grouped into batches
 * per source archive. The base selector combines catalog and stored settings and makes engines
 * through a factory; the automatic selector lies on top of it, adding pinned kinds and a name
 * encoding. Fake engines record how they were made, and debug log records show when the base was
 * asked. The log environment is therefore set up during static initialization, before any test
 * runs. The batch tests use a hand-built item tree and a selector that counts questions.
 */
#include "Core/ArchiveError.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Engine/ArchiveXadEngine.h"
#include "Core/Engine/AutomaticEngineSelector.h"

#include "Platform/LogStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>

using namespace Core;
using Platform::UserDefaults;
using TestSupport::TempDir;

namespace {

// The directory is created on the first call, so the static initializer below can use it whatever
// the initialization order. It lives until the process ends.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// Debug records are kept only when asked for before the log store's first use.
const bool environmentReady = [] {
    // Runs while the file's globals are initialized, ahead of main. The last argument of 1
    // replaces a value inherited from the environment.
    setenv("ZOLVANE_LOG_DEBUG", "1", 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    Platform::LogStore::useFolderForTesting(scratch() / "log");
    return true;
}();

// Shared by all tests in the process and never reset, so a test has to compare it with a value
// saved beforehand.
std::atomic<int> readingNamesCalls{0};

// Remembers its kind and the encoding it was made with; like the real
// engines, XAD and 7-Zip make a new object in readingNames, LZ4 returns itself.
class FakeEngine final : public ArchiveEngine {
public:
    // derived stays false for engines from the factory and is set to true in readingNames, which
    // lets a test see which way an engine came.
    FakeEngine(ArchiveEngineType type, std::optional<ArchiveNameEncoding> encoding = std::nullopt, bool derived = false)
        : type(type), encoding(encoding), derived(derived) {}
    const ArchiveEngineType type;
    const std::optional<ArchiveNameEncoding> encoding;
    const bool derived;

    AsyncStream<EngineStatus> statusStream() override { return feed_.makeStream(); }
    void cancel() override {}
    // The LZ4 branch ignores the requested encoding and needs the object to be owned by a
    // shared_ptr already, as makeFake ensures. The other kinds give a new object and leave this
    // one unchanged.
    std::shared_ptr<ArchiveEngine> readingNames(std::optional<ArchiveNameEncoding> e) override {
        ++readingNamesCalls;
        if (type == ArchiveEngineType::lz4) return shared_from_this();
        return std::make_shared<FakeEngine>(type, e, true);
    }
    // The load and extract members finish at once with empty results; they are here to satisfy the
    // interface.
    QCoro::Task<ArchiveEngineLoadResult> loadArchive(std::filesystem::path, ArchivePasswordResolver) override {
        co_return ArchiveEngineLoadResult{};
    }
    QCoro::Task<ArchiveExtractionResult> extractItems(std::vector<std::shared_ptr<ArchiveItem>>, std::filesystem::path,
                                                      std::filesystem::path, ArchivePasswordResolver) override {
        co_return ArchiveExtractionResult{};
    }
    QCoro::Task<void> extractArchive(std::filesystem::path, std::filesystem::path, ArchivePasswordResolver) override {
        co_return;
    }

private:
    AsyncStreamFeed<EngineStatus> feed_;
};

// Needs a non-null engine. A different engine class makes the reference cast throw std::bad_cast,
// which fails the test instead of reading wrong fields.
const FakeEngine& fake(const std::shared_ptr<ArchiveEngine>& engine) { return dynamic_cast<const FakeEngine&>(*engine); }

// Passed to the selector as its factory, so engines it makes are fakes with no encoding and
// derived false.
std::shared_ptr<ArchiveEngine> makeFake(ArchiveEngineType type) { return std::make_shared<FakeEngine>(type); }

class FakeCatalog final : public ArchiveTypeCatalogProtocol {
public:
    std::vector<std::string> allFormatIds() const override { return {"zip", "rar", "lz4"}; }
    std::vector<EngineDto> engineOptions(std::string_view formatId) const override {
        if (formatId == "zip") return {EngineDto{"7zip", {}, true}, EngineDto{"xad", {}, std::nullopt}};
        if (formatId == "rar") return {EngineDto{"xad", {}, std::nullopt}};
        if (formatId == "lz4") return {EngineDto{"lz4", {}, std::nullopt}};
        return {};
    }
    // The first option counts as the default: for zip the front id is "7zip", which becomes
    // sevenZip. The empty check has to come before front(), which is undefined on an empty vector.
    std::optional<ArchiveEngineType> defaultEngine(std::string_view formatId) const override {
        auto options = engineOptions(formatId);
        if (options.empty()) return std::nullopt;
        return archiveEngineTypeFromConfigId(options.front().id);
    }
};

// Counts the records written when the base selector settles a format's engine. The result would
// stay 0 if debug records were switched off.
int usingEngineRecords(std::chrono::system_clock::time_point since) {
    int n = 0;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since))
        if (e.message.rfind("Using engine: ", 0) == 0) {
            ++n;
            EXPECT_EQ(e.level, static_cast<int>(Platform::LogStore::Level::debug));
        }
    return n;
}

// After the text must come a space and the three UTF-8 bytes of U+27E6, so "Using engine: 7zip"
// does not match a longer engine name. The prefix test runs first and guarantees that substr
// starts inside the message or at its end.
bool lastRecordIs(std::chrono::system_clock::time_point since, const std::string& text) {
    auto records = Platform::LogStore::readCurrentProcess(since);
    return !records.empty() && records.back().message.rfind(text, 0) == 0 &&
           records.back().message.substr(text.size(), 4) == " \xE2\x9F\xA6";
}

// Members are initialized in this order: defaults needs dir, and selector needs catalog and store.
// The store has a FakeCatalog of its own, which makes no difference because the class holds no
// state.
struct Settings {
    TempDir dir;
    UserDefaults defaults{dir / "shared.json", true};
    FakeCatalog catalog;
    std::shared_ptr<ArchiveEngineConfigStore> store =
        std::make_shared<ArchiveEngineConfigStore>(std::make_shared<FakeCatalog>(), defaults);
    std::shared_ptr<ArchiveEngineSelector> selector = std::make_shared<ArchiveEngineSelector>(catalog, store, makeFake);
};

}  // namespace

TEST(ArchiveEngineSelectorTest, ChoosesBySettingsAndMakesANewEngineEachTime) {
    // Stops here if debug records are off, since the counts below would then fail for a reason
    // unrelated to the selector.
    ASSERT_TRUE(Platform::LogStore::isEnabled(Platform::LogStore::Level::debug));
    Settings s;
    auto since = std::chrono::system_clock::now() - std::chrono::seconds(1);

    auto first = s.selector->engine("zip");
    auto second = s.selector->engine("zip");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(fake(first).type, ArchiveEngineType::sevenZip);
    EXPECT_TRUE(lastRecordIs(since, "Using engine: 7zip"));
    // One record for each of the two calls.
    EXPECT_EQ(usingEngineRecords(since), 2);

    EXPECT_EQ(s.selector->engine("unknown"), nullptr);
    EXPECT_EQ(s.selector->engineType("unknown"), std::nullopt);
    EXPECT_EQ(fake(s.selector->engine(ArchiveEngineType::lz4)).type, ArchiveEngineType::lz4);
    // Still 2: neither a format without an engine nor a request by kind writes a record.
    EXPECT_EQ(usingEngineRecords(since), 2);

    // A change in the settings reaches the next choice.
    EXPECT_TRUE(s.selector->allowsEngineFallback());
    s.store->setSelectedEngine(ArchiveEngineType::xad, "zip");
    // The choice is stored, but automatic mode still answers with the catalog default until it is
    // switched off.
    EXPECT_EQ(s.selector->engineType("zip"), ArchiveEngineType::sevenZip);
    s.store->setAutomatic(false);
    EXPECT_FALSE(s.selector->allowsEngineFallback());
    EXPECT_EQ(s.selector->engineType("zip"), ArchiveEngineType::xad);
    // No XAD engine has been made yet, so this record comes from engineType itself: asking for the
    // kind logs as well.
    EXPECT_TRUE(lastRecordIs(since, "Using engine: xad"));
    EXPECT_EQ(fake(s.selector->engine("zip")).type, ArchiveEngineType::xad);
}

TEST(ArchiveEngineSelectorTest, MakesTheRealEngines) {
    TempDir dir;
    UserDefaults defaults(dir / "shared.json", true);
    auto catalog = std::make_shared<ArchiveTypeCatalog>();
    auto store = std::make_shared<ArchiveEngineConfigStore>(catalog, defaults);
    // No factory is passed, so the selector falls back on its own way of making engines.
    auto selector = std::make_shared<ArchiveEngineSelector>(*catalog, store);

    auto xad = selector->engine(ArchiveEngineType::xad);
    // The pointer form of the cast gives null for another class, and the assertion catches that.
    ASSERT_TRUE(dynamic_cast<ArchiveXadEngine*>(xad.get()));
    EXPECT_NE(xad, selector->engine(ArchiveEngineType::xad));
    AutomaticEngineSelector automatic(selector, {{"zip", ArchiveEngineType::xad}}, ArchiveNameEncoding::big5);
    auto named = automatic.engine("zip");
    ASSERT_TRUE(dynamic_cast<ArchiveXadEngine*>(named.get()));
    // The encoding given to the automatic selector has to arrive in the engine it hands out.
    EXPECT_EQ(dynamic_cast<ArchiveXadEngine&>(*named).nameEncoding(), ArchiveNameEncoding::big5);
}

// Follows a request through both layers: a pinned format is settled in the automatic selector,
// anything else goes to the base, and the resulting engine then passes through readingNames.
TEST(AutomaticEngineSelectorTest, PinsAndEncodingOnTopOfTheBase) {
    Settings s;
    AutomaticEngineSelector automatic(s.selector, {{"zip", ArchiveEngineType::xad}}, ArchiveNameEncoding::shiftJIS);
    auto since = std::chrono::system_clock::now() - std::chrono::seconds(1);

    EXPECT_EQ(automatic.engineType("zip"), ArchiveEngineType::xad);
    auto pinned = automatic.engine("zip");
    EXPECT_EQ(usingEngineRecords(since), 0);  // pinned kinds bypass the settings
    EXPECT_EQ(fake(pinned).type, ArchiveEngineType::xad);
    EXPECT_TRUE(fake(pinned).derived);
    EXPECT_EQ(fake(pinned).encoding, ArchiveNameEncoding::shiftJIS);

    // rar is not pinned, so the base is asked and leaves the first record.
    EXPECT_EQ(automatic.engineType("rar"), ArchiveEngineType::xad);
    EXPECT_EQ(usingEngineRecords(since), 1);
    // A request by kind gets the encoding too, not just a request by format.
    EXPECT_EQ(fake(automatic.engine(ArchiveEngineType::sevenZip)).encoding, ArchiveNameEncoding::shiftJIS);
    // Still true although zip is pinned; the base settings are automatic here.
    EXPECT_TRUE(automatic.allowsEngineFallback());

    // Without a chosen encoding the engines still go through readingNames;
    // the LZ4 engine comes out as it went in.
    automatic.setNameEncoding(std::nullopt);
    auto plain = automatic.engine("zip");
    EXPECT_TRUE(fake(plain).derived);
    EXPECT_EQ(fake(plain).encoding, std::nullopt);
    EXPECT_FALSE(fake(automatic.engine("lz4")).derived);

    // No engine from the base: nothing, and no readingNames call.
    const int calls = readingNamesCalls;
    // The counter was saved just before, because earlier calls have already raised it.
    EXPECT_EQ(automatic.engine("unknown"), nullptr);
    EXPECT_EQ(automatic.engineType("unknown"), std::nullopt);
    EXPECT_EQ(readingNamesCalls, calls);
}

namespace {

// An open archive "/outer.zip" with: folder a/ (a/x, a/b/, a/b/y), file z and
// the nested archive inner.rar opened in place at "/tmp/inner.rar" with its
// entry n.
struct Tree {
    ArchiveItemMap entries;
    std::shared_ptr<ArchiveItem> root, a, x, b, y, z, inner, n;

    // Links both ways: the item gets its parent's id and the parent gets the child's id. The
    // resolver needs the first to find the enclosing archive and the second to walk a folder.
    std::shared_ptr<ArchiveItem> add(const char* name, ArchiveItemType type, const std::shared_ptr<ArchiveItem>& parent) {
        auto item = std::make_shared<ArchiveItem>(std::nullopt, name, std::nullopt, type,
                                                  parent ? std::optional(parent->id()) : std::nullopt);
        if (parent) parent->addChild(item->id());
        entries.emplace(item->id(), item);
        return item;
    }
    Tree() {
        root = add("outer.zip", ArchiveItemType::root, nullptr);
        // Gives the root a location and a format, which are what a batch takes its path and engine
        // from.
        root->set("/outer.zip", "zip");
        a = add("a", ArchiveItemType::directory, root);
        x = add("x", ArchiveItemType::file, a);
        b = add("b", ArchiveItemType::directory, a);
        y = add("y", ArchiveItemType::file, b);
        z = add("z", ArchiveItemType::file, root);
        inner = add("inner.rar", ArchiveItemType::archive, root);
        // This item has two roles: an entry stored in outer.zip, and an archive with a location
        // and format of its own for the entries below it.
        inner->set("/tmp/inner.rar", "rar");
        n = add("n", ArchiveItemType::file, inner);
        // The walk has to pass over such an id; the exact item lists expected below would show an
        // extra entry.
        a->addChild(QUuid::createUuid());  // a child the table does not hold
    }
};

using Items = std::vector<std::shared_ptr<ArchiveItem>>;

// Keys the batches by archive path and fails if two share one, so an archive may have just one
// batch. The order of batches is lost, while the order of items within each is kept.
std::map<std::filesystem::path, std::pair<ArchiveEngineType, Items>> byURL(const std::vector<ResolvedBatch>& batches) {
    std::map<std::filesystem::path, std::pair<ArchiveEngineType, Items>> out;
    for (const auto& batch : batches) EXPECT_TRUE(out.emplace(batch.archiveURL, std::pair{batch.engineType, batch.items}).second);
    return out;
}

// Counts the questions asked of it.
class CountingSelector final : public ArchiveEngineSelectorProtocol {
public:
    explicit CountingSelector(std::set<std::string> known) : known_(std::move(known)) {}
    // Mutable because engineType is const in the interface.
    mutable int asked = 0;
    // Resolving needs just the kind of engine, so no engine object is offered by format.
    std::shared_ptr<ArchiveEngine> engine(std::string_view) const override { return nullptr; }
    std::shared_ptr<ArchiveEngine> engine(ArchiveEngineType type) const override { return makeFake(type); }
    std::optional<ArchiveEngineType> engineType(std::string_view formatId) const override {
        ++asked;
        if (!known_.count(std::string(formatId))) return std::nullopt;
        return formatId == "rar" ? ArchiveEngineType::xad : ArchiveEngineType::sevenZip;
    }

private:
    std::set<std::string> known_;
};

}  // namespace

TEST(ArchiveBatchResolverTest, GroupsBySourceArchiveInFirstVisitOrder) {
    Tree t;
    CountingSelector selector({"zip", "rar"});
    ArchiveBatchResolver resolver;

    EXPECT_TRUE(resolver.resolveBatches({}, t.entries, selector).empty());
    EXPECT_EQ(selector.asked, 0);

    // A folder and one of its descendants: each entry once, in pre-order.
    auto batches = byURL(resolver.resolveBatches({t.a, t.z, t.y}, t.entries, selector));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches["/outer.zip"].first, ArchiveEngineType::sevenZip);
    // Selecting a gives a, x, b, y; then z is added, and the separately selected y is skipped as
    // already taken.
    EXPECT_EQ(batches["/outer.zip"].second, (Items{t.a, t.x, t.b, t.y, t.z}));
    // One question for each of the five entries taken, not one per archive; the repeated y costs
    // none.
    EXPECT_EQ(selector.asked, 5);

    // The descendant first keeps its place.
    batches = byURL(resolver.resolveBatches({t.y, t.a}, t.entries, selector));
    // y is taken first, so the later walk of a adds a, x and b and skips it.
    EXPECT_EQ(batches["/outer.zip"].second, (Items{t.y, t.a, t.x, t.b}));

    // The nested archive's own entry comes from the outer archive, alone.
    batches = byURL(resolver.resolveBatches({t.inner}, t.entries, selector));
    ASSERT_EQ(batches.size(), 1u);
    // The walk does not go down into a nested archive, so n is absent although it is a child of
    // inner.
    EXPECT_EQ(batches["/outer.zip"].second, (Items{t.inner}));

    // Entries inside it come from its temporary copy, with its format's engine.
    batches = byURL(resolver.resolveBatches({t.n, t.z}, t.entries, selector));
    ASSERT_EQ(batches.size(), 2u);
    // n sits below inner, whose own location and format win over those of the root further up.
    EXPECT_EQ(batches["/tmp/inner.rar"], (std::pair{ArchiveEngineType::xad, Items{t.n}}));
    EXPECT_EQ(batches["/outer.zip"], (std::pair{ArchiveEngineType::sevenZip, Items{t.z}}));
}

TEST(ArchiveBatchResolverTest, UnknownArchiveOrEngineFailsTheWholeCall) {
    Tree t;
    ArchiveBatchResolver resolver;
    // Expects the call to throw with this kind and exact message; returning normally is recorded
    // as a failure.
    auto expectFailure = [&](const Items& selection, const ArchiveEngineSelectorProtocol& selector) {
        try {
            resolver.resolveBatches(selection, t.entries, selector);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.kind(), ArchiveError::Kind::extractionFailed);
            EXPECT_STREQ(e.what(), "Could not determine engine for extraction");
        }
    };
    CountingSelector noRar({"zip"});
    // z alone would resolve, but rar has no engine here, so the call throws instead of returning
    // the batch for z.
    expectFailure({t.z, t.n}, noRar);

    // Its parent id is random and not in the table, so the way up ends before reaching an archive.
    // The selector below knows both formats, which leaves the missing archive as the cause.
    auto stray = std::make_shared<ArchiveItem>(std::nullopt, "stray", std::nullopt, ArchiveItemType::file, QUuid::createUuid());
    t.entries.emplace(stray->id(), stray);
    CountingSelector all({"zip", "rar"});
    expectFailure({t.z, stray}, all);
}
