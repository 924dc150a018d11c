// The archive saver end to end over the real writer: the two guards, new
// archives from scanned folders, password questions, the folder-access
// retry, progress on the GUI thread, cancel, decoded source names and a save
// killed half-way. Archives are made at test time with the 7zz command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "CoroWait.h"
#include "Core/ArchiveError.h"
#include "Core/ArchiveSupport/ArchiveSaver.h"
#include "Core/ArchiveSupport/FileScanner.h"
#include "Core/Async/RunBlocking.h"
#include "SevenZipKit/SevenZipError.h"
#include "TestSupport.h"

using Core::ArchiveError;
using Core::ArchivePasswordRequest;
using Core::ArchiveSaver;
using Core::FileStamp;
using SevenZipKit::ArchiveUpdateItem;
using SevenZipKit::CompressionOptions;
using SevenZipKit::SevenZipArchive;
using SevenZipKit::SevenZipError;
using TestSupport::TempDir;
using TestSupport::wait;
using Format = CompressionOptions::Format;
using Kind = SevenZipError::Kind;
namespace fs = std::filesystem;

namespace {

// Just the format, password, volume size and level vary in these tests; the other constructor
// arguments are passed as nothing or false. Level 1 is used where a large file should be packed
// quickly, and 9 where the write should last long enough to be cancelled.
CompressionOptions options(Format format = Format::sevenZ, std::optional<std::string> password = {},
                           std::optional<std::uint64_t> volumeSize = {}, std::uint32_t level = 5) {
    return CompressionOptions(format, level, std::nullopt, std::nullopt, std::move(password), std::nullopt, false,
                              std::nullopt, std::nullopt, std::nullopt, volumeSize, false);
}

// Runs in cwd so that the archive stores short relative names such as "f.txt". The assertion
// leaves just this function when the command fails: the test is marked as failed, but the caller
// carries on with its next line.
void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Reads the names back from the finished archive, which also proves that it can be opened. The set
// drops order and repeats, so comparing it tells which paths exist, not how often.
std::set<std::string> pathsIn(const fs::path& archive, const std::optional<std::string>& password = {}) {
    std::set<std::string> paths;
    for (const auto& e : SevenZipArchive(archive, password).entries()) paths.insert(e.path);
    return paths;
}

// Random bytes hardly compress, so the packed data stays about as large as the input and the write
// takes a while. Each round writes 1 MiB; getrandom may return less than asked for, hence the
// check of its count.
void randomFile(const fs::path& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < megabytes; ++i) {
        ASSERT_EQ(::getrandom(chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
}

// Answers password questions from a script (nothing = the user cancels) and
// records the attempt numbers it was asked with.
struct PasswordScript {
    std::vector<std::optional<std::string>> answers;
    std::vector<int> attempts;
    std::vector<bool> onGuiThread;
};

// Both parameters are taken by value, so the coroutine keeps its own share of the script and its
// own request even if the caller's are gone before it finishes. The test reads the log through its
// own pointer after the save.
QCoro::Task<std::optional<std::string>> answer(std::shared_ptr<PasswordScript> script, ArchivePasswordRequest request) {
    EXPECT_EQ(request.message, std::nullopt);
    script->onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    script->attempts.push_back(request.attempt);
    // The question was just recorded, so the first one has index 0. Past the end the last answer
    // is repeated: the script {"x"} answers five questions with "x". A script that may be asked
    // needs at least one entry, as back() must not be called on an empty vector.
    const std::size_t i = script->attempts.size() - 1;
    co_return i < script->answers.size() ? script->answers[i] : script->answers.back();
}

Core::ArchivePasswordResolver resolver(std::shared_ptr<PasswordScript> script) {
    return [script](ArchivePasswordRequest request) { return answer(script, std::move(request)); };
}

// Counts folder-access questions; `grant` runs before answering.
struct AccessScript {
    bool answer = true;
    std::function<void()> grant;
    std::vector<fs::path> asked;
};

// The grant has run by the time the answer is returned, so a save that tries again finds the
// folder already mended.
QCoro::Task<bool> access(std::shared_ptr<AccessScript> script, fs::path url) {
    script->asked.push_back(url);
    if (script->grant) script->grant();
    co_return script->answer;
}

ArchiveSaver::FolderAccessProvider accessProvider(std::shared_ptr<AccessScript> script) {
    return [script](fs::path url) { return access(script, std::move(url)); };
}

// A saver with everything optional left out unless given.
struct SaveCase {
    std::optional<fs::path> source;
    std::optional<std::string> splitName;
    std::optional<FileStamp> stamp;
    fs::path target;
    std::vector<ArchiveUpdateItem> items;
    // The leading :: reaches the helper function above; inside the struct the plain name means
    // this field.
    CompressionOptions options = ::options();
    bool isSaveAs = true;
    std::optional<std::string> sourcePassword;
    std::optional<Core::ArchiveNameEncoding> encoding;
    // Shared, so a test can read the log after the save although the saver got its own resolver.
    // Copying a SaveCase copies the pointer: both copies then use one script and one log.
    std::shared_ptr<PasswordScript> passwords = std::make_shared<PasswordScript>();
    std::shared_ptr<AccessScript> folderAccess;
    ArchiveSaver::ProgressReporter onProgress;
    std::shared_ptr<Core::ExtractionCancelFlag> cancel;

    std::unique_ptr<ArchiveSaver> make() const {
        // Without an AccessScript the provider is an empty function, which stands for a caller
        // that has no way to ask for access. Each call builds a new saver, so one SaveCase can be
        // saved more than once.
        return std::make_unique<ArchiveSaver>(source, splitName, stamp, target, items, options, isSaveAs,
                                              sourcePassword, encoding, resolver(passwords),
                                              folderAccess ? accessProvider(folderAccess) : nullptr, onProgress,
                                              cancel);
    }
    // The local keeps the saver alive until wait returns, since the coroutine runs on that object.
    ArchiveSaver::Saved save() const {
        auto saver = make();
        return wait(saver->save(), 120000);
    }
};

template <typename E>
E errorOf(const SaveCase& setup) {
    // Hands back a copy of the expected error. An exception of another type is reported and thrown
    // on, and a save that succeeds is a failure too: there is no E to return then, so the throw at
    // the end stops the test. That throw stands outside the try block and is not caught here.
    try {
        setup.save();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    throw std::runtime_error("no error");
}

}  // namespace

TEST(FileStamp, FollowsTheFileAndItsChanges) {
    TempDir dir;
    TestSupport::writeFile(dir / "a.7z", "1234");
    const auto stamp = FileStamp::of(dir / "a.7z");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->url, dir / "a.7z");
    EXPECT_EQ(stamp->size, 4);
    EXPECT_EQ(FileStamp::of(dir / "a.7z"), stamp);

    // A link stands for the archive it leads to.
    fs::create_symlink(dir / "a.7z", dir / "link.7z");
    const auto viaLink = FileStamp::of(dir / "link.7z");
    ASSERT_TRUE(viaLink.has_value());
    // Four bytes become five, so the stamps differ by size even if the file's date is too coarse
    // to tell the two writes apart.
    TestSupport::writeFile(dir / "a.7z", "12345");
    EXPECT_NE(FileStamp::of(dir / "link.7z"), viaLink);

    EXPECT_EQ(FileStamp::of(dir / "missing.7z"), std::nullopt);
}

// The guards refuse before anything is written; the source keeps its bytes.
TEST(ArchiveSaver, ChangedAndSplitSourcesAreRefused) {
    TempDir dir;
    TestSupport::writeFile(dir / "f.txt", "f");
    sevenZip({"-t7z", "a.7z", "f.txt"}, dir.path());
    const fs::path archive = dir / "a.7z";
    const std::string bytes = TestSupport::readFile(archive);
    const auto stamp = FileStamp::of(archive);
    ASSERT_TRUE(stamp.has_value());
    const std::vector<ArchiveUpdateItem> addOne{ArchiveUpdateItem::addData("x.txt", {'x'})};

    // Each call gives a fresh case that carries the stamp taken before the file is touched or
    // moved below, as a window would that opened the archive earlier.
    auto inPlace = [&] {
        SaveCase s;
        s.source = archive;
        s.stamp = stamp;
        s.target = archive;
        s.items = addOne;
        s.isSaveAs = false;
        return s;
    };
    const std::string changed =
        " was changed by another window or app after it was opened, so your changes can't be saved. Close the "
        "window and open the archive again.";

    // Touched: only the date moves.
    {
        // Five seconds on, so the date differs even on a file system that stores whole seconds.
        // UTIME_OMIT leaves the access time alone, and size and bytes stay the same, so the date
        // alone has to give the change away.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(stamp->modified.time_since_epoch()).count() + 5;
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, archive.c_str(), times, 0), 0);
        const auto e = errorOf<ArchiveError>(inPlace());
        EXPECT_EQ(e.kind(), ArchiveError::Kind::saveRefused);
        EXPECT_EQ(std::string(e.what()), "a.7z" + changed);
        EXPECT_EQ(TestSupport::readFile(archive), bytes);

        // A split set is named by its set name.
        SaveCase split = inPlace();
        // This case trips both guards, as its target is its own source. The text expected here
        // shows that the check for a changed file comes before the one for a split set.
        split.splitName = "Set.7z";
        EXPECT_EQ(std::string(errorOf<ArchiveError>(split).what()), "Set.7z" + changed);
    }
    // Gone (renamed away).
    {
        // A source that is missing counts as changed. Renaming it back keeps the moved date, so
        // the old stamp stays out of date for the rest of the test.
        fs::rename(archive, dir / "moved.7z");
        EXPECT_EQ(std::string(errorOf<ArchiveError>(inPlace()).what()), "a.7z" + changed);
        fs::rename(dir / "moved.7z", archive);
    }

