// Stored names: raw bytes kept exactly, whether the format declares their
// encoding, and strict decoding with a chosen code page.
#include "XadTestSupport.h"

using namespace XadTest;
using TestSupport::TempDir;

namespace {

const std::string cyrillicUtf8 = "Привет/Мир.txt";

// A Zip holding one name in code page 866 without the UTF-8 flag, the way
// DOS-era tools wrote them; python's zipfile would flag it, so the bytes are
// patched in after writing.
fs::path makeCp866Zip(const fs::path& dir)
{
    const fs::path out = dir / "cp866.zip";
    TestSupport::python(R"(
import sys, zipfile
raw = 'Привет/Мир.txt'.encode('cp866')
placeholder = b'P' * len(raw)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(placeholder.decode('ascii'), b'hello')
    z.writestr('plain.txt', b'ascii name')
data = open(sys.argv[1], 'rb').read()
assert data.count(placeholder) == 2
open(sys.argv[1], 'wb').write(data.replace(placeholder, raw))
)",
                        {out.string()});
    return out;
}

}  // namespace

TEST(XadNames, Cp866ZipKeepsRawBytesAndDecodesOnlyWithTheRightCodePage)
{
    TempDir tmp;
    auto archive = openOrFail(makeCp866Zip(tmp.path()));
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->numberOfEntries(), 2);
    const auto dict = archive->dataForkParserDictionaryForEntry(0);
    ASSERT_TRUE(dict);
    const XAD::Path& name = dict->fileName;
    EXPECT_FALSE(name.encodingIsKnown());
    EXPECT_EQ(name.data(), "\x8f\xe0\xa8\xa2\xa5\xe2/\x8c\xa8\xe0.txt");
    EXPECT_FALSE(archive->resourceForkParserDictionaryForEntry(0));

    EXPECT_TRUE(name.canDecodeWithEncoding("ibm-866"));
    EXPECT_FALSE(name.canDecodeWithEncoding("UTF-8"));
    EXPECT_FALSE(name.canDecodeWithEncoding("no-such-code-page"));
    // Shift JIS leaves some of these bytes undefined: strict decoding refuses.
    EXPECT_FALSE(name.canDecodeWithEncoding("Shift_JIS"));

    // UTF-8 is in force at first: bytes that do not decode keep a visible
    // escaped form, so the entry is never nameless.
    EXPECT_EQ(archive->nameOfEntry(0), "%X8F\u0A22%XA5%XE2/%X8C%XA8%XE0.txt");
    EXPECT_EQ(archive->nameOfEntry(0), name.visibleStringWithEncoding("UTF-8"));
    EXPECT_EQ(name.visibleStringWithEncoding("no-such-code-page"), "%X8F%XE0%XA8%XA2%XA5%XE2/%X8C%XA8%XE0.txt");
    archive->setNameEncoding("ibm-866");
    EXPECT_EQ(archive->nameOfEntry(0), cyrillicUtf8);
    // A plain ASCII name counts as known and reads the same in any code page.
    EXPECT_TRUE(archive->dataForkParserDictionaryForEntry(1)->fileName.encodingIsKnown());
    EXPECT_EQ(archive->nameOfEntry(1), "plain.txt");

    // Whole extraction writes the names decoded with the encoding in force.
    ASSERT_TRUE(archive->extractTo(tmp / "out"));
    EXPECT_EQ(TestSupport::readFile(tmp / "out" / cyrillicUtf8), "hello");
}

// Which formats declare their names' encoding.
TEST(XadNames, EncodingIsKnownWhereTheFormatDeclaresIt)
{
    TempDir tmp;
    const fs::path src = tmp / "src";
    fs::create_directories(src);
    TestSupport::writeFile(src / "Привет.txt", "x");

    TestSupport::python(R"(
import sys, os, struct, zipfile, zlib, tarfile, io
d = sys.argv[1]
name = 'Привет.txt'
# Zip with the UTF-8 flag (python sets it for non-ASCII names).
with zipfile.ZipFile(os.path.join(d, 'flag.zip'), 'w') as z:
    z.writestr(name, b'x')
# Zip with a code page 866 name plus the Unicode path extra field.
raw = name.encode('cp866')
placeholder = b'Q' * len(raw)
info = zipfile.ZipInfo(placeholder.decode('ascii'))
utf8 = name.encode('utf-8')
info.extra = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, zlib.crc32(raw)) + utf8
with zipfile.ZipFile(os.path.join(d, 'upath.zip'), 'w') as z:
    z.writestr(info, b'x')
p = os.path.join(d, 'upath.zip')
data = open(p, 'rb').read()
open(p, 'wb').write(data.replace(placeholder, raw))
# Pax tar: names in UTF-8 records.
with tarfile.open(os.path.join(d, 'pax.tar'), 'w', format=tarfile.PAX_FORMAT) as t:
    ti = tarfile.TarInfo(name); ti.size = 1; t.addfile(ti, io.BytesIO(b'x'))
# GNU tar: raw bytes in whatever code page the writer used.
with tarfile.open(os.path.join(d, 'gnu.tar'), 'w', format=tarfile.GNU_FORMAT, encoding='cp866') as t:
    ti = tarfile.TarInfo(name); ti.size = 1; t.addfile(ti, io.BytesIO(b'x'))
)",
                        {tmp.path().string()});
    auto r = TestSupport::run({"7zz", "a", "-bso0", "-bsp0", (tmp / "names.7z").string(), "."}, src);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    struct Case {
        std::string file;
        bool known;
    };
    for (const Case& c : {Case{"flag.zip", true}, Case{"upath.zip", true}, Case{"pax.tar", true},
                          Case{"names.7z", true}, Case{"gnu.tar", false}}) {
        SCOPED_TRACE(c.file);
        auto archive = openOrFail(tmp / c.file);
        ASSERT_TRUE(archive);
        ASSERT_EQ(archive->numberOfEntries(), 1);
        const XAD::Path name = archive->dataForkParserDictionaryForEntry(0)->fileName;
        EXPECT_EQ(name.encodingIsKnown(), c.known);
        // Known names are UTF-8 and read so whatever encoding is in force;
        // the others read right with their code page.
        if (c.known) {
            EXPECT_EQ(name.data(), "Привет.txt");
        }
        archive->setNameEncoding("ibm-866");
        EXPECT_EQ(archive->nameOfEntry(0), "Привет.txt");
    }
}
