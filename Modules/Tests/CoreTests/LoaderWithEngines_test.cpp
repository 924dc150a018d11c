// The archive loader over the real engines and the shipped catalog: the open
// paths end to end, and every catalog format that Debian's tools (or
// libarchive's test archives) can make opening with its default engine.
#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveLoader.h"
#include "Core/Engine/ArchiveBatchResolver.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"
#include "Core/Extraction/ArchiveExtractor.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Platform/UserDefaults.h"

#include "../XADMasterTests/XadTestSupport.h"
#include "CoroWait.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

using namespace Core;
using TestSupport::TempDir;
using Activity = EngineStatus::ProcessingActivity;
namespace fs = std::filesystem;

namespace {

// The folder is a function-local static, made on the first call, so the initialiser below can use
// it before main whatever the order of other statics. The tests share it for the whole run, so
// each file put here needs a name of its own, as flat.zip, cut.tar and bundle.tar.gz have.
TempDir& scratch() {
    static TempDir dir;
    return dir;
}
// Initialised for its side effects: the lambda runs during static initialisation, before main and
// so before a test can ask for a cache, state or config folder. The steps inside are ordered, as
// the setup cache is worked out from the old XDG_CACHE_HOME, which the lines after it replace.
const bool environmentReady = [] {
    // The build's setup cache (libarchive's test archives) is found through
    // the cache home, which the tests move.
    if (!std::getenv("ZOLVANE_SETUP_CACHE")) {
        const char* cache = std::getenv("XDG_CACHE_HOME");
        const char* home = std::getenv("HOME");
        // XDG_CACHE_HOME wins, then HOME, then the root folder. With only HOME=/home/u set, the
        // result is /home/u/.cache/zolvane-build. A value already in ZOLVANE_SETUP_CACHE is left
        // alone by the check above.
        auto setup = cache ? fs::path(cache) / "zolvane-build" : fs::path(home ? home : "/") / ".cache" / "zolvane-build";
        setenv("ZOLVANE_SETUP_CACHE", setup.c_str(), 1);
    }
    // The last argument 1 overwrites what the caller's environment had, so what follows these
    // variables lands below the scratch folder and not in the user's own cache, state and
    // settings.
    setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch() / "config").c_str(), 1);
    return true;
}();

// Both parameters are taken by value, so they live in the coroutine's frame and outlast the call
// that started it. The loop ends when next() yields an empty optional, which is how the stream
// says that it is over.
QCoro::Task<> collect(AsyncStream<EngineStatus> stream, std::shared_ptr<std::vector<EngineStatus>> into) {
    while (auto status = co_await stream.next()) into->push_back(*status);
}

// One processEvents call handles what is pending and returns, but a coroutine resumed by it may
// post more work, so several rounds are run. This does not wait for time to pass: work that needs
// a timer or another thread may still be open afterwards.
void settle() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// The application's own set-up: the shipped catalog, settings with automatic
// engine selection, a password resolver that cancels, folder access granted.
struct Opener {
    // The order of these members matters: they are built from top to bottom, and the store,
    // selector and detector each take the catalog, the store also the defaults. Moving the catalog
    // or the defaults below their users would hand out objects not yet built.
    std::shared_ptr<ArchiveTypeCatalog> catalog = std::make_shared<ArchiveTypeCatalog>();
    // Each Opener has a settings file of its own, engines-1.json, engines-2.json and so on, as the
    // counter is raised before use. Engine choices that one test stores therefore cannot leak into
    // the next Opener.
    Platform::UserDefaults defaults{scratch() / ("engines-" + std::to_string(++count) + ".json")};
    std::shared_ptr<ArchiveEngineConfigStore> store = std::make_shared<ArchiveEngineConfigStore>(catalog, defaults);
    std::shared_ptr<ArchiveEngineSelector> selector = std::make_shared<ArchiveEngineSelector>(*catalog, store);
    ArchiveTypeDetector detector{*catalog};
    // The paths the loader asked access for, in the order asked; the split set test compares them
    // whole, so an extra question fails it too.
    std::vector<fs::path> folderQuestions;
    std::unique_ptr<ArchiveLoader> loader;
    // Shared with the collector coroutine, which holds its own pointer and appends to the same
    // vector while a test reads it.
    std::shared_ptr<std::vector<EngineStatus>> statuses = std::make_shared<std::vector<EngineStatus>>();
    // Empty at first because the stream it reads comes from the loader, which exists only once the
    // constructor body has run.
    std::optional<QCoro::Task<>> collector;
    static inline int count = 0;

    Opener() {
        // The lambda keeps a pointer to this Opener. That pointer stays good because an Opener can
        // be neither copied (it holds a unique_ptr) nor moved (it declares a destructor).
        FolderAccessResolver folders = [this](fs::path url) -> QCoro::Task<bool> {
            folderQuestions.push_back(url);
            co_return true;
        };
        ArchivePasswordResolver passwords = [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
            co_return std::nullopt;
        };
        loader = std::make_unique<ArchiveLoader>(detector, selector, passwords, folders);
        // The collector starts listening here, before a load can begin, so the first status of a
        // load is in the list. Tests that check statuses by index depend on this.
        collector.emplace(collect(loader->statusStream(), statuses));
    }

    // The loader's stream ends with it; let the listeners and relays run
    // to their ends so that no coroutine is left suspended.
    ~Opener() {
        // Done by hand in the destructor body, where the members are still alive. Left to member
        // destruction, the collector, declared after the loader, would go first and never see its
        // stream end.
        loader.reset();
        settle();
    }

    // Loads and, when the engine gave no tree, builds it.
    std::pair<ArchiveLoaderLoadResult, ArchiveItemMap> open(const fs::path& url) {
        // A failure to load is thrown to the caller, and then neither the tree is built nor the
        // events settled; tests that expect a failure catch it around this call.
        auto result = TestSupport::wait(loader->loadEntries(url));
        ArchiveItemMap entries = result.entries;
        // Only the returned map is replaced. The result keeps the engine's own entries, so a test
        // can compare the two: for the flat zip below, 2500 entries listed against 2502 with the
        // folders added.
        if (!result.hasTree) entries = TestSupport::wait(loader->buildTree(result.root)).entries;
        // Lets statuses still on their way through the event loop reach the collector, so that
        // callers may look at them as soon as this returns.
        settle();
        return {std::move(result), std::move(entries)};
    }

