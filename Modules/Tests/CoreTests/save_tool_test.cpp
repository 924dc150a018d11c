// The save tool: new archives from a folder tree, volumes, cancel, an edited
// archive saved in place, and a source touched after it was "opened".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

TestSupport::ProcessResult save(std::vector<std::string> args, const fs::path& cwd) {
    const fs::path tool = TestSupport::binaryDir() / "tools" / "save";
    EXPECT_TRUE(fs::exists(tool)) << tool;
    args.insert(args.begin(), tool.string());
    return TestSupport::run(args, cwd);
}

// The entry paths, sorted.
std::set<std::string> listing(const fs::path& archive) {
    const auto r = TestSupport::run({"7zz", "l", "-ba", "-slt", archive.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> paths;
    std::size_t at = 0;
    while ((at = r.out.find("Path = ", at)) != std::string::npos) {
        const std::size_t end = r.out.find('\n', at);
        paths.insert(r.out.substr(at + 7, end - at - 7));
        at = end;
    }
    return paths;
}

}  // namespace

TEST(SaveTool, WritesEditsAndGuards) {
    TestSupport::TempDir dir;
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    TestSupport::python(R"(
import os, random, sys
d = sys.argv[1]
os.makedirs(d + '/tree/sub')
open(d + '/tree/a.txt', 'w').write('alpha')
open(d + '/tree/sub/b.txt', 'w').write('bravo')
open(d + '/big.bin', 'wb').write(random.Random(3).randbytes(32 << 20))
)",
                        {dir.path().string()});

    // New archives from a folder tree, in both formats.
    for (const std::string name : {"new.7z", "new.zip"}) {
        const auto r = save({name, "tree"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "saved " + name + "\n");
        EXPECT_NE(r.err.find("progress "), std::string::npos) << r.err;
        EXPECT_EQ(listing(dir / name), (std::set<std::string>{"tree", "tree/a.txt", "tree/sub", "tree/sub/b.txt"}));
    }

    // Volumes: the result to open is the first one.
    auto r = save({"--volume", "1000000", "vol.7z", "big.bin"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "saved vol.7z.001\n");
    EXPECT_TRUE(fs::exists(dir / "vol.7z.034"));

    // Cancelled while writing: no output is left.
    r = save({"--level", "9", "--cancel-after", "0.3", "cancelled.7z", "big.bin"}, dir.path());
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.err.find("Extraction was cancelled"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "cancelled.7z"));

    // An edited archive saved in place: one entry removed (the 7z writer
    // stores the folder tree/sub second), one folder added.
    r = save({"--stamp", "new.7z"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string stamp = r.out.substr(0, r.out.size() - 1);
    fs::create_directory(dir / "more");
    TestSupport::writeFile(dir / "more/c.txt", "charlie");
    r = save({"--source", "new.7z", "--opened", stamp, "--remove", "1", "new.7z", "more"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "saved new.7z\n");
    EXPECT_EQ(listing(dir / "new.7z"),
              (std::set<std::string>{"tree", "tree/a.txt", "tree/sub/b.txt", "more", "more/c.txt"}));

    // Touched after it was opened: refused, and left as it was.
    r = save({"--stamp", "new.7z"}, dir.path());
    stamp = r.out.substr(0, r.out.size() - 1);
    const std::string bytes = TestSupport::readFile(dir / "new.7z");
    // As `touch` does: only the date moves.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "new.7z").c_str(), times, 0), 0);
    r = save({"--source", "new.7z", "--opened", stamp, "new.7z", "more"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "new.7z was changed by another window or app after it was opened, so your changes can't be saved. Close "
              "the window and open the archive again.\n");
    EXPECT_EQ(TestSupport::readFile(dir / "new.7z"), bytes);
}
