/*
 * Checks the choices a user makes for saving an archive: how they are loaded from the settings,
 * validated, changed, stored again and turned into compression options. Each options object
 * belongs to one of two storages with separate keys: the save panel keeps changes in memory until
 * remember is called, while quick compress writes them as they happen. Both keep one set of
 * choices per format, and a format switch brings that format's set back. The password and the
 * volume size stay out of the stored values.
 */
#include "Core/Settings/ArchiveSaveOptions.h"

#include "Core/AppStorageKeys.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

using namespace Core;
using Platform::DefaultsData;
using Platform::UserDefaults;
using SevenZipKit::CompressionOptions;
using Storage = ArchiveSaveOptions::Storage;
using Format = CompressionOptions::Format;
using Method = CompressionOptions::Method;
using Encryption = CompressionOptions::Encryption;
using Problem = ArchiveSaveOptions::PasswordProblem;
using json = nlohmann::json;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
// The top value of the range, 18446744073709551615, needs exact unsigned 64-bit handling in the
// JSON text: a double would round it up to 2^64.
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

// Each test gets a fresh object and so an empty folder and settings file. The folder must stay
// declared before defaults, which takes its path from it.
class SaveOptions : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};

    // Saves the text as bytes, the type under which settings values are expected. The same text
    // saved as a plain string counts as missing, as UnreadableStoredValuesCountAsMissing shows.
    void store(const std::string& key, const std::string& text) {
        defaults.set(key, DefaultsData{{text.begin(), text.end()}});
    }
    // The stored text under a key, or none.
    std::optional<std::string> storedText(const std::string& key) {
        auto data = defaults.data(key);
        if (!data) return std::nullopt;
        return std::string(data->bytes.begin(), data->bytes.end());
    }
    // Comparing parsed values makes the order of members irrelevant. A missing key gives no value,
    // while broken text makes the parser throw.
    std::optional<json> storedJSON(const std::string& key) {
        auto text = storedText(key);
        if (!text) return std::nullopt;
        return json::parse(*text);
    }
    // Settings keys of both storages and formats, and the format keys.
    bool anythingStored() {
        // The older level key is not looked at, so a test that sets it can still use this check.
        for (auto storage : {Storage::savePanel, Storage::quickCompress}) {
            if (defaults.contains(ArchiveSaveOptions::formatKey(storage))) return true;
            for (auto format : CompressionOptions::allFormats)
                if (defaults.contains(ArchiveSaveOptions::settingsKey(storage, format))) return true;
        }
        return false;
    }
};

}  // namespace

// The keys are spelled out as text because they name values in existing settings files; a renamed
// key would leave earlier choices unread.
TEST_F(SaveOptions, KeysOfEachStorage) {
    EXPECT_EQ(ArchiveSaveOptions::settingsKey(Storage::savePanel, Format::sevenZ), "saveOptionsSettings.7z");
    EXPECT_EQ(ArchiveSaveOptions::settingsKey(Storage::quickCompress, Format::zip), "dropWindowSettings.zip");
    EXPECT_EQ(ArchiveSaveOptions::formatKey(Storage::savePanel), "saveOptionsFormat");
    EXPECT_EQ(ArchiveSaveOptions::formatKey(Storage::quickCompress), "dropWindowFormat");
    EXPECT_EQ(ArchiveSaveOptions::legacyLevelKey(Storage::savePanel), std::nullopt);
    EXPECT_EQ(ArchiveSaveOptions::legacyLevelKey(Storage::quickCompress), "dropWindowLevel");
    EXPECT_EQ(newArchiveFormat, Format::zip);
}

