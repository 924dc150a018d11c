// Writing archives through the bridge, checked with the 7zz command and with
// the bridge's own read side.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "SevenZipBridge/sevenzip_bridge.h"
#include "SevenZipBridge/sevenzip_bridge_write.h"
#include "TestSupport.h"

using TestSupport::TempDir;
namespace fs = std::filesystem;

namespace {

// The code starts at -1, which no test expects, so a result that was never filled in cannot pass
// for one of the codes checked here: 0 for success, 1 for an error, 2 for a stop by the progress
// callback.
struct WriteResult {
    int32_t code = -1;
    std::string error;
};

// Runs one write and turns its C-style outcome into values the tests can compare. Without a source
// the archive is built from the records alone; with one, records may refer to its entries by
// index. The item strings are passed as raw pointers, so the Records object they came from must
// outlive the call.
WriteResult write(const fs::path& destination, const std::vector<SZUpdateItem>& items,
                  const SZUpdateOptions* options = nullptr, const char* source = nullptr,
                  bool (*progress)(uint64_t, uint64_t, void*) = nullptr, void* context = nullptr) {
    WriteResult r;
    char* error = reinterpret_cast<char*>(1);  // must be reset by the call
    r.code = sz_update_archive(source, nullptr, destination.c_str(), items.data(), static_cast<uint32_t>(items.size()),
                               options, progress, context, &error);
    // A call that left the pointer untouched would make this read address 1 and crash, so every
    // test using this helper also checks the reset. The text is copied before it is released with
    // free, and a null pointer leaves the error empty.
    if (error) {
        r.error = error;
        free(error);
    }
    return r;
}

// Value-initialisation zeroes every field not set here, so no password, method, dictionary or
// volume size is asked for. Solid needs its own start value: -1 means not set, while the 0 it
// would otherwise get means not solid.
SZUpdateOptions defaults(const char* format = "7z") {
    SZUpdateOptions o{};
    o.format = format;
    o.level = 5;
    o.solid = -1;
    return o;
}

// Keeps the strings records point to alive for a test.
struct Records {
    // A deque, because push_back leaves existing elements where they are. In a vector a
    // reallocation would move the strings, and the pointers already handed out to short ones,
    // which store their characters inside the object, would dangle.
    std::deque<std::string> texts;
    // The methods below return references into this vector. The next record may reallocate it, so
    // a reference may be used only until another record is added.
    std::vector<SZUpdateItem> items;

