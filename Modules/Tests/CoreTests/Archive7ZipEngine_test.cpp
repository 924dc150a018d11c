// The 7-Zip engine through the engine interface, over archives made at test
// time with python and the 7zz command.
#include "Core/ArchiveError.h"
#include "Core/Async/CancellationError.h"
#include "Core/Engine/Archive7ZipEngine.h"

#include "CoroWait.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

using namespace Core;
using SevenZipKit::SevenZipError;
using TestSupport::TempDir;
using TestSupport::wait;
namespace fs = std::filesystem;

namespace {

// Answers password requests from a script (the last answer repeats) and
// records every request.
struct PasswordScript {
    explicit PasswordScript(std::vector<std::optional<std::string>> script = {}) : answers(std::move(script)) {}

    std::vector<std::optional<std::string>> answers;
    std::vector<int> attempts;
    bool sawMessage = false;

    // The lambda keeps a pointer to this script, so the script must outlive every use of the
    // resolver.
    ArchivePasswordResolver resolver() {
        return [this](ArchivePasswordRequest request) -> QCoro::Task<std::optional<std::string>> {
            attempts.push_back(request.attempt);
            sawMessage = sawMessage || request.message.has_value();
            // Without this check an empty script would compute index 0 - 1, which wraps around. An
            // empty script therefore stands for a user who declines each time.
            if (answers.empty()) co_return std::nullopt;
            // The request was recorded above, so the size is at least 1. With the answers
            // {"wrong", "secret"}, requests 1, 2 and 3 read the indices 0, 1 and 1.
            co_return answers[std::min(attempts.size(), answers.size()) - 1];
        };
    }
};

// For archives that must open without a password. A request marks the test as failed but still
// gets an answer, so the engine can finish. FAIL() would not compile here, because it contains a
// plain return, which a coroutine may not have.
ArchivePasswordResolver noPasswords() {
    return [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> {
        ADD_FAILURE() << "no password request expected";
        co_return std::nullopt;
    };
}

// The working directory matters: the tests pass names relative to it, and those names become the
// entry paths in the archive. A fatal assertion in here leaves only this helper, not the test that
// called it.
void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = TestSupport::run(argv, cwd);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// A source tree: a.txt, d/b.txt, d/e/c.txt.
fs::path makeTree(const TempDir& dir) {
    auto src = dir / "src";
    fs::create_directories(src / "d" / "e");
    TestSupport::writeFile(src / "a.txt", "alpha\n");
    TestSupport::writeFile(src / "d" / "b.txt", "bravo\n");
    TestSupport::writeFile(src / "d" / "e" / "c.txt", "charlie\n");
    return src;
}

// A stored zip whose names are the given raw bytes, without the UTF-8 flag.
void writeRawNameZip(const fs::path& path, const std::string& encoding, const std::vector<std::string>& names) {
    std::vector<std::string> args{path.string(), encoding};
    args.insert(args.end(), names.begin(), names.end());
    // The script reads the target path, the codec and then the names from its arguments. Each
    // entry is stored uncompressed and holds its own name as UTF-8 text, which lets a test match
    // content to name after extraction. The assertion rejects names whose encoded form contains a
    // backslash byte, which can occur as the second byte of a Shift_JIS character and could be
    // taken for a path separator.
    TestSupport::python(R"PY(
import struct, sys, zlib
out, central = b'', b''
for text in sys.argv[3:]:
    name = text.encode(sys.argv[2])
    assert b'\\' not in name
    data = text.encode('utf-8')
    crc = zlib.crc32(data)
    offset = len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name + data
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                           len(name), 0, 0, 0, 0, 0, offset) + name
count = len(sys.argv) - 3
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(out), 0)
open(sys.argv[1], 'wb').write(out + central + end)
)PY",
                        args);
}

// Items with equal paths collapse into one, and items without a path share the empty key.
// Comparing the size of this map with that of the listing therefore reveals duplicates.
std::map<std::string, std::shared_ptr<ArchiveItem>> byPath(const ArchiveEngineLoadResult& listing) {
    std::map<std::string, std::shared_ptr<ArchiveItem>> items;
    for (const auto& [id, item] : listing.items) items[item->virtualPath().value_or("")] = item;
    return items;
}

// Lists folders as well as files, relative to the root. The set gives a fixed order, since
// directory iteration promises none.
std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.insert(entry.path().lexically_relative(root).string());
    return out;
}

