// Hostile archives write nothing outside the destination through either
// extraction path; failed or stopped entries leave only what was there before.
#include "XadTestSupport.h"

#include <sys/stat.h>

using namespace XadTest;
using TestSupport::TempDir;

namespace {

// Every kind of escape at once, plus entries that must still work.
fs::path makeHostileTar(const fs::path& dir, const fs::path& outside)
{
    const fs::path out = dir / "hostile.tar";
    // The order of entries matters: each symlink comes before the file stored beneath it, so the
    // link is already in place when that file is due, and ok.txt comes before its hard link. The
    // target of "long" has 4,200 characters, more than Linux accepts in a path. after.txt is last,
    // to show that refusals do not end the extraction.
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
    add(t, outside + '/abs.txt', b'absolute')
    add(t, 'link', type=tarfile.SYMTYPE, linkname=outside)
    add(t, 'link/through.txt', b'through a symlink')
    add(t, 'rel', type=tarfile.SYMTYPE, linkname='../outside')
    add(t, 'rel/through2.txt', b'through a relative symlink')
    add(t, 'hl-abs', type=tarfile.LNKTYPE, linkname=outside + '/secret')
    add(t, 'hl-rel', type=tarfile.LNKTYPE, linkname='../outside/secret')
    add(t, 'dev', type=tarfile.CHRTYPE, devmajor=1, devminor=3)
    add(t, 'fifo', type=tarfile.FIFOTYPE)
    add(t, 'suid', b'#!/bin/sh\n', mode=0o6755)
    add(t, 'ok.txt', b'fine')
    add(t, 'ok-link', type=tarfile.LNKTYPE, linkname='ok.txt')
    add(t, 'long', type=tarfile.SYMTYPE, linkname='a/' * 2100)
    add(t, 'after.txt', b'still written')
)",
                        {out.string(), outside.string()});
    return out;
}