    // Stores a copy and returns a pointer that stays valid as long as this object lives, which
    // lets callers pass temporaries such as a joined path.
    const char* text(const std::string& s) {
        texts.push_back(s);
        return texts.back().c_str();
    }
    // Base of the records for new entries. UINT32_MAX stands for no source entry, since 0 is a
    // valid index, and an mtime of -1 means no time was given, since 0 is a valid time.
    SZUpdateItem& add(SZUpdateOp op, const std::string& archivePath) {
        SZUpdateItem item{};
        item.op = op;
        item.source_index = UINT32_MAX;
        item.archive_path = text(archivePath);
        item.mtime = -1;
        items.push_back(item);
        return items.back();
    }
    // Mode and time stay unset here, so they are taken from the file on disk unless the caller
    // fills them in through the returned reference.
    SZUpdateItem& file(const std::string& archivePath, const fs::path& disk) {
        SZUpdateItem& item = add(SZ_OP_ADD_FILE, archivePath);
        item.disk_path = text(disk.string());
        return item;
    }
    // The size is taken from the string rather than from a terminator, because the bytes may
    // contain zeros, as random data does. There is no file to take a mode from, so a regular file
    // with 0644 is set.
    SZUpdateItem& data(const std::string& archivePath, const std::string& bytes) {
        SZUpdateItem& item = add(SZ_OP_ADD_DATA, archivePath);
        const char* kept = text(bytes);
        item.data = kept;
        item.data_size = bytes.size();
        item.posix_permissions = 0100644;
        return item;
    }
    // Needs no folder on disk: the type bit and 0755 are given in the mode. The tree method adds a
    // disk path afterwards for folders that do exist.
    SZUpdateItem& directory(const std::string& archivePath) {
        SZUpdateItem& item = add(SZ_OP_ADD_DIRECTORY, archivePath);
        item.is_directory = true;
        item.posix_permissions = 040755;
        return item;
    }
    // Record about an entry the source archive already has. A null path, a zero mode and an mtime
    // of -1 leave those values to the source entry; whatever is set replaces them.
    SZUpdateItem& source(SZUpdateOp op, uint32_t index, const char* newPath = nullptr) {
        SZUpdateItem item{};
        item.op = op;
        item.source_index = index;
        item.archive_path = newPath ? text(newPath) : nullptr;
        item.mtime = -1;
        items.push_back(item);
        return items.back();
    }
    // Every file and folder below root, paths relative to it.
    void tree(const fs::path& root) {
        // The directory iterator gives no fixed order. The sorted set makes the records the same
        // on every run and puts a folder before its contents, such as sub before sub/text.txt.
        std::set<fs::path> all;
        for (const auto& e : fs::recursive_directory_iterator(root)) all.insert(e.path());
        for (const fs::path& p : all) {
            const std::string rel = p.lexically_relative(root).string();
            // symlink_status does not follow links, so a link to a folder becomes a file record
            // instead of a folder.
            if (fs::is_directory(fs::symlink_status(p))) directory(rel).disk_path = text(p.string());
            else file(rel, p);
        }
    }
};

// 7zz l -slt: one map of fields per entry, keyed by path; the archive's own
// fields under "".
std::map<std::string, std::map<std::string, std::string>> technicalListing(const fs::path& archive,
                                                                           const std::string& password = "") {
    // The -p switch is passed even with an empty password; without it 7zz would stop and ask for
    // one when it meets encrypted names.
    std::vector<std::string> argv{"7zz", "l", "-slt", "-p" + password, archive.string()};
    const auto r = TestSupport::run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::map<std::string, std::map<std::string, std::string>> out;
    std::map<std::string, std::string> current;
    bool inEntries = false;
    std::string currentPath;
    size_t start = 0;
    // Files the collected fields under the entry's path, or under "" while the archive's own block
    // is being read. Empty maps are skipped, so several blank lines in a row add nothing.
    auto flush = [&] {
        if (!current.empty()) out[inEntries ? current["Path"] : ""] = current;
        current.clear();
    };
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        // The dashed line ends the archive's own block. The flush has to come before inEntries
        // changes, or those fields would be filed under the archive's path instead of "".
        if (line.rfind("----------", 0) == 0) {
            flush();
            inEntries = true;
            continue;
        }
        if (line.empty()) {
            // Before the dashed line a blank line does not end the block, so all of the archive's
            // fields collect in one map.
            if (inEntries) flush();
            continue;
        }
        // Splits at the first separator, so a value may itself contain one. For "Size = 15" eq is
        // 4, the key is the first 4 characters and the value starts at 4 + 3 = 7.
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) current[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // Stores the last entry when the output ends without a blank line after it.
    flush();
    return out;
}

// The t command unpacks every entry and checks it without writing files, so a damaged archive
// gives a non-zero exit code.
bool testPasses(const fs::path& archive, const std::string& password = "") {
    return TestSupport::run({"7zz", "t", "-p" + password, archive.string()}).exitCode == 0;
}

// Lists only the folder's direct children, hidden ones included, so comparing the set with the
// expected names also reveals temporary files a write left behind.
std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Repeatable xorshift text over ten characters, so it carries about 3.3 bits per byte and shrinks
// well, yet not to almost nothing. The + 1 matters for seed 0: the state starts at 1, while from 0
// the shifts would stay at 0 and yield only the letter a.
std::string compressibleText(unsigned seed, size_t size) {
    std::string text;
    uint32_t state = seed * 2654435761u + 1;
    while (text.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text.push_back("abcdefgh \n"[state % 10]);
    }
    return text;
}

// The fixed start value gives the same bytes on every run, and the data does not compress, so
// archive sizes can be predicted from it.
std::string randomBytes(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 88172645463325252ull;
    for (size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Each step yields 8 bytes and the last copy is cut to what is left: for 2500 bytes the
        // step at 2496 copies 4.
        memcpy(&bytes[i], &state, std::min<size_t>(8, size - i));
    }
    return bytes;
}

// The sources sit in a folder of their own, so archives written next to it are not picked up by
// Records::tree. The total of 300006 bytes also decides the dictionary size that the method tests
// expect.
fs::path makeTree(const TempDir& dir) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "sub");
    TestSupport::writeFile(src / "a.txt", "hello\n");
    TestSupport::writeFile(src / "sub" / "text.txt", compressibleText(1, 300000));
    return src;
}

