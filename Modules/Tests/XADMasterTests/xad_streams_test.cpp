// Compressed single streams: a compressed file that holds no archive is its
// one decompressed entry (never an mtree listing made of its text), and asked
// for the stream whole the layer shows a compressed tar as that one entry.
#include "XadTestSupport.h"

#include <sys/stat.h>

using namespace XadTest;
using TestSupport::TempDir;

namespace {

// The uncompressed originals that make() wrote into `folder`, kept as bytes so a test can compare
// what it extracts with what went in.
struct Made {
    fs::path folder;
    std::string text, blob;
};

// Runs the script inside `dir`, so the archives store relative names. The raw format writes file
// contents with no header, which leaves a bare compressed stream. notes.txt repeats two lines that
// read like an mtree listing (40 times 44 bytes, 1760 in total), while blob.bin is 4000 seeded
// random bytes. With check=True a failing bsdtar raises in the script.
Made make(const fs::path& dir)
{
    TestSupport::python(R"(
import os, random, subprocess, sys
os.chdir(sys.argv[1])
random.seed(3)
open('notes.txt', 'w').write('/set type=file uid=0\n./etc/passwd mode=0644\n' * 40)
open('blob.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(4000)))
os.makedirs('t')
open('t/inner.txt', 'w').write('inside the tar\n')
def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for flag, ext in (('--lzip', 'lz'), ('--xz', 'xz'), ('--zstd', 'zst')):
    run('bsdtar', '-c', '--format', 'raw', flag, '-f', 'notes.txt.' + ext, 'notes.txt')
    run('bsdtar', '-c', '--format', 'raw', flag, '-f', 'blob.bin.' + ext, 'blob.bin')
    run('bsdtar', '-c', flag, '-f', 't.tar.' + ext, 't')
run('bsdtar', '-c', '--format', 'raw', '--lzip', '-f', 'x.tlz', 'notes.txt')
)",
                        {dir.string()});
    return {dir, TestSupport::readFile(dir / "notes.txt"), TestSupport::readFile(dir / "blob.bin")};
}

}  // namespace

TEST(XadStreams, CompressedFilesThatHoldNoArchiveAreTheirOneEntry)
{
    TempDir tmp;
    const Made made = make(tmp.path());
    struct Case {
        std::string file, entry, bytes;
    };
    const std::vector<Case> cases = {
        {"notes.txt.lz", "notes.txt", made.text}, {"blob.bin.lz", "blob.bin", made.blob},
        {"notes.txt.xz", "notes.txt", made.text}, {"blob.bin.xz", "blob.bin", made.blob},
        {"notes.txt.zst", "notes.txt", made.text}, {"blob.bin.zst", "blob.bin", made.blob},
    };
    // These streams hold no archive, so opening them whole must give the same single entry as
    // opening them normally.
    for (bool whole : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file + (whole ? " whole" : ""));
            int32_t error = -1;
            auto archive = XAD::Archive::open(tmp / c.file, nullptr, &error, whole);
            ASSERT_TRUE(archive) << error;
            ASSERT_EQ(archive->numberOfEntries(), 1);
            EXPECT_EQ(archive->nameOfEntry(0), c.entry);
            EXPECT_FALSE(archive->entryIsDirectory(0));
            // A folder per file and mode, such as "out-blob.bin.xz-whole", keeps an earlier
            // round's output from satisfying a later check.
            const fs::path out = tmp / ("out-" + c.file + (whole ? "-whole" : ""));
            ASSERT_TRUE(archive->extractTo(out)) << archive->describeLastError().value_or("");
            EXPECT_EQ(TestSupport::readFile(out / c.entry), c.bytes);
            // A raw stream stores no file mode, so the permissions on the extracted file have to
            // come from the extracting side.
            struct stat st {};
            ASSERT_EQ(::stat((out / c.entry).c_str(), &st), 0);
            EXPECT_NE(st.st_mode & S_IRUSR, 0u) << "written without read permission";
        }
    }
    // A short tar alias names the entry as the tar it is.
    auto alias = openOrFail(tmp / "x.tlz");
    ASSERT_TRUE(alias);
    // x.tlz is notes.txt under lzip with no tar inside, so the expected name follows from the
    // extension alone: .tlz turns into .tar.
    EXPECT_EQ(alias->nameOfEntry(0), "x.tar");
}

TEST(XadStreams, WholeStreamShowsACompressedTarAsOneEntryAndRefusesPlainFiles)
{
    TempDir tmp;
    make(tmp.path());
    for (const std::string ext : {"lz", "xz", "zst"}) {
        SCOPED_TRACE(ext);
        // Opened the normal way, the compression layer is looked through and the tar's own members
        // are listed.
        auto members = openOrFail(tmp / ("t.tar." + ext));
        ASSERT_TRUE(members);
        EXPECT_GE(indexOf(*members, "t/inner.txt"), 0);

        int32_t error = -1;
        auto whole = XAD::Archive::open(tmp / ("t.tar." + ext), nullptr, &error, true);
        ASSERT_TRUE(whole) << error;
        ASSERT_EQ(whole->numberOfEntries(), 1);
        EXPECT_EQ(whole->nameOfEntry(0), "t.tar");
        const fs::path out = tmp / ("tar-" + ext);
        ASSERT_TRUE(whole->extractTo(out));
        // Opening the extracted entry again shows that it is the real, readable tar and not just a
        // file with the right name.
        auto inner = openOrFail(out / "t.tar");
        ASSERT_TRUE(inner);
        EXPECT_GE(indexOf(*inner, "t/inner.txt"), 0);
    }
    // Plain text is no archive, even when it reads like a file listing.
    int32_t error = 0;
    EXPECT_FALSE(XAD::Archive::open(tmp / "notes.txt", nullptr, &error));
    EXPECT_EQ(error, XAD::UnknownFormatError);
    // Reset so the next check cannot pass on the code left by the previous call.
    error = 0;
    EXPECT_FALSE(XAD::Archive::open(tmp / "notes.txt", nullptr, &error, true));
    EXPECT_EQ(error, XAD::UnknownFormatError);
}
