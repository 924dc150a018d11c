// The XAD engine over the archive layer: listing and both extraction paths
// across formats, password requests and their limit, legacy names,
// encryption the layer cannot decrypt, hostile archives, folder dates,
// progress and stopping.
#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Engine/ArchiveXadEngine.h"

#include "../XADMasterTests/XadTestSupport.h"
#include "CoroWait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

using Core::ArchiveError;
using Core::ArchiveItem;
using Core::ArchiveItemType;
using Core::ArchiveNameEncoding;
using Core::ArchiveXadEngine;
using TestSupport::readFile;
using TestSupport::TempDir;
using TestSupport::wait;
namespace fs = std::filesystem;

namespace {

using Items = std::vector<std::shared_ptr<ArchiveItem>>;

// Records every request and answers by attempt number.
struct Asker {
    // Attempt numbers in the order the engine asked. The list keeps growing over every operation
    // that shares this Asker, so a test that checks a second operation clears it first.
    std::vector<int> attempts;
    // With no answer set, each request gets nullopt, which the engine treats as a cancelled
    // request. A test on an encrypted archive has to set this to get past the password.
    std::function<std::optional<std::string>(int)> answer = [](int) { return std::nullopt; };

    // The returned function keeps a pointer to this Asker, so the Asker has to outlive every
    // engine task that was given the resolver. The answer is looked up at request time, so
    // changing it later also affects resolvers already handed out.
    Core::ArchivePasswordResolver resolver() {
        return [this](Core::ArchivePasswordRequest request) -> QCoro::Task<std::optional<std::string>> {
            // Recorded before answering, so a request that ends in a cancel is counted as well.
            attempts.push_back(request.attempt);
            co_return std::optional<std::string>(answer(request.attempt));
        };
    }
};

// Blocks until the listing is complete; an error from loading comes out of wait as an exception,
// which the header-encryption test catches.
Core::ArchiveEngineLoadResult list(ArchiveXadEngine& engine, const fs::path& archive, Asker& asker) {
    return wait(engine.loadArchive(archive, asker.resolver()));
}

// The listing keeps its items in a container keyed by id, so they are sorted by index to get back
// the archive's own order. The index is dereferenced unchecked: use this for listed items, not for
// ones built by hand without an index.
Items itemsOf(const Core::ArchiveEngineLoadResult& listing) {
    Items items;
    for (const auto& [id, item] : listing.items) items.push_back(item);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a->index() < *b->index(); });
    return items;
}

// Compares the whole virtual path, so a zip folder has to be looked up with its trailing slash, as
// in "dir/". An item without a path matches nothing. The result is null when there is no match, so
// check it before use.
std::shared_ptr<ArchiveItem> itemAt(const Items& items, const std::string& virtualPath) {
    for (const auto& item : items)
        if (item->virtualPath() == virtualPath) return item;
    return nullptr;
}

// Regular files below `root` by relative path, with their contents.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
    std::map<std::string, std::string> out;
    // A folder that was not created counts as empty. The iterator would throw on it, and the tests
    // that expect nothing to be written rely on getting an empty map instead.
    if (!fs::exists(root)) return out;
    // is_regular_file follows links, so symlinks are ruled out first; otherwise a link to a file
    // would be reported as an extracted file. Empty folders do not show up here, which is why
    // tests check them separately.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink() && e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readFile(e.path());
    return out;
}

