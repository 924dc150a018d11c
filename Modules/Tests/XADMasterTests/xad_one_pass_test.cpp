// A tar opened for one pass: the whole extraction lists the archive as it
// writes it, reads the file once, and writes exactly what a listing followed
// by an extraction writes (bytes, modes, times, links).
#include "XadTestSupport.h"

#include <sys/stat.h>

#include <map>
#include <tuple>

using namespace XadTest;
using TestSupport::TempDir;

namespace {

// Counts the blocks read from the archive file: the layer asks before each.
struct CountingDelegate : RecordingDelegate {
    // Goes up once per call of archiveReadingShouldStop, so it measures blocks asked for, not
    // bytes.
    int reads = 0;
    int encodingAsks = 0;
    // Left empty, the delegate counts the question but answers nothing, so a test can check that
    // it was never asked.
    std::string encodingToSet;
    bool archiveReadingShouldStop() override
    {
        ++reads;
        // False lets the reading go on; the count is the only effect of this override.
        return false;
    }
    void archiveNeedsNameEncoding(XAD::Archive& archive) override
    {
        ++encodingAsks;
        if (!encodingToSet.empty())
            archive.setNameEncoding(encodingToSet);
    }
};

// Everything an extraction left below `root`, by path: kind, mode, times,
// contents or link target, and which paths share one file.
using Facts = std::tuple<char, mode_t, int64_t, std::string, int>;
// Keyed by relative path, so two trees extracted to different roots can be compared with a plain
// ==.
std::map<std::string, Facts> written(const fs::path& root)
{
    std::map<std::string, Facts> out;
    // Raw inode numbers differ between two extractions of the same archive, so each distinct file
    // gets a small number instead.
    std::map<std::pair<dev_t, ino_t>, int> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st{};
        // lstat describes a symbolic link itself; stat would give the facts of its target.
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
        const std::string rel = fs::relative(it->path(), root).string();
        // Whole nanoseconds keep fractions of a second: 1,500,000,000.25 s becomes
        // 1500000000250000000, which still fits in 64 bits.
        const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (S_ISDIR(st.st_mode)) {
            // The mask keeps the permission, set-id and sticky bits and drops the file type, which
            // the letter already tells.
            out[rel] = {'d', st.st_mode & 07777, mtime, "", 0};
        } else if (S_ISLNK(st.st_mode)) {
            // Mode and time of a link stay zero and so take no part in the comparison; only its
            // target does.
            out[rel] = {'l', 0, 0, fs::read_symlink(it->path()).string(), 0};
        } else {
            // emplace keeps an existing number: the first file seen gets 0, the next distinct one
            // 1, and a hard link to the first gets 0 again.
            const int file = files.emplace(std::pair(st.st_dev, st.st_ino), static_cast<int>(files.size())).first->second;
            out[rel] = {'f', st.st_mode & 07777, mtime, TestSupport::readFile(it->path()), file};
        }
    }
    return out;
}

}  // namespace

