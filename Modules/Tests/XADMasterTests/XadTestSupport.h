#pragma once
// Fixtures for the archive layer's tests. RAR, LHA and CAB archives come from
// the test folder of the libarchive source that scripts/setup unpacks into
// its cache folder (as .uu text); everything else is made at test time.
#include "TestSupport.h"
#include "XADMaster/XADArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace XadTest {

namespace fs = std::filesystem;

// The libarchive test folder, found the way the build finds the 7-Zip source.
inline std::optional<fs::path> libarchiveTestDir()
{
    fs::path cache;
    if (const char* c = std::getenv("ZOLVANE_SETUP_CACHE"))
        cache = c;
    else if (const char* x = std::getenv("XDG_CACHE_HOME"))
        cache = fs::path(x) / "zolvane-build";
    else if (const char* h = std::getenv("HOME"))
        cache = fs::path(h) / ".cache" / "zolvane-build";
    std::ifstream in(cache / "libarchive-src.path");
    std::string dir;
    if (!std::getline(in, dir))
        return std::nullopt;
    fs::path test = fs::path(dir) / "libarchive" / "test";
    if (!fs::is_directory(test))
        return std::nullopt;
    return test;
}

// Decodes libarchive's `name`.uu into `folder`/`name`.
inline fs::path fixture(const std::string& name, const fs::path& folder)
{
    const fs::path out = folder / name;
    TestSupport::python(R"(
import binascii, sys
data = bytearray()
started = False
for line in open(sys.argv[1], 'rb'):
    if line.startswith(b'begin '):
        started = True
        continue
    if line.strip() == b'end':
        break
    if started and line.strip():
        data += binascii.a2b_uu(line)
open(sys.argv[2], 'wb').write(data)
)",
                        {(*libarchiveTestDir() / (name + ".uu")).string(), out.string()});
    return out;
}

#define REQUIRE_LIBARCHIVE_FIXTURES()                                                                      \
    do {                                                                                                   \
        if (!XadTest::libarchiveTestDir())                                                                 \
            GTEST_SKIP() << "libarchive's test archives are missing: run scripts/setup to fetch them";     \
    } while (0)

// Records what the archive asked, and answers with a fixed password and stop rule.
struct RecordingDelegate : XAD::Delegate {
    std::optional<std::string> passwordToGive;
    int passwordAsks = 0;
    int64_t stopAfterBytes = -1;
    int64_t entryBytes = 0;
    std::vector<std::pair<int64_t, int64_t>> globalProgress;

    void archiveNeedsPassword(XAD::Archive& archive) override
    {
        ++passwordAsks;
        if (passwordToGive)
            archive.setPassword(*passwordToGive);
    }
    bool archiveExtractionShouldStop(XAD::Archive&) override
    {
        return stopAfterBytes >= 0 && entryBytes >= stopAfterBytes;
    }
    void extractionProgressForEntry(XAD::Archive&, int, int64_t bytes, int64_t) override { entryBytes = bytes; }
    void extractionProgressBytes(XAD::Archive&, int64_t bytes, int64_t of) override
    {
        globalProgress.emplace_back(bytes, of);
    }
};

inline std::unique_ptr<XAD::Archive> openOrFail(const fs::path& path, XAD::Delegate* delegate = nullptr)
{
    int32_t error = -1;
    auto archive = XAD::Archive::open(path, delegate, &error);
    EXPECT_TRUE(archive) << path << " error " << error;
    EXPECT_EQ(error, 0);
    return archive;
}

inline int indexOf(const XAD::Archive& archive, const std::string& name)
{
    for (int i = 0; i < archive.numberOfEntries(); ++i)
        if (archive.nameOfEntry(i) == name)
            return i;
    return -1;
}

}  // namespace XadTest