    // A split source written onto itself, even reached through a link and
    // even when called a Save As.
    const std::string splitText =
        "Vol.7z is split into volumes, so it can't be changed in place. Use Save As to write it as a new archive.";
    fs::create_symlink(archive, dir / "link.7z");
    for (const fs::path& target : {archive, dir / "link.7z"}) {
        // No stamp is given, so the check for a changed file has nothing to compare and the split
        // guard must refuse alone. isSaveAs keeps its default of true: what counts is that source
        // and target are the same file.
        SaveCase s;
        s.source = archive;
        s.splitName = "Vol.7z";
        s.target = target;
        s.items = addOne;
        const auto e = errorOf<ArchiveError>(s);
        EXPECT_EQ(e.kind(), ArchiveError::Kind::saveRefused);
        EXPECT_EQ(std::string(e.what()), splitText) << target;
    }
    EXPECT_EQ(TestSupport::readFile(archive), bytes);

    // Save As of the split source elsewhere goes through, here into volumes.
    SaveCase saveAs;
    saveAs.source = archive;
    saveAs.splitName = "Vol.7z";
    // Taken anew, because the stamp from the start of the test no longer matches the touched file
    // and would have the save refused.
    saveAs.stamp = FileStamp::of(archive);
    saveAs.target = dir / "Backup.7z";
    saveAs.items = addOne;
    // 100 << 20 is 104,857,600 bytes, far more than this archive needs, so the set has a single
    // volume. The saver still reports the numbered name, "Backup.7z.001", and that is the path to
    // open; nothing is left under the plain name.
    saveAs.options = options(Format::sevenZ, std::nullopt, 100 << 20);
    const auto saved = saveAs.save();
    EXPECT_EQ(saved.url, dir / "Backup.7z.001");
    EXPECT_EQ(saved.password, std::nullopt);
    EXPECT_EQ(pathsIn(saved.url), (std::set<std::string>{"f.txt", "x.txt"}));
    EXPECT_FALSE(fs::exists(dir / "Backup.7z"));
}

