// The archive writer end to end: in-place edits that keep sidecars, Save As
// and level changes that re-encode, encryption carried over, the guards, and
// that no failure, cancel or crash touches the original. Archives are made at
// test time and checked with `7zz l -slt` / `7zz t` as well as the reader.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SevenZipBridge/apple_double.h"
#include "SevenZipKit/SevenZipArchive.h"
#include "SevenZipKit/SevenZipWriter.h"
#include "TestSupport.h"

using SevenZipKit::ArchiveUpdateItem;
using SevenZipKit::CompressionOptions;
using SevenZipKit::SevenZipArchive;
using SevenZipKit::SevenZipError;
using SevenZipKit::SevenZipWriter;
using TestSupport::TempDir;
using Format = CompressionOptions::Format;
using Encryption = CompressionOptions::Encryption;
using Kind = SevenZipError::Kind;
namespace fs = std::filesystem;

namespace {

// Fills the long positional constructor of CompressionOptions, so a test names just what it varies
// and the rest goes in as nullopt or false. A volume size is in bytes: options(Format::sevenZ, 5,
// {}, {}, 10 << 20) asks for volumes of 10485760 bytes.
CompressionOptions options(Format format, uint32_t level = 5, std::optional<std::string> password = {},
                           std::optional<Encryption> encryption = {}, std::optional<uint64_t> volumeSize = {}) {
    return CompressionOptions(format, level, std::nullopt, std::nullopt, std::move(password), encryption, false,
                              std::nullopt, std::nullopt, std::nullopt, volumeSize, false);
}

// Two passwords are in play here: the password argument opens the source, while the one for the
// new archive travels inside the options. A source of nullopt builds the archive from the items
// alone, and source equal to destination is a save in place.
void write(const std::optional<fs::path>& source, const fs::path& destination,
           const std::vector<ArchiveUpdateItem>& items, const CompressionOptions& o,
           const std::optional<std::string>& password = {}, bool rewrite = false,
           const SevenZipArchive::Progress& progress = {}, const std::optional<fs::path>& scratchParent = {}) {
    SevenZipArchive::writeArchive(source, destination, items, o, password, rewrite, nullptr, progress, scratchParent);
}

// Runs the body and hands back the SevenZipError it threw, so that one test can check kind and
// message together. Any other exception type passes through to gtest. A body that returns normally
// is recorded as a failure, so the cancelled() value below can't make a test that expects a cancel
// pass by mistake.
template <typename F>
SevenZipError errorOf(F&& body) {
    try {
        body();
    } catch (const SevenZipError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return SevenZipError::cancelled();
}

// The ASSERT needs a void function and leaves only this helper, so the calling test goes on after
// a failed 7zz run with the failure recorded. File names in args are relative to cwd, which also
// keeps folder prefixes out of the stored paths.
void sevenZip(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv{"7zz", "a", "-bd", "-bso0"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = TestSupport::run(argv, cwd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

struct ZipEntry {
    std::string name;
    std::string data;
    // The full st_mode, file type bits included: 0100644 is a regular file, 040755 a folder and
    // 0120777 a symbolic link whose data is its target.
    unsigned mode = 0100644;
};

// A zip made by python, so its names and modes are exactly as given.
void makeZip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
    TempDir work;
    std::vector<std::string> args{zip.string()};
    // Each entry becomes three arguments, name, mode and data file, which the script reads back in
    // steps of three. The data goes through a file because an AppleDouble companion holds zero
    // bytes, which a command-line argument can't carry.
    for (size_t i = 0; i < entries.size(); ++i) {
        const fs::path data = work / std::to_string(i);
        TestSupport::writeFile(data, entries[i].data);
        // The mode is passed in decimal, as the script's int() expects: 0100644 becomes "33188".
        // The script then shifts it into the upper 16 bits of the external attributes, where zip
        // keeps Unix modes.
        args.insert(args.end(), {entries[i].name, std::to_string(entries[i].mode), data.string()});
    }
    TestSupport::python(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    a = sys.argv[2:]
    for i in range(0, len(a), 3):
        name, mode, path = a[i], int(a[i + 1]), a[i + 2]
        info = zipfile.ZipInfo(name, date_time=(2021, 5, 6, 7, 8, 10))
        info.create_system = 3
        info.external_attr = (mode << 16) | (0x10 if name.endswith('/') else 0)
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, open(path, 'rb').read())
)PY",
                        args);
}

// `7zz l -slt`: path -> property -> value, the archive's own properties
// (Type, ...) under ""; empty when listing fails.
using Listing = std::map<std::string, std::map<std::string, std::string>>;
// Parses the text 7zz prints, so the tests have a view of the archive that doesn't depend on the
// reader under test. The default password gives 7zz something to try on an encrypted archive, so
// it needn't ask for one. When two entries share a path, the later one wins.
Listing listing(const fs::path& archive, const std::string& password = "none") {
    const auto r = TestSupport::run({"7zz", "l", "-slt", "-p" + password, archive.string()});
    Listing out;
    if (r.exitCode != 0) return out;
    // The banner ends at a line of two dashes, and the archive's own properties follow it.
    // Skipping 4 characters passes the newline, the dashes and the second newline.
    size_t pos = r.out.find("\n--\n");
    if (pos == std::string::npos) return out;
    pos += 4;
    bool inEntries = false;
    std::map<std::string, std::string> current;
    // Files the collected properties and starts a new block. Before the dashed line they are
    // merged under "", where insert keeps the first value of a repeated key; after it they are
    // stored under the entry's Path, and a block without a Path is dropped.
    auto flush = [&] {
        if (!inEntries) out[""].insert(current.begin(), current.end());
        else if (current.count("Path")) out[current["Path"]] = current;
        current.clear();
    };
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        // A last line with no newline still counts. pos then becomes size + 1, which ends the
        // loop.
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(pos, end - pos);
        pos = end + 1;
        // Splits at the first " = ", so a value that holds the same text stays whole: "Path = a =
        // b" gives the key "Path" and the value "a = b".
        const size_t eq = line.find(" = ");
        if (line == "----------") {
            flush();
            inEntries = true;
        } else if (line.empty()) {
            flush();
        } else if (eq != std::string::npos) {
            current[line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    // Stores the last block when the output doesn't end in an empty line. If it was stored
    // already, current is empty and this adds no entry.
    flush();
    return out;
}

// Leaves out the "" key, which holds the archive's own properties. An archive that couldn't be
// listed therefore gives an empty set, and comparing with the expected names fails clearly.
std::set<std::string> paths(const Listing& l) {
    std::set<std::string> out;
    for (const auto& [path, props] : l)
        if (!path.empty()) out.insert(path);
    return out;
}

// Not every format reports a Folder property, so the Attributes text, which starts with D for a
// folder, is the fallback. With neither property the entry counts as a file.
bool isFolder(const std::map<std::string, std::string>& props) {
    const auto folder = props.find("Folder");
    if (folder != props.end()) return folder->second == "+";
    const auto attributes = props.find("Attributes");
    return attributes != props.end() && attributes->second.starts_with("D");
}

// Gives an empty string when the listing failed or has no Type, so a comparison with "zip" fails
// instead of throwing.
std::string typeOf(const fs::path& archive) {
    const Listing l = listing(archive);
    return l.count("") && l.at("").count("Type") ? l.at("").at("Type") : std::string();
}

bool testsClean(const fs::path& archive, const std::string& password = "none") {
    return TestSupport::run({"7zz", "t", "-p" + password, archive.string()}).exitCode == 0;
}

// An index belongs to the archive as it is now, so it is looked up right before the write that
// uses it, and the reader is closed again before that write starts. The 0 at the end only lets the
// function return; ADD_FAILURE has already failed the test.
uint32_t indexOf(const fs::path& archive, const std::string& path, const std::optional<std::string>& password = {}) {
    SevenZipArchive reader(archive, password);
    for (const auto& e : reader.entries())
        if (e.path == path) return e.index;
    ADD_FAILURE() << "no entry " << path;
    return 0;
}

// Extracted through the bridge: relative path -> content ("->target" for links).
std::map<std::string, std::string> contents(const fs::path& archive, const std::optional<std::string>& password = {}) {
    TempDir out;
    SevenZipArchive reader(archive, password);
    reader.extractAll(out.path());
    std::map<std::string, std::string> files;
    // The iterator doesn't descend into linked folders by default, so an extracted link to "/" is
    // listed and not followed. is_symlink has to come first, since is_regular_file looks at the
    // link's target. Folders add nothing to the map, so tests check those through listing().
    for (auto it = fs::recursive_directory_iterator(out.path()); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(out.path()).string();
        if (it->is_symlink()) files[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) files[rel] = TestSupport::readFile(it->path());
    }
    return files;
}

// Only the top level, but hidden names are included. That is what lets the tests notice a
// temporary file left beside an archive.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

// An AppleDouble companion holding one user attribute.
std::string companion(const std::string& name, const std::string& value) {
    AppleDouble::Contents c;
    c.attributes = {{name, value}};
    return *AppleDouble::build(c);
}

// A folder whose files take user attributes: the temporary folder, else the
// build folder. None: the test is skipped.
std::optional<fs::path> folderWithUserAttributes(const fs::path& candidate) {
    // Support depends on the file system, so each candidate is tried with a real file and a real
    // setxattr. Linux takes such attributes from ordinary processes only under the "user." prefix.
    // The probe is removed whether or not it worked, and the error code keeps a failed create or
    // remove from throwing.
    for (const fs::path& folder : {candidate, TestSupport::binaryDir() / "Testing"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        const fs::path probe = folder / "xattr-probe";
        TestSupport::writeFile(probe, "x");
        const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        fs::remove(probe, ec);
        if (ok) return folder;
    }
    return std::nullopt;
}

}  // namespace

TEST(SevenZipWriter, SidecarPaths) {
    // The folder part moves under __MACOSX and the last component gets "._" in front. In "a//b/"
    // the trailing slash is dropped and the double one folded, giving "__MACOSX/a/._b". A path
    // with no component at all, "" or "/", comes back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"top.txt", "__MACOSX/._top.txt"}, {"a/b/c.txt", "__MACOSX/a/b/._c.txt"}, {"a//b/", "__MACOSX/a/._b"},
        {"", ""},                          {"/", "/"},
    };
    for (const auto& [path, sidecar] : cases) EXPECT_EQ(SevenZipWriter::sidecarPath(path), sidecar) << path;
}

// Removing an entry in place copies the others with their stored data and
// companions, drops the removed entry's companion, and keeps the file private.
TEST(SevenZipWriter, InPlaceRemovalKeepsOtherEntriesAndTheirSidecars) {
    TempDir dir;
    const fs::path zip = dir / "a.zip";
    makeZip(zip, {{"a.txt", "alpha"},
                  {"__MACOSX/._a.txt", companion("com.example.a", "1")},
                  {"b.txt", "beta"},
                  {"__MACOSX/._b.txt", companion("com.example.b", "2")},
                  {"dir/", "", 040755},
                  {"dir/c.txt", "gamma"}});
    ::chmod(zip.c_str(), 0600);
    // Taken before the write, since the file is about to be replaced. It supplies the CRC and
    // packed size that each surviving entry must still have.
    const Listing before = listing(zip);

    // Only b.txt is named; its companion has to go with it without being asked for. The options
    // ask for 7z on purpose, to show that an in-place write doesn't follow them on format.
    write(zip, zip, {ArchiveUpdateItem::remove(indexOf(zip, "b.txt"))}, options(Format::sevenZ));

    const Listing after = listing(zip);
    EXPECT_EQ(paths(after), (std::set<std::string>{"a.txt", "__MACOSX/._a.txt", "dir", "dir/c.txt"}));
    EXPECT_EQ(typeOf(zip), "zip") << "an in-place write keeps the source format";
    for (const auto& [path, props] : after) {
        if (path.empty()) continue;
        EXPECT_EQ(props.at("CRC"), before.at(path).at("CRC")) << path;
        EXPECT_EQ(props.at("Packed Size"), before.at(path).at("Packed Size")) << path << " was copied, not re-encoded";
    }
    EXPECT_TRUE(testsClean(zip));
    struct stat st;
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    // A replacement file made with default permissions would show up here as something wider than
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.zip"}) << "no scratch or temporary file is left";
}

// Save As to another format and a level change rewrite every kept entry with
// the new method; moved entries get their new names, contents stay.
TEST(SevenZipWriter, SaveAsAndRewriteReencodeEveryEntry) {
    TempDir dir;
    TestSupport::writeFile(dir / "one.txt", std::string(5000, 'a'));
    fs::create_directories(dir / "sub");
    TestSupport::writeFile(dir / "sub/two.txt", std::string(3000, 't'));
    // Packed at the highest level, so that both later writes must change the method: to Deflate in
    // the zip, and to Copy at level 0.
    sevenZip({"-t7z", "-mx=9", "src.7z", "one.txt", "sub"}, dir.path());
    const fs::path src = dir / "src.7z";
    // Read before any write. It is the reference for the Save As and, at the end, for the source
    // after its own rewrite.
    const auto original = contents(src);

    // 7z -> zip under a new name, with a move and an addition.
    const fs::path zip = dir / "out.zip";
    // Collects each (completed, total) pair from the progress callback. Returning true lets the
    // write go on; a false would cancel it.
    std::vector<std::pair<uint64_t, uint64_t>> reports;
    write(src, zip,
          {ArchiveUpdateItem::move(indexOf(src, "sub/two.txt"), "sub/renamed.txt"),
           ArchiveUpdateItem::addData("added.txt", std::vector<uint8_t>(4000, 'h'))},
          options(Format::zip), {}, false, [&](uint64_t c, uint64_t t) {
              reports.emplace_back(c, t);
              return true;
          });
    const Listing l = listing(zip);
    EXPECT_EQ(paths(l), (std::set<std::string>{"one.txt", "sub", "sub/renamed.txt", "added.txt"}));
    // Folders hold no data and so have no method worth checking.
    for (const auto& [path, props] : l)
        if (!path.empty() && !isFolder(props)) {
            EXPECT_EQ(props.at("Method"), "Deflate") << path;
        }
    // Not const, so that operator[] can be used: a missing entry then reads as "" and fails its
    // comparison instead of throwing.
    auto got = contents(zip);
    EXPECT_EQ(got["one.txt"], original.at("one.txt"));
    EXPECT_EQ(got["sub/renamed.txt"], std::string(3000, 't'));
    EXPECT_EQ(got["added.txt"], std::string(4000, 'h'));
    ASSERT_FALSE(reports.empty());
    // The total may differ from one report to the next, so each pair is judged by itself. Only the
    // last one must have both numbers equal.
    for (const auto& [c, t] : reports) EXPECT_LE(c, t);
    EXPECT_EQ(reports.back().first, reports.back().second) << "the two halves end at the full total";

    // A level change in place re-encodes when asked to rewrite.
    write(src, src, {}, options(Format::sevenZ, 0), {}, true);
    // The item list was empty, so the rewrite flag alone asked for the new encoding. Level 0
    // stores data as it is, which 7zz lists as the method Copy.
    for (const auto& [path, props] : listing(src))
        if (!path.empty() && !isFolder(props)) {
            EXPECT_EQ(props.at("Method"), "Copy") << path;
        }
    EXPECT_EQ(contents(src), original);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"one.txt", "sub", "src.7z", "out.zip"}));
}

