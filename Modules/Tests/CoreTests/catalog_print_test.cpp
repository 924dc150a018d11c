/*
 * Runs the catalog-print tool as a child process and checks its exit code and printed text, once
 * with the built-in catalog and once with a malformed override named by an environment variable.
 * The tool is looked up relative to this program's own location.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "Platform/LogStore.h"
#include "TestSupport.h"

namespace {

// The tool sits in the build tree's tools/ folder, above this test program.
std::string tool() {
    auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    // The root is its own parent, so without the root_path check this loop would not end.
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "tools" / "catalog-print")) return (dir / "tools" / "catalog-print").string();
    }
    ADD_FAILURE() << "catalog-print not found";
    return "catalog-print";
}

}  // namespace

TEST(CatalogPrint, PrintsTheBuiltInCatalog) {
    // env -u drops an inherited override, which would replace the built-in catalog.
    auto result = TestSupport::run({"env", "-u", "ZOLVANE_CATALOG_PATH", tool()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("formats: 7z zip rar tar"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  rar: xad\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("writable: 7z zip\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("archive errors logged: 0\n"), std::string::npos) << result.out;
}

TEST(CatalogPrint, AMalformedOverrideAnswersEmptyListsAndLogsOneError) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir / "Catalog.json", R"({"formats": [{"id": "zip"}], "compounds": [], "splits": []})");

    // Whether this build's log store keeps records at all.
    setenv("XDG_STATE_HOME", (dir / "probe").c_str(), 1);
    // Taken before the write, so that the probe record falls inside the queried period.
    auto since = std::chrono::system_clock::now();
    Platform::LogStore::write("app.Zolvane.test", "probe", Platform::LogStore::Level::error, "probe");
    const bool counting = !Platform::LogStore::readCurrentProcess(since).empty();

    // The tool gets a state folder other than the probe's, so the probe record cannot add to its
    // error count.
    auto result = TestSupport::run({"env", "ZOLVANE_CATALOG_PATH=" + (dir / "Catalog.json").string(),
                                    "XDG_STATE_HOME=" + (dir / "state").string(), tool()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find("archive errors")),
              "formats:\ndefault engines:\nwritable:\ncompounds:\nsplits:\n");
    if (counting) {
        EXPECT_NE(result.out.find("archive errors logged: 1\n"), std::string::npos) << result.out;
    }
}