// A new archive from a scanned folder: the GUI thread keeps running while
// the write does, and progress reaches it there, thinned out.
TEST(ArchiveSaver, WritesANewArchiveFromAScanWithoutBlocking) {
    TempDir dir;
    fs::create_directories(dir / "top/sub");
    randomFile(dir / "top/sub/big.bin", 24);
    TestSupport::writeFile(dir / "top/a.txt", "alpha");

    auto cancel = std::make_shared<Core::ExtractionCancelFlag>();
    Core::FileScanner scanner;
    const std::vector<fs::path> urls{dir / "top"};
    const std::string under;
    const Core::FileScan scan = wait(scanner.scan(urls, under, cancel));

    // Both formats are written from the same scan: the entries are copied into each case, so the
    // first save takes nothing from the second.
    for (const Format format : {Format::sevenZ, Format::zip}) {
        SaveCase s;
        s.target = dir / (format == Format::zip ? "new.zip" : "new.7z");
        for (const auto& entry : scan.entries) s.items.push_back(entry.update);
        // A volume size of 0 means no splitting: the result is expected under the target's own
        // name, without ".001". Level 1 keeps the 24 MiB quick to pack.
        s.options = options(format, std::nullopt, 0, 1);
        s.cancel = cancel;
        struct Report {
            std::uint64_t completed, total;
            Core::ProgressThrottle::Clock::time_point time;
            bool onGuiThread;
        };
        auto reports = std::make_shared<std::vector<Report>>();
        s.onProgress = [reports](std::uint64_t completed, std::uint64_t total, auto time) {
            reports->push_back({completed, total, time,
                                QThread::currentThread() == QCoreApplication::instance()->thread()});
        };
        int ticks = 0;
        QTimer ticker;
        // The timer fires only while this thread runs its event loop. Were the write done on this
        // thread, the loop would stand still and the count would stay near zero.
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(1);

        const auto saved = s.save();
        ticker.stop();
        EXPECT_EQ(saved.url, s.target);
        EXPECT_EQ(saved.password, std::nullopt);
        // Folders are entries of their own, so "top" and "top/sub" are listed beside the two
        // files.
        EXPECT_EQ(pathsIn(saved.url), (std::set<std::string>{"top", "top/a.txt", "top/sub", "top/sub/big.bin"}));
        EXPECT_GT(ticks, 1) << "the GUI thread waited for the write";
        ASSERT_FALSE(reports->empty());
        // Each report carries the time the saver gave it, and neighbours must lie at least 200 ms
        // apart. A quick write may yield a single report, which then has no neighbour to compare
        // with. The total must be above zero for a share of it to be worked out.
        for (std::size_t i = 0; i < reports->size(); ++i) {
            EXPECT_TRUE((*reports)[i].onGuiThread);
            EXPECT_NE((*reports)[i].total, 0u);
            if (i > 0) {
                EXPECT_GE((*reports)[i].time - (*reports)[i - 1].time, std::chrono::milliseconds(200));
            }
        }
    }
}