// Turns a failing task into its message so that it can be compared as text. Success gives "no
// error", which makes an unexpected success fail the comparison with a readable difference.
// Exceptions not derived from std::exception pass through.
template <typename Task>
std::string errorOf(Task task) {
    try {
        wait(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// 3000 bytes of the repeating alphabet, ending in 'j' because 2999 % 26 is 9. It has to stay above
// madeFiles, which copies it while the globals of this file are initialized from top to bottom.
const std::string deepData = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}();

// Written to disk by makeSource and compared directly with what filesBelow returns, so the keys
// are relative paths with forward slashes. The sizes are 5, 3000 and 3 bytes.
const std::map<std::string, std::string> madeFiles = {
    {"docs/readme.txt", "hello"}, {"docs/sub/deep.bin", deepData}, {"top.txt", "top"}};

// The tree every made-at-test-time archive holds, plus an empty folder.
fs::path makeSource(const fs::path& dir) {
    const fs::path src = dir / "src";
    for (const auto& [name, data] : madeFiles) {
        fs::create_directories((src / name).parent_path());
        TestSupport::writeFile(src / name, data);
    }
    // Not part of madeFiles, since filesBelow reports files alone; the tests look for this folder
    // by name.
    fs::create_directories(src / "empty");
    return src;
}

// An ASSERT leaves just the function it stands in and needs a void return type. A failed command
// therefore marks the test as failed, but the caller still goes on to its next line.
void runOk(const std::vector<std::string>& argv, const fs::path& cwd) {
    auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

// The password is "right horse"; its space survives because -p and the password form one argument.
// The command runs inside the source folder, so the entry is stored as plain "secret.txt", the
// name the tests look for after extraction.
fs::path makeEncryptedZip(const fs::path& dir) {
    const fs::path src = dir / "zsrc";
    fs::create_directories(src);
    TestSupport::writeFile(src / "secret.txt", "the secret");
    runOk({"7zz", "a", "-bso0", "-bsp0", "-tzip", "-pright horse", "-mem=AES256", (dir / "aes.zip").string(),
           "secret.txt"},
          src);
    return dir / "aes.zip";
}

}  // namespace

// Archives made here: tar in three compressions, zip, cpio, XAR and ISO.
TEST(XadEngine, MadeArchivesListAndExtractThroughBothPaths) {
    TempDir tmp;
    const fs::path src = makeSource(tmp.path());
    // Naming the entries instead of archiving "." keeps a leading "./" out of the stored names, so
    // that the lookup of "docs/readme.txt" below can match.
    const std::vector<std::string> contents = {"docs", "top.txt", "empty"};
    std::vector<fs::path> archives;
    // With -a, bsdtar picks format and compression from the archive's file name, so the extension
    // decides what gets made.
    for (const std::string name : {"a.tar.gz", "a.tar.bz2", "a.tar.xz", "a.zip"}) {
        std::vector<std::string> argv = {"bsdtar", "-a", "-cf", (tmp / name).string()};
        argv.insert(argv.end(), contents.begin(), contents.end());
        runOk(argv, src);
        archives.push_back(tmp / name);
    }
    // Here the format is given outright, and the same word serves as the extension.
    for (const std::string format : {"cpio", "xar"}) {
        std::vector<std::string> argv = {"bsdtar", "--format", format, "-cf", (tmp / ("a." + format)).string()};
        argv.insert(argv.end(), contents.begin(), contents.end());
        runOk(argv, src);
        archives.push_back(tmp / ("a." + format));
    }
    // -R adds the Rock Ridge names. Plain ISO 9660 names are upper case and limited in form, and
    // the comparison with madeFiles would fail on them. The contents of src become the root of the
    // image.
    runOk({"genisoimage", "-quiet", "-R", "-o", (tmp / "a.iso").string(), src.string()}, tmp.path());
    archives.push_back(tmp / "a.iso");

    for (const fs::path& archive : archives) {
        SCOPED_TRACE(archive.filename().string());
        // A new engine for each archive, so that nothing kept from one format can influence the
        // next.
        ArchiveXadEngine engine;
        Asker asker;
        const auto listing = list(engine, archive, asker);
        const Items items = itemsOf(listing);
        // The items come as a flat list. That is also why readme has no parent below although it
        // lies in docs: its place is told by the virtual path alone.
        EXPECT_FALSE(listing.hasTree);
        EXPECT_FALSE(listing.isEncrypted);
        EXPECT_TRUE(asker.attempts.empty());
        auto readme = itemAt(items, "docs/readme.txt");
        ASSERT_TRUE(readme);
        EXPECT_EQ(readme->name(), "readme.txt");
        EXPECT_EQ(readme->type(), ArchiveItemType::file);
        EXPECT_EQ(readme->uncompressedSize(), 5);
        EXPECT_FALSE(readme->parent());
        // A lower bound of 3008 bytes rather than an exact sum, so a format whose listing counts
        // more than the three files' contents passes too.
        EXPECT_GE(listing.uncompressedSize, 5 + 3 + 3000);
        for (const auto& item : items)
            if (item->type() == ArchiveItemType::directory) {
                // The size of a folder is -1, not 0, so code that adds up sizes has to leave
                // folders out.
                EXPECT_EQ(item->uncompressedSize(), -1);
            }

        const fs::path byItems = tmp / (archive.filename().string() + ".items");
        const auto result = wait(engine.extractItems(items, archive, byItems, asker.resolver()));
        EXPECT_EQ(filesBelow(byItems), madeFiles);
        EXPECT_TRUE(fs::is_directory(byItems / "empty"));
        // The result is looked up by item and gives the place where that item was written.
        EXPECT_EQ(result[*readme], byItems / "docs/readme.txt");

        // A folder of its own, so files left by the item extraction cannot make up for ones
        // missing here.
        const fs::path whole = tmp / (archive.filename().string() + ".whole");
        wait(engine.extractArchive(archive, whole, asker.resolver()));
        EXPECT_EQ(filesBelow(whole), madeFiles);
        EXPECT_TRUE(fs::is_directory(whole / "empty"));
    }
}

// RAR, LHA and CAB come from libarchive's own test archives.
TEST(XadEngine, RarLhaAndCabListAndExtractThroughBothPaths) {
    REQUIRE_LIBARCHIVE_FIXTURES();
    TempDir tmp;
    std::vector<fs::path> archives;
    for (const std::string name : {"test_read_format_rar.rar", "test_read_format_rar5_compressed.rar",
                                   "test_read_format_rar5_multiple_files_solid.rar", "test_read_format_lha_lh6.lzh",
                                   "test_read_format_cab_1.cab"})
        archives.push_back(XadTest::fixture(name, tmp.path()));
    // All six volumes have to lie side by side in the same folder, though just the first is handed
    // to the engine; the entries continue in the others.
    for (int k = 1; k <= 6; ++k)
        XadTest::fixture("test_rar_multivolume_multiple_files.part" + std::to_string(k) + ".rar", tmp.path());
    archives.push_back(tmp / "test_rar_multivolume_multiple_files.part1.rar");

    for (const fs::path& archive : archives) {
        SCOPED_TRACE(archive.filename().string());
        ArchiveXadEngine engine;
        Asker asker;
        const Items items = itemsOf(list(engine, archive, asker));
        ASSERT_FALSE(items.empty());

        const fs::path whole = tmp / (archive.filename().string() + ".whole");
        wait(engine.extractArchive(archive, whole, asker.resolver()));
        // No list of expected contents is kept for these archives. The whole extraction serves as
        // the reference for the item extraction, and it must not be empty, since two empty results
        // would agree as well.
        const auto expected = filesBelow(whole);
        ASSERT_FALSE(expected.empty());

        const fs::path byItems = tmp / (archive.filename().string() + ".items");
        const auto result = wait(engine.extractItems(items, archive, byItems, asker.resolver()));
        EXPECT_EQ(filesBelow(byItems), expected);
        // Folders and items without a usable path are left out; each remaining file must have a
        // written location in the result.
        for (const auto& item : items)
            if (item->type() == ArchiveItemType::file && item->virtualPath() && !item->virtualPath()->empty()) {
                EXPECT_TRUE(result[*item]) << *item->virtualPath();
            }
        EXPECT_TRUE(asker.attempts.empty());
    }
}

TEST(XadEngine, AesZipAsksThroughTheResolverWithinTheLimit) {
    TempDir tmp;
    const fs::path zip = makeEncryptedZip(tmp.path());

    // Listing asks once at opening; a wrong answer still lists.
    ArchiveXadEngine engine;
    Asker listingAsker;
    // Names in this zip are readable without the password, so a wrong one does not prevent the
    // listing.
    listingAsker.answer = [](int) { return std::string("wrong"); };
    const auto listing = list(engine, zip, listingAsker);
    EXPECT_TRUE(listing.isEncrypted);
    EXPECT_EQ(listingAsker.attempts, std::vector<int>{1});
    const Items items = itemsOf(listing);
    ASSERT_EQ(items.size(), 1u);

    // Refused answers lead to the next request; the right one extracts.
    Asker thirdTime;
    // Attempts count from 1 within one operation. Numbers 1 and 2 get "wrong" and number 3 gets
    // the right password, which gives exactly {1, 2, 3} below. The wrong answer given while
    // listing is not counted here.
    thirdTime.answer = [](int attempt) { return std::string(attempt == 3 ? "right horse" : "wrong"); };
    const auto result = wait(engine.extractItems(items, zip, tmp / "out", thirdTime.resolver()));
    EXPECT_EQ(readFile(tmp / "out/secret.txt"), "the secret");
    EXPECT_EQ(thirdTime.attempts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(result.urls().size(), 1u);

    // Always wrong: 20 requests, then the limit's text, through both paths;
    // nothing is left behind.
    const std::string limitText = "Could not decrypt aes.zip after 20 attempts. The password may be wrong, or the "
                                  "archive may be damaged.";
    // Holds 1 to 20, so comparing with it checks both the number of requests and that the attempt
    // numbers run on without gaps or restarts.
    std::vector<int> oneToTwenty(20);
    std::iota(oneToTwenty.begin(), oneToTwenty.end(), 1);
    Asker stubborn;
    stubborn.answer = [](int) { return std::string("wrong"); };
    EXPECT_EQ(errorOf(engine.extractItems(items, zip, tmp / "never", stubborn.resolver())), limitText);
    EXPECT_EQ(stubborn.attempts, oneToTwenty);
    // Without this the second run would be added to the first and the list would hold 40 numbers.
    stubborn.attempts.clear();
    EXPECT_EQ(errorOf(engine.extractArchive(zip, tmp / "never", stubborn.resolver())), limitText);
    EXPECT_EQ(stubborn.attempts, oneToTwenty);
    // Both refused extractions were pointed at the same folder, so this one check covers the two
    // of them. It also passes when the folder was not created at all.
    EXPECT_TRUE(filesBelow(tmp / "never").empty());

    // A cancel at opening still opens; the refused extraction asks again and
    // that cancel ends the operation.
    Asker canceller;
    try {
        wait(engine.extractItems(items, zip, tmp / "cancelled", canceller.resolver()));
        // ADD_FAILURE records the failure without throwing, so the handler below is not entered by
        // mistake.
        ADD_FAILURE() << "extraction without a password succeeded";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::passwordCancelled);
    }
    // Both requests belong to this single extractItems call: 1 is asked while opening the archive
    // and its cancel is tolerated, 2 is asked once the entry is refused and its cancel ends the
    // call.
    EXPECT_EQ(canceller.attempts, (std::vector<int>{1, 2}));
}

// A wrong password that gets past ZipCrypto's one-byte check fails in the
// data, not as a refused password: the engine still takes it for a wrong one
// and asks again, through both paths, instead of reporting damage.
TEST(XadEngine, AWrongPasswordPastTheStoredCheckIsAskedForAgain) {
    TempDir tmp;
    // The archive is built so that the very word "wrong" passes the stored check. The answers
    // below must keep using that word, or the case tested here no longer arises.
    const fs::path zip = TestSupport::writeZipCryptoWhereWrongPassesTheCheck(tmp / "zipcrypto.zip");
    ArchiveXadEngine engine;
    Asker listingAsker;
    // The default answer cancels the request at opening, and the listing still comes through.
    const Items items = itemsOf(list(engine, zip, listingAsker));
    ASSERT_EQ(items.size(), 1u);

    Asker secondTime;
    secondTime.answer = [](int attempt) { return std::string(attempt == 2 ? "right horse" : "wrong"); };
    wait(engine.extractItems(items, zip, tmp / "items", secondTime.resolver()));
    // The first attempt had already begun decoding with the wrong password, so matching contents
    // also show that none of its output stayed in the file.
    EXPECT_EQ(readFile(tmp / "items/secret.txt"), TestSupport::zipCryptoSampleText);
    EXPECT_EQ(secondTime.attempts, (std::vector<int>{1, 2}));

    secondTime.attempts.clear();
    wait(engine.extractArchive(zip, tmp / "whole", secondTime.resolver()));
    const std::map<std::string, std::string> whole{{"secret.txt", TestSupport::zipCryptoSampleText}};
    EXPECT_EQ(filesBelow(tmp / "whole"), whole);
    EXPECT_EQ(secondTime.attempts, (std::vector<int>{1, 2}));
}

TEST(XadEngine, Cp866ZipListsWithDosCyrillicAndExtractsByThatName) {
    TempDir tmp;
    const fs::path zip = tmp / "cp866.zip";
    // zipfile would store a Cyrillic name as UTF-8 and flag it so. The script writes an ASCII
    // placeholder instead and swaps the bytes afterwards, in the local header and the central
    // directory alike. The name takes 14 bytes in cp866 and the placeholder is 14 letters long, so
    // no offset or length in the archive changes.
    TestSupport::python(R"(
import sys, zipfile
raw = 'Привет/Мир.txt'.encode('cp866')
placeholder = b'P' * len(raw)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(placeholder.decode('ascii'), b'hello')
    z.writestr('plain.txt', b'ascii name')
data = open(sys.argv[1], 'rb').read()
open(sys.argv[1], 'wb').write(data.replace(placeholder, raw))
)",
                        {zip.string()});
    ArchiveXadEngine engine;
    Asker asker;
    const auto listing = list(engine, zip, asker);
    // No encoding was chosen, so this one was found by the engine from the names themselves.
    EXPECT_EQ(listing.nameEncoding, std::optional<ArchiveNameEncoding>(ArchiveNameEncoding::dosCyrillic));
    const Items items = itemsOf(listing);
    auto item = itemAt(items, "Привет/Мир.txt");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), "Мир.txt");
    EXPECT_EQ(wait(engine.extractItem(item, zip, tmp / "out", asker.resolver())), tmp / "out/Привет/Мир.txt");
    EXPECT_EQ(readFile(tmp / "out/Привет/Мир.txt"), "hello");

    // A chosen encoding is applied as it is, to listing and extraction alike.
    auto chosen = std::static_pointer_cast<ArchiveXadEngine>(engine.readingNames(ArchiveNameEncoding::windowsCyrillic));
    // readingNames leaves the engine it is called on alone: the choice lives in a separate engine,
    // and the first one still reports no chosen encoding.
    ASSERT_NE(chosen.get(), &engine);
    EXPECT_EQ(engine.nameEncoding(), std::nullopt);
    const auto misread = wait(chosen->loadArchive(zip, asker.resolver()));
    EXPECT_EQ(misread.nameEncoding, std::optional<ArchiveNameEncoding>(ArchiveNameEncoding::windowsCyrillic));
    const Items misreadItems = itemsOf(misread);
    // The same bytes stand for other letters in the Windows encoding, so the correct name must not
    // appear. The engine does not replace the choice with a better guess.
    EXPECT_FALSE(itemAt(misreadItems, "Привет/Мир.txt"));
    const auto result = wait(chosen->extractItems(misreadItems, zip, tmp / "misread", asker.resolver()));
    // Both entries are written, the misread one under its misread name.
    EXPECT_EQ(result.urls().size(), 2u);
}