    // Drops the idle and done states, which frame a load, so that index 0 is the first step the
    // loader reported. Statuses of other kinds stay in, in the order received.
    std::vector<EngineStatus> loaderStatuses() const {
        std::vector<EngineStatus> own;
        for (const auto& status : *statuses) {
            if (!status.isIdle() && !status.isDone()) own.push_back(status);
        }
        return own;
    }
};

// Picks the progress values of the tree-building statuses alone, in order. An empty optional in
// the result is a report without a figure, not a missing one.
std::vector<std::optional<double>> treeProgress(const std::vector<EngineStatus>& statuses) {
    std::vector<std::optional<double>> progress;
    for (const auto& status : statuses) {
        const auto* processing = std::get_if<EngineStatus::Processing>(&status.value);
        if (processing && std::holds_alternative<Activity::BuildingTree>(processing->activity.value)) {
            progress.push_back(processing->progress);
        }
    }
    return progress;
}

// Looks through the direct children only and returns the first with that name, or null when the
// folder has no child list or no such child. An id in the child list that the map lacks makes at()
// throw, so a tree with dangling ids fails the test instead of passing as a missing name.
std::shared_ptr<ArchiveItem> child(const ArchiveItemMap& entries, const ArchiveItem& folder, const std::string& name) {
    if (!folder.children()) return nullptr;
    for (const auto& id : *folder.children()) {
        auto item = entries.at(id);
        if (item->name() == name) return item;
    }
    return nullptr;
}

}  // namespace

TEST(LoaderWithEngines, ZipWithoutFolderEntriesGetsVirtualFolders) {
    auto zip = scratch() / "flat.zip";
    // The names imply the folders a and a/b, but the zip holds no entry for either. They have to
    // be invented while the tree is built, and 2500 entries are enough to make progress be
    // reported several times.
    TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(2500):
        z.writestr('a/b/%04d.txt' % i, 'x')
)",
                        {zip.string()});
    Opener opener;
    auto [result, entries] = opener.open(zip);

    EXPECT_EQ(result.entries.size(), 2500u);
    EXPECT_EQ(result.engineType, ArchiveEngineType::sevenZip);
    EXPECT_FALSE(result.hasTree);
    // The 2500 files and the two invented folders, a and b. The root is not in the map, or there
    // would be 2503.
    EXPECT_EQ(entries.size(), 2502u);
    ASSERT_TRUE(result.root->children());
    ASSERT_EQ(result.root->children()->size(), 1u);
    auto a = child(entries, *result.root, "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type(), ArchiveItemType::virtual_);
    ASSERT_EQ(a->children()->size(), 1u);
    auto b = child(entries, *a, "b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type(), ArchiveItemType::virtual_);
    EXPECT_EQ(b->children()->size(), 2500u);
    // The size check above would also pass if one id were listed twice and another lost; a set of
    // the ids shows that they are 2500 different ones.
    std::set<QUuid> distinct(b->children()->begin(), b->children()->end());
    EXPECT_EQ(distinct.size(), 2500u);

    // First a report without a figure, then percentages that fit a step of 1000 entries: 0, 1000
    // and 2000 of 2500 are 0, 40 and 80. No report of 100 is expected, so changing the step or
    // adding a last report breaks this list.
    const std::vector<std::optional<double>> expected{std::nullopt, 0.0, 40.0, 80.0};
    EXPECT_EQ(treeProgress(*opener.statuses), expected);
}

// What a listing says of each entry, by path, for comparing two listings.
using EntryFacts = std::tuple<int, std::int64_t, std::int64_t, std::optional<ArchiveItem::Date>,
                              std::optional<std::int64_t>, std::string>;
// Item ids are left out and the parent is given by name, because ids belong to one load and would
// never match between two. On a repeated path the first item found is kept. A parent absent from
// the map becomes an empty name, which keeps the root's name, f.tar in one listing and f.tar.gz in
// the other, out of the comparison.
std::map<std::string, EntryFacts> facts(const ArchiveItemMap& entries) {
    std::map<std::string, EntryFacts> out;
    for (const auto& [id, item] : entries) {
        std::string parent;
        if (item->parent()) {
            if (auto found = entries.find(*item->parent()); found != entries.end()) parent = found->second->name();
        }
        out.emplace(item->virtualPath().value_or("<none>"),
                    EntryFacts{static_cast<int>(item->type()), item->compressedSize(), item->uncompressedSize(),
                               item->modificationDate(), item->posixPermissions(), parent});
    }
    return out;
}

// The error code overloads make a launch folder that does not exist yet yield an empty set and not
// an exception. An error on the way ends the walk with what was found so far.
std::set<fs::path> cacheContents() {
    std::set<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(CacheCleaner::launchFolder(), ec), end; !ec && it != end; it.increment(ec))
        found.insert(it->path());
    return found;
}

