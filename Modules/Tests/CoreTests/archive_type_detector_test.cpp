/*
 * Checks how ArchiveTypeDetector recognises an archive by its name, by its leading and trailing
 * bytes and by the markers of split volumes. Small JSON builders feed Fixture, which writes a
 * Catalog.json into a temporary folder, loads an ArchiveTypeCatalog from it and builds a detector
 * on that. The tests then pass paths to the detector and compare the type, composition, split and
 * source it returns. The last test uses the shipped catalog and real archives instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "Core/ArchiveSupport/ArchiveTypeDetector.h"
#include "Platform/LogStore.h"
#include "TestSupport.h"

using namespace Core;
using nlohmann::json;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Settings and logs of this test program stay in a scratch folder.
class ScratchHome : public ::testing::Environment {
public:
    // GoogleTest calls this before the first test, and child processes started later inherit the
    // variables. The final 1 makes setenv replace values already set.
    void SetUp() override {
        dir_ = std::make_unique<TestSupport::TempDir>();
        setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir_->path() / "state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_->path() / "cache").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<TestSupport::TempDir> dir_;
};
// Initialising this constant registers the environment before main runs. GoogleTest takes
// ownership of the object, so nothing here may delete it.
const auto* const scratchHome = ::testing::AddGlobalTestEnvironment(new ScratchHome);

json format(const std::string& id, json extensions, json rules = json::array()) {
    // The empty lists are spelled json::array() because empty braces would not produce an empty
    // JSON array.
    return {{"id", id}, {"name", id + " archive"}, {"kind", "archive"}, {"uti", json::array()},
            {"extensions", std::move(extensions)}, {"mime", json::array()}, {"rules", std::move(rules)},
            {"engines", json::array()}};
}

json group(const std::string& policy, json tests) { return {{"policy", policy}, {"tests", std::move(tests)}}; }

// The offset counts from the start of the file for type signature, and back from its end for
// end_signature. The bytes are space-separated hex pairs.
json test(const std::string& type, std::int64_t offset, const std::string& bytes) {
    return {{"type", type}, {"offset", offset}, {"bytes", bytes}};
}

json split(const std::string& id, const std::string& format, const std::string& pattern) {
    return {{"id", id}, {"name", id}, {"format", format}, {"scheme", "numbered"}, {"pattern", pattern},
            {"firstVolume", {{"pattern", pattern}, {"replacement", ".001"}}}, {"label", id}};
}

struct Fixture {
    TestSupport::TempDir dir;
    std::unique_ptr<ArchiveTypeCatalog> catalog;
    std::unique_ptr<ArchiveTypeDetector> detector;

    explicit Fixture(json formats, json compounds = json::array(), json splits = json::array()) {
        // The file has to exist before the catalog is built from it. Empty lists are still
        // written, as CatalogDto::parse rejects a document without splits.
        TestSupport::writeFile(dir / "Catalog.json",
                               json{{"formats", formats}, {"compounds", compounds}, {"splits", splits}}.dump());
        catalog = std::make_unique<ArchiveTypeCatalog>(dir / "Catalog.json");
        detector = std::make_unique<ArchiveTypeDetector>(*catalog);
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        TestSupport::writeFile(dir / name, bytes);
        return dir / name;
    }
};

const std::string sevenZipHead("7z\xBC\xAF\x27\x1C", 6);

}  // namespace

TEST(ArchiveTypeDetector, NameStagesInOrderAndNameWinsOverContent) {
    Fixture f(json::array({format("7z", {"7z"}, {group("any", {test("signature", 0, "37 7A BC AF 27 1C")})}),
                           format("tar", {"tar"}), format("gzip", {"gz"}), format("zip", {"ZIP"})}),
              json::array({{{"id", "tar.gz"}, {"name", "t"}, {"uti", json::array()},
                            {"extensions", {"tar.gz", "TGZ"}}, {"components", {"tar", "gzip"}}},
                           {{"id", "broken"}, {"name", "b"}, {"uti", json::array()},
                            {"extensions", {"tar.bz2"}}, {"components", {"nothing"}}}}),
              json::array({split("7z-split", "7z", R"(\.7z\.\d{3,}$)")}));
    auto& d = *f.detector;

    // The name ends in both tar.gz and gz, and the compound is preferred. The type is its
    // component tar, not gzip.
    auto tgz = d.detect(f.dir / "backup.TAR.GZ", true);
    ASSERT_TRUE(tgz);
    EXPECT_EQ(tgz->type.id, "tar");
    ASSERT_TRUE(tgz->composition);
    EXPECT_EQ(tgz->composition->id, "tar.gz");
    EXPECT_EQ(tgz->source, DetectionSource::fileExtension);
    EXPECT_EQ(d.detect(f.dir / "x.tgz", true)->type.id, "tar");  // stored TGZ is lower-cased for the comparison

    auto plain = d.detectByExtension(f.dir / "backup.tar.gz", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->type.id, "gzip");
    EXPECT_FALSE(plain->composition);

    auto volume = d.detect(f.dir / "Archive.7Z.002", true);  // no such file: the name is enough
    ASSERT_TRUE(volume);
    // 002 is no stored extension, so the type comes from the format field of the split record,
    // whose pattern matches despite the capital Z.
    EXPECT_EQ(volume->type.id, "7z");
    ASSERT_TRUE(volume->split);
    EXPECT_EQ(volume->split->id, "7z-split");

    // Stored extensions are compared as stored: "ZIP" never matches.
    EXPECT_FALSE(d.detectByExtension(f.dir / "x.zip", true));
    // A composition whose base format is unknown is passed over.
    EXPECT_FALSE(d.detectByExtension(f.dir / "x.tar.bz2", true));

    // The name wins: a 7z signature inside a .gz file is never looked at.
    auto named = d.detect(f.file("data.gz", sevenZipHead + "rest"), true);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->type.id, "gzip");
    auto unnamed = d.detect(f.file("notes.txt", sevenZipHead + "rest"), true);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->type.id, "7z");
    EXPECT_EQ(unnamed->source, DetectionSource::magic);
    EXPECT_FALSE(unnamed->split);
    EXPECT_EQ(unnamed->description(), "ArchiveTypeDto(id: 7z, name: 7z archive)");
    // A leading dot is not an extension separator.
    EXPECT_FALSE(d.detectByExtension(f.dir / ".gz", true));
}

TEST(ArchiveTypeDetector, ByteRuleWindows) {
    // One matching group is enough for a format. allEmpty stands last and takes what the three
    // formats before it refuse, so an answer of allEmpty below means that their rules failed.
    Fixture f(json::array({format("tail22", json::array(), {group("any", {test("end_signature", 22, "AA BB")})}),
                           format("tail600", json::array(), {group("any", {test("end_signature", 600, "CC DD")})}),
                           format("head", json::array(), {group("all", {test("signature", 70000, "EE")})}),
                           format("allEmpty", json::array(), {group("any", json::array()), group("all", json::array())})}));
    auto& d = *f.detector;
    auto idOf = [&](const fs::path& p) { auto r = d.detectByMagicNumber(p); return r ? r->type.id : "-"; };

    // 100 bytes: header and trailer are the whole file; offset 22 reads from byte 78.
    std::string hundred(100, '\0');
    hundred[78] = '\xAA';
    hundred[79] = '\xBB';
    EXPECT_EQ(idOf(f.file("a", hundred)), "tail22");

    // A signature 600 bytes from the end lies outside the 512-byte trailer.
    std::string big(2000, '\0');
    // The rule points at byte 2000 - 600 = 1400, but the trailer starts at 2000 - 512 = 1488. The
    // header window does cover byte 1400, yet it is not consulted for an end_signature.
    big[2000 - 600] = '\xCC';
    big[2000 - 599] = '\xDD';
    EXPECT_EQ(idOf(f.file("b", big)), "allEmpty");  // only the empty "all" group matched

    // The header window is 64 KiB: a head test beyond it never matches.
    std::string huge(80000, '\0');
    // The file is longer than the offset, so the window decides, not the size: 64 KiB is 65536
    // bytes, short of 70000.
    huge[70000] = '\xEE';
    EXPECT_EQ(idOf(f.file("c", huge)), "allEmpty");

    // The empty all group would accept whatever bytes it was given, so "-" shows that these three
    // paths are turned away regardless of the rules.
    EXPECT_EQ(idOf(f.file("empty", "")), "-");
    EXPECT_EQ(idOf(f.dir / "missing"), "-");
    EXPECT_EQ(idOf(f.dir.path()), "-");
}

// Opening a named pipe for reading normally waits for a writer. None comes here, so a detector
// that opened the pipe that way would hang the test.
TEST(ArchiveTypeDetector, SpecialFilesAreNeverReadAndNeverBlock) {
    // The empty all group would match any content, so getting no result for the plain pipe shows
    // its content was not consulted.
    Fixture f(json::array({format("zip", {"zip"}, {group("all", json::array())})}), json::array(),
              json::array({[] {
                  // The pattern cannot match pipe.zip, so a split could come only from the end
                  // record. These keys give the detector a reason to read the tail, which it must
                  // not do for a pipe.
                  auto s = split("spanned", "zip", R"(\.z\d\d$)");
                  s["endRecord"] = {{"bytes", "50 4B 05 06"}, {"length", 22}};
                  s["markers"] = json::array({{{"field", {{"offset", 4}, {"length", 2}, {"match", "aboveOne"}}}}});
                  return s;
              }()}));
    for (const std::string name : {"pipe", "pipe.zip"}) {
        auto path = f.dir / name;
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        auto start = std::chrono::steady_clock::now();
        auto result = f.detector->detect(path, true);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        // By name the pipe still looks like a zip file; its bytes are never read.
        EXPECT_EQ(result.has_value(), name == "pipe.zip");
        if (result) {
            EXPECT_FALSE(result->split);
        }
    }
    EXPECT_FALSE(f.detector->detectByMagicNumber("/dev/zero"));
    EXPECT_EQ(f.detector->getFileSize(f.dir / "pipe"), 0u);
    EXPECT_EQ(f.detector->getFileSize(f.file("five", "12345")), 5u);
    EXPECT_FALSE(f.detector->getFileSize(f.dir / "missing"));
}

TEST(ArchiveTypeDetector, SplitMarkersInTheEndRecord) {
    struct Case {
        std::string match;
        std::string field;
        bool withPresent;
        bool expected;
    };
    // Fields are little-endian: 00 01 is 256 and above one, while 01 00 is 1 and is not.
    // nonzeroBelowMax shuts out FF FF, the two-byte maximum 65535, but accepts FF 00, which is
    // 255. The s suffix keeps the zero bytes; a plain literal would be cut at the first one.
    const std::vector<Case> cases = {
        {"aboveOne", "\x01\x00"s, false, false},        {"aboveOne", "\x02\x00"s, false, true},
        {"aboveOne", "\x00\x01"s, false, true},         {"aboveOne", "\x00\x00"s, false, false},
        {"nonzeroBelowMax", "\x00\x00"s, false, false}, {"nonzeroBelowMax", "\xFF\xFF"s, false, false},
        {"nonzeroBelowMax", "\x01\x00"s, false, true},  {"nonzeroBelowMax", "\xFF\x00"s, false, true},
        {"somethingElse", "\x05\x00"s, false, false},
        // A marker whose extra signature is missing is skipped; the next one is tried.
        {"withSignature", "\x02\x00"s, false, false},   {"withSignature", "\x02\x00"s, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.match + (c.withPresent ? " with signature" : ""));
        json markers;
        // withSignature is not a match word but selects a pair of markers. The second has an
        // unknown match word, so a split can come only from the first.
        if (c.match == "withSignature") {
            markers = json::array(
                {{{"with", {{"offset", -4}, {"bytes", "AB CD"}}},
                  {"field", {{"offset", 4}, {"length", 2}, {"match", "aboveOne"}}}},
                 {{"field", {{"offset", 4}, {"length", 2}, {"match", "nothingMatchesThis"}}}}});
        } else {
            markers = json::array({{{"field", {{"offset", 4}, {"length", 2}, {"match", c.match}}}}});
        }
        // This pattern cannot match x.fmt, which leaves the decision to the markers.
        auto s = split("marked", "fmt", R"(\.never$)");
        s["endRecord"] = {{"bytes", "45 4E 44 52"}, {"length", 8}};
        s["markers"] = markers;
        Fixture f(json::array({format("fmt", {"fmt"})}), json::array(), json::array({s}));
        // Padding, the optional signature 4 bytes before the record, the
        // record (signature, field, two more bytes), and a trailing comment.
        std::string bytes = std::string(100, 'p') + (c.withPresent ? std::string("\xAB\xCD\x00\x00", 4) : "....") +
                            "ENDR" + c.field + "zz" + "comment";
        // The record starts at byte 100 + 4 = 104, so the offset of -4 points at byte 100, where
        // AB CD may stand. Because of the comment behind it, the record has to be searched for.
        auto result = f.detector->detect(f.file("x.fmt", bytes), true);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->split.has_value(), c.expected);
        // The type came from the name, and a split found in the content does not change the
        // source.
        EXPECT_EQ(result->source, DetectionSource::fileExtension);
    }
}

TEST(ArchiveTypeDetector, NameWithoutExtension) {
    Fixture f(json::array({format("tar", {"tar"}), format("zip", {"zip"}), format("rar", {"rar"})}),
              json::array({{{"id", "tar.gz"}, {"name", "t"}, {"uti", json::array()},
                            {"extensions", {"tar.gz"}}, {"components", {"tar"}}},
                           {{"id", "tar.xz"}, {"name", "x"}, {"uti", json::array()},
                            {"extensions", {"TAR.XZ"}}, {"components", {"tar"}}}}),
              json::array({split("rar-part1", "rar", R"(\.part\d\.rar$)")}));
    // The whole matched ending goes: Backup.Part1.RAR loses .Part1.RAR through the split pattern,
    // where the plain rar extension would leave Backup.Part1. An unknown ending such as .txt
    // stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Photos.TAR.GZ", "Photos"},        {"x.tar.xz", "x.tar.xz"},  // stored TAR.XZ is used as stored
        {"Backup.Part1.RAR", "Backup"},     {"Report.ZIP", "Report"},
        {"notes.txt", "notes.txt"},         {"Ünïcødé.tar.gz", "Ünïcødé"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(f.detector->getNameWithoutExtension(f.dir / name), expected) << name;
}

// The shipped catalog against archives made by the real tools.
TEST(ArchiveTypeDetector, BuiltInCatalogOnRealArchives) {
    TestSupport::TempDir dir;
    ArchiveTypeCatalog catalog(TestSupport::sourceDir() / "Modules/Sources/Core/Resources/Catalog.json");
    ArchiveTypeDetector detector(catalog);

    TestSupport::writeFile(dir / "payload.bin", std::string(1500000, 'x') + "tail");
    // -mx0 stores without compression, so the 1,500,004 bytes overflow one volume of 1 MiB
    // (1,048,576 bytes) and a .002 file appears. Compressed, the repeated x would fit in one.
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-v1m", "-mx0", "data.7z", "payload.bin"}, dir.path()).exitCode, 0);
    // The script gets the folder as its first argument. noext and spanned.bin differ only in the
    // two disk number bytes, so the different split results below come from that field.
    TestSupport::python(R"(
import sys, tarfile, zipfile, io, struct
d = sys.argv[1]
with tarfile.open(d + '/t.tar.gz', 'w:gz') as t:
    t.add(d + '/payload.bin', 'payload.bin')
with zipfile.ZipFile(d + '/noext', 'w') as z:
    z.writestr('a.txt', 'hello')
# A spanned volume: the end record's disk number says this is not the first disk.
data = bytearray(open(d + '/noext', 'rb').read())
eocd = data.rfind(b'PK\x05\x06')
data[eocd + 4:eocd + 6] = struct.pack('<H', 2)
open(d + '/spanned.bin', 'wb').write(data)
)", {dir.path().string()});

    struct Case {
        std::string file, format, composition, split;
        DetectionSource source;
    };
    // data.7z.002 begins in the middle of the stored payload, with no 7z signature at its head, so
    // its name has to identify it.
    for (const auto& c : std::vector<Case>{
             {"data.7z.001", "7z", "", "7z-split", DetectionSource::fileExtension},
             {"data.7z.002", "7z", "", "7z-split", DetectionSource::fileExtension},
             {"t.tar.gz", "tar", "tar.gz", "", DetectionSource::fileExtension},
             {"noext", "zip", "", "", DetectionSource::magic},
             {"spanned.bin", "zip", "", "zip-spanned", DetectionSource::magic},
         }) {
        SCOPED_TRACE(c.file);
        auto r = detector.detect(dir / c.file, true);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type.id, c.format);
        EXPECT_EQ(r->composition ? r->composition->id : "", c.composition);
        EXPECT_EQ(r->split ? r->split->id : "", c.split);
        EXPECT_EQ(r->source, c.source);
    }
}