// A whole tar extraction lists the archive as it writes it; a legacy name
// met after the first is read in the encoding a listing finds (or the one
// chosen), as the listing shows it.
TEST(XadEngine, AWholeTarExtractionReadsLaterLegacyNamesAsTheListingDoes) {
    TempDir tmp;
    const fs::path tgz = tmp / "cp866.tar.gz";
    // The GNU format puts the cp866 bytes straight into the header, without a separate UTF-8 name.
    // Each file contains its own name in UTF-8, so its contents tell which entry ended up at a
    // path. "plain.txt" comes first, so writing begins before any legacy name has been met.
    TestSupport::python(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT, encoding='cp866') as t:
    for name in ('plain.txt', 'Привет/Мир.txt', 'Привет/Ещё один файл.txt'):
        data = name.encode('utf-8')
        info = tarfile.TarInfo(name); info.size = len(data)
        t.addfile(info, io.BytesIO(data))
)",
                        {tgz.string()});
    struct Case {
        std::optional<ArchiveNameEncoding> chosen;
        std::string folder;
    };
    // The first case leaves the encoding to detection and the second sets it; both have to end in
    // the same folder name.
    const Case cases[] = {{std::nullopt, "Привет"}, {ArchiveNameEncoding::dosCyrillic, "Привет"}};
    for (const Case& c : cases) {
        // readingNames is called on a temporary engine that is gone after this line, so the engine
        // it returns has to stand on its own.
        auto engine = std::static_pointer_cast<ArchiveXadEngine>(ArchiveXadEngine().readingNames(c.chosen));
        Asker asker;
        const auto listing = list(*engine, tgz, asker);
        EXPECT_EQ(listing.nameEncoding, std::optional<ArchiveNameEncoding>(ArchiveNameEncoding::dosCyrillic));
        const fs::path out = tmp / (c.chosen ? "chosen" : "detected");
        wait(engine->extractArchive(tgz, out, asker.resolver()));
        EXPECT_EQ(readFile(out / "plain.txt"), "plain.txt");
        EXPECT_EQ(readFile(out / c.folder / "Мир.txt"), "Привет/Мир.txt");
        EXPECT_EQ(readFile(out / c.folder / "Ещё один файл.txt"), "Привет/Ещё один файл.txt");
    }
}