// Construction only reads. The choices come from built-in starting values, yet remembered stays
// empty, and not even an empty settings file is created.
TEST_F(SaveOptions, EmptyDefaultsGiveInitialChoicesAndWriteNothing) {
    for (auto storage : {Storage::savePanel, Storage::quickCompress}) {
        ArchiveSaveOptions options(defaults, storage);
        EXPECT_EQ(options.format(), Format::zip);
        EXPECT_EQ(options.level(), 5u);
        EXPECT_EQ(options.method(), std::nullopt);
        EXPECT_EQ(options.dictionarySize(), std::nullopt);
        EXPECT_EQ(options.wordSize(), std::nullopt);
        EXPECT_EQ(options.solidBlockSize(), std::nullopt);
        EXPECT_EQ(options.encryption(), Encryption::aes256);
        EXPECT_FALSE(options.encryptFileNames());
        EXPECT_EQ(options.volumeSize(), std::nullopt);
        EXPECT_TRUE(options.remembered().empty());
        EXPECT_TRUE(options.canSave());
    }
    EXPECT_FALSE(anythingStored());
    EXPECT_FALSE(std::filesystem::exists(defaults.file()));
}

TEST_F(SaveOptions, OlderDropWindowLevel) {
    struct Case {
        Platform::DefaultsValue older;
        std::uint32_t expected;
        bool isLevel;  // an integer, so both formats start from it
    };
    // An integer is taken first and then fitted: 2 is not an offered level and becomes 5, and -3
    // becomes 0. The text "7" and the floating-point 7.0 are not integers, so they are ignored and
    // the level is the usual 5.
    const std::vector<Case> cases{{7, 7, true},     {2, 5, true},   {-3, 0, true},
                                  {std::uint64_t{9}, 9, true}, {"7", 5, false}, {7.0, 5, false}};
    for (const auto& c : cases) {
        TestSupport::TempDir scratch;
        UserDefaults d(scratch / "d.json");
        d.set(Keys::dropWindowLevel, c.older);
        d.set(Keys::dropWindowFormat, "7z");
        ArchiveSaveOptions quick(d, Storage::quickCompress);
        EXPECT_EQ(quick.level(), c.expected);
        // An accepted older level seeds an entry for each of the two formats, including the cases
        // where it had to be fitted.
        EXPECT_EQ(quick.remembered().size(), c.isLevel ? 2u : 0u);
        if (c.isLevel) {
            EXPECT_EQ(quick.remembered().at(Format::zip), quick.remembered().at(Format::sevenZ));
        }
        // The save panel never had an older level.
        ArchiveSaveOptions panel(d, Storage::savePanel);
        EXPECT_EQ(panel.level(), 5u);
        EXPECT_TRUE(panel.remembered().empty());
    }

    // A stored value for 7z wins over the older level for 7z only.
    defaults.set(Keys::dropWindowLevel, 7);
    store(Keys::dropWindowSettings("7z"), R"({"level":9,"encryptFileNames":false})");
    ArchiveSaveOptions options(defaults, Storage::quickCompress);
    // No format is stored here, so the object opens on zip and shows the older level 7, while the
    // 9 waits in the 7z entry.
    ASSERT_EQ(options.format(), Format::zip);
    EXPECT_EQ(options.level(), 7u);
    EXPECT_EQ(options.remembered().at(Format::sevenZ).level, 9u);
    EXPECT_EQ(options.remembered().at(Format::zip).level, 7u);
    // Creation leaves the older key alone and writes nothing new.
    EXPECT_EQ(defaults.integer(Keys::dropWindowLevel), 7);
    EXPECT_FALSE(defaults.contains(Keys::dropWindowSettings("zip")));
    EXPECT_FALSE(defaults.contains(Keys::dropWindowFormat));
}

// The match is case-sensitive, and a string that matches neither raw value falls back to zip
// instead of failing.
TEST_F(SaveOptions, FormatKeyReadsAsZipUnlessExactlyARawValue) {
    for (auto [stored, expected] : std::vector<std::pair<std::string, Format>>{
             {"7z", Format::sevenZ}, {"zip", Format::zip}, {"ZIP", Format::zip}, {"7Z", Format::zip}, {"rar", Format::zip}}) {
        defaults.set(Keys::saveOptionsFormat, stored);
        EXPECT_EQ(ArchiveSaveOptions(defaults, Storage::savePanel).format(), expected) << stored;
    }
}

