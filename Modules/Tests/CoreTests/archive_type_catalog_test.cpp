/*
 * Tests the catalog of archive formats, first with small documents written for the purpose and
 * then with the one that is shipped. The small ones pin down how lookups treat marked engines,
 * duplicate ids and letter case, and what is left when a document cannot be read. The shipped one
 * is checked for rules that its entries must keep among themselves, such as compounds and splits
 * naming existing formats. Its split patterns are then run through ICU on sample file names. An
 * environment variable can redirect the default catalog, so the test that sets it also clears it
 * before the shipped document is loaded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <unicode/locid.h>
#include <unicode/regex.h>

#include "Core/Formats/ArchiveTypeCatalog.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

using namespace Core;
using Format = SevenZipKit::CompressionOptions::Format;

namespace {

// The extensions and engines are spliced in as raw JSON, so callers have to pass complete arrays,
// brackets included. The id goes between quotes without escaping.
std::string format(const std::string& id, const std::string& extensions, const std::string& engines) {
    return R"({"id": ")" + id + R"(", "name": "n", "kind": "k", "uti": [], "extensions": )" + extensions +
           R"(, "mime": [], "rules": [], "engines": )" + engines + "}";
}

std::unique_ptr<ArchiveTypeCatalog> catalogOf(const TestSupport::TempDir& dir, const std::string& formats) {
    // The file name is fixed, so a second call with the same folder overwrites the first document.
    auto file = dir / "Catalog.json";
    TestSupport::writeFile(file, R"({"formats": [)" + formats + R"(], "compounds": [], "splits": []})");
    return std::make_unique<ArchiveTypeCatalog>(file);
}

std::vector<std::string> engineIds(const std::vector<EngineDto>& engines) {
    std::vector<std::string> ids;
    for (const auto& e : engines) ids.push_back(e.id);
    return ids;
}

}  // namespace

TEST(ArchiveTypeCatalogTest, DefaultEngineIsTheMarkedOneElseTheFirstAndNeverAFallback) {
    TestSupport::TempDir dir;
    auto catalog = catalogOf(dir, format("marked", R"(["m"])",
                                         R"([{"id": "xad", "capabilities": []}, {"id": "7zip", "capabilities": [], "default": true}])") +
                                      "," +
                                      format("first", R"(["f"])",
                                             R"([{"id": "LZ4", "capabilities": []}, {"id": "xad", "capabilities": []}])") +
                                      "," +
                                      format("unknown", R"(["u"])",
                                             R"([{"id": "rar", "capabilities": [], "default": true}, {"id": "xad", "capabilities": []}])") +
                                      "," + format("none", R"(["n"])", "[]"));
    EXPECT_EQ(catalog->defaultEngine("marked"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(catalog->defaultEngine("first"), ArchiveEngineType::lz4);  // ids map ignoring case
    // The marked engine "rar" is not one the program knows, and the answer is none, without moving
    // on to xad. The options still list both ids, as they repeat the document and do not interpret
    // it.
    EXPECT_EQ(catalog->defaultEngine("unknown"), std::nullopt);
    EXPECT_EQ(engineIds(catalog->engineOptions("unknown")), (std::vector<std::string>{"rar", "xad"}));
    EXPECT_EQ(catalog->defaultEngine("none"), std::nullopt);
    EXPECT_TRUE(catalog->engineOptions("none").empty());
    EXPECT_TRUE(catalog->engineOptions("missing").empty());
    EXPECT_EQ(catalog->defaultEngine("missing"), std::nullopt);
}

// Two entries share the id "zip" so that each lookup shows which one it takes. getType() answers
// with the first, while the engine lookups answer with the last.
TEST(ArchiveTypeCatalogTest, DuplicateIdsAndExactLookups) {
    TestSupport::TempDir dir;
    auto catalog = catalogOf(dir, format("zip", R"(["zip"])", R"([{"id": "7zip", "capabilities": []}])") + "," +
                                      format("zip", R"(["zip2"])", R"([{"id": "xad", "capabilities": []}])") + "," +
                                      format("sz", R"(["7Z"])", "[]") + "," + format("rar", R"(["rar"])", "[]"));
    ASSERT_TRUE(catalog->getType("zip"));
    EXPECT_EQ(catalog->getType("zip")->extensions, std::vector<std::string>{"zip"});
    // Four entries, but three ids, as the repeated "zip" counts once.
    EXPECT_EQ(catalog->allFormatIds().size(), 3u);
    EXPECT_EQ(engineIds(catalog->engineOptions("zip")), std::vector<std::string>{"xad"});
    EXPECT_EQ(catalog->defaultEngine("zip"), ArchiveEngineType::xad);
    // The lookup by id is exact, whereas writtenFormat() below accepts "ZIP".
    EXPECT_FALSE(catalog->getType("ZIP"));

    EXPECT_EQ(catalog->writtenFormat("ZIP"), Format::zip);
    EXPECT_EQ(catalog->writtenFormat("rar"), std::nullopt);
    EXPECT_EQ(catalog->type(Format::zip)->id, "zip");
    // Neither the id "sz" nor the extension "7Z" equals the lower-case "7z", and this lookup does
    // not fold case. That is why the shipped document has to keep its extensions in lower case.
    EXPECT_FALSE(catalog->type(Format::sevenZ));  // stored as "7Z"
    EXPECT_EQ(catalog->getType([](const ArchiveTypeDto& t) { return t.id == "rar"; })->id, "rar");
}

namespace {

// Whether this build's log store keeps records (so that counting them means something).
bool logStoreRecords() {
    // The time is taken before the write so that the probe falls inside the range read back. Its
    // category is "probe", which keeps it out of the count of archive errors below.
    auto since = std::chrono::system_clock::now();
    Platform::LogStore::write("app.Zolvane.test", "probe", Platform::LogStore::Level::error, "probe");
    return !Platform::LogStore::readCurrentProcess(since).empty();
}

int archiveErrorsSince(std::chrono::system_clock::time_point since) {
    int count = 0;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since)) {
        if (e.category == "archive" && e.level == static_cast<int>(Platform::LogStore::Level::error)) ++count;
    }
    return count;
}

// Each way into the catalog has to cope with a missing document by giving nothing, and callers
// need no check of their own beforehand.
void expectEmpty(const ArchiveTypeCatalog& catalog) {
    EXPECT_FALSE(catalog.catalog());
    EXPECT_TRUE(catalog.getAllTypes().empty());
    EXPECT_TRUE(catalog.allCompositions().empty());
    EXPECT_TRUE(catalog.allSplits().empty());
    EXPECT_TRUE(catalog.allFormatIds().empty());
    EXPECT_FALSE(catalog.getType("zip"));
    EXPECT_FALSE(catalog.type(Format::zip));
    EXPECT_FALSE(catalog.writtenFormat("zip"));
    EXPECT_FALSE(catalog.defaultEngine("zip"));
}

}  // namespace

// Four kinds of failure go through the same checks: valid JSON with a number where the id string
// belongs, JSON that breaks off, a path that does not exist, and a folder in place of a file. Each
// has to give an empty catalog and exactly one logged error.
TEST(ArchiveTypeCatalogTest, UnreadableOrMalformedDocumentsGiveAnEmptyCatalogAndOneError) {
    TestSupport::TempDir dir;
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const bool counting = logStoreRecords();

    TestSupport::writeFile(dir / "bad.json", R"({"formats": [{"id": 1}], "compounds": [], "splits": []})");
    TestSupport::writeFile(dir / "truncated.json", R"({"formats": [)");
    for (auto file : {dir / "bad.json", dir / "truncated.json", dir / "missing.json", dir.path()}) {
        // Taken anew for each file, so the count covers this one constructor and not the errors of
        // the earlier rounds.
        auto since = std::chrono::system_clock::now();
        ArchiveTypeCatalog catalog(file);
        expectEmpty(catalog);
        if (counting) {
            EXPECT_EQ(archiveErrorsSince(since), 1) << file;
        }
    }

    // The variable is needed only while the default constructor runs. It is cleared at once
    // because the fixture below builds its catalog the same way and would otherwise load this
    // broken document.
    setenv(ArchiveTypeCatalog::overrideVariable, (dir / "bad.json").c_str(), 1);
    ArchiveTypeCatalog overridden;
    unsetenv(ArchiveTypeCatalog::overrideVariable);
    expectEmpty(overridden);
}

// The shipped document: it decodes, and its contents keep the rules the
// lookups and the detector rely on.
class ShippedCatalog : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so the document is loaded afresh each
    // time.
    ArchiveTypeCatalog catalog;
};

TEST_F(ShippedCatalog, DecodesAndCoversTheCommonFormats) {
    ASSERT_TRUE(catalog.catalog()) << "the built-in catalog did not decode";
    EXPECT_EQ(catalog.defaultEngine("zip"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(catalog.defaultEngine("7z"), ArchiveEngineType::sevenZip);
    EXPECT_EQ(catalog.defaultEngine("rar"), ArchiveEngineType::xad);  // the 7-Zip build has no RAR code
    EXPECT_EQ(catalog.defaultEngine("lz4"), ArchiveEngineType::lz4);
    EXPECT_EQ(catalog.type(Format::zip)->id, "zip");
    EXPECT_EQ(catalog.type(Format::sevenZ)->id, "7z");
    EXPECT_EQ(catalog.writtenFormat("7Z"), Format::sevenZ);
    EXPECT_EQ(catalog.writtenFormat("rar"), std::nullopt);

    const auto& compounds = catalog.allCompositions();
    // The entry is looked up by extension and not by id. An end iterator is ruled out by the
    // assertion before the components are read.
    auto tarGz = std::find_if(compounds.begin(), compounds.end(), [](const CompositionTypeDto& c) {
        return std::find(c.extensions.begin(), c.extensions.end(), "tar.gz") != c.extensions.end();
    });
    ASSERT_NE(tarGz, compounds.end());
    // The components begin with the inner archive, so for tar.gz the tar comes first and the
    // compression after it.
    EXPECT_EQ(tarGz->components.front(), "tar");
}

TEST_F(ShippedCatalog, IsConsistent) {
    std::set<std::string> ids;
    for (const auto& format : catalog.getAllTypes()) {
        // The set does double duty. Here a failed insert exposes a repeated id, and afterwards the
        // full set is what compounds and splits are checked against, so this loop has to run
        // first.
        EXPECT_TRUE(ids.insert(format.id).second) << "duplicate id " << format.id;
        EXPECT_TRUE(catalog.defaultEngine(format.id)) << format.id << " has no default engine";
        for (const auto& ext : format.extensions) {
            EXPECT_TRUE(std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
                << format.id << " extension " << ext;
        }
        for (const auto& group : format.rules) {
            for (const auto& test : group.tests) EXPECT_FALSE(test.bytes.empty()) << format.id;
        }
        for (const auto& engine : format.engines) {
            auto kind = archiveEngineTypeFromConfigId(engine.id);
            // Ids are matched ignoring case, so knowing the engine is not enough. Turning the kind
            // back into its id and comparing demands the exact spelling: an id written "LZ4" would
            // be recognised but would not come back the same.
            EXPECT_TRUE(kind && configId(*kind) == engine.id) << format.id << " names engine " << engine.id;
            // Only 7z and zip can be written.
            if (engine.canEdit()) {
                EXPECT_TRUE(format.id == "7z" || format.id == "zip") << format.id;
            }
        }
    }
    for (const auto& compound : catalog.allCompositions()) {
        // Asserted, not just expected, as an empty list would make the loop below pass without
        // checking anything.
        ASSERT_FALSE(compound.components.empty()) << compound.id;
        for (const auto& component : compound.components) EXPECT_TRUE(ids.count(component)) << compound.id;
    }
    for (const auto& split : catalog.allSplits()) EXPECT_TRUE(ids.count(split.format)) << split.id;
}

namespace {

// Compiles with case ignored. A pattern that ICU rejects is reported together with its text and
// error name, and the caller gets null, so one bad pattern does not stop the rest from being
// tried.
std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, parseError, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern << ": " << u_errorName(status);
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

// Returns the first split type, in catalog order, whose pattern is found in the name, or null. The
// pointer leads into the catalog and is good only as long as that lives.
const SplitTypeDto* splitFor(const ArchiveTypeCatalog& catalog, const std::string& name) {
    auto lower = icu::UnicodeString::fromUTF8(name);
    lower.toLower(icu::Locale::getRoot());
    for (const auto& split : catalog.allSplits()) {
        auto pattern = compile(split.pattern);
        if (!pattern) continue;
        UErrorCode status = U_ZERO_ERROR;
        // An ICU matcher refers to its pattern and its input text without copying them, so both
        // have to stay alive and unchanged while it is in use. find() accepts a match at any place
        // in the name, which leaves anchoring to the pattern.
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(lower, status));
        if (U_SUCCESS(status) && m->find(status)) return &split;
    }
    return nullptr;
}

std::string firstVolume(const SplitTypeDto& split, const std::string& name) {
    auto pattern = compile(split.firstVolume.pattern);
    if (!pattern) return {};
    UErrorCode status = U_ZERO_ERROR;
    // The name is used as given, not lower-cased, so the part outside the match keeps its case:
    // Movie.Part3.RAR becomes Movie.part1.rar, with the new ending spelled as in the replacement.
    auto text = icu::UnicodeString::fromUTF8(name);
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    auto replaced = m->replaceAll(icu::UnicodeString::fromUTF8(split.firstVolume.replacement), status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

}  // namespace

// The expected names show that the rar rule keeps the width of the number: part07 leads to part01,
// part012 to part001 and Part3 to part1. Names without a volume number, such as plain.rar, must
// match no split type at all.
TEST_F(ShippedCatalog, SplitPatternsCompileWithIcuAndNameTheFirstVolume) {
    struct Case {
        const char* name;
        const char* format;  // nullptr: no split scheme
        const char* first;
    };
    const Case cases[] = {
        {"Backup.7z.014", "7z", "Backup.7z.001"},
        {"Backup.7z.001", "7z", "Backup.7z.001"},
        {"data.zip.002", "zip", "data.zip.001"},
        {"data.z03", "zip", "data.zip"},
        {"Movie.Part3.RAR", "rar", "Movie.part1.rar"},
        {"movie.part07.rar", "rar", "movie.part01.rar"},
        {"movie.part012.rar", "rar", "movie.part001.rar"},
        {"old.r04", "rar", "old.rar"},
        {"plain.rar", nullptr, nullptr},
        {"photos.tar.gz", nullptr, nullptr},
        {"notes.7z", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto* split = splitFor(catalog, c.name);
        if (!c.format) {
            // The message reads split->id, which would fail on null, but googletest evaluates it
            // only when the check fails, and then split is not null.
            EXPECT_EQ(split, nullptr) << c.name << " matched " << split->id;
            continue;
        }
        // Asserted because the two checks below read through the pointer.
        ASSERT_NE(split, nullptr) << c.name;
        EXPECT_EQ(split->format, c.format) << c.name;
        EXPECT_EQ(firstVolume(*split, c.name), c.first) << c.name;
    }
}