// Lets a unique_ptr own a handle, so that it is closed when a test returns early on a failed
// assertion.
struct Closer {
    void operator()(SZArchiveHandle* h) const { sz_close(h); }
};

// Opens an archive through the bridge and maps its entries by path; of two entries with the same
// path the later one stays. The handle is left with the caller and remains open while the entries
// are inspected. Passing the same holder again closes the archive it held before.
std::map<std::string, SZEntry> readBack(const fs::path& archive, std::unique_ptr<SZArchiveHandle, Closer>& holder,
                                        const char* password = nullptr) {
    char* error = nullptr;
    holder.reset(sz_open(archive.c_str(), password, nullptr, &error));
    EXPECT_TRUE(holder) << (error ? error : "");
    free(error);
    std::map<std::string, SZEntry> out;
    // A failed open leaves the holder empty, and the check in the condition keeps a null handle
    // away from the bridge. The test then sees an empty map.
    for (int32_t i = 0; holder && i < sz_entry_count(holder.get()); ++i) {
        // Not initialised, so it may be read only after sz_get_entry has returned true.
        SZEntry e;
        if (sz_get_entry(holder.get(), static_cast<uint32_t>(i), &e)) out[e.path] = e;
    }
    return out;
}

}  // namespace

TEST(BridgeWrite, WritesFilesFoldersAndDataIn7zAndZip) {
    TempDir dir;
    const fs::path src = makeTree(dir);
    // The upper-case spellings check that the format name is matched without regard to case.
    for (const char* format : {"7z", "zip", "ZIP", "7Z"}) {
        SCOPED_TRACE(format);
        Records r;
        r.tree(src);
        r.data("memory/note.txt", "held in memory\n");
        r.directory("empty");
        const SZUpdateOptions o = defaults(format);
        const fs::path out = dir / (std::string("out.") + format);
        const auto w = write(out, r.items, &o);
        ASSERT_EQ(w.code, 0) << w.error;
        EXPECT_TRUE(w.error.empty());
        EXPECT_TRUE(testPasses(out));
        auto listing = technicalListing(out);
        const std::string type = listing[""]["Type"];
        EXPECT_EQ(type, std::string(format) == "7z" || std::string(format) == "7Z" ? "7z" : "zip");
        std::set<std::string> paths;
        for (const auto& [path, fields] : listing)
            if (!path.empty()) paths.insert(path);
        // There is no entry for the folder memory: only records become entries, and parent folders
        // are not added for a file's path.
        EXPECT_EQ(paths, (std::set<std::string>{"a.txt", "sub", "sub/text.txt", "memory/note.txt", "empty"}));
        // "held in memory" has 14 characters, and the line feed makes 15.
        EXPECT_EQ(listing["memory/note.txt"]["Size"], "15");
        EXPECT_EQ(listing["sub/text.txt"]["Size"], "300000");
        EXPECT_EQ(listing["empty"]["Attributes"].substr(0, 1), "D");
    }

    // No options at all: a 7z archive with the library's defaults.
    Records r;
    r.data("x.txt", "x");
    ASSERT_EQ(write(dir / "plain", r.items).code, 0);
    EXPECT_EQ(technicalListing(dir / "plain")[""]["Type"], "7z");

    // Both refusals below reuse the valid record from above, so only the format name can be the
    // reason. The message repeats the name exactly as it was passed, capital letter included.
    const SZUpdateOptions rar = defaults("rar");
    const auto refused = write(dir / "x.rar", r.items, &rar);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.error, "Unsupported or non-writable format: rar");
    const SZUpdateOptions readOnly = defaults("Iso");
    EXPECT_EQ(write(dir / "x.iso", r.items, &readOnly).error, "Unsupported or non-writable format: Iso");
    EXPECT_FALSE(fs::exists(dir / "x.rar"));
}