// Each call makes a new engine, so an extraction cannot lean on state left behind by an earlier
// load.
std::shared_ptr<Archive7ZipEngine> engine() { return std::make_shared<Archive7ZipEngine>(); }

}  // namespace

TEST(Archive7ZipEngine, ListsAndExtractsZip7zAndTarGz) {
    TempDir dir;
    auto src = makeTree(dir);
    sevenZip({"-tzip", (dir / "x.zip").string(), "a.txt", "d"}, src);
    sevenZip({"-t7z", (dir / "x.7z").string(), "a.txt", "d"}, src);

    for (const char* name : {"x.zip", "x.7z"}) {
        SCOPED_TRACE(name);
        auto listing = wait(engine()->loadArchive(dir / name, noPasswords()));
        auto items = byPath(listing);
        // Three files and the two folders d and d/e. This is an assertion that stops the test,
        // because the lookups with at() below would throw on a missing path.
        ASSERT_EQ(items.size(), 5u);
        EXPECT_FALSE(listing.hasTree);
        EXPECT_FALSE(listing.isEncrypted);
        EXPECT_EQ(listing.nameEncoding, std::nullopt);
        // The lengths of "alpha\n", "bravo\n" and "charlie\n", 20 bytes in all; the folders add
        // nothing.
        EXPECT_EQ(listing.uncompressedSize, 6 + 6 + 8);

        const auto& c = *items.at("d/e/c.txt");
        EXPECT_EQ(c.name(), "c.txt");
        EXPECT_EQ(c.ext(), "txt");
        EXPECT_EQ(c.type(), ArchiveItemType::file);
        EXPECT_EQ(c.uncompressedSize(), 8);
        EXPECT_TRUE(c.index().has_value());
        EXPECT_TRUE(c.modificationDate().has_value());
        // Without a tree the links stay unset, although the path d/e/c.txt implies a parent. A
        // file has no child list at all, while a folder has one that is empty.
        EXPECT_EQ(c.parent(), std::nullopt);
        EXPECT_EQ(c.children(), std::nullopt);
        const auto& e = *items.at("d/e");
        EXPECT_EQ(e.name(), "e");
        EXPECT_EQ(e.type(), ArchiveItemType::directory);
        EXPECT_EQ(e.children(), std::optional<std::vector<QUuid>>(std::vector<QUuid>{}));

        // Selected items: one library call; the same index twice names the later item.
        auto out = dir / (std::string(name) + "-items");
        fs::create_directory(out);
        // A second item with its own identity but the same library index as c, to show which of
        // the two gets the URL.
        auto twin = std::make_shared<ArchiveItem>(c.index(), "c.txt", "d/e/c.txt", ArchiveItemType::file);
        std::vector<std::shared_ptr<ArchiveItem>> selection{items.at("a.txt"), items.at("d/e/c.txt"), twin};
        auto result = wait(engine()->extractItems(selection, dir / name, out, noPasswords()));
        // Three items were selected but only two distinct indices, so there are two URLs. The twin
        // comes later in the selection and takes the one for c.txt, which leaves c itself without
        // a result.
        EXPECT_EQ(result.urlsByItemID().size(), 2u);
        EXPECT_EQ(result[*items.at("a.txt")], std::optional<fs::path>(out / "a.txt"));
        EXPECT_EQ(result[*twin], std::optional<fs::path>(out / "d/e/c.txt"));
        EXPECT_EQ(result[c], std::nullopt);
        EXPECT_EQ(TestSupport::readFile(out / "d/e/c.txt"), "charlie\n");

        auto all = dir / (std::string(name) + "-all");
        fs::create_directory(all);
        wait(engine()->extractArchive(dir / name, all, noPasswords()));
        // Extracting the whole archive must recreate the folders too, and must add nothing beyond
        // the five entries.
        EXPECT_EQ(treeOf(all), (std::set<std::string>{"a.txt", "d", "d/b.txt", "d/e", "d/e/c.txt"}));
    }

    // A compressed tar lists the compression layer's single entry.
    TestSupport::python(R"PY(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz') as t:
    data = b'inside the tar\n'
    info = tarfile.TarInfo('inner.txt')
    info.size = len(data)
    t.addfile(info, io.BytesIO(data))
)PY",
                        {(dir / "x.tar.gz").string()});
    auto listing = wait(engine()->loadArchive(dir / "x.tar.gz", noPasswords()));
    ASSERT_EQ(listing.items.size(), 1u);
    auto tar = listing.items.begin()->second;
    EXPECT_EQ(tar->name(), "x.tar");
    EXPECT_EQ(tar->ext(), "tar");
    fs::create_directory(dir / "tar-out");
    auto url = wait(engine()->extractItem(tar, dir / "x.tar.gz", dir / "tar-out", noPasswords()));
    EXPECT_EQ(url, dir / "tar-out" / "x.tar");
    // A tar holds its members uncompressed, so the text of the inner file appears verbatim between
    // the tar's own headers and padding. Hence a search and not a comparison.
    EXPECT_NE(TestSupport::readFile(url).find("inside the tar"), std::string::npos);
}