TEST(ArchiveSaver, CancelEndsTheWriteAndLeavesNoOutput) {
    TempDir dir;
    // 64 MiB of random data at level 9 keep the writer busy well past the first progress report,
    // so the cancel arrives while there is still work to stop.
    randomFile(dir / "big.bin", 64);
    TestSupport::writeFile(dir / "f.txt", "f");
    sevenZip({"-t7z", "a.7z", "f.txt"}, dir.path());
    const std::string bytes = TestSupport::readFile(dir / "a.7z");

    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "new archive");
        SaveCase s;
        // The in-place round needs the source as well as the target; it carries no stamp, so the
        // check for a changed file plays no part here.
        if (inPlace) {
            s.source = dir / "a.7z";
            s.isSaveAs = false;
        }
        s.target = inPlace ? dir / "a.7z" : dir / "new.7z";
        s.items = {ArchiveUpdateItem::addFile("big.bin", dir / "big.bin")};
        s.options = options(Format::sevenZ, std::nullopt, std::nullopt, 9);
        // A new flag for each round, as the one from the round before is already set and would end
        // this save at once.
        s.cancel = std::make_shared<Core::ExtractionCancelFlag>();
        // Stop at the first report the GUI thread sees, as the Stop button would.
        s.onProgress = [cancel = s.cancel](std::uint64_t, std::uint64_t, auto) { cancel->cancel(); };
        const auto e = errorOf<SevenZipError>(s);
        EXPECT_EQ(e.kind(), Kind::cancelled);
        // Checked in both rounds: saving in place must leave the old archive byte for byte, and
        // writing a new one must not touch its neighbour. No partly written "new.7z" may be left
        // either.
        EXPECT_EQ(TestSupport::readFile(dir / "a.7z"), bytes);
        EXPECT_EQ(fs::exists(dir / "new.7z"), false);
    }
}