// A chosen encoding that cannot read some names keeps every entry: such a
// name stays visible in an escaped form, and both paths write all of them.
TEST(XadEngine, AChosenEncodingThatCannotReadANameDropsNoEntry) {
    TempDir tmp;
    const fs::path zip = tmp / "cp866.zip";
    // Each placeholder has the length of its cp866 name and carries the entry's number to stay
    // unique: "Привет.txt" takes 10 bytes and becomes "P0" plus eight x, "Мир.txt" takes 7 and
    // becomes "P1" plus five. The contents are the true name in UTF-8, which identifies an entry
    // whatever its file is called on disk.
    TestSupport::python(R"(
import sys, zipfile
names = ['Привет.txt', 'Мир.txt', 'plain.txt']
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i, n in enumerate(names):
        z.writestr('P%d' % i + 'x' * (len(n.encode('cp866')) - 2), n.encode())
data = open(sys.argv[1], 'rb').read()
for i, n in enumerate(names):
    raw = n.encode('cp866')
    data = data.replace(('P%d' % i + 'x' * (len(raw) - 2)).encode(), raw)
open(sys.argv[1], 'wb').write(data)
)",
                        {zip.string()});
    ArchiveXadEngine automatic;
    auto chosen = std::static_pointer_cast<ArchiveXadEngine>(automatic.readingNames(ArchiveNameEncoding::shiftJIS));
    Asker asker;
    const Items items = itemsOf(wait(chosen->loadArchive(zip, asker.resolver())));
    ASSERT_EQ(items.size(), 3u);
    // A set, so two names escaped to the same text would leave fewer than three. On disk such a
    // pair would also compete for one path.
    std::set<std::string> names;
    for (const auto& item : items) {
        EXPECT_FALSE(item->name().empty());
        names.insert(*item->virtualPath());
    }
    EXPECT_EQ(names.size(), 3u) << "names stay distinct";
    EXPECT_TRUE(names.count("plain.txt"));

    const auto result = wait(chosen->extractItems(items, zip, tmp / "items", asker.resolver()));
    EXPECT_EQ(result.urls().size(), 3u);
    // Compared by contents rather than by path, because the escaped names themselves are not fixed
    // by this test.
    std::set<std::string> contents;
    for (const auto& [path, data] : filesBelow(tmp / "items")) contents.insert(data);
    EXPECT_EQ(contents, (std::set<std::string>{"Привет.txt", "Мир.txt", "plain.txt"}));

    wait(chosen->extractArchive(zip, tmp / "whole", asker.resolver()));
    EXPECT_EQ(filesBelow(tmp / "whole").size(), 3u);
}