TEST(Archive7ZipEngine, TreeFormatsCarryParentLinks) {
    TempDir dir;
    auto src = makeTree(dir);
    sevenZip({"-twim", (dir / "x.wim").string(), "."}, src);
    auto listing = wait(engine()->loadArchive(dir / "x.wim", noPasswords()));
    ASSERT_TRUE(listing.hasTree);
    auto items = byPath(listing);
    // Checked first because the at() calls below rely on these paths. The total is left open, as
    // this archive is made from "." and not from named entries.
    ASSERT_TRUE(items.count("d") && items.count("d/e") && items.count("d/b.txt") && items.count("d/e/c.txt"));

    const auto& d = *items.at("d");
    // Items at the top level have no parent, even in a format with a tree.
    EXPECT_EQ(d.parent(), std::nullopt);
    EXPECT_EQ(items.at("a.txt")->parent(), std::nullopt);
    EXPECT_EQ(items.at("d/b.txt")->parent(), d.id());
    EXPECT_EQ(items.at("d/e")->parent(), d.id());
    EXPECT_EQ(items.at("d/e/c.txt")->parent(), items.at("d/e")->id());
    ASSERT_TRUE(d.children().has_value());
    // Compared as sets because the order of the children is not part of what is tested. The links
    // must agree in both directions: the parent checks above look upward, these look downward.
    EXPECT_EQ(std::set<QUuid>(d.children()->begin(), d.children()->end()),
              (std::set<QUuid>{items.at("d/b.txt")->id(), items.at("d/e")->id()}));
    EXPECT_EQ(*items.at("d/e")->children(), std::vector<QUuid>{items.at("d/e/c.txt")->id()});
}

// Large listings are made on several threads, in more pieces than are ever
// in flight at once: every entry must still come out once and in the
// library's order, with its own index, path and size, and a tree format's
// links.
TEST(Archive7ZipEngine, LargeListingsKeepEveryEntryAndLink) {
    TempDir dir;
    auto src = dir / "src";
    TestSupport::python(R"PY(
import os, sys
for d in range(200):
    os.makedirs(os.path.join(sys.argv[1], 'd%03d' % d))
    for f in range(200):
        open(os.path.join(sys.argv[1], 'd%03d' % d, 'f%03d.txt' % f), 'w').write('x' * (f % 7))
)PY",
                        {src.string()});
    // The same tree is packed once in a format with parent links and once in one without, so both
    // ways of building a listing are run at this size.
    sevenZip({"-twim", (dir / "big.wim").string(), "."}, src);
    sevenZip({"-tzip", (dir / "big.zip").string(), "."}, src);

    for (const char* name : {"big.wim", "big.zip"}) {
        SCOPED_TRACE(name);
        auto listing = wait(engine()->loadArchive(dir / name, noPasswords()));
        // 200 folders and 200 files in each make 40,200 entries.
        ASSERT_EQ(listing.items.size(), 200u + 200u * 200u);
        auto items = byPath(listing);
        // Equal sizes mean that no two entries share a path.
        ASSERT_EQ(items.size(), listing.items.size());
        // The set shows that the indices are distinct, and the vector records the order in which
        // they came. Both are needed, because is_sorted accepts equal neighbours: only together do
        // they prove that the indices strictly increase.
        std::set<std::uint32_t> indices;
        std::vector<std::uint32_t> order;
        std::int64_t total = 0;
        for (const auto& [id, item] : listing.items) {
            EXPECT_EQ(id, item->id());
            ASSERT_TRUE(item->index().has_value());
            indices.insert(*item->index());
            order.push_back(*item->index());
            if (item->type() == ArchiveItemType::file) total += item->uncompressedSize();
        }
        EXPECT_EQ(indices.size(), listing.items.size());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(listing.uncompressedSize, total);
        // File f holds f % 7 bytes. The 200 files of a folder make 28 full rounds of 0 to 6, at 21
        // bytes each, and four more files of 0, 1, 2 and 3 bytes. That is 594 bytes per folder and
        // 118,800 in all.
        EXPECT_EQ(total, 200 * (28 * 21 + 0 + 1 + 2 + 3));
        // The last folder and the last file, so an entry dropped or shifted at the end of the
        // listing would show here.
        const auto& file = *items.at("d199/f199.txt");
        EXPECT_EQ(file.name(), "f199.txt");
        EXPECT_EQ(file.ext(), "txt");
        // 199 is 28 * 7 + 3, so the file has 3 bytes.
        EXPECT_EQ(file.uncompressedSize(), 199 % 7);
        if (listing.hasTree) {
            const auto& folder = *items.at("d199");
            EXPECT_EQ(file.parent(), folder.id());
            ASSERT_TRUE(folder.children().has_value());
            EXPECT_EQ(folder.children()->size(), 200u);
        } else {
            EXPECT_EQ(file.parent(), std::nullopt);
        }
    }
}