// An encrypted source saved in place with an addition stays encrypted, with
// its own password and kind of encryption, its names too when they were.
TEST(SevenZipWriter, EncryptedSourceStaysEncryptedInPlace) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string method;  // expected in the added entry's method
        // True when the list of names is encrypted as well (-mhe=on), so the archive can't even be
        // listed without the password.
        bool namesHidden;
    };
    const std::vector<Case> cases{
        {"he.7z", {"-t7z", "-mhe=on", "-psecret"}, "7zAES", true},
        {"plain-names.7z", {"-t7z", "-psecret"}, "7zAES", false},
        {"aes.zip", {"-tzip", "-mem=AES256", "-psecret"}, "AES-256", false},
        {"crypto.zip", {"-tzip", "-mem=ZipCrypto", "-psecret"}, "ZipCrypto", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestSupport::writeFile(dir / "small.txt", "s");
        TestSupport::writeFile(dir / "big.txt", std::string(20000, 'b'));
        TestSupport::writeFile(dir / "new.txt", "new content");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {c.name, "small.txt", "big.txt"});
        sevenZip(args, dir.path());
        const fs::path archive = dir / c.name;
        // The exact bytes, so that a refused write can be shown to have changed nothing, not even
        // in a way that would still open.
        const std::string bytes = TestSupport::readFile(archive);
        const std::vector<ArchiveUpdateItem> add{ArchiveUpdateItem::addFile("new.txt", dir / "new.txt")};

        // Removing from a 7z archive may re-encode a solid block, so it needs
        // the password; a zip entry is dropped without decoding anything.
        if (!c.namesHidden) {
            // The removal is tried on a copy, so the archive itself stays as 7zz made it for the
            // checks below. Archives with hidden names are left out because indexOf opens the copy
            // without a password and couldn't find the entry.
            fs::copy_file(archive, dir / ("copy-" + c.name));
            const fs::path copy = dir / ("copy-" + c.name);
            const auto remove = [&] {
                write(copy, copy, {ArchiveUpdateItem::remove(indexOf(copy, "small.txt"))}, options(Format::sevenZ));
            };
            if (c.name.ends_with(".7z")) {
                EXPECT_EQ(errorOf(remove).kind(), Kind::passwordMissing);
            } else {
                remove();
                EXPECT_EQ(paths(listing(copy, "secret")), std::set<std::string>{"big.txt"});
            }
        }

        // Without the source password, or with a wrong one, nothing is written.
        EXPECT_EQ(errorOf([&] { write(archive, archive, add, options(Format::sevenZ)); }).kind(),
                  Kind::passwordMissing);
        // A wrong password must be told apart from a missing one, since the two are reported as
        // different kinds.
        EXPECT_EQ(errorOf([&] { write(archive, archive, add, options(Format::sevenZ), "wrong"); }).kind(),
                  Kind::passwordWrong);
        EXPECT_EQ(TestSupport::readFile(archive), bytes);

        // "secret" here only opens the source. The options carry neither a password nor a kind of
        // encryption, so whatever protects new.txt afterwards was taken over from the source.
        write(archive, archive, add, options(Format::sevenZ), "secret");
        // listing() returns an empty map when 7zz fails. Without the right password that must
        // happen exactly when the names were hidden before, so this catches names that became
        // readable as well as names that became hidden.
        EXPECT_EQ(listing(archive).empty(), c.namesHidden) << "names listed without the password";
        const Listing l = listing(archive, "secret");
        ASSERT_EQ(paths(l), (std::set<std::string>{"small.txt", "big.txt", "new.txt"}));
        for (const auto& [path, props] : l) {
            if (!path.empty()) {
                EXPECT_EQ(props.at("Encrypted"), "+") << path;
            }
        }
        // An entry's method can name several steps, compression and encryption together, so the
        // expected name is searched for within the text and not compared with all of it.
        EXPECT_NE(l.at("new.txt").at("Method").find(c.method), std::string::npos) << l.at("new.txt").at("Method");
        EXPECT_TRUE(testsClean(archive, "secret"));
        EXPECT_EQ(contents(archive, "secret")["new.txt"], "new content");
    }
}