// Here the JSON has the right shape but may hold choices the format or method does not offer. Such
// a choice falls back on its own and the rest of the value survives: 7z with deflate loses the
// method but keeps level 3.
TEST_F(SaveOptions, StoredValuesAreCheckedAgainstTheTables) {
    struct Case {
        const char* name;
        Format format;
        std::string text;
        std::uint32_t level;
        std::optional<Method> method;
        std::optional<std::uint64_t> dictionary;
        std::optional<std::uint32_t> word;
        std::optional<std::uint64_t> solid;
        Encryption encryption;
        bool encryptFileNames;
    };
    // In the first row 67108864 is 64 * 1048576, so 64 MiB, and the solid block size 0 stays a
    // real value, distinct from none. With bzip2 both the dictionary and the word size go, and so
    // does the solid block size 12345, which is not an offered one. Where encryption is absent or
    // unknown, AES256 is used.
    const std::vector<Case> cases{
        {"full 7z value", Format::sevenZ,
         R"({"level":9,"method":"lzma2","dictionarySize":67108864,"wordSize":64,"solidBlockSize":0,"encryption":"AES256","encryptFileNames":true})",
         9, Method::lzma2, 64 * MiB, 64, 0, Encryption::aes256, true},
        {"7z offers no deflate", Format::sevenZ, R"({"level":3,"method":"deflate","encryptFileNames":false})", 3,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, Encryption::aes256, false},
        {"zip has no solid blocks nor encrypted names", Format::zip,
         R"({"level":1,"solidBlockSize":1048576,"encryption":"ZipCrypto","encryptFileNames":true})", 1, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, Encryption::zipCrypto, false},
        {"unknown encryption", Format::zip, R"({"level":5,"encryption":"Blowfish","encryptFileNames":false})", 5,
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, Encryption::aes256, false},
        {"level not offered", Format::zip, R"({"level":4,"encryptFileNames":false})", 5, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, Encryption::aes256, false},
        {"sizes the method lacks", Format::sevenZ,
         R"({"level":7,"method":"bzip2","dictionarySize":67108864,"wordSize":64,"solidBlockSize":12345,"encryptFileNames":false})",
         7, Method::bzip2, std::nullopt, std::nullopt, std::nullopt, Encryption::aes256, false},
        {"null method and other members", Format::zip, R"({"level":0,"method":null,"colour":"red","encryptFileNames":false})",
         0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, Encryption::aes256, false},
        {"solid block size of one block", Format::sevenZ,
         R"({"level":5,"solidBlockSize":18446744073709551615,"encryptFileNames":false})", 5, std::nullopt,
         std::nullopt, std::nullopt, maxU64, Encryption::aes256, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir scratch;
        UserDefaults d(scratch / "d.json");
        // Without the stored format the object would open on zip, and the 7z rows would check the
        // wrong set of choices.
        d.set(Keys::saveOptionsFormat, std::string(CompressionOptions::rawValue(c.format)));
        d.set(Keys::saveOptionsSettings(CompressionOptions::rawValue(c.format)), DefaultsData{{c.text.begin(), c.text.end()}});
        ArchiveSaveOptions options(d, Storage::savePanel);
        EXPECT_EQ(options.level(), c.level);
        EXPECT_EQ(options.method(), c.method);
        EXPECT_EQ(options.dictionarySize(), c.dictionary);
        EXPECT_EQ(options.wordSize(), c.word);
        EXPECT_EQ(options.solidBlockSize(), c.solid);
        EXPECT_EQ(options.encryption(), c.encryption);
        EXPECT_EQ(options.encryptFileNames(), c.encryptFileNames);
    }
}

// In contrast to a choice that is merely not offered, a missing required member or a wrong type
// voids the whole value. The first row loses even its usable level 9, because level and
// encryptFileNames must both be present.
TEST_F(SaveOptions, UnreadableStoredValuesCountAsMissing) {
    // The two limits are one step too far: 4294967296 is 2^32 and 18446744073709551616 is 2^64.
    // The array is well-formed JSON, but it is not an object.
    const std::vector<std::string> values{
        R"({"level":9,"method":"lzma2"})",                              // no encryptFileNames
        R"({"method":"lzma2","encryptFileNames":true})",                // no level
        R"({"level":"9","encryptFileNames":true})",                     // level of the wrong type
        R"({"level":-1,"encryptFileNames":true})",                      // negative
        R"({"level":4294967296,"encryptFileNames":true})",              // beyond 32 bits
        R"({"level":9,"wordSize":64.5,"encryptFileNames":true})",       // not an integer
        R"({"level":9,"solidBlockSize":18446744073709551616,"encryptFileNames":true})",  // beyond 64 bits
        R"({"level":9,"encryptFileNames":1})",                          // not a Boolean
        R"({"level":9,"method":7,"encryptFileNames":true})",            // method not text
        R"([9,true])",
        "not json",
    };
    for (const auto& text : values) {
        SCOPED_TRACE(text);
        // Each text is tried twice: parsed directly, then through the constructor, which must
        // carry on with the starting values and keep no 7z entry.
        EXPECT_EQ(ArchiveSaveOptions::Remembered::fromJSON(text), std::nullopt);
        store(Keys::saveOptionsSettings("7z"), text);
        defaults.set(Keys::saveOptionsFormat, "7z");
        ArchiveSaveOptions options(defaults, Storage::savePanel);
        EXPECT_EQ(options.level(), 5u);
        EXPECT_EQ(options.method(), std::nullopt);
        EXPECT_FALSE(options.encryptFileNames());
        EXPECT_EQ(options.remembered().count(Format::sevenZ), 0u);
    }
    // A value that is not data at all is missing too.
    defaults.set(Keys::saveOptionsSettings("7z"), R"({"level":9,"encryptFileNames":true})");
    // The text itself would parse and give level 9; its type as a plain string alone leads to 5.
    EXPECT_EQ(ArchiveSaveOptions(defaults, Storage::savePanel).level(), 5u);
}

// Follows the top value through the setter, the stored text, the parser and a new settings object,
// since a detour through a signed or floating-point number at one of these steps would change it.
TEST_F(SaveOptions, LargestSolidBlockSizeRoundTripsExactly) {
    ArchiveSaveOptions options(defaults, Storage::savePanel);
    options.setFormat(Format::sevenZ);
    options.setSolidBlockSize(maxU64);
    options.setLevel(9);
    options.remember();

    auto text = storedText(Keys::saveOptionsSettings("7z"));
    ASSERT_TRUE(text);
    // Compact, every member present that is set, none written as null.
    EXPECT_EQ(*text, R"({"encryptFileNames":false,"encryption":"AES256","level":9,"solidBlockSize":18446744073709551615})");
    EXPECT_EQ(ArchiveSaveOptions::Remembered::fromJSON(*text)->solidBlockSize, maxU64);

    // A second settings object over the same file shows that remember reached the disk and not
    // just the memory of the first.
    UserDefaults reread(defaults.file());
    ArchiveSaveOptions again(reread, Storage::savePanel);
    EXPECT_EQ(again.format(), Format::sevenZ);
    EXPECT_EQ(again.solidBlockSize(), maxU64);
}

TEST_F(SaveOptions, MethodChangeDropsSizesTheNewMethodLacks) {
    struct Case {
        const char* name;
        Format format;
        std::optional<Method> from, to;
        std::optional<std::uint64_t> dictionary;
        std::optional<std::uint32_t> word;
    };
    // What survives depends on format and method together. Having no method keeps both sizes in
    // 7z, but in zip it keeps only the word size, so the 16 MiB dictionary is dropped there.
    const std::vector<Case> cases{
        {"lzma2 to bzip2", Format::sevenZ, Method::lzma2, Method::bzip2, std::nullopt, std::nullopt},
        {"lzma2 to lzma", Format::sevenZ, Method::lzma2, Method::lzma, 16 * MiB, 64},
        {"lzma2 to none", Format::sevenZ, Method::lzma2, std::nullopt, 16 * MiB, 64},
        {"zip lzma to none", Format::zip, Method::lzma, std::nullopt, std::nullopt, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveSaveOptions options(defaults, Storage::savePanel);
        options.setFormat(c.format);
        options.setLevel(7);
        options.setSolidBlockSize(c.format == Format::sevenZ ? std::optional<std::uint64_t>(0) : std::nullopt);
        // The sizes are set after the first method, so that it is the second method change that
        // has to drop them.
        options.setMethod(c.from);
        options.setDictionarySize(16 * MiB);
        options.setWordSize(64);
        options.setMethod(c.to);
        EXPECT_EQ(options.method(), c.to);
        EXPECT_EQ(options.dictionarySize(), c.dictionary);
        EXPECT_EQ(options.wordSize(), c.word);
        EXPECT_EQ(options.level(), 7u);
    }
    EXPECT_FALSE(anythingStored());
}

// Goes from zip to 7z, back to zip and to 7z again, changing choices on the way. Level, method,
// encryption and name encryption belong to a format and return with it; password and confirmation
// are shared by both.
TEST_F(SaveOptions, FormatSwitchRestoresEachFormatsChoicesAndKeepsThePassword) {
    ArchiveSaveOptions options(defaults, Storage::savePanel);
    options.setLevel(9);
    options.setMethod(Method::bzip2);
    options.setEncryption(Encryption::zipCrypto);
    options.setPassword("secret");
    options.setPasswordConfirmation("secret");
    options.setVolumeSize(100 * MiB);

    options.setFormat(Format::sevenZ);
    EXPECT_EQ(options.level(), 5u);
    EXPECT_EQ(options.method(), std::nullopt);
    EXPECT_EQ(options.encryption(), Encryption::aes256);
    // The volume size is shared too, not kept per format: 100 MiB survives this switch. The 123456
    // set below is dropped on the way back to zip, and the earlier 100 MiB does not return.
    EXPECT_EQ(options.volumeSize(), 100 * MiB);
    options.setLevel(1);
    options.setEncryptFileNames(true);
    options.setVolumeSize(123'456);

    options.setFormat(Format::zip);
    EXPECT_EQ(options.level(), 9u);
    EXPECT_EQ(options.method(), Method::bzip2);
    EXPECT_EQ(options.encryption(), Encryption::zipCrypto);
    EXPECT_FALSE(options.encryptFileNames());
    EXPECT_EQ(options.password(), "secret");
    EXPECT_EQ(options.passwordConfirmation(), "secret");
    EXPECT_EQ(options.volumeSize(), std::nullopt);  // not one of the offered sizes

    options.setFormat(Format::sevenZ);
    EXPECT_EQ(options.level(), 1u);
    EXPECT_TRUE(options.encryptFileNames());

    // The save panel keeps all of it in memory until the user saves.
    EXPECT_FALSE(anythingStored());
    // One call writes the choices of both formats, although only 7z is selected, and the selected
    // format as well.
    options.remember();
    EXPECT_EQ(defaults.string(Keys::saveOptionsFormat), "7z");
    // The comparison also fails on extra members: sizes that were not chosen must be absent, not
    // written as null.
    EXPECT_EQ(*storedJSON(Keys::saveOptionsSettings("zip")),
              json::parse(R"({"level":9,"method":"bzip2","encryption":"ZipCrypto","encryptFileNames":false})"));
    EXPECT_EQ(*storedJSON(Keys::saveOptionsSettings("7z")),
              json::parse(R"({"level":1,"encryption":"AES256","encryptFileNames":true})"));
    EXPECT_FALSE(defaults.contains(Keys::dropWindowSettings("7z")));
    // Nothing of the password or the volume size reaches the file.
    EXPECT_EQ(TestSupport::readFile(defaults.file()).find("secret"), std::string::npos);
}

// Runs through the storage that saves without remember. The order of the steps matters, because
// each one builds on the choices left by those before it.
TEST_F(SaveOptions, QuickCompressWritesEveryObservedChange) {
    ArchiveSaveOptions options(defaults, Storage::quickCompress);
    const auto zipKey = Keys::dropWindowSettings("zip");

    // These three setters change the object but must not cause a write, so nothing is stored until
    // the level is set.
    options.setPassword("p");
    options.setPasswordConfirmation("q");
    options.setVolumeSize(10 * MiB);
    EXPECT_FALSE(anythingStored());

    options.setLevel(5);  // an unchanged value still persists
    EXPECT_EQ(*storedJSON(zipKey), json::parse(R"({"level":5,"encryption":"AES256","encryptFileNames":false})"));
    EXPECT_EQ(defaults.string(Keys::dropWindowFormat), "zip");

    struct Step {
        const char* name;
        std::function<void()> change;
        const char* expected;
    };
    // Each expected text includes the earlier steps: 4194304 is the 4 MiB dictionary, and it is
    // still there when the word size 273 joins it. The final change to bzip2 removes both sizes in
    // the same write but keeps level 3 and ZipCrypto.
    const std::vector<Step> steps{
        {"level", [&] { options.setLevel(3); }, R"({"level":3,"encryption":"AES256","encryptFileNames":false})"},
        {"method", [&] { options.setMethod(Method::lzma); },
         R"({"level":3,"method":"lzma","encryption":"AES256","encryptFileNames":false})"},
        {"dictionary", [&] { options.setDictionarySize(4 * MiB); },
         R"({"level":3,"method":"lzma","dictionarySize":4194304,"encryption":"AES256","encryptFileNames":false})"},
        {"word", [&] { options.setWordSize(273); },
         R"({"level":3,"method":"lzma","dictionarySize":4194304,"wordSize":273,"encryption":"AES256","encryptFileNames":false})"},
        {"encryption", [&] { options.setEncryption(Encryption::zipCrypto); },
         R"({"level":3,"method":"lzma","dictionarySize":4194304,"wordSize":273,"encryption":"ZipCrypto","encryptFileNames":false})"},
        {"method dropping sizes", [&] { options.setMethod(Method::bzip2); },
         R"({"level":3,"method":"bzip2","encryption":"ZipCrypto","encryptFileNames":false})"},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(*storedJSON(zipKey), json::parse(step.expected)) << step.name;
    }

    // A format switch writes the new format's loaded choices once, not field by field.
    int writes = 0;
    // Connected only now, so the writes of the steps above are not counted. The count must be
    // checked before the next setters, which write again.
    QObject::connect(&defaults, &UserDefaults::valueChanged, [&] { ++writes; });
    options.setFormat(Format::sevenZ);
    EXPECT_EQ(defaults.string(Keys::dropWindowFormat), "7z");
    EXPECT_EQ(*storedJSON(Keys::dropWindowSettings("7z")),
              json::parse(R"({"level":5,"encryption":"AES256","encryptFileNames":false})"));
    EXPECT_EQ(writes, 2);  // the 7z value and the format; the zip value was unchanged
    options.setEncryptFileNames(true);
    options.setSolidBlockSize(0);
    EXPECT_EQ(*storedJSON(Keys::dropWindowSettings("7z")),
              json::parse(R"({"level":5,"solidBlockSize":0,"encryption":"AES256","encryptFileNames":true})"));
    options.setVolumeSize(700 * MiB);
    options.setPassword("x");
    EXPECT_FALSE(defaults.contains(Keys::saveOptionsFormat));
    // The quotes belong to the search: a bare p occurs in the key names, while a stored password
    // would appear as a quoted string.
    EXPECT_EQ(TestSupport::readFile(defaults.file()).find("\"p\""), std::string::npos);
}

// The signals report assignments, not differences: setting level 5 twice on a level that is 5
// already counts two.
TEST_F(SaveOptions, EveryAssignmentNotifies) {
    ArchiveSaveOptions options(defaults, Storage::savePanel);
    int level = 0, format = 0, dictionary = 0, method = 0;
    QObject::connect(&options, &ArchiveSaveOptions::levelChanged, [&] { ++level; });
    QObject::connect(&options, &ArchiveSaveOptions::formatChanged, [&] { ++format; });
    QObject::connect(&options, &ArchiveSaveOptions::dictionarySizeChanged, [&] { ++dictionary; });
    QObject::connect(&options, &ArchiveSaveOptions::methodChanged, [&] { ++method; });
    options.setLevel(5);
    options.setLevel(5);
    // Selecting the current format again notifies formatChanged but does not reapply the choices,
    // so the level count stays at 2.
    options.setFormat(Format::zip);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(format, 1);
    // Switching formats applies the remembered choices through the same setters.
    options.setFormat(Format::sevenZ);
    EXPECT_EQ(format, 2);
    // The switch to 7z assigns level, method and dictionary size once each, though none of the
    // values differs from before. A listener must therefore cope with signals that bring no new
    // value.
    EXPECT_EQ(level, 3);
    EXPECT_EQ(method, 1);
    EXPECT_EQ(dictionary, 1);
}

TEST_F(SaveOptions, PasswordProblems) {
    // One character beyond the limit that applies to zip with AES256; substr(1) below cuts it to
    // 99, which passes.
    const std::string ascii100(100, 'a');
    // The letter takes two bytes in UTF-8. The escape ends before r, which is not a hex digit.
    const std::string umlaut = "b\xC3\xA4r";  // U+00E4
    struct Case {
        Format format;
        std::string password, confirmation;
        Encryption encryption;
        std::optional<Problem> expected;
    };
    // The 99-character limit holds for AES256 in zip, not for ZipCrypto or 7z. Zip also refuses
    // the tab, so a control character is reported as notASCII although it lies within ASCII. A
    // password that is both too long and not ASCII reports notASCII, so that check comes first. An
    // empty password is fine unless the confirmation holds text.
    const std::vector<Case> cases{
        {Format::zip, "", "", Encryption::aes256, std::nullopt},
        {Format::zip, "secret", "secreT", Encryption::aes256, Problem::mismatch},
        {Format::sevenZ, "secret", "secreT", Encryption::aes256, Problem::mismatch},
        {Format::sevenZ, "", "x", Encryption::aes256, Problem::mismatch},
        {Format::zip, ascii100, ascii100, Encryption::aes256, Problem::tooLong},
        {Format::zip, ascii100.substr(1), ascii100.substr(1), Encryption::aes256, std::nullopt},
        {Format::zip, ascii100, ascii100, Encryption::zipCrypto, std::nullopt},
        {Format::zip, umlaut, umlaut, Encryption::aes256, Problem::notASCII},
        {Format::zip, umlaut, umlaut, Encryption::zipCrypto, Problem::notASCII},
        {Format::zip, "tab\there", "tab\there", Encryption::zipCrypto, Problem::notASCII},
        {Format::zip, ascii100 + "\xC3\xA4", ascii100 + "\xC3\xA4", Encryption::aes256, Problem::notASCII},
        {Format::sevenZ, umlaut, umlaut, Encryption::aes256, std::nullopt},
        {Format::sevenZ, ascii100, ascii100, Encryption::aes256, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        ArchiveSaveOptions options(defaults, Storage::savePanel);
        options.setFormat(c.format);
        options.setEncryption(c.encryption);
        options.setPassword(c.password);
        options.setPasswordConfirmation(c.confirmation);
        EXPECT_EQ(options.passwordProblem(), c.expected);
        // The three answers must agree: a problem blocks saving and also yields no compression
        // options, so a caller cannot go on with a refused password.
        EXPECT_EQ(options.canSave(), !c.expected);
        EXPECT_EQ(options.compressionOptions().has_value(), !c.expected);
    }
}

TEST_F(SaveOptions, CompressionOptionsFollowTheChoices) {
    // This setting is not one of the choices. It is read from the settings when the options are
    // built, so the later change to false shows up in the same object without a setter.
    defaults.set(Keys::excludeMacData, true);
    ArchiveSaveOptions options(defaults, Storage::savePanel);
    options.setFormat(Format::sevenZ);
    options.setMethod(Method::lzma);
    options.setDictionarySize(16 * MiB);
    options.setWordSize(64);
    options.setSolidBlockSize(0);
    options.setEncryptFileNames(true);
    options.setPassword("pw");
    options.setPasswordConfirmation("pw");
    options.setVolumeSize(123'456);

    auto o = options.compressionOptions();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->format, Format::sevenZ);
    EXPECT_EQ(o->level, 5u);
    EXPECT_EQ(o->method, Method::lzma);
    // The chosen solid block size 0 means no solid mode: it becomes solidMode false and no size is
    // passed on. Other sizes leave solidMode unset and go through as they are, as the maxU64 case
    // below shows.
    EXPECT_EQ(o->solidMode, false);
    EXPECT_EQ(o->solidBlockSize, std::nullopt);
    EXPECT_EQ(o->dictionarySize, 16 * MiB);
    EXPECT_EQ(o->wordSize, 64u);
    EXPECT_EQ(o->password, "pw");
    EXPECT_EQ(o->encryption, std::nullopt);  // 7z has one encryption
    EXPECT_TRUE(o->encryptFileNames);
    EXPECT_EQ(o->volumeSize, 123'456u);
    EXPECT_TRUE(o->excludeMacData);

    options.setSolidBlockSize(maxU64);
    o = options.compressionOptions();
    EXPECT_EQ(o->solidMode, std::nullopt);
    EXPECT_EQ(o->solidBlockSize, maxU64);

    // Storing only: nothing to compress, so no method or size settings.
    options.setLevel(0);
    o = options.compressionOptions();
    EXPECT_EQ(o->level, 0u);
    EXPECT_EQ(o->method, std::nullopt);
    EXPECT_EQ(o->dictionarySize, std::nullopt);
    EXPECT_EQ(o->wordSize, std::nullopt);
    EXPECT_EQ(o->solidMode, std::nullopt);
    EXPECT_EQ(o->solidBlockSize, std::nullopt);
    // Password and volume size do not depend on compression, so level 0 leaves them in place.
    EXPECT_EQ(o->password, "pw");
    EXPECT_EQ(o->volumeSize, 123'456u);
    EXPECT_FALSE(options.compresses());

    options.setPassword("");
    options.setPasswordConfirmation("");
    options.setFormat(Format::zip);
    // Set after the format switch, because the switch loads the encryption kept for zip and would
    // replace a choice made before it.
    options.setEncryption(Encryption::zipCrypto);
    options.setEncryptFileNames(true);
    defaults.set(Keys::excludeMacData, false);
    o = options.compressionOptions();
    // An empty password turns into no value, not into an empty string. The chosen encryption is
    // passed on even so.
    EXPECT_EQ(o->password, std::nullopt);
    EXPECT_EQ(o->encryption, Encryption::zipCrypto);
    EXPECT_FALSE(o->encryptFileNames);  // zip cannot hide names
    EXPECT_FALSE(o->excludeMacData);

    // The ZipCrypto chosen above does not carry over here, so these options are not simply a copy
    // of the current choices. Format and level match the current ones and cannot show the
    // difference.
    auto start = options.startPageOptions();
    EXPECT_EQ(start.format, Format::zip);
    EXPECT_EQ(start.level, 5u);
    EXPECT_EQ(start.method, std::nullopt);
    EXPECT_EQ(start.encryption, std::nullopt);
    EXPECT_EQ(start.password, std::nullopt);
    EXPECT_EQ(start.volumeSize, std::nullopt);
    EXPECT_FALSE(start.encryptFileNames);
    // With the key removed the setting reads as false, the same as when it is stored as false.
    defaults.remove(Keys::excludeMacData);
    EXPECT_FALSE(options.startPageOptions().excludeMacData);
}