// A compressed tar read by the tar engine straight through its compression:
// one decompression, no unpacked copy in the cache, and a listing equal
// entry for entry to that of the same tar unpacked.
TEST(LoaderWithEngines, CompressedTarsAreListedStraightThroughTheirCompression) {
    TempDir dir;
    // The tree gives each compared field something to differ in: a mode of 0640, fixed times, a
    // symbolic link and a hard link. The tars are all in GNU format, so that a difference between
    // listings comes from the reading and not from another kind of header. The zst and lz4 files
    // wrap f.tar itself, the lz file repacks its entries, and the others are written anew from the
    // unchanged tree.
    TestSupport::python(R"(
import io, os, subprocess, sys, tarfile
os.chdir(sys.argv[1])
os.makedirs('tree/docs/deep')
open('tree/docs/readme.txt', 'w').write('hello\n' * 50)
open('tree/docs/deep/data.bin', 'wb').write(bytes(range(256)) * 40)
os.chmod('tree/docs/deep/data.bin', 0o640)
os.symlink('docs/readme.txt', 'tree/link')
os.link('tree/docs/readme.txt', 'tree/hard.txt')
for p, t in (('tree/docs/readme.txt', 1_500_000_000), ('tree/docs', 1_400_000_000), ('tree/docs/deep/data.bin', 1_300_000_001)):
    os.utime(p, (t, t), follow_symlinks=False)
with tarfile.open('f.tar', 'w', format=tarfile.GNU_FORMAT) as t: t.add('tree')
for mode in ('gz', 'bz2', 'xz'):
    with tarfile.open('f.tar.' + mode, 'w:' + mode, format=tarfile.GNU_FORMAT) as t: t.add('tree')
subprocess.run(['zstd', '-q', 'f.tar', '-o', 'f.tar.zst'], check=True)
subprocess.run(['lz4', '-q', 'f.tar', 'f.tar.lz4'], check=True)
subprocess.run(['bsdtar', '-c', '--lzip', '--format', 'gnutar', '-f', 'f.tar.lz', '@f.tar'], check=True)
)",
                        {dir.path().string()});

    Opener plain;
    auto [unpacked, unpackedEntries] = plain.open(dir / "f.tar");
    const auto expected = facts(unpackedEntries);
    // The tree has seven members: tree, docs, deep, readme.txt, data.bin, link and hard.txt.
    // Without this check two empty listings would compare as equal below.
    ASSERT_GE(expected.size(), 7u);

    for (const std::string name : {"f.tar.gz", "f.tar.bz2", "f.tar.xz", "f.tar.zst", "f.tar.lz4", "f.tar.lz"}) {
        SCOPED_TRACE(name);
        // Taken before the load, since earlier Openers of the same process may have left files in
        // the launch folder; only what this load adds counts.
        const auto cacheBefore = cacheContents();
        Opener opener;
        auto [result, entries] = opener.open(dir / name);
        // The composition is what tells that the file was compressed, because the type itself is
        // reported as plain tar.
        ASSERT_TRUE(result.compositionType);
        EXPECT_EQ(result.type.id, "tar");
        EXPECT_EQ(result.engineType, ArchiveEngineType::xad);
        EXPECT_FALSE(result.tempDirectory);
        EXPECT_EQ(result.root->name(), name);
        // The root still points at the compressed file. On the long way, tested below, it points
        // at the unpacked copy in the cache instead.
        EXPECT_EQ(result.root->url(), dir / name);
        EXPECT_EQ(cacheContents(), cacheBefore) << "an unpacked copy was made";
        EXPECT_EQ(facts(entries), expected);

        const std::vector<EngineStatus> statuses{
            EngineStatus::processing(Activity::LoadingEngine{"tar"}),
            EngineStatus::processing(Activity::EngineLoaded{"ArchiveXadEngine", "tar"}),
            EngineStatus::processing(Activity::EntriesFound{static_cast<std::int64_t>(expected.size())})};
        auto own = opener.loaderStatuses();
        // Only the first three statuses are compared, which drops later ones such as tree
        // building. Taking the smaller size keeps a list that is too short as it is, so it fails
        // the comparison and is not padded with default statuses.
        own.resize(std::min(own.size(), statuses.size()));
        EXPECT_EQ(own, statuses);
    }
}

// Compressed data that holds no tar is refused by the direct read and goes
// the long way, through the compression's engine and an unpacked copy, as
// does every compressed tar when the tar engine cannot read through it.
TEST(LoaderWithEngines, CompressedTarIsUnpackedWhenTheTarEngineCannotReadThroughIt) {
    auto tgz = scratch() / "bundle.tar.gz";
    TestSupport::python(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz') as t:
    data = b'hello'
    info = tarfile.TarInfo('docs/readme.txt'); info.size = len(data)
    t.addfile(info, io.BytesIO(data))
)",
                        {tgz.string()});
    Opener opener;
    // Automatic selection is turned off and 7-Zip chosen for the inner format, tar, not for
    // tar.gz. The XAD engine, which does the direct read, is then not the tar's engine and the
    // archive has to be unpacked first.
    opener.store->setAutomatic(false);
    opener.store->setSelectedEngine(ArchiveEngineType::sevenZip, "tar");
    auto [result, entries] = opener.open(tgz);

    ASSERT_TRUE(result.compositionType);
    EXPECT_EQ(result.compositionType->id, "tar.gz");
    EXPECT_EQ(result.type.id, "tar");
    EXPECT_EQ(result.engineType, ArchiveEngineType::sevenZip);
    ASSERT_TRUE(result.tempDirectory);
    EXPECT_EQ(result.tempDirectory->parent_path(), CacheCleaner::launchFolder());
    EXPECT_EQ(result.root->name(), "bundle.tar.gz");
    // The unpacked copy loses the compression's suffix, bundle.tar.gz becoming bundle.tar, while
    // the root goes on showing the name of the file that was opened.
    EXPECT_EQ(result.root->url(), *result.tempDirectory / "bundle.tar");
    EXPECT_TRUE(fs::is_regular_file(*result.root->url()));
    auto docs = child(entries, *result.root, "docs");
    ASSERT_TRUE(docs);
    EXPECT_TRUE(child(entries, *docs, "readme.txt"));

    const auto own = opener.loaderStatuses();
    // Stops the test before the indexed reads below could run past the end. Six statuses are
    // checked one by one, and at least one more has to follow them.
    ASSERT_GE(own.size(), 7u);
    // The statuses show two rounds. The first opens the compression, its engine reported without a
    // format, and finds one entry, the tar, which is extracted to the temporary directory. The
    // second loads an engine for the tar inside. Swapping the rounds or reporting the directory
    // late would break these indexes.
    EXPECT_EQ(own[0], EngineStatus::processing(Activity::EngineLoaded{"Archive7ZipEngine", std::nullopt}));
    EXPECT_EQ(own[1], EngineStatus::processing(Activity::TemporaryDirectoryCreated{*result.tempDirectory}));
    EXPECT_EQ(own[2], EngineStatus::processing(Activity::EntriesFound{1}));
    EXPECT_EQ(own[3], EngineStatus::processing(Activity::EntryExtracted{*result.root->url()}));
    EXPECT_EQ(own[4], EngineStatus::processing(Activity::LoadingEngine{"tar"}));
    EXPECT_EQ(own[5], EngineStatus::processing(Activity::EngineLoaded{"Archive7ZipEngine", "tar"}));

    // Not a tar inside: the tar engine's direct read refuses it.
    auto notTar = scratch() / "notes.tar.gz";
    TestSupport::python("import gzip, sys\nopen(sys.argv[1], 'wb').write(gzip.compress(b'just text\\n' * 100))\n",
                        {notTar.string()});
    Opener other;
    // Whether the load fails or succeeds is left open, because only the path taken matters here:
    // the status list must show that a temporary directory was made.
    try {
        TestSupport::wait(other.loader->loadEntries(notTar));
    } catch (const ArchiveError&) {
    }
    // This load bypasses open(), which would have settled the events, so it is done here before
    // the statuses are read.
    settle();
    const auto statuses = other.loaderStatuses();
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](const EngineStatus& status) {
        const auto* processing = std::get_if<EngineStatus::Processing>(&status.value);
        return processing && std::holds_alternative<Activity::TemporaryDirectoryCreated>(processing->activity.value);
    })) << "the direct read took a compressed text for a tar";
}

