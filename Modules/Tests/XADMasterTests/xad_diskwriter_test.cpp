// The disk writer keeps the folders of recent entries open between entries:
// every entry still lands at its own path, folders an aborted entry made are
// made again for the next one, and deep nesting holds no more descriptors.
#include "TestSupport.h"
#include "XADMaster/DiskWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::TempDir;
using XAD::detail::Components;
using XAD::detail::DiskWriter;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// shows that the file exists.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes one entry through begin, write and finish, stopping at the first failure. A size of -2
// stands for the data's own length; other values, including -1 for an unknown size, go to
// finishFile unchanged.
bool writeFile(DiskWriter& writer, const Components& rel, const std::string& data, int64_t size = -2)
{
    if (!writer.beginFile(rel, 0644) || !writer.write(data.data(), data.size(), 0))
        return false;
    return writer.finishFile(size == -2 ? static_cast<int64_t>(data.size()) : size, std::nullopt, nullptr, nullptr);
}

// An empty root gives the relative path: {"x", "y", "f"} becomes x/y/f.
fs::path joined(const fs::path& root, const Components& rel)
{
    fs::path path = root;
    for (const std::string& piece : rel)
        path /= piece;
    return path;
}

// The iterator's own descriptor is counted too, but equally in each call, so differences between
// two counts hold.
size_t openDescriptors()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

TEST(DiskWriter, EveryEntryLandsAtItsPathWhateverTheOrderOfFolders)
{
    TempDir dir;
    DiskWriter writer(dir.path());
    ASSERT_TRUE(writer.ok());
    // The order leaves folders and comes back to them: x/y is used, left for x/z and the root,
    // then used again for h.
    const std::vector<Components> order = {
        {"x", "f"},      {"x", "y", "f"}, {"x", "y", "g"}, {"x", "z", "f"}, {"f"},
        {"x", "y", "h"}, {"q", "r", "s", "f"}, {"q", "f"}, {"q", "r", "t", "f"}, {"x", "f2"},
    };
    for (const Components& rel : order)
        ASSERT_TRUE(writeFile(writer, rel, joined("", rel).string())) << joined("", rel);
    // Read back only after the last write, so an entry that overwrote an earlier one shows up.
    // Each file's text is its own path, which tells a misplaced one apart.
    for (const Components& rel : order)
        EXPECT_EQ(readFile(joined(dir.path(), rel)), joined("", rel).string());
    // No temporary is left beside them.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".xad-", 0), std::string::npos) << entry.path();
}

TEST(DiskWriter, FoldersAnAbortedEntryMadeAreMadeAgainForTheNext)
{
    TempDir dir;
    DiskWriter writer(dir.path());
    ASSERT_TRUE(writer.ok());
    // A finished entry makes "kept" first, so the abort below has one folder to leave and two, new
    // and deeper, to remove.
    ASSERT_TRUE(writeFile(writer, {"kept", "a"}, "a"));
    ASSERT_TRUE(writer.beginFile({"kept", "new", "deeper", "b"}, 0644));
    writer.abort();
    EXPECT_FALSE(fs::exists(dir.path() / "kept" / "new"));
    EXPECT_TRUE(fs::exists(dir.path() / "kept" / "a"));
    // Needs the same two folders again; a writer still relying on its handles to the removed ones
    // would not put the file at this path.
    ASSERT_TRUE(writeFile(writer, {"kept", "new", "deeper", "c"}, "c"));
    EXPECT_EQ(readFile(dir.path() / "kept" / "new" / "deeper" / "c"), "c");
}

TEST(DiskWriter, FileSizeFollowsTheEntryNotTheWrites)
{
    struct Case {
        const char* name;
        std::string data;
        int64_t size;
        uintmax_t expected;
    };
    // With 5 bytes written, a size of 12 must extend the file by 7, while -1 leaves the length at
    // what was written.
    const std::vector<Case> cases = {
        {"exact", "12345", 5, 5},
        {"sparse end", "12345", 12, 12},
        {"unknown size", "12345", -1, 5},
        {"empty", "", 0, 0},
    };
    TempDir dir;
    DiskWriter writer(dir.path());
    ASSERT_TRUE(writer.ok());
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(writer, {"sizes", c.name}, c.data, c.size)) << c.name;
        EXPECT_EQ(fs::file_size(dir.path() / "sizes" / c.name), c.expected) << c.name;
    }
}

TEST(DiskWriter, DeepNestingHoldsABoundedNumberOfFolders)
{
    TempDir dir;
    // Counted before the writer exists, so that the last check can ask for exactly this number
    // again.
    const size_t before = openDescriptors();
    {
        DiskWriter writer(dir.path());
        ASSERT_TRUE(writer.ok());
        Components rel;
        // Far more levels than the limit below: with 10 descriptors open before, one per folder
        // would make at least 160, while the test allows 75.
        for (int level = 0; level < 150; ++level)
            rel.push_back("d");
        rel.push_back("leaf");
        ASSERT_TRUE(writeFile(writer, rel, "deep"));
        EXPECT_EQ(readFile(joined(dir.path(), rel)), "deep");
        EXPECT_LE(openDescriptors(), before + 1 + 64);
    }
    // The writer went out of scope above, so each folder it held must be closed by now.
    EXPECT_EQ(openDescriptors(), before);
}