TEST(XadOnePass, AWholeExtractionReadsTheFileOnceAndWritesWhatAListedOneWrites)
{
    TempDir tmp;
    // The random noise does not compress, so even the smallest archive spans several 64 KiB blocks
    // and a second pass over it shows clearly in the read count. The fixed seed keeps the contents
    // the same from run to run.
    TestSupport::python(R"(
import os, random, subprocess, sys, tarfile
os.chdir(sys.argv[1])
random.seed(7)
os.makedirs('tree/a/b')
os.makedirs('tree/empty')
open('tree/a/text.txt', 'w').write('some text\n' * 3000)
open('tree/a/b/noise.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(300000)))
open('tree/run.sh', 'w').write('#!/bin/sh\n')
os.chmod('tree/run.sh', 0o751)
os.chmod('tree/a/b', 0o750)
os.symlink('a/text.txt', 'tree/link')
os.link('tree/a/text.txt', 'tree/z-hard.txt')
for p, t in (('tree/a/text.txt', 1_500_000_000.25), ('tree/a/b', 1_400_000_000), ('tree/run.sh', 1_300_000_000)):
    os.utime(p, (t, t), follow_symlinks=False)
def run(*argv):
    subprocess.run(argv, check=True)
for fmt in ('gnutar', 'pax'):
    run('bsdtar', '-c', '--format', fmt, '-f', fmt + '.tar', 'tree')
    run('bsdtar', '-c', '--format', fmt, '-z', '-f', fmt + '.tar.gz', 'tree')
run('bsdtar', '-c', '--format', 'gnutar', '-J', '-f', 'gnutar.tar.xz', 'tree')
run('bsdtar', '-c', '--format', 'gnutar', '--zstd', '-f', 'gnutar.tar.zst', 'tree')
run('bsdtar', '-c', '--format', 'gnutar', '-j', '-f', 'gnutar.tar.bz2', 'tree')
)",
                        {tmp.path().string()});

    for (const std::string name :
         {"gnutar.tar", "pax.tar", "gnutar.tar.gz", "pax.tar.gz", "gnutar.tar.xz", "gnutar.tar.zst", "gnutar.tar.bz2"}) {
        SCOPED_TRACE(name);
        const fs::path file = tmp / name;
        const int64_t size = static_cast<int64_t>(fs::file_size(file));
        // Rounds up to whole 64 KiB blocks of the file on disk, compressed or not: 65,536 bytes
        // give 1, 65,537 give 2.
        const int blocks = static_cast<int>((size + 65535) / 65536);

        CountingDelegate listed;
        auto full = openOrFail(file, &listed);
        ASSERT_TRUE(full);
        ASSERT_TRUE(full->extractTo(tmp / (name + ".listed"))) << full->describeLastError().value_or("");

        CountingDelegate streamed;
        int32_t error = -1;
        auto one = XAD::Archive::openForOnePass(file, &streamed, &error);
        ASSERT_TRUE(one) << error;
        // Before extraction just the first entry is known, so this count is not yet the archive's
        // total.
        EXPECT_EQ(one->numberOfEntries(), 1);
        EXPECT_FALSE(one->isListedInFull());
        EXPECT_EQ(one->isCompressedTar(), !name.ends_with(".tar"));
        ASSERT_TRUE(one->extractTo(tmp / (name + ".streamed"))) << one->describeLastError().value_or("");
        EXPECT_TRUE(one->isListedInFull());

        // One read of the file (libarchive may look at its first block twice).
        EXPECT_LE(streamed.reads, blocks + 2);
        // Guards the check above: the listed route has to read the file for its listing and again
        // for its data, so a counter that missed reads would show up here.
        EXPECT_GT(listed.reads, streamed.reads);

        // Must hold before the loop, which uses one index for both archives.
        ASSERT_EQ(one->numberOfEntries(), full->numberOfEntries());
        for (int i = 0; i < full->numberOfEntries(); ++i) {
            EXPECT_EQ(one->nameOfEntry(i), full->nameOfEntry(i));
            EXPECT_EQ(one->uncompressedSizeOfEntry(i), full->uncompressedSizeOfEntry(i));
            EXPECT_EQ(one->entryIsHardLink(i), full->entryIsHardLink(i));
        }
        const auto expected = written(tmp / (name + ".listed"));
        EXPECT_EQ(written(tmp / (name + ".streamed")), expected);
        // Two equal trees could both have lost the hard link, so the reference tree is checked for
        // it on its own.
        EXPECT_EQ(std::get<4>(expected.at("tree/z-hard.txt")), std::get<4>(expected.at("tree/a/text.txt")));
        // All names in the tree are plain ASCII, so there is no encoding to settle.
        EXPECT_EQ(streamed.encodingAsks, 0);

        // Progress runs over the file's bytes while entries are still unknown.
        ASSERT_FALSE(streamed.globalProgress.empty());
        // Reports may repeat a value but must not go back.
        for (size_t i = 1; i < streamed.globalProgress.size(); ++i)
            EXPECT_LE(streamed.globalProgress[i - 1].first, streamed.globalProgress[i].first);
        // Both numbers are the size of the archive file, not of the unpacked data.
        EXPECT_EQ(streamed.globalProgress.back(), std::pair(size, size));
    }
}

// A name of unknown encoding after the first: the rest of the archive is
// listed before it is written, and the owner settles the encoding once.
TEST(XadOnePass, ALaterNameOfUnknownEncodingIsSettledWithEveryNameListed)
{
    TempDir tmp;
    // The first name is ASCII, so opening raises no question; the accented ones are stored as raw
    // cp1252 bytes. Each file holds its own name in UTF-8, so reading it back shows whether the
    // right data landed under the right name.
    TestSupport::python(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT, encoding='cp1252') as t:
    for name in ('plain.txt', 'caf\u00e9.txt', 'na\u00efve/r\u00e9sum\u00e9.txt', 'last.txt'):
        data = name.encode('utf-8')
        info = tarfile.TarInfo(name); info.size = len(data)
        t.addfile(info, io.BytesIO(data))
)",
                        {(tmp / "names.tar.gz").string()});

    CountingDelegate delegate;
    delegate.encodingToSet = "windows-1252";
    int32_t error = -1;
    auto one = XAD::Archive::openForOnePass(tmp / "names.tar.gz", &delegate, &error);
    ASSERT_TRUE(one) << error;
    EXPECT_FALSE(one->isListedInFull());
    ASSERT_TRUE(one->extractTo(tmp / "out")) << one->describeLastError().value_or("");
    // Two names need the encoding, yet the answer given for the first must serve both.
    EXPECT_EQ(delegate.encodingAsks, 1);
    EXPECT_EQ(one->numberOfEntries(), 4);
    EXPECT_EQ(TestSupport::readFile(tmp / "out" / "caf\u00e9.txt"), "caf\u00e9.txt");
    EXPECT_EQ(TestSupport::readFile(tmp / "out" / "na\u00efve" / "r\u00e9sum\u00e9.txt"), "na\u00efve/r\u00e9sum\u00e9.txt");
    EXPECT_EQ(TestSupport::readFile(tmp / "out" / "last.txt"), "last.txt");

    // A first name of unknown encoding: listed in full at once, as `open` does.
    TestSupport::python(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT, encoding='cp1252') as t:
    info = tarfile.TarInfo('\u00e9t\u00e9.txt'); info.size = 0
    t.addfile(info, io.BytesIO(b''))
    info = tarfile.TarInfo('b.txt'); info.size = 0
    t.addfile(info, io.BytesIO(b''))
)",
                        {(tmp / "first.tar").string()});
    // There is no delegate to ask here, and opening must succeed all the same.
    auto first = XAD::Archive::openForOnePass(tmp / "first.tar", nullptr, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(first->isListedInFull());
    EXPECT_EQ(first->numberOfEntries(), 2);
}