TEST(LoaderWithEngines, SplitSevenZipOpenedAtItsThirdVolume) {
    TempDir dir;
    TestSupport::writeFile(dir / "payload.bin", std::string(300000, 'p'));
    // The payload is stored without compression, and 100k means 102400 bytes, so two volumes hold
    // 204800 and the rest of the 300000 bytes goes to a third. With compression the run of equal
    // letters would shrink into a single volume.
    auto made = TestSupport::run({"7zz", "a", "-v100k", "-mx0", (dir / "set.7z").string(), "payload.bin"}, dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
    ASSERT_TRUE(fs::exists(dir / "set.7z.003"));

    Opener opener;
    auto [result, entries] = opener.open(dir / "set.7z.003");
    // One question only, for the first volume: the loader worked out set.7z.001 from the third
    // volume's name and asked for access to it before reading.
    EXPECT_EQ(opener.folderQuestions, std::vector<fs::path>{dir / "set.7z.001"});
    EXPECT_EQ(result.firstVolumeURL, dir / "set.7z.001");
    // The root keeps the name of the volume the user picked, although the reading starts at the
    // first one.
    EXPECT_EQ(result.root->name(), "set.7z.003");
    EXPECT_EQ(result.type.id, "7z");
    auto payload = child(entries, *result.root, "payload.bin");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->uncompressedSize(), 300000);
    EXPECT_EQ(opener.loaderStatuses()[0], EngineStatus::processing(Activity::SplitFirstVolume{"set.7z.001"}));
}

TEST(LoaderWithEngines, TarTheXadEngineRefusesFallsBackToSevenZip) {
    // Cut inside the second member: the tar library gives up, 7-Zip lists
    // what it can.
    auto tar = scratch() / "cut.tar";
    // The cut falls in the data of big.bin: small.txt takes 1024 bytes with its header, the next
    // header ends at 1536, and of the 200000 bytes that follow only 98464 remain. The first member
    // is whole, so a tolerant reader can still list it.
    TestSupport::python(R"(
import io, sys, tarfile
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode='w') as t:
    for name, size in (('small.txt', 10), ('big.bin', 200000)):
        info = tarfile.TarInfo(name); info.size = size
        t.addfile(info, io.BytesIO(b'x' * size))
open(sys.argv[1], 'wb').write(buf.getvalue()[:100000])
)",
                        {tar.string()});
    Opener opener;
    // The fallback depends on automatic selection, which fresh settings have on; should that
    // default change, this line says so before the engine check fails for a less clear reason.
    ASSERT_TRUE(opener.store->isAutomatic());
    auto [result, entries] = opener.open(tar);
    EXPECT_EQ(result.engineType, ArchiveEngineType::sevenZip);
    EXPECT_EQ(engineTypeName(*opener.loader->engine()), "Archive7ZipEngine");
    EXPECT_TRUE(child(entries, *result.root, "small.txt"));

    Opener manual;
    // With automatic selection off there is no second attempt, so the XAD engine's own error has
    // to reach the caller.
    manual.store->setAutomatic(false);
    try {
        TestSupport::wait(manual.loader->loadEntries(tar));
        ADD_FAILURE() << "the XAD engine read a cut tar";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveError::Kind::invalidArchive);
        // Searching from position 0 and expecting 0 is a starts-with test: the sentence naming
        // file and engine is fixed, and what the error adds after it may vary.
        EXPECT_EQ(std::string(error.what()).rfind("Could not open cut.tar with the XAD engine.", 0), 0u) << error.what();
    }
}

TEST(LoaderWithEngines, RarThroughTheXadEngine) {
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir dir;
    auto rar = XadTest::fixture("test_read_format_rar.rar", dir.path());
    Opener opener;
    auto [result, entries] = opener.open(rar);
    EXPECT_EQ(result.type.id, "rar");
    // No engine was chosen in the settings, so this is the selection that a fresh set-up makes for
    // a rar.
    EXPECT_EQ(result.engineType, ArchiveEngineType::xad);
    EXPECT_EQ(engineTypeName(*opener.loader->engine()), "ArchiveXadEngine");
    auto testdir = child(entries, *result.root, "testdir");
    ASSERT_TRUE(testdir);
    EXPECT_TRUE(child(entries, *testdir, "test.txt"));
}

// RAR self-extracting programs (RAR 4 and RAR 5, libarchive's; no free tool
// here writes one): named as programs they are self-extracting archives,
// which the 7-Zip library, carrying no RAR code here, refuses as no archive
// (under automatic selection too: the loader falls back only from the XAD
// engine); with the XAD engine chosen for them in the settings they open. By their
// bytes alone they are not claimed, as no program holding no zip is.
TEST(LoaderWithEngines, RarSelfExtractorsOpenThroughTheXadEngineOnly) {
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir dir;
    struct Case {
        const char* fixture;
        // The virtual paths of the file items alone; folders such as testdir are not expected
        // here, as the loop that gathers the paths passes over them.
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"test_read_format_rar_sfx.exe", {"test.txt", "testshortcut.lnk", "testdir/test.txt"}},
        {"test_read_format_rar5_sfx.exe", {"test.txt.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path program = XadTest::fixture(c.fixture, dir.path());
        // The same bytes under a name that ends in .bin, which no longer says program, so that
        // detection has only the content to go by.
        const fs::path unnamed = dir / (std::string(c.fixture) + ".bin");
        fs::copy_file(program, unnamed);

        Opener automatic;
        const auto byName = automatic.detector.detect(program, true);
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->type.id, "sfx");
        EXPECT_FALSE(automatic.detector.detect(unnamed, true));
        // The catalog's default engine for programs, 7-Zip, finds no archive
        // it knows; its failure is not one the loader falls back from.
        try {
            automatic.open(program);
            ADD_FAILURE() << "the 7-Zip library read a RAR self-extractor: it now has RAR code";
        } catch (const std::exception& error) {
            // The full message is compared so that another failure, such as a missing file, does
            // not pass for the expected refusal. If it changes, check that 7-Zip still turned the
            // file down for its format.
            EXPECT_EQ(std::string(error.what()), "Failed to open archive: No suitable archive format found");
        }

        Opener chosen;
        chosen.store->setAutomatic(false);
        // The choice is stored under sfx, the type the detector gives these files. Setting it for
        // rar would not touch them.
        chosen.store->setSelectedEngine(ArchiveEngineType::xad, "sfx");
        auto [result, entries] = chosen.open(program);
        EXPECT_EQ(result.type.id, "sfx");
        EXPECT_EQ(result.engineType, ArchiveEngineType::xad);
        EXPECT_EQ(engineTypeName(*chosen.loader->engine()), "ArchiveXadEngine");
        std::set<std::string> files;
        for (const auto& [id, item] : entries) {
            if (item->type() == ArchiveItemType::file && item->virtualPath()) files.insert(*item->virtualPath());
        }
        EXPECT_EQ(files, c.files);
    }
}

