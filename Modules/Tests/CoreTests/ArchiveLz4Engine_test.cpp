/*
 * Runs the LZ4 engine on real files and checks its listing, output names, decoding and failures.
 * Valid frames come from the lz4 command, so that command has to be installed. Tests that touch
 * the disk work in a temporary folder of their own. Failure tests go through one helper that
 * extracts either by item or as a whole archive and returns the error text, and then look into the
 * target folder to see what was left behind.
 */
#include "Core/ArchiveError.h"
#include "Core/Async/RunBlocking.h"
#include "Core/Engine/ArchiveLz4Engine.h"

#include "CoroWait.h"
#include "TestSupport.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <functional>

using namespace Core;
using TestSupport::TempDir;
using TestSupport::wait;
namespace fs = std::filesystem;

namespace {

ArchivePasswordResolver noPasswords() {
    return [](ArchivePasswordRequest) -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
}

// Compresses `content` with the lz4 command (content checksum on, as by default).
std::string lz4Frame(const TempDir& dir, const std::string& content) {
    auto plain = dir / "frame-input";
    auto packed = dir / "frame-input.lz4";
    TestSupport::writeFile(plain, content);
    // The work files have fixed names and are removed at the end, so the helper can be called
    // repeatedly for one folder, but not by two threads at once.
    fs::remove(packed);
    auto made = TestSupport::run({"lz4", "-q", "-f", plain.string(), packed.string()});
    // A non-fatal check, because the fatal gtest macros need a function that returns void.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    auto bytes = TestSupport::readFile(packed);
    fs::remove(plain);
    fs::remove(packed);
    return bytes;
}

// Gives the same 888,890 bytes on each call, so a test can compare decoded output with it exactly.
std::string sampleContent() {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a tar that is not really a tar\n";
    return text;
}

std::vector<std::string> folderContents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order; sorting makes the result comparable. Temporary
    // files would show up here too.
    std::sort(names.begin(), names.end());
    return names;
}

// Both extraction operations of a fresh engine; the error text, or "" on success.
std::string extractOneWay(bool wholeArchive, const fs::path& archive, const fs::path& to) {
    auto engine = std::make_shared<ArchiveLz4Engine>();
    try {
        if (wholeArchive) {
            wait(engine->extractArchive(archive, to, noPasswords()));
        } else {
            // Extraction by item needs an item from a listing. Listing does not open the archive,
            // so a damaged or missing file gets past this step and the error comes from the
            // extraction, as on the other route.
            auto listing = wait(engine->loadArchive(archive, noPasswords()));
            wait(engine->extractItem(listing.items.begin()->second, archive, to, noPasswords()));
        }
        return "";
    } catch (const ArchiveError& error) {
        // The kind is checked here for all callers, which then compare only the text.
        EXPECT_EQ(error.kind(), ArchiveError::Kind::extractionFailed);
        return error.what();
    }
}

}  // namespace

TEST(ArchiveLz4Engine, ListsOneEntryWithoutReadingTheFile) {
    TempDir dir;
    auto engine = std::make_shared<ArchiveLz4Engine>();
    // Taken before the load, so that both the initial idle and the done sent by the load can be
    // read below.
    auto status = engine->statusStream();
    // The file does not exist: listing never opens it.
    auto listing = wait(engine->loadArchive(dir / "x.tar.lz4", noPasswords()));

    ASSERT_EQ(listing.items.size(), 1u);
    const auto& item = *listing.items.begin()->second;
    EXPECT_EQ(item.name(), "x.tar");
    EXPECT_EQ(item.virtualPath(), std::optional<std::string>("x.tar"));
    EXPECT_EQ(item.ext(), "tar");
    EXPECT_EQ(item.type(), ArchiveItemType::file);
    // Index, sizes and date are unknown because nothing was read; -1 stands for an unknown size.
    EXPECT_EQ(item.index(), std::nullopt);
    EXPECT_EQ(item.compressedSize(), -1);
    EXPECT_EQ(item.uncompressedSize(), -1);
    EXPECT_EQ(item.modificationDate(), std::nullopt);
    EXPECT_FALSE(listing.hasTree);
    EXPECT_FALSE(listing.isEncrypted);
    EXPECT_EQ(listing.uncompressedSize, 0);
    EXPECT_EQ(listing.nameEncoding, std::nullopt);

    EXPECT_EQ(wait(status.next()), std::optional<EngineStatus>(EngineStatus::idle()));
    EXPECT_EQ(wait(status.next()), std::optional<EngineStatus>(EngineStatus::done()));
    // The name encoding makes no difference to this engine, so it returns itself and not a new
    // engine.
    EXPECT_EQ(engine->readingNames(ArchiveNameEncoding::shiftJIS), engine);
}