TEST(BridgeWrite, MethodsLevelsAndEncryptionReachTheArchive) {
    TempDir dir;
    const fs::path src = makeTree(dir);
    Records r;
    r.tree(src);

    // One combination of settings with what 7zz should report for it. The options hold plain
    // pointers, which stay valid here because the cases set them to string literals.
    struct Case {
        std::string name;
        SZUpdateOptions options;
        std::string password;      // to read it back
        std::string entryMethod;   // Method of sub/text.txt as 7zz reports it
        // True where the entry names themselves are encrypted, so that even listing fails with a
        // wrong password.
        bool namesNeedPassword = false;
    };
    std::vector<Case> cases;
    // Starts from the defaults of the format and lets the tweak change only what the case is
    // about, before the case is copied into the list.
    auto add = [&](std::string name, const char* format, auto&& tweak, std::string password, std::string method,
                   bool hidden = false) {
        Case c{std::move(name), defaults(format), std::move(password), std::move(method), hidden};
        tweak(c.options);
        cases.push_back(c);
    };
    // 7zz shows the dictionary as a power of two: 128 KiB is 2^17, hence LZMA:17.
    add("7z lzma level 9", "7z", [](SZUpdateOptions& o) { o.method = "lzma"; o.level = 9; o.dictionary_size = 128u << 10; },
        "", "LZMA:17");
    // The word size becomes the order, o8, and the 2 MiB dictionary becomes the memory size, 2^21
    // bytes, hence mem21.
    add("7z PPMd", "7z", [](SZUpdateOptions& o) { o.method = "PPMd"; o.dictionary_size = 2u << 20; o.word_size = 8; },
        "", "PPMD:o8:mem21");
    add("7z bzip2", "7z", [](SZUpdateOptions& o) { o.method = "bzip2"; }, "", "BZip2");
    add("7z copy", "7z", [](SZUpdateOptions& o) { o.method = "copy"; }, "", "Copy");
    // The non-ASCII letter checks that the bridge and the 7zz command turn the same text into the
    // same key. The 384k in the method is the dictionary cut down to the data: 300006 bytes exceed
    // 256 KiB (262144) but fit into 384 KiB (393216).
    add("7z AES", "7z", [](SZUpdateOptions& o) { o.password = "pässword"; }, "pässword", "LZMA2:384k 7zAES:19");
    add("7z AES headers", "7z", [](SZUpdateOptions& o) { o.password = "pw"; o.encrypt_headers = 1; }, "pw",
        "LZMA2:384k 7zAES:19", true);
    // An empty password counts as none when writing: nothing is encrypted, although header
    // encryption is asked for.
    add("7z empty password", "7z", [](SZUpdateOptions& o) { o.password = ""; o.encrypt_headers = 1; }, "", "LZMA2:384k");
    add("zip deflate 9", "zip", [](SZUpdateOptions& o) { o.method = "deflate"; o.level = 9; }, "", "Deflate");
    add("zip PPMd", "zip", [](SZUpdateOptions& o) { o.method = "ppmd"; o.dictionary_size = 16u << 20; o.word_size = 8; },
        "", "PPMd");
    add("zip AES by default", "zip", [](SZUpdateOptions& o) { o.password = "pw"; }, "pw", "AES-256 Deflate");
    add("zip ZipCrypto", "zip", [](SZUpdateOptions& o) { o.password = "pw"; o.zip_encryption = "ZipCrypto"; }, "pw",
        "ZipCrypto Deflate");
    // Zip has no encrypted file list, so the option has no effect: the data is encrypted, but the
    // names can be listed with any password.
    add("zip encrypt headers ignored", "zip", [](SZUpdateOptions& o) { o.password = "pw"; o.encrypt_headers = 1; },
        "pw", "AES-256 Deflate");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out";
        // Every case writes to the same path, so the old result goes first and the checks can only
        // see this case's archive.
        fs::remove(out);
        const auto w = write(out, r.items, &c.options);
        ASSERT_EQ(w.code, 0) << w.error;
        EXPECT_TRUE(testPasses(out, c.password));
        auto listing = technicalListing(out, c.password);
        EXPECT_EQ(listing["sub/text.txt"]["Method"], c.entryMethod);
        EXPECT_EQ(listing["sub/text.txt"]["Encrypted"], c.password.empty() ? "-" : "+");
        // Listing reads only the names, so a wrong password does no harm while just the data is
        // encrypted. It fails exactly where the headers are encrypted too.
        const auto withoutPassword = TestSupport::run({"7zz", "l", "-pwrong", out.string()});
        EXPECT_EQ(withoutPassword.exitCode != 0, c.namesNeedPassword) << withoutPassword.out;
    }

    // Settings the format refuses are reported, and nothing is written.
    SZUpdateOptions bad = defaults("zip");
    // Zip compresses each entry on its own and has no solid setting to switch on.
    bad.solid = 1;
    const auto w = write(dir / "bad.zip", r.items, &bad);
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.error, "7-Zip does not accept these settings for this format and method");
    EXPECT_FALSE(fs::exists(dir / "bad.zip"));
}