TEST(Archive7ZipEngine, LegacyNamesAreDecodedAndReported) {
    TempDir dir;
    struct Case {
        std::string codec;
        std::vector<std::string> names;
        ArchiveNameEncoding expected;
    };
    // Each case has several names of some length, which gives the detection more bytes to judge
    // by. The names must be encodable in the codec given, or the script that writes the zip fails.
    const Case cases[] = {
        {"cp866", {"Привет.txt", "Документы/Отчёт за год.doc"}, ArchiveNameEncoding::dosCyrillic},
        {"cp932", {"日本語のファイル名.txt", "プロジェクトの資料/会議の議事録.doc", "写真とビデオ.zip"},
         ArchiveNameEncoding::shiftJIS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        auto zip = dir / (c.codec + ".zip");
        writeRawNameZip(zip, c.codec, c.names);
        auto listing = wait(engine()->loadArchive(zip, noPasswords()));
        EXPECT_EQ(listing.nameEncoding, std::optional<ArchiveNameEncoding>(c.expected));
        std::set<std::string> paths;
        for (const auto& [id, item] : listing.items) paths.insert(*item->virtualPath());
        // The zip has no entries for folders, so the listing must hold just the given names and
        // must not add one for a folder such as "Документы".
        EXPECT_EQ(paths, std::set<std::string>(c.names.begin(), c.names.end()));

        // Extraction writes the decoded names.
        auto out = dir / (c.codec + "-out");
        fs::create_directory(out);
        wait(engine()->extractArchive(zip, out, noPasswords()));
        // Each file contains its own name, so this checks that the decoded path exists on disk,
        // with its folders created, and that it received the right entry's data.
        for (const auto& name : c.names) EXPECT_EQ(TestSupport::readFile(out / name), name);
    }

    // A chosen encoding is applied as it is and reported.
    auto chosen = engine()->readingNames(ArchiveNameEncoding::windowsCyrillic);
    ASSERT_NE(chosen, nullptr);
    // Reuses the zip that the first case above left in the folder. Its bytes are cp866, so
    // windows-1251 reads them as other letters: 0x8F is "П" in the first and "Џ" in the second.
    auto listing = wait(chosen->loadArchive(dir / "cp866.zip", noPasswords()));
    EXPECT_EQ(listing.nameEncoding, std::optional<ArchiveNameEncoding>(ArchiveNameEncoding::windowsCyrillic));
    for (const auto& [id, item] : listing.items) {
        EXPECT_NE(*item->virtualPath(), "Привет.txt");
    }
}

TEST(Archive7ZipEngine, EncryptedEntriesAskOnceAtOpen) {
    TempDir dir;
    auto src = makeTree(dir);
    // Zip encryption covers the data of the entries but not their names, which is why the listing
    // below succeeds without a password.
    sevenZip({"-tzip", "-mem=AES256", "-psecret", (dir / "enc.zip").string(), "a.txt", "d"}, src);

    PasswordScript declined;
    auto listing = wait(engine()->loadArchive(dir / "enc.zip", declined.resolver()));
    // The open asks once. The refusal does not fail the load; it only leaves the data locked, and
    // all five entries are still listed.
    EXPECT_EQ(declined.attempts, std::vector<int>{1});
    EXPECT_TRUE(listing.isEncrypted);
    auto items = byPath(listing);
    EXPECT_EQ(items.size(), 5u);

    // Extraction opens again and asks again; a cancel there ends it.
    PasswordScript cancelAgain;
    fs::create_directory(dir / "cancelled");
    try {
        wait(engine()->extractArchive(dir / "enc.zip", dir / "cancelled", cancelAgain.resolver()));
        FAIL() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveError::Kind::passwordCancelled);
    }
    // The first request comes from the open and is declined without effect. The second comes when
    // the data is needed, and declining that one ends the extraction.
    EXPECT_EQ(cancelAgain.attempts, (std::vector<int>{1, 2}));

    // Two wrong answers, then the right one: attempts count on from the open.
    PasswordScript third{{"wrong", "also wrong", "secret"}};
    fs::create_directory(dir / "third");
    // The item comes from the listing of another engine object, so items must stay usable across
    // engines for the same archive.
    std::vector<std::shared_ptr<ArchiveItem>> selection{items.at("d/b.txt")};
    auto result = wait(engine()->extractItems(selection, dir / "enc.zip", dir / "third", third.resolver()));
    EXPECT_EQ(third.attempts, (std::vector<int>{1, 2, 3}));
    // Earlier wrong answers must not put a message into the later requests.
    EXPECT_FALSE(third.sawMessage);
    EXPECT_EQ(TestSupport::readFile(*result[*items.at("d/b.txt")]), "bravo\n");
}