// Every format, compound format and split scheme of the catalog opens a
// fixture made here with the engine the catalog names as its default, or is
// listed below as not testable here, with the reason; the two lists together
// must be the whole catalog.
TEST(LoaderWithEngines, CatalogFormatsOpenWithTheirDefaultEngine) {
    TempDir dir;
    // When the folder is not found, the script makes none of the fixtures that come from it, and
    // the loop further down records their formats as untested instead of failing.
    const auto libarchive = XadTest::libarchiveTestDir();
    // Each tool must exit with 0 or the script fails. The disk footer's checksum is summed while
    // its own field at offset 64 is still zero, then stored there inverted; another order gives a
    // wrong sum. The copy-on-write image is four clusters of 65536 bytes: header, an empty table,
    // the reference count table, which points at 3 * cluster, and the block that counts one use
    // for each of the four.
    TestSupport::python(R"(
import binascii, bz2, gzip, io, lzma, os, shutil, struct, subprocess, sys, tarfile, zipfile
out, lib = sys.argv[1], sys.argv[2]
os.chdir(out)
os.makedirs('tree/sub')
open('tree/hello.txt', 'w').write('hello\n')
open('tree/sub/data.txt', 'w').write('data ' * 100)
payload = open('tree/hello.txt', 'rb').read()
def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def split(name, size):
    data = open(name, 'rb').read()
    for i in range(0, len(data), size):
        open('%s.%03d' % (name, i // size + 1), 'wb').write(data[i:i + size])
    os.remove(name)
with zipfile.ZipFile('f.zip', 'w') as z: z.write('tree/hello.txt')
run('7zz', 'a', 'f.7z', 'tree')
with tarfile.open('f.tar', 'w') as t: t.add('tree')
for mode, name in (('gz', 'f.tar.gz'), ('bz2', 'f.tar.bz2'), ('xz', 'f.tar.xz')):
    with tarfile.open(name, 'w:' + mode) as t: t.add('tree')
run('zstd', '-q', 'f.tar', '-o', 'f.tar.zst')
run('lz4', '-q', 'f.tar', 'f.tar.lz4')
run('bsdtar', '-c', '--lzip', '-f', 'f.tar.lz', 'tree')
run('bsdtar', '-c', '--lzma', '-f', 'f.tar.lzma', 'tree')
run('bsdtar', '-c', '-Z', '-f', 'f.tar.Z', 'tree')
open('f.txt.gz', 'wb').write(gzip.compress(payload))
open('f.txt.bz2', 'wb').write(bz2.compress(payload))
open('f.txt.xz', 'wb').write(lzma.compress(payload))
open('f.txt.lzma', 'wb').write(lzma.compress(payload, format=lzma.FORMAT_ALONE))
run('zstd', '-q', 'tree/hello.txt', '-o', 'f.txt.zst')
run('lz4', '-q', 'tree/hello.txt', 'f.txt.lz4')
run('bsdtar', '-c', '--format', 'raw', '--lzip', '-f', 'f.txt.lz', 'tree/hello.txt')
run('bsdtar', '-c', '--format', 'raw', '-Z', '-f', 'f.txt.Z', 'tree/hello.txt')
run('bsdtar', '-c', '--format', 'cpio', '-f', 'f.cpio', 'tree')
run('ar', 'rc', 'f.a', 'tree/hello.txt')
os.makedirs('pkg/DEBIAN')
open('pkg/DEBIAN/control', 'w').write('Package: f\nVersion: 1\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n')
run('dpkg-deb', '--root-owner-group', '-Zgzip', '--build', 'pkg', 'f.deb')
run('7zz', 'a', '-twim', 'f.wim', 'tree')
run('bsdtar', '-c', '--format', 'xar', '-f', 'f.xar', 'tree')
run('bsdtar', '-c', '--format', 'warc', '-f', 'f.warc', 'tree')
run('genisoimage', '-quiet', '-o', 'f.iso', 'tree')
run('genisoimage', '-quiet', '-udf', '-o', 'f.udf', 'tree')
run('mkfs.cramfs', 'tree', 'f.cramfs')
run('mke2fs', '-q', '-t', 'ext4', '-d', 'tree', 'f.ext4', '2M')
shutil.copy('f.ext4', 'f.img')
# A fixed virtual hard disk: the disk's bytes, then the 512-byte footer.
disk = open('f.ext4', 'rb').read()
footer = bytearray(struct.pack('>8sIIQI4sI4sQQHBBII16sB', b'conectix', 2, 0x10000, 0xFFFFFFFFFFFFFFFF, 0, b'zolv',
                               0x10000, b'Wi2k', len(disk), len(disk), 64, 4, 16, 2, 0, b'\x11' * 16, 0))
footer += bytes(512 - len(footer))
struct.pack_into('>I', footer, 64, ~sum(footer) & 0xFFFFFFFF)
open('f.vhd', 'wb').write(disk + footer)
# A QEMU copy-on-write image of 1 MiB with no cluster allocated.
cluster = 1 << 16
header = struct.pack('>4sIQIIQIIQQIIQ', b'QFI\xfb', 2, 0, 0, 16, 1 << 20, 0, 1, cluster, 2 * cluster, 1, 0, 0)
refcounts = bytearray(cluster)
struct.pack_into('>Q', refcounts, 0, 3 * cluster)
block = bytearray(cluster)
for i in range(4): struct.pack_into('>H', block, 2 * i, 1)
open('f.qcow2', 'wb').write(header + bytes(cluster - len(header)) + bytes(cluster) + refcounts + block)
# Self-extracting programs: a program with an archive appended.
with zipfile.ZipFile('inner.zip', 'w') as z: z.write('tree/hello.txt')
run('7zz', 'a', 'inner.7z', 'tree')
program = open('/bin/true', 'rb').read()
open('f.exe', 'wb').write(program + open('inner.7z', 'rb').read())
open('z.exe', 'wb').write(program + open('inner.zip', 'rb').read())
# Split sets: 7-Zip's own volumes, and any file cut into numbered pieces.
run('7zz', 'a', '-v20k', '-mx0', 's.7z', 'tree', 'f.ext4')
run('7zz', 'a', '-tzip', '-v20k', '-mx0', 's.zip', 'tree', 'f.ext4')
shutil.copy('f.tar.gz', 'n.tar.gz'); split('n.tar.gz', 200)
shutil.copy('f.cpio', 'n.cpio'); split('n.cpio', 700)
def uu(name, target):
    data, started = bytearray(), False
    for line in open(os.path.join(lib, name + '.uu'), 'rb'):
        if line.startswith(b'begin '): started = True; continue
        if line.strip() == b'end': break
        if started and line.strip(): data += binascii.a2b_uu(line)
    open(target, 'wb').write(data)
if lib:
    uu('test_read_format_rar.rar', 'f.rar')
    uu('test_read_format_cab_1.cab', 'f.cab')
    uu('test_read_format_lha_lh6.lzh', 'f.lzh')
    uu('test_read_format_cpio_svr4_gzip_rpm.rpm', 'f.rpm')
    for i in range(1, 4):
        uu('test_rar_multivolume_single_file.part%d.rar' % i, 'r.part%d.rar' % i)
    for i in range(1, 11):
        uu('test_rar_multivolume_uncompressed_files.part%02d.rar' % i, 'u.part%02d.rar' % i)
)",
                        {dir.path().string(), libarchive ? libarchive->string() : ""});

    // The format is the type id reported at the end, which for a compressed tar is tar, with
    // tar.gz as the composition. The split is the id of the volume scheme. Where a case has no
    // composition or split the string is empty, and the checks below test for that.
    struct Case {
        const char* file;
        const char* format;
        const char* composition;
        const char* split;
        bool needsLibarchive;
    };
    // Split sets are opened at a later volume, such as s.zip.003, so that finding the first one is
    // covered too. Cutting a cpio into numbered pieces gives the type split, not cpio, while a cut
    // tar.gz is still seen through to the tar.
    const Case cases[] = {
        {"f.zip", "zip", "", "", false},          {"f.7z", "7z", "", "", false},
        {"f.tar", "tar", "", "", false},          {"f.tar.gz", "tar", "tar.gz", "", false},
        {"f.tar.bz2", "tar", "tar.bz2", "", false}, {"f.tar.xz", "tar", "tar.xz", "", false},
        {"f.tar.zst", "tar", "tar.zst", "", false}, {"f.tar.lz4", "tar", "tar.lz4", "", false},
        {"f.tar.lz", "tar", "tar.lz", "", false},  {"f.tar.lzma", "tar", "tar.lzma", "", false},
        {"f.tar.Z", "tar", "tar.Z", "", false},    {"f.txt.gz", "gzip", "", "", false},
        {"f.txt.bz2", "bzip2", "", "", false},     {"f.txt.xz", "xz", "", "", false},
        {"f.txt.lzma", "lzma", "", "", false},     {"f.txt.zst", "zstd", "", "", false},
        {"f.txt.lz4", "lz4", "", "", false},       {"f.txt.lz", "lzip", "", "", false},
        {"f.txt.Z", "compress", "", "", false},    {"f.cpio", "cpio", "", "", false},
        {"f.a", "ar", "", "", false},              {"f.deb", "ar", "", "", false},
        {"f.wim", "wim", "", "", false},           {"f.xar", "xar", "", "", false},
        {"f.warc", "warc", "", "", false},         {"f.iso", "iso", "", "", false},
        {"f.udf", "udf", "", "", false},           {"f.cramfs", "cramfs", "", "", false},
        {"f.ext4", "ext", "", "", false},          {"f.img", "img", "", "", false},
        {"f.vhd", "vhd", "", "", false},           {"f.qcow2", "qcow", "", "", false},
        {"f.exe", "sfx", "", "", false},           {"z.exe", "sfx", "", "", false},
        {"s.7z.002", "7z", "", "7z-split", false}, {"s.zip.003", "zip", "", "zip-split", false},
        {"n.tar.gz.002", "tar", "tar.gz", "numbered-split", false},
        {"n.cpio.002", "split", "", "numbered-split", false},
        {"f.rar", "rar", "", "", true},            {"f.cab", "cab", "", "", true},
        {"f.lzh", "lzh", "", "", true},            {"f.rpm", "rpm", "", "", true},
        {"r.part2.rar", "rar", "", "rar-part1", true},
        {"u.part03.rar", "rar", "", "rar-part01", true},
    };
    // An entry here is a claim that gets checked: the loops at the end fail when an id in this
    // list opens after all, and when it is no longer in the catalog. Remove an entry as soon as a
    // fixture for it is added above.
    const std::map<std::string, std::string> notTestable = {
        {"chm", "no tool here writes Compiled HTML Help"},
        {"arj", "no ARJ writer on this system"},
        {"dmg", "no Apple disk image writer on this system"},
        {"hfs", "no HFS+ file system tools on this system"},
        {"apfs", "no APFS file system tools on this system"},
        {"squashfs", "no mksquashfs on this system"},
        {"ntfs", "no NTFS file system tools on this system"},
        {"fat", "no FAT file system tools on this system"},
        {"vhdx", "no qemu-img or other VHDX writer on this system"},
        {"vmdk", "no qemu-img or other VMDK writer on this system"},
        {"vdi", "no qemu-img or other VDI writer on this system"},
        {"msi", "no Windows Installer writer on this system"},
        {"zip-spanned", "no tool here writes spanned (.z01) zip sets"},
        {"rar-part001", "no RAR writer here, and libarchive's test archives hold no three-digit part set"},
        {"rar-part0001", "no RAR writer here, and libarchive's test archives hold no four-digit part set"},
        {"rar-old", "no RAR writer here, and libarchive's test archives hold no .r00 set"},
    };

    std::set<std::string> covered;
    // A copy that may grow by the formats whose archives are missing on this machine. The fixed
    // list stays as it is, because the check for formats that open after all must look only at
    // that one.
    std::map<std::string, std::string> untested = notTestable;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.needsLibarchive && !libarchive) {
            // The format and, where the case has them, its composition and split all go untested
            // when the case is skipped. emplace keeps a reason that is already there.
            for (const char* id : {c.format, c.composition, c.split}) {
                if (*id) untested.emplace(id, "libarchive's test archives are missing (scripts/setup fetches them)");
            }
            continue;
        }
        Opener opener;
        const auto* results = testing::UnitTest::GetInstance()->current_test_info()->result();
        // Failed EXPECT checks do not throw, they only add a part to the test's result. Comparing
        // the count before and after tells whether this one case was free of failures.
        const int failuresBefore = results->total_part_count();
        try {
            auto [result, entries] = opener.open(dir / c.file);
            EXPECT_EQ(result.type.id, c.format);
            EXPECT_EQ(result.compositionType ? result.compositionType->id : "", c.composition);
            // A first volume must be reported exactly when the case names a split scheme, so a
            // plain file mistaken for a volume fails as well.
            EXPECT_EQ(result.firstVolumeURL.has_value(), *c.split != '\0');
            const std::string read = *c.composition ? c.composition : c.format;
            // Compared for whole files only; for split sets the engine is left unchecked. The
            // lookup uses the inner format, so f.tar.gz is expected to end up with the tar's
            // default engine.
            if (!*c.split) {
                EXPECT_EQ(result.engineType, opener.catalog->defaultEngine(c.format));
            }
            EXPECT_FALSE(result.entries.empty());
            EXPECT_TRUE(result.root->children() && !result.root->children()->empty());
            // An id counts as covered only if the case had no failure at all. For n.tar.gz.002
            // that marks tar.gz, numbered-split and tar in one go.
            if (results->total_part_count() == failuresBefore) {
                covered.insert(read);
                if (*c.split) covered.insert(c.split);
                if (*c.composition) covered.insert(c.format);
            }
        } catch (const std::exception& error) {
            // A format that throws is recorded as a failure and the loop goes on with the next
            // case, so one broken engine does not hide the results of the others.
            ADD_FAILURE() << error.what();
        }
    }
    const ArchiveTypeCatalog catalog;
    // Types, compositions and splits are put in one list, as the covered and untested ids are. A
    // new catalog entry of any of the three kinds fails the test until it has a fixture or a
    // reason.
    std::vector<std::string> everything;
    for (const auto& format : catalog.getAllTypes()) everything.push_back(format.id);
    for (const auto& composition : catalog.allCompositions()) everything.push_back(composition.id);
    for (const auto& split : catalog.allSplits()) everything.push_back(split.id);
    for (const auto& id : everything) {
        const bool opened = covered.count(id) > 0;
        const auto reason = untested.find(id);
        EXPECT_TRUE(opened || reason != untested.end()) << id << " neither opened a fixture nor is listed as not testable";
        EXPECT_FALSE(opened && notTestable.count(id)) << id << " opens here: take it off the not-testable list";
        if (!opened && reason != untested.end()) std::cout << "not testable here: " << id << ": " << reason->second << "\n";
    }
    // Catches the opposite mistake: a reason whose id was misspelt, or whose format has since left
    // the catalog, would otherwise stay unnoticed.
    for (const auto& [id, reason] : notTestable) {
        EXPECT_NE(std::find(everything.begin(), everything.end(), id), everything.end()) << id << " is not in the catalog";
    }
}

