// A delegate that asks the layer to stop ends its reading: libarchive gets no
// further block of the file, and the call fails with BreakError.
#include "XadTestSupport.h"

#include "XADMaster/XADErrors.h"

#include <atomic>
#include <fstream>

using namespace XadTest;
using TestSupport::TempDir;

namespace {

// Answers stop from its `stopAt`th question on (never when 0).
struct StoppingDelegate : XAD::Delegate {
    int stopAt = 0;
    std::atomic<int> asked{0};
    std::atomic<int> askedAfterStop{0};
    bool archiveReadingShouldStop() override
    {
        const int n = ++asked;
        if (stopAt > 0 && n > stopAt)
            ++askedAfterStop;
        return stopAt > 0 && n >= stopAt;
    }
};

// The bytes this process has read so far.
std::uint64_t bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

TEST(XadCancel, AStopEndsTheReadingOfTheArchiveFile)
{
    TempDir dir;
    for (const char* format : {"tar", "zip"}) {
        SCOPED_TRACE(format);
        const fs::path archive = dir / (std::string("many.") + format);
        TestSupport::python("import sys,io,tarfile,zipfile\n"
                            "names=['d%03d/f%05d.txt' % (i % 50, i) for i in range(20000)]\n"
                            "if sys.argv[2]=='tar':\n"
                            "    with tarfile.open(sys.argv[1],'w') as t:\n"
                            "        for n in names:\n"
                            "            ti=tarfile.TarInfo(n); ti.size=600; t.addfile(ti, io.BytesIO(b'y'*600))\n"
                            "else:\n"
                            "    with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                            "        for n in names: z.writestr(n, 'y'*600)\n",
                            {archive.string(), format});

        StoppingDelegate never;
        int32_t error = -1;
        auto before = bytesRead();
        auto whole = XAD::Archive::open(archive, &never, &error);
        const auto wholeRead = bytesRead() - before;
        ASSERT_TRUE(whole) << error;
        EXPECT_EQ(whole->numberOfEntries(), 20000);
        ASSERT_GT(never.asked.load(), 8);

        for (int stopAt : {1, never.asked.load() / 2}) {
            SCOPED_TRACE(stopAt);
            StoppingDelegate stop;
            stop.stopAt = stopAt;
            before = bytesRead();
            auto stopped = XAD::Archive::open(archive, &stop, &error);
            const auto read = bytesRead() - before;
            EXPECT_FALSE(stopped);
            EXPECT_EQ(error, XAD::BreakError);
            // At most one more question: a skip's, after which the next read fails.
            EXPECT_LE(stop.askedAfterStop.load(), 1);
            EXPECT_LT(read, wholeRead * 3 / 4) << read << " of " << wholeRead;
        }
    }
}

}  // namespace