// The source's password is asked for at most five times; the attempt
// numbers tell the asker whether an earlier answer was refused.
TEST(ArchiveSaver, AsksForTheSourcePasswordAtMostFiveTimes) {
    TempDir dir;
    TestSupport::writeFile(dir / "f.txt", "f");
    // With -mhe=on the list of names is encrypted too, so the source cannot even be opened without
    // the password and the question has to come before any writing.
    sevenZip({"-t7z", "-psecret", "-mhe=on", "enc.7z", "f.txt"}, dir.path());
    const fs::path archive = dir / "enc.7z";
    const std::string bytes = TestSupport::readFile(archive);
    using Answers = std::vector<std::optional<std::string>>;

    struct Case {
        std::string what;
        // The password known from opening the archive. It is tried before the user is asked, so a
        // good one leads to no question at all.
        std::optional<std::string> stored;
        Answers answers;
        // The attempt numbers the asker should see. They count the questions, but start at 2 when
        // a stored password was refused, because 1 would mean that nothing has failed yet. With
        // "bad" stored and the answers "x", "y" and "secret" the numbers are 2, 2, 3; with nothing
        // stored they are 1, 2, 3.
        std::vector<int> attempts;
        std::optional<Kind> error;  // none: saved with "secret"
    };
    // How a cancel ends the save depends on what came before: passwordMissing if no password was
    // tried, passwordWrong if one was refused. The last case shows that an empty answer counts as
    // tried, since the cancel after it gives passwordWrong. "Never right" stops after five
    // questions, although the script would go on answering.
    const std::vector<Case> cases{
        {"stored password works", "secret", {"never asked"}, {}, {}},
        {"no stored password", {}, {"secret"}, {1}, {}},
        {"wrong stored password", "bad", {"secret"}, {2}, {}},
        {"two wrong answers", {}, {"x", "y", "secret"}, {1, 2, 3}, {}},
        {"wrong stored, then wrong answers", "bad", {"x", "y", "secret"}, {2, 2, 3}, {}},
        {"never right", {}, {"x"}, {1, 2, 3, 4, 5}, Kind::passwordWrong},
        {"cancelled with none stored", {}, {std::nullopt}, {1}, Kind::passwordMissing},
        {"cancelled after a wrong one", "bad", {std::nullopt}, {2}, Kind::passwordWrong},
        {"an empty answer is a password", {}, {"", std::nullopt}, {1, 2}, Kind::passwordWrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that succeeds rewrites the archive with "x.txt" in it, so the encrypted original
        // is put back first. The stamp has to be taken after this, or the save would be refused as
        // changed.
        TestSupport::writeFile(archive, bytes);
        SaveCase s;
        s.source = archive;
        s.stamp = FileStamp::of(archive);
        s.target = archive;
        s.isSaveAs = false;
        s.items = {ArchiveUpdateItem::addData("x.txt", {'x'})};
        s.sourcePassword = c.stored;
        s.passwords->answers = c.answers;
        if (c.error) {
            EXPECT_EQ(errorOf<SevenZipError>(s).kind(), *c.error);
            EXPECT_EQ(TestSupport::readFile(archive), bytes);
        } else {
            const auto saved = s.save();
            EXPECT_EQ(saved.url, archive);
            EXPECT_EQ(saved.password, std::optional<std::string>("secret"));
            EXPECT_EQ(pathsIn(archive, "secret"), (std::set<std::string>{"f.txt", "x.txt"}));
        }
        // errorOf takes the case as const, yet the log is filled in, because the script is reached
        // through a shared pointer. For a good stored password it must be empty, which proves that
        // nobody was asked.
        EXPECT_EQ(s.passwords->attempts, c.attempts);
        for (bool onGui : s.passwords->onGuiThread) EXPECT_TRUE(onGui);
    }

    // A new password in the options is the one to reopen with; an empty one
    // encrypts nothing, so the source's password stays the right one.
    TestSupport::writeFile(archive, bytes);
    // There are no items to add here: the save just carries the source's entry over under the new
    // password. The source is still opened with "secret", and the two passwords are kept apart.
    SaveCase reencrypt;
    reencrypt.source = archive;
    reencrypt.target = dir / "new.7z";
    reencrypt.sourcePassword = "secret";
    reencrypt.options = options(Format::sevenZ, "fresh");
    EXPECT_EQ(reencrypt.save().password, std::optional<std::string>("fresh"));
    EXPECT_EQ(pathsIn(dir / "new.7z", "fresh"), std::set<std::string>{"f.txt"});

    // The copy brings along the source and its stored password; target, options and items are
    // replaced.
    SaveCase emptyPassword = reencrypt;
    emptyPassword.target = dir / "kept.7z";
    emptyPassword.options = options(Format::sevenZ, "");
    emptyPassword.items = {ArchiveUpdateItem::addData("x.txt", {'x'})};
    EXPECT_EQ(emptyPassword.save().password, std::optional<std::string>("secret"));
    EXPECT_EQ(pathsIn(dir / "kept.7z", "secret"), (std::set<std::string>{"f.txt", "x.txt"}));
}

TEST(ArchiveSaver, PermissionErrors) {
    // Wraps the code in an exception pointer, the form isPermissionError takes, so that thrown
    // types can be told apart without a real failing file.
    const auto fsError = [](std::errc code) {
        return std::make_exception_ptr(fs::filesystem_error("Cannot create scratch folder", std::make_error_code(code)));
    };
    struct Case {
        std::exception_ptr error;
        bool permission;
    };
    // For a SevenZipError the kind must be writeFailed and the text must hold one of the known
    // phrases, also after a prefix as in "UpdateItems failed: Cannot open file". Case matters, so
    // "cannot open file" does not count. A filesystem error goes by its code: a missing file or a
    // read-only file system is no denial, as asking for access would not help. A plain
    // runtime_error with similar words does not count either.
    const std::vector<Case> cases{
        {std::make_exception_ptr(SevenZipError::writeFailed("Cannot open source archive: /a/b.7z")), true},
        {std::make_exception_ptr(SevenZipError::writeFailed("Cannot create output file: /a/b.7z")), true},
        {std::make_exception_ptr(SevenZipError::writeFailed("UpdateItems failed: Cannot open file: /a/p")), true},
        {std::make_exception_ptr(SevenZipError::writeFailed("cannot open file: /a/p")), false},
        {std::make_exception_ptr(SevenZipError::writeFailed("Unknown error")), false},
        {std::make_exception_ptr(SevenZipError::extractionFailed("Cannot open")), false},
        {std::make_exception_ptr(SevenZipError::passwordWrong()), false},
        {fsError(std::errc::permission_denied), true},
        {fsError(std::errc::operation_not_permitted), true},
        {fsError(std::errc::no_such_file_or_directory), false},
        {fsError(std::errc::read_only_file_system), false},
        {std::make_exception_ptr(std::runtime_error("Cannot open")), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ArchiveSaver::isPermissionError(cases[i].error), cases[i].permission) << "case " << i;
}

// One folder-access question per save, and at most one more write.
TEST(ArchiveSaver, AsksForFolderAccessOnceAndRetriesOnce) {
    TempDir dir;
    // Root may write anywhere; a folder where the archive should be makes
    // the bridge fail with "Cannot create output file".
    const fs::path target = dir / "out.7z";
    const std::vector<ArchiveUpdateItem> addOne{ArchiveUpdateItem::addData("x.txt", {'x'})};

    struct Case {
        std::string what;
        bool provider;
        bool answer;
        // Whether granting access really clears the way; when false, the user says yes but the
        // second write meets the same obstacle.
        bool fix;
        std::size_t questions;
        bool saved;
    };
    // "Granted, still denied" sets the limit: the save writes twice and fails twice, but asks
    // once. Without that limit, a user who keeps saying yes would be asked again and again.
    const std::vector<Case> cases{
        {"no provider", false, false, false, 0, false},
        {"declined", true, false, false, 1, false},
        {"granted, still denied", true, true, false, 1, false},
        {"granted", true, true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The round before may have left a folder or an archive under this name; each case starts
        // with the blocking folder in place.
        fs::remove_all(target);
        fs::create_directory(target);
        SaveCase s;
        s.target = target;
        s.items = addOne;
        if (c.provider) {
            s.folderAccess = std::make_shared<AccessScript>();
            s.folderAccess->answer = c.answer;
            // Taking the folder away stands for the access being granted: the first write fails on
            // it, the second finds the path free.
            if (c.fix) s.folderAccess->grant = [&] { fs::remove(target); };
        }
        if (c.saved) {
            EXPECT_EQ(s.save().url, target);
            EXPECT_EQ(pathsIn(target), std::set<std::string>{"x.txt"});
        } else {
            const auto e = errorOf<SevenZipError>(s);
            EXPECT_EQ(e.kind(), Kind::writeFailed);
            // The caller gets the write's own error, whether the question was declined or the
            // second write failed as well.
            EXPECT_EQ(e.message(), "Cannot create output file: " + target.string());
        }
        if (s.folderAccess) {
            EXPECT_EQ(s.folderAccess->asked.size(), c.questions);
            for (const auto& url : s.folderAccess->asked) EXPECT_EQ(url, target);
        }
    }
}

// A FIFO in a scanned folder is added as a file without the scanner opening
// it; the write then refuses to read it, which reads as a denial: one
// question, one more write, the same failure, and no wait on the pipe.
TEST(ArchiveSaver, AFifoFailsTheSaveWithoutBeingRead) {
    TempDir dir;
    fs::create_directories(dir / "top");
    TestSupport::writeFile(dir / "top/a.txt", "a");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. A scanner
    // or saver that opened it that way would hang.
    ASSERT_EQ(::mkfifo((dir / "top/pipe").c_str(), 0600), 0);

    auto cancel = std::make_shared<Core::ExtractionCancelFlag>();
    Core::FileScanner scanner;
    const std::vector<fs::path> urls{dir / "top"};
    const std::string under;
    const Core::FileScan scan = wait(scanner.scan(urls, under, cancel));
    SaveCase s;
    s.target = dir / "out.7z";
    bool sawPipe = false;
    for (const auto& entry : scan.entries) {
        s.items.push_back(entry.update);
        // as gives a null pointer for an item of another type, such as the folder "top", so the
        // pointer is tested before the path is read.
        if (const auto* file = entry.update.as<ArchiveUpdateItem::AddFile>(); file && file->archivePath == "top/pipe") {
            EXPECT_EQ(file->diskPath, dir / "top/pipe");
            sawPipe = true;
        }
    }
    EXPECT_TRUE(sawPipe);
    // Answers yes by default but has no grant, so the second write runs into the same pipe.
    s.folderAccess = std::make_shared<AccessScript>();
    const auto e = errorOf<SevenZipError>(s);
    EXPECT_EQ(e.kind(), Kind::writeFailed);
    EXPECT_NE(e.message().find("Cannot open file: " + (dir / "top/pipe").string()), std::string::npos) << e.message();
    // The one question names the archive to be written, not the pipe that could not be read.
    EXPECT_EQ(s.folderAccess->asked, std::vector<fs::path>{s.target});
    EXPECT_FALSE(fs::exists(s.target));
}

// As an ordinary user: an unreadable folder is left out of the scan, and a
// read-only destination folder is a denial that a granted access mends.
TEST(ArchiveSaver, UnreadableFolderAndReadOnlyDestinationAsAUser) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    fs::create_directories(dir / "top/locked");
    TestSupport::writeFile(dir / "top/locked/secret", "x");
    TestSupport::writeFile(dir / "top/open", "o");
    // With no permission bits left, an ordinary user cannot list the folder. Root still could,
    // which is why the scan runs in the unprivileged child.
    fs::permissions(dir / "top/locked", fs::perms::none);
    ::chmod((dir / "top").c_str(), 0755);
    ::chmod((dir / "top/open").c_str(), 0644);
    // Only named here. The child creates it and so owns it, which lets the grant change its mode
    // later.
    const fs::path out = dir / "out";

    // A child about to fork must not inherit pool threads it does not have.
    Core::detail::blockingPool().waitForDone();
    const int status = TestSupport::runAsUnprivileged([&] {
        bool ok = true;
        // A gtest failure recorded in the child would be lost to the parent, so problems go to
        // stderr and into ok, which reaches the parent as the status. The checks go on after a
        // failure, so that one run shows them all.
        auto check = [&ok](bool condition, const char* what) {
            if (!condition) std::fprintf(stderr, "failed: %s\n", what);
            ok = ok && condition;
        };
        try {
            fs::create_directory(out);
            ::chmod(out.c_str(), 0555);
            auto cancel = std::make_shared<Core::ExtractionCancelFlag>();
            Core::FileScanner scanner;
            const std::vector<fs::path> urls{dir / "top"};
            const std::string under;
            const Core::FileScan scan = wait(scanner.scan(urls, under, cancel));
            check(scan.unreadable.has_value(), "unreadable folder reported");
            SaveCase s;
            s.target = out / "new.7z";
            for (const auto& entry : scan.entries) s.items.push_back(entry.update);
            s.folderAccess = std::make_shared<AccessScript>();
            // Gives the owner, the child itself, write access again. The first save attempt fails
            // in the 0555 folder, and the second can create its file.
            s.folderAccess->grant = [&] { ::chmod(out.c_str(), 0755); };
            const auto saved = s.save();
            check(s.folderAccess->asked.size() == 1, "one folder-access question");
            check(pathsIn(saved.url) == std::set<std::string>{"top", "top/open"}, "entries without the locked folder");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            return false;
        }
        return ok;
    });
    EXPECT_EQ(status, 0);
    // Opens the folder to its owner again, so that it can be listed and cleared afterwards even
    // without root rights.
    fs::permissions(dir / "top/locked", fs::perms::owner_all);
}

// Names stored in a legacy code page are written out as they were shown.
TEST(ArchiveSaver, SourceNamesAreDecodedWithTheOpeningEncoding) {
    TempDir dir;
    // Python's zipfile would mark the names as UTF-8: the archive is written by hand.
    TestSupport::python(R"PY(
import struct, sys, zlib
out, central = b'', b''
for text in ['Привет.txt', 'Документы/Отчёт.doc']:
    name, data = text.encode('cp866'), text.encode('utf-8')
    crc, offset = zlib.crc32(data), len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name + data
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                           len(name), 0, 0, 0, 0, 0, offset) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(central), len(out), 0)
open(sys.argv[1], 'wb').write(out + central + end)
)PY",
                        {(dir / "ru.zip").string()});
    SaveCase s;
    s.source = dir / "ru.zip";
    s.target = dir / "ru.7z";
    // The raw names carry no UTF-8 mark, so the saver has to be told how to read them: "Привет" is
    // stored as the cp866 bytes 8F E0 A8 A2 A5 E2. The 7z format keeps names in Unicode, so the
    // new archive can be read back without any encoding being given.
    s.encoding = Core::ArchiveNameEncoding::dosCyrillic;
    s.items = {ArchiveUpdateItem::addData("new.txt", {'n'})};
    s.save();
    EXPECT_EQ(pathsIn(dir / "ru.7z"), (std::set<std::string>{"Привет.txt", "Документы/Отчёт.doc", "new.txt"}));
}