TEST(Archive7ZipEngine, TwentyAttemptsAcrossOpenAndExtraction) {
    TempDir dir;
    auto src = makeTree(dir);
    sevenZip({"-tzip", "-mem=AES256", "-psecret", (dir / "enc.zip").string(), "a.txt"}, src);
    // The single answer repeats, so the script never runs out and only the engine's own limit can
    // end the loop.
    PasswordScript alwaysWrong{{"wrong"}};
    fs::create_directory(dir / "out");
    try {
        wait(engine()->extractArchive(dir / "enc.zip", dir / "out", alwaysWrong.resolver()));
        FAIL() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveError::Kind::extractionFailed);
        EXPECT_STREQ(error.what(),
                     "Could not decrypt enc.zip after 20 attempts. The password may be wrong, or the archive may be "
                     "damaged.");
    }
    // Stops the test on a wrong count, since front() and back() need a list that is not empty. The
    // limit covers the open and the extraction together: request 1 belongs to the open and the
    // other 19 follow it.
    ASSERT_EQ(alwaysWrong.attempts.size(), 20u);
    EXPECT_EQ(alwaysWrong.attempts.front(), 1);
    EXPECT_EQ(alwaysWrong.attempts.back(), 20);
}

TEST(Archive7ZipEngine, EncryptedHeaders) {
    TempDir dir;
    auto src = makeTree(dir);
    // With -mhe=on the file names are encrypted too, so nothing can be listed until the password
    // is right.
    sevenZip({"-t7z", "-mhe=on", "-psecret", (dir / "hidden.7z").string(), "a.txt", "d"}, src);

    PasswordScript secondTry{{"wrong", "secret"}};
    auto listing = wait(engine()->loadArchive(dir / "hidden.7z", secondTry.resolver()));
    // Unlike the zip above, a wrong answer shows up during the open itself, which therefore asks
    // again with the next number.
    EXPECT_EQ(secondTry.attempts, (std::vector<int>{1, 2}));
    EXPECT_TRUE(listing.isEncrypted);
    EXPECT_EQ(byPath(listing).count("d/e/c.txt"), 1u);

    // The password given while opening serves the extraction too.
    PasswordScript once{{"secret"}};
    fs::create_directory(dir / "out");
    wait(engine()->extractArchive(dir / "hidden.7z", dir / "out", once.resolver()));
    EXPECT_EQ(once.attempts, std::vector<int>{1});
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "d/e/c.txt"), "charlie\n");

    // With hidden names there is nothing to show after a refusal, so cancelling makes the load
    // fail instead of returning a listing.
    PasswordScript cancel;
    try {
        wait(engine()->loadArchive(dir / "hidden.7z", cancel.resolver()));
        FAIL() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveError::Kind::passwordCancelled);
    }
}