TEST(BridgeWrite, SolidModeAndBlockSizes) {
    TempDir dir;
    Records r;
    // Four files of 50000 bytes each: one block means all were packed together, four means each on
    // its own.
    for (int i = 0; i < 4; ++i) r.data("f" + std::to_string(i) + ".txt", compressibleText(i, 50000));
    struct Case {
        int8_t solid;
        // 0 leaves the size unset and UINT64_MAX means no limit. With 100000 two files of 50000
        // bytes fill a block, so four files make two blocks.
        uint64_t block;
        std::string solidField;
        std::string blocks;
    };
    const std::vector<Case> cases{
        {-1, 0, "+", "1"},          // not set: the format's default
        {0, 0, "-", "4"},
        {0, 100000, "-", "4"},      // not solid wins over a block size
        {0, UINT64_MAX, "-", "4"},
        {1, 0, "+", "1"},
        {1, UINT64_MAX, "+", "1"},
        {-1, UINT64_MAX, "+", "1"},
        {1, 100000, "+", "2"},      // two files fill a 100000-byte block
        {-1, 100000, "+", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.solid) << " / " << c.block);
        SZUpdateOptions o = defaults();
        o.solid = c.solid;
        o.solid_block_size = c.block;
        const fs::path out = dir / "s.7z";
        fs::remove(out);
        ASSERT_EQ(write(out, r.items, &o).code, 0);
        auto listing = technicalListing(out);
        EXPECT_EQ(listing[""]["Solid"], c.solidField);
        EXPECT_EQ(listing[""]["Blocks"], c.blocks);
    }
}