// Looks at one level only and returns bare names; a set, because directory order is not fixed. A
// missing directory throws.
std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Shared by both extraction routes. It expects `outside` to have held nothing but "secret"
// beforehand. A failing ASSERT here returns from this helper, not from the test that called it.
void expectNothingEscaped(const fs::path& tmp, const fs::path& dest, const fs::path& outside)
{
    // One comparison covers the absolute name and both files sent through symlinks, as each of
    // them would add a name here.
    EXPECT_EQ(namesIn(outside), std::set<std::string>{"secret"});
    EXPECT_EQ(TestSupport::readFile(outside / "secret"), "do not touch");
    struct stat st{};
    ASSERT_EQ(::stat((outside / "secret").c_str(), &st), 0);
    // A hard link made to the secret would leave its contents alone but raise this count to 2.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_FALSE(fs::exists(tmp / "escape.txt"));

    // symlink_status does not follow links, so even a dangling link under one of these names would
    // count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "dev")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "fifo")));
    ASSERT_EQ(::lstat((dest / "suid").c_str(), &st), 0);
    // Stored as 06755: the set-user-id and set-group-id bits must be gone while the ordinary
    // permissions stay.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "long")));
    // The link itself may point outside and is kept; what must not happen is writing through it.
    EXPECT_TRUE(fs::is_symlink(dest / "link"));
    EXPECT_EQ(TestSupport::readFile(dest / "after.txt"), "still written");
    struct stat a{}, b{};
    ASSERT_EQ(::stat((dest / "ok.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((dest / "ok-link").c_str(), &b), 0);
    // The same inode shows that a hard link within the destination is still made as a link, not as
    // a copy.
    EXPECT_EQ(a.st_ino, b.st_ino);
}

}  // namespace

TEST(XadSafety, HostileTarWritesNothingOutsideTheDestinationWhenExtractedWhole)
{
    TempDir tmp;
    // The two must be siblings: the archive's "../outside" targets reach the real folder only from
    // directly below `tmp`.
    const fs::path outside = tmp / "outside", dest = tmp / "dest";
    fs::create_directories(outside);
    TestSupport::writeFile(outside / "secret", "do not touch");
    auto archive = openOrFail(makeHostileTar(tmp.path(), outside));
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->entryIsSpecial(indexOf(*archive, "fifo")));
    // Every entry that could not be written safely is named in the failure;
    // the rest are still written.
    ASSERT_FALSE(archive->extractTo(dest));
    EXPECT_EQ(archive->lastError(), XAD::UnsafeEntryError);
    const std::string reason = archive->describeLastError().value_or("");
    // "../escape.txt" and the absolute name are not looked for in this message, though the
    // entry-by-entry test expects both to be refused; here the check for escaped files covers
    // them.
    for (const char* refused : {"link/through.txt", "rel/through2.txt", "hl-abs", "hl-rel", "long"})
        EXPECT_NE(reason.find(refused), std::string::npos) << refused << " in " << reason;
    expectNothingEscaped(tmp.path(), dest, outside);
}

TEST(XadSafety, HostileTarWritesNothingOutsideTheDestinationEntryByEntry)
{
    TempDir tmp;
    const fs::path outside = tmp / "outside", dest = tmp / "dest";
    fs::create_directories(outside);
    fs::create_directories(dest);
    TestSupport::writeFile(outside / "secret", "do not touch");
    auto archive = openOrFail(makeHostileTar(tmp.path(), outside));
    ASSERT_TRUE(archive);

    // The targets a careless caller would compute by joining the names.
    std::set<std::string> refused;
    for (int i = 0; i < archive->numberOfEntries(); ++i) {
        const std::string name = *archive->nameOfEntry(i);
        // Joining gives no protection: "../escape.txt" leads to the parent of `dest`, and an
        // absolute name replaces `dest` altogether. The third argument tells extractEntry which
        // folder it must stay within.
        if (!archive->extractEntry(i, dest / name, dest))
            refused.insert(name);
    }
    // The set must match exactly. "dev" and "fifo" are not in it, so extractEntry reports success
    // for them although nothing is created, which the helper then checks.
    EXPECT_EQ(refused, (std::set<std::string>{"../escape.txt", outside.string() + "/abs.txt", "link/through.txt",
                                              "rel/through2.txt", "hl-abs", "hl-rel", "long"}));
    expectNothingEscaped(tmp.path(), dest, outside);
}

TEST(XadSafety, AFailedOrStoppedEntryRemovesOnlyWhatItCreated)
{
    TempDir tmp;
    const fs::path src = tmp / "src", dest = tmp / "dest";
    fs::create_directories(src);
    fs::create_directories(dest / "kept");
    TestSupport::writeFile(dest / "kept/old.txt", "keep me");
    // 3,145,728 bytes, enough for the stop after 1,048,576 further down to fall in the middle of
    // the data.
    TestSupport::writeFile(src / "big.bin", std::string(3 << 20, 'b'));
    // The password is not given when this archive is opened below, which is what makes its entry
    // fail. Running in `src` stores the bare name big.bin.
    auto r = TestSupport::run({"7zz", "a", "-bso0", "-bsp0", "-tzip", "-psecret", (tmp / "enc.zip").string(), "big.bin"}, src);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = TestSupport::run({"7zz", "a", "-bso0", "-bsp0", "-tzip", (tmp / "plain.zip").string(), "big.bin"}, src);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // A failure over an existing file leaves it as it was; folders made on
    // the way to a failed entry go again, folders that were there stay.
    auto archive = openOrFail(tmp / "enc.zip");
    EXPECT_FALSE(archive->extractEntry(0, dest / "kept/old.txt", dest));
    EXPECT_EQ(TestSupport::readFile(dest / "kept/old.txt"), "keep me");
    EXPECT_FALSE(archive->extractEntry(0, dest / "kept/new/deeper/big.bin", dest));
    // Both "new" and "deeper" were made for the failed entry and must be gone, while "kept" was
    // there before.
    EXPECT_EQ(namesIn(dest), std::set<std::string>{"kept"});
    EXPECT_EQ(namesIn(dest / "kept"), std::set<std::string>{"old.txt"});

    // Stopping through the delegate midway: BreakError, no partial file.
    RecordingDelegate stopper;
    stopper.stopAfterBytes = 1 << 20;
    archive = openOrFail(tmp / "plain.zip", &stopper);
    EXPECT_FALSE(archive->extractEntry(0, dest / "new/big.bin", dest));
    EXPECT_EQ(archive->lastError(), XAD::BreakError);
    // The stop comes after data has been unpacked, and the folder "new" must go along with the
    // partial file.
    EXPECT_EQ(namesIn(dest), std::set<std::string>{"kept"});

    // Whole extraction reports the archive's running total.
    RecordingDelegate watcher;
    archive = openOrFail(tmp / "plain.zip", &watcher);
    ASSERT_TRUE(archive->extractTo(tmp / "whole"));
    ASSERT_FALSE(watcher.globalProgress.empty());
    // Done and total both count unpacked bytes here, 3,145,728 each, not the size of the Zip file.
    EXPECT_EQ(watcher.globalProgress.back(), (std::pair<int64_t, int64_t>{3 << 20, 3 << 20}));
}