// Every guard and failure leaves the original as it was, and the folder
// holding only what was there before.
TEST(SevenZipWriter, FailuresAndCancelLeaveTheOriginalUntouched) {
    TempDir dir;
    TestSupport::writeFile(dir / "f.txt", std::string(100000, 'f'));
    sevenZip({"-tzip", "-mem=AES256", "-psecret", "enc.zip", "f.txt"}, dir.path());
    sevenZip({"-t7z", "plain.7z", "f.txt"}, dir.path());
    const fs::path enc = dir / "enc.zip";
    const fs::path plain = dir / "plain.7z";
    // The volume check has to ignore case: a write to "Backup.7z" must stop at "backup.7Z.001".
    // The file with the two-digit ending below isn't a volume name, and the expected message names
    // only the first one.
    TestSupport::writeFile(dir / "backup.7Z.001", "old volume");
    TestSupport::writeFile(dir / "Backup.7z.01", "not a volume");
    // Taken after the sources and both decoys exist, so any extra name later on comes from a
    // failed write.
    const std::set<std::string> before = namesIn(dir.path());
    const std::string encBytes = TestSupport::readFile(enc), plainBytes = TestSupport::readFile(plain);
    const std::vector<ArchiveUpdateItem> addOne{ArchiveUpdateItem::addData("x.txt", {'x'})};

    struct Case {
        std::string what;
        std::function<void()> body;
        Kind kind;
        // Compared exactly, so an empty string means the error must carry no message, as for a
        // cancel or a wrong password.
        std::string message;
    };
    // One character over the AES limit of 99. The same password is used again below with
    // ZipCrypto, where the length is accepted.
    const std::string aesPassword(100, 'p');
    // The bodies capture by reference and run later, in the loop. The volumes case splits at 10
    // MiB although f.txt has only 100000 bytes, so the refusal depends on the option being set and
    // not on the archive needing a second volume. Both cancel cases return false from the first
    // progress call.
    const std::vector<Case> cases{
        {"volumes in place", [&] { write(plain, plain, addOne, options(Format::sevenZ, 5, {}, {}, 10 << 20)); },
         Kind::writeFailed, "An archive can't be split into volumes in place"},
        {"existing volume",
         [&] { write(plain, dir / "Backup.7z", addOne, options(Format::sevenZ, 5, {}, {}, 1 << 20)); },
         Kind::writeFailed, "backup.7Z.001 already exists. Pick another name, or move the old volumes away first."},
        {"encrypted zip as 7z without a password", [&] { write(enc, dir / "out.7z", {}, options(Format::sevenZ)); },
         Kind::writeFailed, "An encrypted archive can't be saved as 7z without a password: it would lose its encryption"},
        {"AES zip password too long",
         [&] { write(plain, dir / "out.zip", {}, options(Format::zip, 5, aesPassword, Encryption::aes256)); },
         Kind::writeFailed,
         "A zip password can only use plain ASCII letters, digits, spaces and symbols, at most 99 of them"},
        {"zip password not ASCII",
         [&] { write(plain, dir / "out.zip", {}, options(Format::zip, 5, "pässword", Encryption::zipCrypto)); },
         Kind::writeFailed, "A zip password can only use plain ASCII letters, digits, spaces and symbols"},
        {"wrong source password in place", [&] { write(enc, enc, addOne, options(Format::zip), "wrong"); },
         Kind::passwordWrong, ""},
        {"added file vanished",
         [&] { write(plain, plain, {ArchiveUpdateItem::addFile("gone.txt", dir / "gone.txt")}, options(Format::sevenZ)); },
         Kind::writeFailed, "listxattr failed for gone.txt: No such file or directory"},
        {"cancel in the bridge",
         [&] { write(plain, plain, addOne, options(Format::sevenZ), {}, false, [](uint64_t, uint64_t) { return false; }); },
         Kind::cancelled, ""},
        {"cancel while rebuilding",
         [&] { write(enc, enc, addOne, options(Format::zip, 1), "secret", true, [](uint64_t, uint64_t) { return false; }); },
         Kind::cancelled, ""},
    };
    for (const Case& c : cases) {
        const SevenZipError e = errorOf(c.body);
        EXPECT_EQ(e.kind(), c.kind) << c.what;
        EXPECT_EQ(e.message(), c.message) << c.what;
        // Both archives are compared after every case, also when the case used only one of them,
        // and the folder's names must match too. A stray output file is thus reported under the
        // case that left it.
        EXPECT_EQ(TestSupport::readFile(enc), encBytes) << c.what;
        EXPECT_EQ(TestSupport::readFile(plain), plainBytes) << c.what;
        EXPECT_EQ(namesIn(dir.path()), before) << c.what;
    }

    // The same Save As with a password (or only ZipCrypto's rule) goes through.
    write(enc, dir / "out.7z", {}, options(Format::sevenZ, 5, "new"), "secret");
    // Opened with "new", not "secret": the password in the options protects the result, while the
    // source's own one was needed just to read f.txt.
    EXPECT_EQ(listing(dir / "out.7z", "new").at("f.txt").at("Encrypted"), "+");
    write(plain, dir / "crypto.zip", {}, options(Format::zip, 5, aesPassword, Encryption::zipCrypto));
    EXPECT_TRUE(testsClean(dir / "crypto.zip", aesPassword));
}