TEST(Archive7ZipEngine, SelectionsWithoutEntriesAndFailures) {
    TempDir dir;
    auto src = makeTree(dir);
    sevenZip({"-tzip", (dir / "x.zip").string(), "a.txt"}, src);
    fs::create_directory(dir / "out");

    // A virtual item has no library index, so there is nothing in the archive to extract for it.
    // Such a selection succeeds with an empty result and writes nothing, whereas a selection with
    // no items at all is an error.
    auto folder = std::make_shared<ArchiveItem>(std::nullopt, "virtual", "virtual", ArchiveItemType::virtual_);
    std::vector<std::shared_ptr<ArchiveItem>> onlyVirtual{folder};
    auto result = wait(engine()->extractItems(onlyVirtual, dir / "x.zip", dir / "out", noPasswords()));
    EXPECT_TRUE(result.urlsByItemID().empty());
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    try {
        wait(engine()->extractItems({}, dir / "x.zip", dir / "out", noPasswords()));
        FAIL() << "no error";
    } catch (const ArchiveError& error) {
        EXPECT_EQ(error.kind(), ArchiveError::Kind::extractionFailed);
        EXPECT_STREQ(error.what(), "No items to extract");
    }

    // Library errors pass through unchanged.
    TestSupport::writeFile(dir / "noise.zip", std::string(3000, '\x01'));
    try {
        wait(engine()->loadArchive(dir / "noise.zip", noPasswords()));
        FAIL() << "no error";
    } catch (const SevenZipError& error) {
        EXPECT_EQ(error.kind(), SevenZipError::Kind::openFailed);
    }
}

TEST(Archive7ZipEngine, ProgressIsBridgedAndCanStop) {
    // Counts beyond the signed range are clamped; the answer passes through.
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    bool answer = true;
    // The callback reads answer by reference, so the assignment further down changes what the same
    // bridge returns.
    auto bridged = Archive7ZipEngine::bridgeProgress([&](std::int64_t completed, std::int64_t total) {
        seen.emplace_back(completed, total);
        return answer;
    });
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(bridged(5, 10));
    // 1 << 63 is one more than the largest signed value, and both arguments come out as that
    // maximum. The call with max itself shows that the limit passes through unchanged.
    EXPECT_TRUE(bridged(std::uint64_t(1) << 63, std::numeric_limits<std::uint64_t>::max()));
    answer = false;
    EXPECT_FALSE(bridged(static_cast<std::uint64_t>(max), 0));
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 10}, {max, max}, {max, 0}}));
    // An empty callback must give an empty bridge, not a callable one that would fail when it is
    // invoked.
    EXPECT_FALSE(Archive7ZipEngine::bridgeProgress({}));

    TempDir dir;
    auto src = dir / "src";
    fs::create_directories(src);
    // Random bytes hardly compress, so the library has real work to report on. The fixed seed
    // gives the same 8 MiB on every run.
    TestSupport::python("import random, sys; open(sys.argv[1], 'wb').write(random.Random(1).randbytes(8 << 20))",
                        {(src / "big.bin").string()});
    sevenZip({"-t7z", "-mx=1", (dir / "big.7z").string(), "big.bin"}, src);
    fs::create_directory(dir / "out");
    int calls = 0;
    std::int64_t lastTotal = 0;
    wait(engine()->extractArchiveWithProgress(dir / "big.7z", dir / "out", noPasswords(),
                                              [&](std::int64_t, std::int64_t total) {
                                                  ++calls;
                                                  lastTotal = total;
                                                  return true;
                                              }));
    EXPECT_GT(calls, 0);
    // The total is the unpacked size, 8 << 20 or 8,388,608 bytes, and not the size of the archive.
    EXPECT_EQ(lastTotal, 8 << 20);

    fs::create_directory(dir / "stopped");
    // A callback that returns false stops the extraction, which then surfaces as a cancellation
    // and not as an archive error.
    EXPECT_THROW(wait(engine()->extractArchiveWithProgress(dir / "big.7z", dir / "stopped", noPasswords(),
                                                           [](std::int64_t, std::int64_t) { return false; })),
                 CancellationError);
}

TEST(Archive7ZipEngine, StatusStreamAndNameReading) {
    auto first = engine();
    auto older = first->statusStream();
    auto newer = first->statusStream();
    // Opening the newer stream ended the older one, but the idle status already queued there is
    // still delivered before the end. The newer stream starts with the current status of its own.
    EXPECT_EQ(wait(older.next()), std::optional<EngineStatus>(EngineStatus::idle()));
    EXPECT_EQ(wait(older.next()), std::nullopt);
    EXPECT_EQ(wait(newer.next()), std::optional<EngineStatus>(EngineStatus::idle()));

    auto other = first->readingNames(std::nullopt);
    // Even without a chosen encoding the result is a separate engine, so the settings of the first
    // one stay as they are.
    EXPECT_NE(other, first);
    EXPECT_EQ(std::dynamic_pointer_cast<Archive7ZipEngine>(other)->nameEncoding(), std::nullopt);
}
