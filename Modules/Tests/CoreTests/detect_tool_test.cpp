/*
 * Runs the built detect program on files made on the spot and compares its whole output, covering
 * names that settle the format and contents that have to.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TestSupport.h"

namespace {

std::string tool() {
    // A missing program is reported here with its path; the path is still returned.
    auto path = TestSupport::binaryDir() / "tools" / "detect";
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return path.string();
}

}  // namespace

TEST(DetectTool, PrintsFormatCompositionSplitAndSource) {
    TestSupport::TempDir dir;
    // Keeps the user's own settings and state out of the result.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    TestSupport::python(R"(
import os, random, struct, sys, tarfile, zipfile
d = sys.argv[1]
random.seed(7)
open(d + '/big.bin', 'wb').write(random.randbytes(2500000))
with tarfile.open(d + '/t.tar.gz', 'w:gz') as t:
    t.add(d + '/big.bin', 'big.bin')
with zipfile.ZipFile(d + '/plainzip', 'w') as z:
    z.writestr('a.txt', 'hello')
data = bytearray(open(d + '/plainzip', 'rb').read())
eocd = data.rfind(b'PK\x05\x06')
data[eocd + 4:eocd + 6] = struct.pack('<H', 1)  # this disk: the second of a spanned set
open(d + '/spanned', 'wb').write(data)
)", {dir.path().string()});
    // Stored without compression, 2500000 bytes need three volumes of 1 MiB, which is why the
    // third must exist.
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-v1m", "-mx0", "set.7z", "big.bin"}, dir.path()).exitCode, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "set.7z.003"));

    // The variable is removed for this one run only, so a value in the caller's environment can't
    // change the outcome.
    auto result = TestSupport::run(
        {"env", "-u", "ZOLVANE_CATALOG_PATH", tool(), "set.7z.002", "t.tar.gz", "plainzip", "spanned", "big.bin"},
        dir.path());
    EXPECT_EQ(result.exitCode, 1) << result.err;  // big.bin is not an archive
    EXPECT_EQ(result.out,
              "set.7z.002: format=7z composition=- split=7z-split (numbered) source=name\n"
              "t.tar.gz: format=tar composition=tar.gz split=- source=name\n"
              "plainzip: format=zip composition=- split=- source=content\n"
              "spanned: format=zip composition=- split=zip-spanned (spanned) source=content\n"
              "big.bin: not recognised\n");
}