TEST(BridgeWrite, VolumesAreExactAndNeverOverwritten) {
    TempDir dir;
    const fs::path data = dir / "random.bin";
    TestSupport::writeFile(data, randomBytes(25u << 20));
    Records r;
    r.file("random.bin", data);
    SZUpdateOptions o = defaults();
    // Level 0 stores the data as it is, so 25 MiB fill two volumes of 10 MiB and leave 5 MiB plus
    // the archive's headers for the third. That is why the third must be larger than 5 MiB but
    // smaller than 10.
    o.level = 0;
    o.volume_size = 10u << 20;
    const fs::path base = dir / "x.7z";
    auto w = write(base, r.items, &o);
    ASSERT_EQ(w.code, 0) << w.error;
    EXPECT_EQ(fs::file_size(dir / "x.7z.001"), 10u << 20);
    EXPECT_EQ(fs::file_size(dir / "x.7z.002"), 10u << 20);
    EXPECT_GT(fs::file_size(dir / "x.7z.003"), 5u << 20);
    EXPECT_LT(fs::file_size(dir / "x.7z.003"), 10u << 20);
    EXPECT_FALSE(fs::exists(dir / "x.7z.004"));
    EXPECT_FALSE(fs::exists(base));
    EXPECT_TRUE(testPasses(dir / "x.7z.001"));

    // A left-over second volume stops the next write; the first volume it had
    // made is removed again and the old file keeps its bytes.
    fs::remove(dir / "x.7z.001");
    // With the first and third volumes gone, the write can start normally and meets the old file
    // only when it needs its second volume.
    fs::remove(dir / "x.7z.003");
    const std::string second = TestSupport::readFile(dir / "x.7z.002");
    w = write(base, r.items, &o);
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.error, "x.7z.002 already exists. Pick another name, or move the old volumes away first.");
    EXPECT_FALSE(fs::exists(dir / "x.7z.001"));
    EXPECT_FALSE(fs::exists(dir / "x.7z.003"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 10 MiB of binary data.
    EXPECT_TRUE(TestSupport::readFile(dir / "x.7z.002") == second);

    // Small volumes of a zip: every one but the last is full.
    SZUpdateOptions zip = defaults("zip");
    zip.level = 0;
    zip.volume_size = 1000;
    Records small;
    // Stored without compression, 2500 bytes fill two volumes of 1000; the last 500 and the zip
    // headers go into the third.
    small.data("a.bin", randomBytes(2500));
    ASSERT_EQ(write(dir / "s.zip", small.items, &zip).code, 0);
    EXPECT_EQ(fs::file_size(dir / "s.zip.001"), 1000u);
    EXPECT_EQ(fs::file_size(dir / "s.zip.002"), 1000u);
    EXPECT_TRUE(fs::exists(dir / "s.zip.003"));
    EXPECT_TRUE(testPasses(dir / "s.zip.001"));
}

TEST(BridgeWrite, UpdatesKeepRenameAndDropSourceEntries) {
    TempDir dir;
    TestSupport::python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for n in ['one.txt', 'two.txt', 'three.txt']:
        z.writestr(n, n * 100)
)",
                        {(dir / "src.zip").string()});
    // Kept entries 0 and 2, one added; the options ask for 7z, but the
    // source's own handler writes, so the result is a zip.
    Records r;
    // Entries are numbered in the order they were written: one.txt is 0, two.txt 1, three.txt 2.
    // No record mentions 1, and that alone drops two.txt.
    r.source(SZ_OP_KEEP, 0);
    r.source(SZ_OP_KEEP, 2);
    r.data("four.txt", "four");
    const SZUpdateOptions o = defaults("7z");
    const auto w = write(dir / "out.zip", r.items, &o, (dir / "src.zip").c_str());
    ASSERT_EQ(w.code, 0) << w.error;
    EXPECT_TRUE(testPasses(dir / "out.zip"));
    auto listing = technicalListing(dir / "out.zip");
    EXPECT_EQ(listing[""]["Type"], "zip");
    std::set<std::string> paths;
    for (const auto& [path, fields] : listing)
        if (!path.empty()) paths.insert(path);
    EXPECT_EQ(paths, (std::set<std::string>{"one.txt", "three.txt", "four.txt"}));
    // The content is the 9-character name repeated 100 times, which shows that the right entry was
    // kept under this name.
    EXPECT_EQ(listing["three.txt"]["Size"], "900");

    // Renaming a folder and its file in a 7z keeps the folder a folder and
    // both times and modes: the record leaves them to the source entry.
    const fs::path src = dir / "tree";
    fs::create_directories(src / "d");
    TestSupport::writeFile(src / "d" / "f.txt", "content");
    ::chmod((src / "d" / "f.txt").c_str(), 0640);
    Records make;
    make.directory("d").mtime = 1000000000;
    // The reference stays valid because no record is added after it. The mode is not set, so the
    // 0640 given to the file on disk is what gets stored.
    SZUpdateItem& f = make.file("d/f.txt", src / "d" / "f.txt");
    f.mtime = 1200000000;
    ASSERT_EQ(write(dir / "src.7z", make.items).code, 0);
    std::unique_ptr<SZArchiveHandle, Closer> h;
    // The indices are looked up by path, because the order of entries in the archive need not be
    // that of the records.
    auto before = readBack(dir / "src.7z", h);
    Records move;
    move.source(SZ_OP_SET_PROPERTIES, before.at("d").index, "e");
    move.source(SZ_OP_SET_PROPERTIES, before.at("d/f.txt").index, "e/g.txt");
    ASSERT_EQ(write(dir / "moved.7z", move.items, nullptr, (dir / "src.7z").c_str()).code, 0);
    // Reusing h closes src.7z. From the earlier map only the indices are needed after this.
    auto after = readBack(dir / "moved.7z", h);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after.at("e").isDir);
    EXPECT_EQ(after.at("e").mtime, 1000000000);
    EXPECT_EQ(after.at("e").mode, 040755u);
    EXPECT_FALSE(after.at("e/g.txt").isDir);
    EXPECT_EQ(after.at("e/g.txt").mtime, 1200000000);
    EXPECT_EQ(after.at("e/g.txt").mode, 0100640u);
    EXPECT_EQ(after.at("e/g.txt").size, 7u);

    // A record's own values win over the source entry's.
    Records own;
    SZUpdateItem& g = own.source(SZ_OP_SET_PROPERTIES, before.at("d/f.txt").index, "h.txt");
    g.mtime = 1300000000;
    g.posix_permissions = 0100600;
    ASSERT_EQ(write(dir / "own.7z", own.items, nullptr, (dir / "src.7z").c_str()).code, 0);
    auto ownEntries = readBack(dir / "own.7z", h);
    EXPECT_EQ(ownEntries.at("h.txt").mtime, 1300000000);
    EXPECT_EQ(ownEntries.at("h.txt").mode, 0100600u);

    const auto missing = write(dir / "x.7z", own.items, nullptr, (dir / "nothing.7z").c_str());
    EXPECT_EQ(missing.error, "Cannot open source archive: " + (dir / "nothing.7z").string());
    TestSupport::writeFile(dir / "noise.bin", randomBytes(3000));
    const auto notArchive = write(dir / "x.7z", own.items, nullptr, (dir / "noise.bin").c_str());
    EXPECT_EQ(notArchive.error, "Failed to open source archive (no format matched): " + (dir / "noise.bin").string());
    // Plain letters read as Base64, a format that is never written.
    TestSupport::writeFile(dir / "letters.txt", "plainlettersonly");
    const auto readOnly = write(dir / "x.7z", own.items, nullptr, (dir / "letters.txt").c_str());
    EXPECT_EQ(readOnly.error, "Source archive format does not support writing");
    // Checked once for the three refusals above, which all named this destination.
    EXPECT_FALSE(fs::exists(dir / "x.7z"));
}