// Encryption the layer cannot decrypt is never a reason to ask again and again.
TEST(XadEngine, UndecryptableEncryptionEndsWithoutAPasswordLoop) {
    TempDir tmp;
    const fs::path src = tmp / "src";
    fs::create_directories(src);
    TestSupport::writeFile(src / "a.txt", "data");
    // -mhe=on encrypts the header too, so even the names are unreadable. The second archive leaves
    // it out: its names can be listed and just the data is encrypted.
    runOk({"7zz", "a", "-bso0", "-bsp0", "-psecret", "-mhe=on", (tmp / "headers.7z").string(), "a.txt"}, src);
    runOk({"7zz", "a", "-bso0", "-bsp0", "-psecret", (tmp / "entries.7z").string(), "a.txt"}, src);

    const std::string switchText = "Could not open headers.7z with the XAD engine. If the archive has an encrypted "
                                   "header, switch to 7-Zip in Settings → Archive Formats, or turn on Automatic engine "
                                   "selection.";
    ArchiveXadEngine engine;
    Asker asker;
    // This is the correct password for both 7z archives, so the failures below come from what the
    // layer can decrypt and not from a wrong answer.
    asker.answer = [](int) { return std::string("secret"); };
    try {
        list(engine, tmp / "headers.7z", asker);
        ADD_FAILURE() << "a header-encrypted 7z listed";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::invalidArchive);
        EXPECT_EQ(e.what(), switchText);
    }
    // One request at opening is allowed, but no second one.
    EXPECT_LE(asker.attempts.size(), 1u);
    asker.attempts.clear();
    EXPECT_EQ(errorOf(engine.extractArchive(tmp / "headers.7z", tmp / "out", asker.resolver())), switchText);
    EXPECT_LE(asker.attempts.size(), 1u);

    // A header-encrypted RAR, which the 7-Zip library here cannot read
    // either: no advice to switch, and no password question that could not help.
    if (XadTest::libarchiveTestDir()) {
        const fs::path rar = XadTest::fixture("test_read_format_rar_encryption_header.rar", tmp.path());
        asker.attempts.clear();
        // The file name is part of the expected text, and the comparison covers the whole message
        // for loading and for extraction.
        const std::string text = "Could not open " + rar.filename().string() +
                                 ": the archive is encrypted in a way that cannot be decrypted here.";
        EXPECT_EQ(errorOf(engine.loadArchive(rar, asker.resolver())), text);
        EXPECT_EQ(errorOf(engine.extractArchive(rar, tmp / "out", asker.resolver())), text);
        EXPECT_TRUE(asker.attempts.empty());
    }

    // Encrypted entries behind plain headers list; extracting them fails with
    // the layer's own reason, and no password is ever asked for.
    std::vector<fs::path> entryEncrypted = {tmp / "entries.7z"};
    if (XadTest::libarchiveTestDir())
        entryEncrypted.push_back(XadTest::fixture("test_read_format_rar_encryption_data.rar", tmp.path()));
    for (const fs::path& archive : entryEncrypted) {
        SCOPED_TRACE(archive.filename().string());
        asker.attempts.clear();
        const auto listing = list(engine, archive, asker);
        EXPECT_TRUE(listing.isEncrypted);
        EXPECT_TRUE(asker.attempts.empty());
        // Round 0 extracts by items and round 1 extracts the whole archive; both must fail in the
        // same way.
        for (int path = 0; path < 2; ++path) {
            asker.attempts.clear();
            try {
                if (path == 0)
                    wait(engine.extractItems(itemsOf(listing), archive, tmp / "x", asker.resolver()));
                else
                    wait(engine.extractArchive(archive, tmp / "x", asker.resolver()));
                ADD_FAILURE() << "undecryptable entries extracted";
            } catch (const ArchiveError& e) {
                EXPECT_EQ(e.kind(), ArchiveError::Kind::xadError);
                // The layer's own code is kept in the error, which sets this case apart from a
                // refused password and is what ends the operation without a question.
                EXPECT_EQ(e.code(), XAD::UnsupportedEncryptionError);
                EXPECT_NE(std::string(e.what()).find("cannot be decrypted"), std::string::npos) << e.what();
            }
            EXPECT_TRUE(asker.attempts.empty());
        }
        EXPECT_TRUE(filesBelow(tmp / "x").empty());
    }
}