namespace {

// Every regular file below `folder`, by its path below it, with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The key is the path below the folder, so a file written at the wrong depth makes the
        // maps differ just as wrong bytes do. Folders get no entry of their own.
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = TestSupport::readFile(entry.path());
    }
    return files;
}

}  // namespace

// Opened as a user opens them, then extracted whole and entry by entry: the
// names and bytes that come out are those that went in. Split sets of any
// format, compressed tars and bare compressed files of each engine, and
// programs that hold no archive.
TEST(LoaderWithEngines, SetsCompressedFilesAndProgramsGiveBackWhatWentIn) {
    TempDir dir;
    // The fixed seed makes the bytes the same on each run. Random bytes hardly compress, so the
    // 300000 of r.bin keep each of the three archives above that size and cutting at 100000 yields
    // more than the three volumes opened below. The file pe is 4096 bytes, MZ and zeros.
    TestSupport::python(R"(
import gzip, lzma, os, random, shutil, subprocess, sys, tarfile, zipfile
os.chdir(sys.argv[1])
random.seed(7)
os.makedirs('src/docs')
open('src/docs/a.txt', 'w').write('alpha\n')
open('src/r.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(300000)))
open('text.txt', 'w').write('plain text that a listing reader could take for a file list\n' * 20)
open('blob.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(5000)))
def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def split(name, size):
    data = open(name, 'rb').read()
    for i in range(0, len(data), size):
        open('%s.%03d' % (name, i // size + 1), 'wb').write(data[i:i + size])
    os.remove(name)
with tarfile.open('set.tar.gz', 'w:gz') as t: t.add('src', arcname='src')
with tarfile.open('set.tar.xz', 'w:xz') as t: t.add('src', arcname='src')
with zipfile.ZipFile('set.zip', 'w') as z:
    for name in ('src/docs/a.txt', 'src/r.bin'): z.write(name)
for name in ('set.tar.gz', 'set.tar.xz', 'set.zip'): split(name, 100000)
run('bsdtar', '-c', '--lzip', '-f', 'c.tar.lz', 'src')
run('bsdtar', '-c', '--format', 'raw', '--lzip', '-f', 'text.txt.lz', 'text.txt')
run('bsdtar', '-c', '--format', 'raw', '--lzip', '-f', 'blob.bin.lz', 'blob.bin')
run('bsdtar', '-c', '-f', 'bundle.tar', 'src')
run('bsdtar', '-c', '--format', 'raw', '--lzip', '-f', 'bundle.lz', 'bundle.tar')
open('text.txt.gz', 'wb').write(gzip.compress(open('text.txt', 'rb').read()))
shutil.copy('/bin/true', 'program.exe')
shutil.copy('/bin/true', 'program')
open('pe', 'wb').write(b'MZ' + bytes(4094))
with zipfile.ZipFile('inner.zip', 'w') as z: z.write('src/docs/a.txt')
for stub, name in (('/bin/true', 'selfzip'), ('pe', 'selfzip-pe')):
    open(name, 'wb').write(open(stub, 'rb').read() + open('inner.zip', 'rb').read())
)",
                        {dir.path().string()});
    const std::string a = "alpha\n";
    // The script made these bytes up, so they are read back from its source file; the archives
    // were packed from that same file.
    const std::string r = TestSupport::readFile(dir / "src/r.bin");
    const std::map<std::string, std::string> tree = {{"src/docs/a.txt", a}, {"src/r.bin", r}};
    const std::string text = TestSupport::readFile(dir / "text.txt");
    const std::string blob = TestSupport::readFile(dir / "blob.bin");

    struct Case {
        const char* file;
        const char* type;
        // What extracting the whole archive must write, by path. The expectation for single
        // entries is derived from it further down.
        std::map<std::string, std::string> files;
    };
    const Case cases[] = {
        {"set.tar.gz.002", "tar", tree},
        {"set.tar.xz.003", "tar", tree},
        {"set.zip.001", "zip", tree},
        {"c.tar.lz", "tar", tree},
        {"text.txt.lz", "lzip", {{"text.txt", text}}},
        {"blob.bin.lz", "lzip", {{"blob.bin", blob}}},
        // A tar compressed under a name that does not say so is the tar.
        {"bundle.lz", "lzip", {{"bundle", TestSupport::readFile(dir / "bundle.tar")}}},
        {"text.txt.gz", "gzip", {{"text.txt", text}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Opener opener;
        try {
            auto [result, entries] = opener.open(dir / c.file);
            EXPECT_EQ(result.type.id, c.type);
            // A fatal check, which leaves the test function and with it the cases still to come;
            // the address is dereferenced just below.
            ASSERT_TRUE(result.root->url());

            // Whole, as the extract command does.
            TempDir whole;
            // Shares the Opener's selector, so that extraction picks its engine from the same
            // catalog and settings as the listing did.
            ArchiveExtractor extractor(opener.selector, [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
                co_return std::nullopt;
            });
            // The source is the root's address, not the file the case names, because the two can
            // differ: an archive unpacked on the way has its root at the copy in the cache.
            TestSupport::wait(extractor.extractAll(*result.root->url(), result.type.id, whole.path(), std::nullopt));
            EXPECT_EQ(filesIn(whole.path()), c.files);

            // Each file on its own, as dragging an entry out does.
            std::vector<std::shared_ptr<ArchiveItem>> files;
            for (const auto& [id, item] : entries) {
                if (item->type() == ArchiveItemType::file) files.push_back(item);
            }
            // Stops before extracting when the listing shows more or fewer files than were packed.
            // Folders were left out above, so the two counts are of the same thing.
            ASSERT_EQ(files.size(), c.files.size());
            TempDir apart;
            entries[result.root->id()] = result.root;  // as the archive state keeps it
            auto batches = ArchiveBatchResolver().resolveBatches(files, entries, *opener.selector);
            TestSupport::wait(extractor.extract(std::move(batches), apart.path()));
            std::map<std::string, std::string> expected;
            // Entries extracted on their own land directly in the target folder under their last
            // name, src/docs/a.txt as a.txt. This works as a map key because no case has two files
            // with the same last name.
            for (const auto& [path, bytes] : c.files) expected[fs::path(path).filename().string()] = bytes;
            EXPECT_EQ(filesIn(apart.path()), expected);
            // Reading the files back does not prove this when the tests run as root, who may read
            // them whatever the mode, so the owner's read bit is checked by itself.
            for (const auto& entry : fs::recursive_directory_iterator(apart.path())) {
                EXPECT_NE(fs::status(entry.path()).permissions() & fs::perms::owner_read, fs::perms::none);
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }

    // A program that holds no archive: named as one it fails to open, and
    // by its bytes it is no archive at all.
    Opener opener;
    // Both names hold the same bytes, a copy of /bin/true. The .exe ending alone makes the first
    // be taken for an archive, which then fails on opening, while the second is not claimed.
    EXPECT_THROW(opener.open(dir / "program.exe"), std::exception);
    EXPECT_FALSE(opener.detector.detect(dir / "program", true));
    EXPECT_FALSE(opener.detector.detect(dir / "pe", true));
    // With a zip appended, by its bytes alone it is a self-extracting archive.
    for (const char* name : {"selfzip", "selfzip-pe"}) {
        SCOPED_TRACE(name);
        const auto found = opener.detector.detect(dir / name, true);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->type.id, "sfx");
        // The names have no extension, so the answer has to come from the content, and the source
        // must say so.
        EXPECT_EQ(found->source, DetectionSource::magic);
        auto [result, entries] = opener.open(dir / name);
        // Counts what the engine listed, before folders are added: the file src/docs/a.txt is the
        // only entry of the appended zip.
        ASSERT_EQ(result.entries.size(), 1u);
        EXPECT_EQ(result.entries.begin()->second->name(), "a.txt");
    }
}

// Two short Big5 names in a zip without the UTF-8 flag: each engine lists and
// writes them as they were, not as Shift JIS private-use characters or
// mojibake.
TEST(LoaderWithEngines, ShortLegacyNamesReadTheSameThroughBothEngines) {
    TempDir dir;
    // Python would store these names as UTF-8 and set the flag 0x800 for it. The subclass
    // overrides the method that decides this, writing code page 950 bytes and clearing the flag,
    // so a reader has to guess the encoding from four bytes of Chinese text in each name.
    TestSupport::python(R"(
import sys, zipfile
class Legacy(zipfile.ZipInfo):
    # Stored in the code page as they are, without the UTF-8 flag.
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp950'), self.flag_bits & ~0x800
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in (('資料.txt', b'one'), ('資訊.txt', b'two')):
        z.writestr(Legacy(name), data)
)",
                        {(dir / "big5.zip").string()});
    const std::map<std::string, std::string> expected = {{"資料.txt", "one"}, {"資訊.txt", "two"}};
    ArchivePasswordResolver none = [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        co_return std::nullopt;
    };
    for (auto kind : {ArchiveEngineType::xad, ArchiveEngineType::sevenZip}) {
        SCOPED_TRACE(std::string(configId(kind)));
        // The engine is made directly, without loader or selector, so both read the same zip
        // whichever one the catalog prefers.
        auto engine = makeArchiveEngine(kind);
        const auto listing = TestSupport::wait(engine->loadArchive(dir / "big5.zip", none));
        std::set<std::string> names;
        for (const auto& [id, item] : listing.items) names.insert(item->name());
        EXPECT_EQ(names, (std::set<std::string>{"資料.txt", "資訊.txt"}));
        ASSERT_TRUE(listing.nameEncoding);
        // Checking the encoding as well as the names shows that they came out right because Big5
        // was recognised; the code page 950 used for writing is a variant of it.
        EXPECT_EQ(listing.nameEncoding->rawValue(), "big5");
        TempDir out;
        // No encoding is handed over from the listing, so the engine has to arrive at the same
        // names again here. A listing that is right with files written under other names fails at
        // this point.
        TestSupport::wait(engine->extractArchive(dir / "big5.zip", out.path(), none));
        EXPECT_EQ(filesIn(out.path()), expected);
    }
}