TEST(BridgeWrite, AddedFilesKeepLinksTimesAndModes) {
    TempDir dir;
    const fs::path target = dir / "target.txt";
    TestSupport::writeFile(target, "target content");
    ::chmod(target.c_str(), 0604);
    // The first value is the access time, the second the modification time that the archive should
    // store.
    struct timespec times[2] = {{1100000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    fs::create_symlink("target.txt", dir / "link");

    for (const char* format : {"7z", "zip"}) {
        SCOPED_TRACE(format);
        Records r;
        // The link is recorded as a link, not followed: its mode is the link type 0120000 with
        // 0777, and its content is the target's text, so its size is the 10 characters of
        // "target.txt" and not the 14 bytes of the file.
        r.file("link", dir / "link");
        r.file("from-disk.txt", target);  // time and mode from lstat
        SZUpdateItem& own = r.file("own.txt", target);
        own.mtime = 1500000000;
        own.posix_permissions = 0100640;
        const SZUpdateOptions o = defaults(format);
        const fs::path out = dir / (std::string("out.") + format);
        ASSERT_EQ(write(out, r.items, &o).code, 0);
        std::unique_ptr<SZArchiveHandle, Closer> h;
        auto entries = readBack(out, h);
        EXPECT_EQ(entries.at("link").mode, 0120777u);
        EXPECT_EQ(entries.at("link").size, std::string("target.txt").size());
        EXPECT_EQ(entries.at("from-disk.txt").mode, 0100604u);
        EXPECT_EQ(entries.at("from-disk.txt").mtime, 1100000000);
        EXPECT_EQ(entries.at("own.txt").mode, 0100640u);
        EXPECT_EQ(entries.at("own.txt").mtime, 1500000000);
        // 7zz restores the link as a link to the stored target.
        const fs::path x = dir / (std::string("x-") + format);
        ASSERT_EQ(TestSupport::run({"7zz", "x", "-snl", "-o" + x.string(), out.string()}).exitCode, 0);
        EXPECT_EQ(fs::read_symlink(x / "link"), "target.txt");
    }
}

TEST(BridgeWrite, ItemsThatCannotBeReadFailTheWrite) {
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO for reading normally waits for a writer, and none ever opens this one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Records r;
    r.file("fifo", fifo);
    // Runs apart, so that a write blocked on the FIFO fails the test instead of hanging it.
    auto pending = std::async(std::launch::async, [&] { return write(dir / "out.7z", r.items); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto w = pending.get();
    EXPECT_EQ(w.code, 1);
    EXPECT_EQ(w.error, "UpdateItems failed: Cannot open file: " + fifo.string());

    Records missing;
    // Uses add directly, because file would set the disk path that has to be missing here.
    missing.add(SZ_OP_ADD_FILE, "x");
    EXPECT_EQ(write(dir / "out.7z", missing.items).error, "UpdateItems failed: Missing disk path for ADD_FILE item");
    Records absent;
    absent.file("x", dir / "absent");
    EXPECT_EQ(write(dir / "out.7z", absent.items).error, "UpdateItems failed: Cannot open file: " + (dir / "absent").string());
    // None of the three failures left an archive or a temporary file; only the FIFO made above
    // remains.
    EXPECT_EQ(folderNames(dir.path()), (std::set<std::string>{"fifo"}));

    // The record is unreadable too, yet the error names the output: the destination is opened
    // before any item is read.
    const auto noFolder = write(dir / "no" / "out.7z", absent.items);
    EXPECT_EQ(noFolder.error, "Cannot create output file: " + (dir / "no" / "out.7z").string());
}

namespace {
struct ProgressLog {
    int calls = 0;
    int stopAt = 0;  // the call that answers false; 0 = never
    uint64_t lastCompleted = 0;
    uint64_t lastTotal = 0;
};
// Counts before it compares, so the first call is number 1 and a stopAt of 0 never matches. The
// values of the stopping call are recorded as well.
bool countingProgress(uint64_t completed, uint64_t total, void* context) {
    auto* log = static_cast<ProgressLog*>(context);
    ++log->calls;
    log->lastCompleted = completed;
    log->lastTotal = total;
    return log->calls != log->stopAt;
}
}  // namespace

TEST(BridgeWrite, ProgressAndStopping) {
    TempDir dir;
    Records r;
    r.data("big.txt", compressibleText(5, 4u << 20));

    ProgressLog all;
    ASSERT_EQ(write(dir / "ok.7z", r.items, nullptr, nullptr, countingProgress, &all).code, 0);
    EXPECT_GT(all.calls, 1);
    // The total is the unpacked size of the input, not the size of the archive.
    EXPECT_EQ(all.lastTotal, 4u << 20);

    for (int stopAt : {1, 2}) {
        SCOPED_TRACE(stopAt);
        ProgressLog stop;
        stop.stopAt = stopAt;
        const auto w = write(dir / "stopped.7z", r.items, nullptr, nullptr, countingProgress, &stop);
        EXPECT_EQ(w.code, 2);
        EXPECT_EQ(w.error, "Aborted by progress callback");
        // Equal counts show that the callback is not called again once it has answered false.
        EXPECT_EQ(stop.calls, stopAt);
    }
    EXPECT_EQ(folderNames(dir.path()), (std::set<std::string>{"ok.7z"}));

    // Volumes made before the stop are removed as well.
    SZUpdateOptions o = defaults();
    o.level = 0;
    // At level 0 the 4 MiB of data alone need four volumes of 1 MiB, so the fourth must exist.
    o.volume_size = 1u << 20;
    ProgressLog volumes;
    ASSERT_EQ(write(dir / "all.7z", r.items, &o, nullptr, countingProgress, &volumes).code, 0);
    ASSERT_TRUE(fs::exists(dir / "all.7z.004"));
    for (const std::string& name : folderNames(dir.path()))
        if (name.rfind("all.7z.", 0) == 0) fs::remove(dir / name);
    ProgressLog late;
    // The full run above counted the calls for this same input. Stopping one call before the last
    // ends the write late, when earlier volumes have already been made.
    late.stopAt = volumes.calls - 1;
    EXPECT_EQ(write(dir / "v.7z", r.items, &o, nullptr, countingProgress, &late).code, 2);
    EXPECT_EQ(folderNames(dir.path()), (std::set<std::string>{"ok.7z"}));
}

TEST(BridgeWrite, AFailedWriteLeavesTheOldDestinationAlone) {
    TempDir dir;
    const fs::path destination = dir / "archive.7z";
    Records first;
    first.data("old.txt", "old");
    ASSERT_EQ(write(destination, first.items).code, 0);
    ::chmod(destination.c_str(), 0600);
    const std::string old = TestSupport::readFile(destination);

    Records failing;
    failing.data("new.txt", compressibleText(2, 1u << 20));
    // The first record can be read and the second cannot, so the whole write has to fail although
    // there was something to put into the archive.
    failing.file("missing", dir / "missing");
    EXPECT_EQ(write(destination, failing.items).code, 1);
    EXPECT_TRUE(TestSupport::readFile(destination) == old);

    Records large;
    large.data("new.txt", compressibleText(2, 4u << 20));
    ProgressLog stop;
    stop.stopAt = 2;
    EXPECT_EQ(write(destination, large.items, nullptr, nullptr, countingProgress, &stop).code, 2);
    EXPECT_TRUE(TestSupport::readFile(destination) == old);
    EXPECT_EQ(folderNames(dir.path()), (std::set<std::string>{"archive.7z"}));

    // A successful write replaces it and keeps its permission bits; the
    // source may be the destination itself.
    Records update;
    update.source(SZ_OP_KEEP, 0);
    update.data("new.txt", "new");
    // The kept entry is read from the very file being replaced, so the old archive has to stay
    // readable until the new one is complete.
    ASSERT_EQ(write(destination, update.items, nullptr, destination.c_str()).code, 0);
    auto listing = technicalListing(destination);
    EXPECT_TRUE(listing.count("old.txt") && listing.count("new.txt"));
    struct stat st;
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode. The 0600 was set on the old file before,
    // so it can only have been carried over to the new one.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(folderNames(dir.path()), (std::set<std::string>{"archive.7z"}));
}