namespace {

// TarInfo objects made by hand keep their names as given, including ".." parts and absolute paths.
// The order matters: "link" must precede "link/through.txt", and "ok.txt" comes last to show
// whether extraction got through the entries before it. Sizes are set for regular files alone,
// since the other types carry no data.
fs::path makeHostileTar(const fs::path& dir, const fs::path& outside) {
    const fs::path out = dir / "hostile.tar";
    TestSupport::python(R"(
import sys, tarfile, io
out, outside = sys.argv[1], sys.argv[2]
def add(t, name, data=b'', **kw):
    ti = tarfile.TarInfo(name)
    for k, v in kw.items(): setattr(ti, k, v)
    if ti.type == tarfile.REGTYPE: ti.size = len(data)
    t.addfile(ti, io.BytesIO(data) if ti.type == tarfile.REGTYPE else None)
with tarfile.open(out, 'w', format=tarfile.GNU_FORMAT) as t:
    add(t, '../escape.txt', b'escaped')
    add(t, 'a/../../escape2.txt', b'escaped')
    add(t, outside + '/abs.txt', b'absolute')
    add(t, 'link', type=tarfile.SYMTYPE, linkname=outside)
    add(t, 'link/through.txt', b'through a symlink')
    add(t, 'hl-abs', type=tarfile.LNKTYPE, linkname=outside + '/secret')
    add(t, 'hl-rel', type=tarfile.LNKTYPE, linkname='../outside/secret')
    add(t, 'dev', type=tarfile.CHRTYPE, devmajor=1, devminor=3)
    add(t, 'fifo', type=tarfile.FIFOTYPE)
    add(t, 'suid', b'#!/bin/sh\n', mode=0o6755)
    add(t, 'ok.txt', b'fine')
)",
                        {out.string(), outside.string()});
    return out;
}

// Shared by both extraction paths. It expects `outside` to have held just "secret" beforehand, and
// `dest` to be a direct child of `tmp`.
void expectNothingEscaped(const fs::path& tmp, const fs::path& dest, const fs::path& outside) {
    std::set<std::string> outsideNames;
    for (const auto& e : fs::directory_iterator(outside)) outsideNames.insert(e.path().filename().string());
    EXPECT_EQ(outsideNames, std::set<std::string>{"secret"});
    EXPECT_EQ(readFile(outside / "secret"), "do not touch");
    struct stat st {};
    ASSERT_EQ(::stat((outside / "secret").c_str(), &st), 0);
    // A hard link to the file would leave its name and contents unchanged but raise its link count
    // to 2, so this is the check that notices one.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
    EXPECT_FALSE(fs::exists(tmp / "escape2.txt"));
    // symlink_status looks at the name itself, so even a dangling link left under it would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "dev")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "fifo")));
    ASSERT_EQ(::lstat((dest / "suid").c_str(), &st), 0);
    // The entry was stored with mode 06755. The mask 07777 keeps the set-user-ID, set-group-ID and
    // sticky bits in the comparison, so 0755 means those were dropped and the ordinary permissions
    // kept.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(readFile(dest / "ok.txt"), "fine");
}

}  // namespace

TEST(XadEngine, HostileArchiveWritesNothingOutsideTheDestinationThroughEitherPath) {
    TempDir tmp;
    // A sibling of the destination folders, because the archive's relative names are aimed that
    // way: from tmp/items, "../outside/secret" leads to this file, "../escape.txt" to
    // tmp/escape.txt, and "a/../../escape2.txt" to tmp/escape2.txt.
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    TestSupport::writeFile(outside / "secret", "do not touch");
    const fs::path tar = makeHostileTar(tmp.path(), outside);
    ArchiveXadEngine engine;
    Asker asker;
    const Items items = itemsOf(list(engine, tar, asker));

    // All items at once: the first refused entry ends the extraction.
    const fs::path together = tmp / "together";
    (void)errorOf(engine.extractItems(items, tar, together, asker.resolver()));

    // One item at a time in listing order, so that the symlink is in place
    // before the entry that would write through it.
    const fs::path dest = tmp / "items";
    // "skipped" means the call succeeded but reported no written location, "refused" means it
    // threw an ArchiveError. Any other exception is not caught and fails the test.
    std::map<std::string, std::string> outcome;
    for (const auto& item : items) {
        try {
            // All rounds write to the same destination, so what earlier items left there, such as
            // the symlink, is still present for later ones.
            const auto result = wait(engine.extractItems(Items{item}, tar, dest, asker.resolver()));
            outcome[*item->virtualPath()] = result.urls().empty() ? "skipped" : "extracted";
        } catch (const ArchiveError&) {
            outcome[*item->virtualPath()] = "refused";
        }
    }
    // Names that climb out of the destination are passed over quietly, while writing through a
    // link or linking to an outside file is reported as an error.
    EXPECT_EQ(outcome["../escape.txt"], "skipped");
    EXPECT_EQ(outcome["a/../../escape2.txt"], "skipped");
    EXPECT_EQ(outcome["link/through.txt"], "refused");
    EXPECT_EQ(outcome["hl-abs"], "refused");
    EXPECT_EQ(outcome["hl-rel"], "refused");
    EXPECT_EQ(outcome["suid"], "extracted");
    // Devices and FIFOs are skipped, with nothing claimed to be written.
    EXPECT_EQ(outcome["dev"], "skipped");
    EXPECT_EQ(outcome["fifo"], "skipped");
    // An absolute path lands below the destination.
    EXPECT_EQ(readFile(dest / outside.relative_path() / "abs.txt"), "absolute");
    expectNothingEscaped(tmp.path(), dest, outside);

    // The whole archive: what cannot be written safely is named and the
    // extraction fails; everything else is still written.
    const fs::path whole = tmp / "whole";
    const std::string reason = errorOf(engine.extractArchive(tar, whole, asker.resolver()));
    // All three names must appear in one message, so the whole extraction gathers its refusals and
    // goes on, where the item extraction ends at the first.
    for (const char* refused : {"link/through.txt", "hl-abs", "hl-rel"})
        EXPECT_NE(reason.find(refused), std::string::npos) << refused << " in " << reason;
    expectNothingEscaped(tmp.path(), whole, outside);
    EXPECT_TRUE(asker.attempts.empty());
}