TEST(ArchiveLz4Engine, OutputNames) {
    // The ending ".lz4" is cut off, and a name without it stays as it is. If the rest would be
    // empty, "." or "..", ".out" is added to the full name instead: "..lz4" would leave ".", so it
    // becomes "..lz4.out".
    const std::pair<std::string, std::string> cases[] = {
        {"x.tar.lz4", "x.tar"}, {"plain", "plain"},         {"a..lz4", "a."},
        {".lz4", ".lz4.out"},   {"..lz4", "..lz4.out"},     {"...lz4", "...lz4.out"},
        {".hidden.lz4", ".hidden"},
    };
    for (const auto& [file, expected] : cases) EXPECT_EQ(ArchiveLz4Engine::outputName(file), expected) << file;

    // The listing uses the same name, so nothing can point at the folder itself.
    auto listing = wait(std::make_shared<ArchiveLz4Engine>()->loadArchive("/nowhere/.lz4", noPasswords()));
    EXPECT_EQ(listing.items.begin()->second->name(), ".lz4.out");
}

TEST(ArchiveLz4Engine, ExtractsATarMadeByTheLz4Command) {
    TempDir dir;
    auto content = sampleContent();
    TestSupport::writeFile(dir / "x.tar", content);
    auto made = TestSupport::run({"lz4", "-q", (dir / "x.tar").string(), (dir / "x.tar.lz4").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::create_directory(dir / "one");
    fs::create_directory(dir / "all");

    auto engine = std::make_shared<ArchiveLz4Engine>();
    auto listing = wait(engine->loadArchive(dir / "x.tar.lz4", noPasswords()));
    auto item = listing.items.begin()->second;
    auto result = wait(engine->extractItems({item}, dir / "x.tar.lz4", dir / "one", noPasswords()));
    EXPECT_EQ(result[*item], std::optional<fs::path>(dir / "one" / "x.tar"));
    EXPECT_EQ(TestSupport::readFile(dir / "one" / "x.tar"), content);
    // Only the output may remain, so this also catches a leftover temporary file.
    EXPECT_EQ(folderContents(dir / "one"), std::vector<std::string>{"x.tar"});

    wait(engine->extractArchive(dir / "x.tar.lz4", dir / "all", noPasswords()));
    EXPECT_EQ(TestSupport::readFile(dir / "all" / "x.tar"), content);

    // An empty selection still decodes, under a new id.
    fs::create_directory(dir / "none");
    auto unnamed = wait(engine->extractItems({}, dir / "x.tar.lz4", dir / "none", noPasswords()));
    EXPECT_EQ(unnamed.singleURL(), dir / "none" / "x.tar");

    // The progress variants are the defaults: the callback is never asked.
    fs::create_directory(dir / "progress");
    int calls = 0;
    wait(engine->extractArchiveWithProgress(dir / "x.tar.lz4", dir / "progress", noPasswords(),
                                            [&](std::int64_t, std::int64_t) { return ++calls, false; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(TestSupport::readFile(dir / "progress" / "x.tar"), content);
}

TEST(ArchiveLz4Engine, DecodesConcatenatedFrames) {
    TempDir dir;
    auto first = sampleContent();
    std::string second(300000, 'z');
    // Frames may follow one another in a file, and their contents are joined: 888,890 and 300,000
    // bytes give 1,188,890. The last frame is empty and must neither add anything nor count as an
    // error.
    TestSupport::writeFile(dir / "joined.lz4", lz4Frame(dir, first) + lz4Frame(dir, second) + lz4Frame(dir, ""));
    fs::create_directory(dir / "out");
    EXPECT_EQ(extractOneWay(true, dir / "joined.lz4", dir / "out"), "");
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "joined"), first + second);
}

// Damaged input fails both extraction operations and leaves nothing behind,
// not even the temporary file.
TEST(ArchiveLz4Engine, DamagedInputFailsAndLeavesNoFile) {
    TempDir dir;
    auto frame = lz4Frame(dir, sampleContent());
    auto badChecksum = frame;
    // XOR with a non-zero value always changes the byte, so the stored checksum cannot match while
    // the compressed data stays intact.
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x5A);  // the content checksum's last byte

    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    // The garbage case starts with a complete valid frame, so the engine has already decoded good
    // data when it meets the error; that output must be removed as well.
    const Case cases[] = {
        {"truncated", frame.substr(0, frame.size() / 2), "LZ4 decoder: the file ends in the middle of a frame"},
        {"checksum", badChecksum, "LZ4 decoder: ERROR_contentChecksum_invalid"},
        {"garbage", frame + "not a frame", "LZ4 decoder: ERROR_frameType_unknown"},
        {"empty", "", "LZ4 decoder: the file holds no LZ4 frame"},
    };
    for (const auto& c : cases) {
        TestSupport::writeFile(dir / (c.name + ".lz4"), c.bytes);
        for (bool whole : {false, true}) {
            // Each route gets its own folder, such as truncated-one and truncated-all, so
            // leftovers of one cannot be blamed on the other.
            auto out = dir / (c.name + (whole ? "-all" : "-one"));
            fs::create_directory(out);
            EXPECT_EQ(extractOneWay(whole, dir / (c.name + ".lz4"), out), c.error) << c.name;
            EXPECT_TRUE(folderContents(out).empty()) << c.name;
        }
    }

    // A file that cannot be read at all.
    fs::create_directory(dir / "missing-out");
    for (bool whole : {false, true}) {
        EXPECT_EQ(extractOneWay(whole, dir / "missing.lz4", dir / "missing-out"),
                  "LZ4 engine: Could not decompress archive");
    }
}

TEST(ArchiveLz4Engine, NeverReplacesAnExistingFile) {
    TempDir dir;
    TestSupport::writeFile(dir / "x.lz4", lz4Frame(dir, "new content"));
    fs::create_directory(dir / "out");
    TestSupport::writeFile(dir / "out" / "x", "keep me");
    // The ending is the system's text for EEXIST, so this comparison expects English messages.
    EXPECT_EQ(extractOneWay(true, dir / "x.lz4", dir / "out"), "LZ4 engine: Could not write x: File exists");
    EXPECT_EQ(TestSupport::readFile(dir / "out" / "x"), "keep me");
    EXPECT_EQ(folderContents(dir / "out"), std::vector<std::string>{"x"});
}

TEST(ArchiveLz4Engine, AReadOnlyFolderFailsBothOperations) {
    TempDir dir;
    TestSupport::writeFile(dir / "x.lz4", lz4Frame(dir, "content"));
    fs::create_directory(dir / "ro");
    // The child runs as another user, who must be able to enter this folder and read the archive.
    // Otherwise the test would fail on reading instead of on writing.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "x.lz4", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    // No write permission for anyone. Root ignores these bits, which is why the extraction runs in
    // an unprivileged child.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);

    // A forked child must not inherit worker threads the pool believes it
    // still has; emptying the pool first lets the child start its own.
    detail::blockingPool().waitForDone();
    // A gtest failure recorded in the child does not reach this process, so the lambda sums up
    // both routes in one bool that comes back as the exit status.
    int status = TestSupport::runAsUnprivileged([&] {
        bool ok = true;
        for (bool whole : {false, true}) {
            auto error = extractOneWay(whole, dir / "x.lz4", dir / "ro");
            ok = ok && error == "LZ4 engine: Could not write x: Permission denied";
        }
        return ok;
    });
    EXPECT_EQ(status, 0);
    // Looked at from the parent, after both attempts: neither an output nor a temporary file may
    // be there.
    EXPECT_TRUE(folderContents(dir / "ro").empty());
}