// A process killed in the middle of an in-place save leaves the source as it was.
TEST(ArchiveSaver, KilledInPlaceSaveLeavesTheSource) {
    TempDir dir;
    randomFile(dir / "big.bin", 256);
    // -mx=0 stores the data unpacked, which makes the archive quickly and leaves it at about 256
    // MiB. The save must carry all of that over, which gives time to kill it.
    sevenZip({"-t7z", "-mx=0", "big.7z", "big.bin"}, dir.path());
    // The last loop accepts just "big.7z" and hidden names, so the input file must be gone by
    // then.
    fs::remove(dir / "big.bin");
    const fs::path archive = dir / "big.7z";
    const std::string original = TestSupport::readFile(archive);

    // fork copies only the calling thread. With the pool idle first, the child does not start out
    // with work or locks that belong to threads it lacks.
    Core::detail::blockingPool().waitForDone();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return into gtest, or it would run the rest of the test as well. _exit
    // also skips destructors, so the child cannot remove the temporary folder the parent still
    // needs. An exception ends it with 2.
    if (child == 0) {
        try {
            SaveCase s;
            s.source = archive;
            s.stamp = FileStamp::of(archive);
            s.target = archive;
            s.isSaveAs = false;
            s.items = {ArchiveUpdateItem::addData("new.txt", {'n'})};
            s.options = options(Format::sevenZ, std::nullopt, std::nullopt, 1);
            s.save();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // Kill once the new archive is well under way beside the original.
    ASSERT_TRUE(TestSupport::killWhenHiddenFileGrows(child, dir.path(), 8u << 20))
        << "the save ended before it could be killed, or never got under way";

    // Compared inside EXPECT_TRUE, so a failure does not print two strings of 256 MiB each.
    EXPECT_TRUE(TestSupport::readFile(archive) == original) << "the source changed";
    EXPECT_EQ(pathsIn(archive), std::set<std::string>{"big.bin"});
    // A killed process cannot clean up, so its unfinished file may stay behind, but its name must
    // begin with a dot to keep it out of ordinary folder listings.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name != "big.7z") {
            EXPECT_EQ(name[0], '.') << name;
        }
    }
}