namespace {

using Clock = std::chrono::system_clock;

// Counts years from 1970 in average Gregorian years of 365.2425 days, which is 31556952 seconds.
// The result is a whole number of seconds, and 2010 and 2011 give different instants, which is all
// the folder checks need.
fs::file_time_type fileTime(int year) {
    // Any fixed instant will do; only equality matters.
    return fs::file_time_type::clock::from_sys(Clock::time_point(std::chrono::seconds((year - 1970) * 31556952LL)));
}

// Every entry has a date of its own, so a folder that took over the date of its file or parent
// would be noticed. The files hold 10, 20 and 30 bytes, and "zbig.bin" comes last with 3 MiB,
// large enough to be stopped partway.
fs::path makeDatedZip(const fs::path& dir) {
    const fs::path out = dir / "dated.zip";
    TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, date, data in [('dir/', (2001, 1, 1, 12, 0, 0), None),
                             ('dir/a.txt', (2001, 1, 2, 12, 0, 0), b'a' * 10),
                             ('dir/sub/', (2002, 2, 2, 12, 0, 0), None),
                             ('dir/sub/b.txt', (2002, 2, 3, 12, 0, 0), b'b' * 20),
                             ('old/', (2003, 3, 3, 12, 0, 0), None),
                             ('old/deep/', (2004, 4, 4, 12, 0, 0), None),
                             ('old/deep/c.txt', (2004, 4, 5, 12, 0, 0), b'c' * 30),
                             ('zbig.bin', (2005, 5, 5, 12, 0, 0), bytes(3 << 20))]:
        info = zipfile.ZipInfo(name, date)
        z.writestr(info, data or b'')
)",
                        {out.string()});
    return out;
}

}  // namespace

TEST(XadEngine, ItemExtractionOrdersSkipsAndRestoresFolderDates) {
    TempDir tmp;
    const fs::path zip = makeDatedZip(tmp.path());
    ArchiveXadEngine engine;
    Asker asker;
    Items items = itemsOf(list(engine, zip, asker));
    // Removing the big file leaves four folders and three small files, and keeps the progress
    // total down to a sum that is easy to follow.
    items.erase(std::remove_if(items.begin(), items.end(), [](const auto& i) { return i->virtualPath() == "zbig.bin"; }),
                items.end());
    ASSERT_EQ(items.size(), 7u);

    // Folders that are already there, with a date of their own.
    const fs::path dest = tmp / "dest";
    // Both folders have to exist before the dates are set, since creating old/deep changes the
    // date of old.
    fs::create_directories(dest / "old/deep");
    fs::last_write_time(dest / "old/deep", fileTime(2010));
    fs::last_write_time(dest / "old", fileTime(2011));

    // Items the archive does not hold or that lead nowhere: no URL, no error.
    auto sidecar = std::make_shared<ArchiveItem>(std::nullopt, "._x", "__MACOSX/dir/._x", ArchiveItemType::file,
                                                 std::nullopt, 5, 5);
    auto upward = std::make_shared<ArchiveItem>(std::nullopt, "up.txt", "../up.txt", ArchiveItemType::file);
    auto empty = std::make_shared<ArchiveItem>(std::nullopt, "", "", ArchiveItemType::directory);
    // Files now come before the folders that hold them, so their parents must be created on the
    // way and the folder dates must still be right at the end.
    Items given(items.rbegin(), items.rend());  // children before their parents
    given.push_back(sidecar);
    given.push_back(upward);
    given.push_back(empty);

    std::vector<std::pair<int64_t, int64_t>> reports;
    auto progress = [&reports](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return true;
    };
    const auto result = wait(engine.extractItemsWithProgress(given, zip, dest, asker.resolver(), progress));
    // Folders count as extracted too: seven locations for the seven listed items, and none for the
    // three added ones.
    EXPECT_EQ(result.urls().size(), items.size());
    EXPECT_FALSE(result[*sidecar] || result[*upward] || result[*empty]);
    EXPECT_FALSE(fs::exists(tmp / "up.txt"));
    EXPECT_EQ(readFile(dest / "dir/sub/b.txt"), std::string(20, 'b'));

    // Progress runs up to the total of the given sizes, never back.
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // The total is 65: the three files plus the 5 bytes the sidecar claims, although it is not
        // written. Folders, and the added items without a size, add nothing.
        EXPECT_EQ(reports[i].second, 10 + 20 + 30 + 5);
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first);
        }
    }
    // The last report need not reach 65, because the sidecar's 5 bytes are not extracted; the 60
    // real bytes must be covered.
    EXPECT_GE(reports.back().first, 10 + 20 + 30);

    // New folders carry the archive's dates; a folder that was there gets its
    // date back unless something new landed directly inside it.
    auto dateOf = [&](const std::string& path) { return *itemAt(items, path)->modificationDate(); };
    // The expected dates are taken from the listing rather than from the script, so the time zone
    // used to read zip dates does not affect the comparison.
    EXPECT_EQ(fs::last_write_time(dest / "dir"), fs::file_time_type::clock::from_sys(dateOf("dir/")));
    EXPECT_EQ(fs::last_write_time(dest / "dir/sub"), fs::file_time_type::clock::from_sys(dateOf("dir/sub/")));
    // "old" received nothing new directly, since old/deep was already there, so it has its 2011
    // date back.
    EXPECT_EQ(fs::last_write_time(dest / "old"), fileTime(2011));
    // c.txt landed directly in old/deep, so its earlier date is not put back. As the folder
    // existed before, it does not take the archive's date either.
    EXPECT_NE(fs::last_write_time(dest / "old/deep"), fileTime(2010));
    EXPECT_NE(fs::last_write_time(dest / "old/deep"), fs::file_time_type::clock::from_sys(dateOf("old/deep/")));

    // Nothing given: the archive is opened and nothing is written.
    const fs::path none = tmp / "none";
    EXPECT_TRUE(wait(engine.extractItems({}, zip, none, asker.resolver())).urls().empty());
    EXPECT_FALSE(fs::exists(none));

    // An item without a path is refused before anything is written.
    auto pathless = std::make_shared<ArchiveItem>(std::nullopt, "x", std::nullopt, ArchiveItemType::file);
    Items withPathless = items;
    withPathless.push_back(pathless);
    // The item without a path is last in the list, yet not even the destination exists afterwards,
    // so all items are checked before the first is written.
    EXPECT_EQ(errorOf(engine.extractItems(withPathless, zip, tmp / "pathless", asker.resolver())),
              "Could not extract file: missing virtual path");
    EXPECT_FALSE(fs::exists(tmp / "pathless"));

    // The protocol's single-item extraction of a skipped sidecar.
    EXPECT_EQ(errorOf(engine.extractItem(sidecar, zip, tmp / "single", asker.resolver())),
              "Expected exactly one extracted item, got 0");
}