// A link or a hard link to the source is the source: the write is in place
// (so the source's format stays), and a link stays a link. A hard link is a
// name of its own: it gets the new archive, the source keeps what it held.
TEST(SevenZipWriter, LinksToTheSourceAreInPlace) {
    TempDir dir;
    makeZip(dir / "a.zip", {{"a.txt", "alpha"}});
    fs::create_symlink("a.zip", dir / "link.zip");

    // The destination is another path than the source but leads to the same file. Were it taken
    // for a Save As, the result would be a 7z, as the options ask.
    write(dir / "a.zip", dir / "link.zip", {ArchiveUpdateItem::addData("b.txt", {'b'})}, options(Format::sevenZ));
    // Replacing the link by a regular file would fail here and leave a.zip without the addition.
    EXPECT_TRUE(fs::is_symlink(dir / "link.zip"));
    EXPECT_EQ(typeOf(dir / "a.zip"), "zip");

    fs::create_hard_link(dir / "a.zip", dir / "hard.zip");
    // Both names share one file at this point, so writing through hard.zip would change a.zip too.
    // The bytes are kept to show that the two have parted afterwards.
    const std::string before = TestSupport::readFile(dir / "a.zip");
    write(dir / "a.zip", dir / "hard.zip", {ArchiveUpdateItem::addData("c.txt", {'c'})}, options(Format::sevenZ));
    EXPECT_EQ(paths(listing(dir / "hard.zip")), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(typeOf(dir / "hard.zip"), "zip");
    // Compared inside EXPECT_TRUE so that a failure doesn't print two binary files.
    EXPECT_TRUE(TestSupport::readFile(dir / "a.zip") == before) << "the source changed";
    EXPECT_EQ(paths(listing(dir / "a.zip")), (std::set<std::string>{"a.txt", "b.txt"}));
}

// Names that one file system keeps apart and another folds together all
// survive a rebuild, each with its own content.
TEST(SevenZipWriter, ClashingNamesSurviveARebuild) {
    TempDir dir;
    // Both show as the same word. The first holds the accented letter as one code point (9 bytes
    // in all), the second as a plain e followed by a combining accent (10 bytes).
    const std::string nfc = "caf\xc3\xa9.txt", nfd = "cafe\xcc\x81.txt";
    makeZip(dir / "a.zip", {{"Readme.txt", "1"},
                            {"README.TXT", "2"},
                            {"docs/", "", 040700},
                            {"DOCS", "file"},
                            {"readme.txt", "3"},
                            {nfc, "composed"},
                            {nfd, "decomposed"}});
    // A different format means the entries are rebuilt, so all seven names must get through
    // without one overwriting another. "docs/" and "DOCS" clash across kinds, a folder against a
    // file.
    write(dir / "a.zip", dir / "b.7z", {}, options(Format::sevenZ));
    const Listing l = listing(dir / "b.7z");
    EXPECT_EQ(paths(l), (std::set<std::string>{"Readme.txt", "README.TXT", "readme.txt", nfc, nfd, "docs", "DOCS"}));
    // A folder must stay a folder and keep its mode: 040700 from the source is listed as
    // drwx------.
    EXPECT_EQ(l.at("docs").at("Attributes").substr(0, 1), "D");
    EXPECT_NE(l.at("docs").at("Attributes").find("drwx------"), std::string::npos) << l.at("docs").at("Attributes");
    const auto got = contents(dir / "b.7z");
    EXPECT_EQ(got.at("Readme.txt"), "1");
    EXPECT_EQ(got.at("README.TXT"), "2");
    EXPECT_EQ(got.at("readme.txt"), "3");
    EXPECT_EQ(got.at(nfc), "composed");
    EXPECT_EQ(got.at(nfd), "decomposed");
    EXPECT_EQ(got.at("DOCS"), "file");
}

// A link in the archive that points at "/" is re-added as a link; the walk
// over the extracted files never goes through it.
TEST(SevenZipWriter, ALinkToRootDoesNotLeadTheRebuildOutside) {
    TempDir dir;
    makeZip(dir / "a.zip", {{"root", "/", 0120777}, {"a/b.txt", "b"}, {"a/c/d.txt", "d"}});
    write(dir / "a.zip", dir / "b.7z", {}, options(Format::sevenZ));
    // An exact set: had the walk gone through the link, paths below "root" would be here as well.
    // "a" and "a/c" are absent because the source has no entries for them, and a rebuild doesn't
    // invent any.
    EXPECT_EQ(paths(listing(dir / "b.7z")), (std::set<std::string>{"root", "a/b.txt", "a/c/d.txt"}));
    const auto got = contents(dir / "b.7z");
    EXPECT_EQ(got.at("root"), "->/");
    EXPECT_EQ(got.at("a/b.txt"), "b");
}

// User attributes travel in a companion entry and come back on extraction;
// macOS's own bookkeeping, links and in-memory data get none.
TEST(SevenZipWriter, UserAttributesTravelInSidecars) {
    TempDir tmp;
    const auto folder = folderWithUserAttributes(tmp / "xattr");
    if (!folder) GTEST_SKIP() << "neither the temporary nor the build folder keeps user attributes";
    // The fallback folder is shared by all runs, so the process id keeps two test processes apart.
    // The remove before the create clears what an earlier run with the same id may have left.
    const fs::path work = *folder / ("writer-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    // Runs on every way out of the test, a failed ASSERT included. It is needed because the work
    // folder may lie in the build folder, outside the TempDir.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{work};

    // The size is passed along, so values with zero bytes and the empty value are stored exactly.
    // A failed ASSERT leaves only the lambda, and the test goes on.
    auto set = [](const fs::path& p, const std::string& name, const std::string& value) {
        ASSERT_EQ(::setxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
    };
    TestSupport::writeFile(work / "file", "content");
    set(work / "file", "user.test", "hello");
    set(work / "file", "user.empty", "");
    set(work / "file", "user.com.apple.quarantine", "0083;x");
    // Finder info has a fixed size of 32 bytes, here 8 letters and 24 zeros.
    const std::string finderInfo = "TEXTttxt" + std::string(24, '\0');
    set(work / "file", "user.com.apple.FinderInfo", finderInfo);
    TestSupport::writeFile(work / "quarantined", "q");
    set(work / "quarantined", "user.com.apple.quarantine", "0083;x");
    fs::create_directories(work / "parent/folder");
    set(work / "parent/folder", "user.colour", "red");
    fs::create_symlink("file", work / "link");

    const fs::path zip = work / "out.zip";
    write(std::nullopt, zip,
          {ArchiveUpdateItem::addFile("file", work / "file"), ArchiveUpdateItem::addFile("quarantined", work / "quarantined"),
           ArchiveUpdateItem::addDirectory("parent/folder", work / "parent/folder"),
           ArchiveUpdateItem::addDirectory("bare"), ArchiveUpdateItem::addFile("link", work / "link"),
           ArchiveUpdateItem::addData("data", {'d'})},
          options(Format::zip));
    // Two companions in all. "quarantined" has none, since its single attribute is left behind,
    // and neither has "link", although the file it points at has attributes. The folder's
    // companion sits beside it, under __MACOSX/parent.
    EXPECT_EQ(paths(listing(zip)), (std::set<std::string>{"file", "quarantined", "parent/folder", "bare", "link", "data",
                                                          "__MACOSX/._file", "__MACOSX/parent/._folder"}));

    const fs::path out = work / "x";
    SevenZipArchive(zip).extractAll(out);
    // Tells an absent attribute from an empty one: getxattr gives -1 for the first, which becomes
    // nullopt, and 0 for the second, which becomes "". The buffer covers the short values used
    // here.
    auto get = [](const fs::path& p, const std::string& name) -> std::optional<std::string> {
        char buffer[256];
        const ssize_t n = ::getxattr(p.c_str(), name.c_str(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    };
    EXPECT_EQ(get(out / "file", "user.test"), "hello");
    EXPECT_EQ(get(out / "file", "user.empty"), "");
    EXPECT_EQ(get(out / "file", "user.com.apple.FinderInfo"), finderInfo);
    EXPECT_EQ(get(out / "file", "user.com.apple.quarantine"), std::nullopt);
    EXPECT_EQ(get(out / "parent/folder", "user.colour"), "red");
    // Extraction puts the companions' contents back on the files they belong to and leaves no
    // __MACOSX folder behind.
    EXPECT_FALSE(fs::exists(out / "__MACOSX"));

    // A rebuild carries them on (extracted, merged, packed again).
    const fs::path rebuilt = work / "rebuilt.7z";
    write(zip, rebuilt, {}, options(Format::sevenZ));
    EXPECT_TRUE(paths(listing(rebuilt)).count("__MACOSX/._file"));
    const fs::path out2 = work / "y";
    SevenZipArchive(rebuilt).extractAll(out2);
    EXPECT_EQ(get(out2 / "file", "user.test"), "hello");
    EXPECT_EQ(get(out2 / "parent/folder", "user.colour"), "red");

    // A folder with no entry of its own, whose companion carried an attribute,
    // comes back as a folder entry; its plain subfolder does not.
    const fs::path implicit = work / "implicit.zip";
    makeZip(implicit, {{"a/b/c.txt", "c"}, {"__MACOSX/._a", companion("colour", "blue")}});
    write(implicit, work / "implicit.7z", {}, options(Format::sevenZ));
    // "a" gains an entry because its attribute needs something to belong to. "a/b" carries nothing
    // and stays implied by the path of c.txt.
    EXPECT_EQ(paths(listing(work / "implicit.7z")), (std::set<std::string>{"a", "a/b/c.txt", "__MACOSX/._a"}));
    const fs::path out3 = work / "z";
    SevenZipArchive(work / "implicit.7z").extractAll(out3);
    // The companion stores the plain name "colour"; on disk the attribute appears under "user.",
    // the prefix that Linux requires.
    EXPECT_EQ(get(out3 / "a", "user.colour"), "blue");
}

// A process killed in the middle of an in-place save leaves the original
// intact; at most hidden temporary files remain beside it.
TEST(SevenZipWriter, KilledInPlaceSaveLeavesTheOriginal) {
    // Two folders, so that the scratch files of the rebuild stay out of dir. The hidden file that
    // grows beside the original can then only be the new archive.
    TempDir dir, scratch;
    {
        // The block closes the stream, so all data is on disk before 7zz reads it. 256 chunks of 1
        // MiB make 256 MiB, enough to leave time for the kill; random bytes can't be compressed,
        // so the new archive grows to about the same size and surely passes the 8 MiB mark.
        std::ofstream big(dir / "big.bin", std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(::getrandom(chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
            big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    sevenZip({"-t7z", "-mx=0", "big.7z", "big.bin"}, dir.path());
    fs::remove(dir / "big.bin");
    const fs::path archive = dir / "big.7z";
    const std::string original = TestSupport::readFile(archive);

    // The child saves while the parent watches the folder. It may only leave through _exit:
    // returning or throwing would run the parent's TempDir destructors and the rest of the test
    // run a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // Rewrite is set and the level goes from 0 to 1, so the whole 256 MiB is encoded again
            // and the save can't end quickly by copying the packed data.
            write(archive, archive, {ArchiveUpdateItem::addData("new.txt", {'n'})}, options(Format::sevenZ, 1), {},
                  true, {}, scratch.path());
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    // Kill once the new archive is well under way beside the original.
    ASSERT_TRUE(TestSupport::killWhenHiddenFileGrows(child, dir.path(), 8u << 20))
        << "the save ended before it could be killed, or never got under way";

    // The signal arrives before the new archive has taken the original's place, so the old file
    // must still be there byte for byte. EXPECT_TRUE keeps 256 MiB out of a failure message.
    EXPECT_TRUE(TestSupport::readFile(archive) == original) << "the original changed";
    // Just big.bin: new.txt belonged to the save that was killed.
    EXPECT_EQ(SevenZipArchive(archive).entries().size(), 1u);
    EXPECT_TRUE(testsClean(archive));
    // A killed process can't clean up, so leftovers are allowed as long as they are hidden regular
    // files. A visible one could be taken for a finished archive.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name == "big.7z") continue;
        EXPECT_EQ(name[0], '.') << name;
        EXPECT_TRUE(e.is_regular_file()) << name;
    }
}

namespace {

std::vector<ArchiveUpdateItem> oneFile(const std::string& text) {
    return {ArchiveUpdateItem::addData("note.txt", std::vector<uint8_t>(text.begin(), text.end()))};
}

}  // namespace

// A new archive replaces nothing at its name: the name is claimed only when
// the finished archive is moved there, so what is there by then (placed
// before the write here) keeps its bytes and the archive takes the next name.
TEST(SevenZipWriter, NewArchivesTakeTheNextFreeNameAndReplaceNothing) {
    struct Case {
        std::string name;
        std::vector<std::string> present;  // "x/" is a folder
        std::string written;
    };
    // The number goes before the extension and starts at 2; a name without an extension gets it at
    // the end. A folder blocks a name as a file does. "report.zip.001" blocks "report.zip"
    // although that name itself is free, since it would look like a volume of the new archive.
    const std::vector<Case> cases = {
        {"report.zip", {}, "report.zip"},
        {"report.zip", {"report.zip"}, "report 2.zip"},
        {"report.zip", {"report.zip", "report 2.zip"}, "report 3.zip"},
        {"report.zip", {"report.zip/"}, "report 2.zip"},
        {"report.zip", {"report.zip.001"}, "report 2.zip"},
        {"notes", {"notes"}, "notes 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " beside " + std::to_string(c.present.size()) + " item(s)");
        TempDir dir;
        for (const std::string& p : c.present) {
            if (p.ends_with('/')) fs::create_directory(dir / p.substr(0, p.size() - 1));
            else TestSupport::writeFile(dir / p, "keep " + p);
        }
        // The path asked for is only a wish; callers have to use the returned one to find the
        // archive.
        const fs::path written =
            SevenZipArchive::writeNewArchive(dir / c.name, oneFile("new"), options(Format::zip), {});
        EXPECT_EQ(written, dir / c.written);
        EXPECT_EQ(contents(written), (std::map<std::string, std::string>{{"note.txt", "new"}}));
        for (const std::string& p : c.present) {
            if (!p.ends_with('/')) {
                EXPECT_EQ(TestSupport::readFile(dir / p), "keep " + p);
            }
        }
        // Nothing of the write is left beside it.
        std::set<std::string> names;
        // Folder names lose the slash that marked them in the table, because directory listings
        // give them without it.
        for (const std::string& p : c.present) names.insert(p.ends_with('/') ? p.substr(0, p.size() - 1) : p);
        names.insert(c.written);
        EXPECT_EQ(namesIn(dir.path()), names);
    }
}

TEST(SevenZipWriter, AFailedNewArchiveLeavesNothing) {
    TempDir dir;
    TestSupport::writeFile(dir / "a.zip", "keep");
    // The name is taken, so the archive would have become "a 2.zip". The callback cancels at its
    // first call, and neither that name nor a temporary file may remain.
    const SevenZipError error = errorOf([&] {
        SevenZipArchive::writeNewArchive(dir / "a.zip", oneFile("x"), options(Format::zip), [](uint64_t, uint64_t) {
            return false;
        });
    });
    EXPECT_EQ(error.kind(), Kind::cancelled);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"a.zip"});
    EXPECT_EQ(TestSupport::readFile(dir / "a.zip"), "keep");
}

// A tar's devices and FIFOs cannot be read back into files, so a rebuild
// into another format leaves them out instead of failing or turning them
// into empty files; every other entry keeps its bytes.
TEST(SevenZipWriter, ARebuildLeavesOutDevicesAndFifos) {
    TempDir dir;
    const fs::path tar = dir / "special.tar";
    TestSupport::python(R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT) as t:
    for name, kind in (('a.txt', tarfile.REGTYPE), ('pipe', tarfile.FIFOTYPE), ('d/dev', tarfile.CHRTYPE),
                       ('z.txt', tarfile.REGTYPE)):
        info = tarfile.TarInfo(name)
        info.type = kind
        data = name.encode() if kind == tarfile.REGTYPE else b''
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
)",
                        {tar.string()});
    // Both formats differ from tar, so each write has to extract and pack again; nothing can be
    // copied over as it is.
    for (const Format format : {Format::zip, Format::sevenZ}) {
        const fs::path out = dir / (format == Format::zip ? "out.zip" : "out.7z");
        SCOPED_TRACE(out.filename().string());
        write(tar, out, {}, options(format));
        const std::set<std::string> listed = paths(listing(out));
        // Checked name by name and not as an exact set, which leaves open whether the folder "d"
        // gets an entry once its only item is left out.
        EXPECT_TRUE(listed.count("a.txt") && listed.count("z.txt"));
        EXPECT_FALSE(listed.count("pipe"));
        EXPECT_FALSE(listed.count("d/dev"));
        const auto got = contents(out);
        // The script stored each regular file's own name as its data, so a swapped or emptied file
        // would be noticed.
        EXPECT_EQ(got.at("a.txt"), "a.txt");
        EXPECT_EQ(got.at("z.txt"), "z.txt");
    }
}