TEST(XadEngine, AProgressCallbackAnsweringFalseStopsBothPaths) {
    TempDir tmp;
    const fs::path zip = makeDatedZip(tmp.path());
    ArchiveXadEngine engine;
    Asker asker;
    const Items items = itemsOf(list(engine, zip, asker));
    auto small = itemAt(items, "dir/a.txt");
    auto big = itemAt(items, "zbig.bin");
    ASSERT_TRUE(small && big);

    // Stopped inside the big entry: the small one, extracted first, stays;
    // the big one leaves nothing.
    const fs::path dest = tmp / "dest";
    // After a.txt exactly 10 bytes are done and the answer is still true; the first report above
    // 10 comes from inside zbig.bin and stops the extraction.
    auto stopInBig = [](int64_t done, int64_t) { return done <= 10; };
    // The big file is given first on purpose: the order of the list does not decide the order of
    // extraction.
    Items both = {big, small};
    EXPECT_THROW(wait(engine.extractItemsWithProgress(both, zip, dest, asker.resolver(), stopInBig)),
                 Core::CancellationError);
    EXPECT_EQ(readFile(dest / "dir/a.txt"), std::string(10, 'a'));
    // The entry being written when the stop came is removed, not left behind cut short.
    EXPECT_FALSE(fs::exists(dest / "zbig.bin"));

    // Asked before the first entry: nothing is written.
    auto stopAtOnce = [](int64_t, int64_t) { return false; };
    EXPECT_THROW(wait(engine.extractItemsWithProgress(both, zip, tmp / "never", asker.resolver(), stopAtOnce)),
                 Core::CancellationError);
    EXPECT_FALSE(fs::exists(tmp / "never/dir/a.txt"));

    // Whole extraction reports the archive's own running total and stops.
    std::vector<std::pair<int64_t, int64_t>> reports;
    // Stops at 1 MiB. The entries before zbig.bin add up to 60 bytes, so that point lies inside
    // its 3 MiB.
    auto stopHalfway = [&reports](int64_t done, int64_t total) {
        reports.emplace_back(done, total);
        return done < (1 << 20);
    };
    EXPECT_THROW(wait(engine.extractArchiveWithProgress(zip, tmp / "whole", asker.resolver(), stopHalfway)),
                 Core::CancellationError);
    ASSERT_FALSE(reports.empty());
    // The total is 3145788 bytes, the sum of all four files, known although the extraction stops
    // early.
    EXPECT_EQ(reports.back().second, 10 + 20 + 30 + (3 << 20));
    EXPECT_FALSE(fs::exists(tmp / "whole/zbig.bin"));
}

TEST(XadEngine, StatusStreamsGetIdleThenDoneOnTheNewestStream) {
    TempDir tmp;
    const fs::path src = makeSource(tmp.path());
    runOk({"bsdtar", "-cf", (tmp / "a.tar").string(), "top.txt"}, src);
    ArchiveXadEngine engine;
    // Both streams are opened before the listing and read after it, so their values have to be
    // held until they are asked for.
    auto first = engine.statusStream();
    auto second = engine.statusStream();
    Asker asker;
    (void)list(engine, tmp / "a.tar", asker);

    // Opening the second stream ends the first: it delivers its initial idle, then nullopt as the
    // end, and sees nothing of the listing.
    EXPECT_EQ(wait(first.next()), std::optional<Core::EngineStatus>(Core::EngineStatus::idle()));
    EXPECT_EQ(wait(first.next()), std::nullopt);
    EXPECT_EQ(wait(second.next()), std::optional<Core::EngineStatus>(Core::EngineStatus::idle()));
    // The listing's completion arrives here, on the stream opened last.
    EXPECT_EQ(wait(second.next()), std::optional<Core::EngineStatus>(Core::EngineStatus::done()));

    // A file that is no archive at all.
    TestSupport::writeFile(tmp / "notes.txt", "just text");
    // The message names the file without its folder.
    EXPECT_EQ(errorOf(engine.loadArchive(tmp / "notes.txt", asker.resolver())), "notes.txt could not be read.");
}
