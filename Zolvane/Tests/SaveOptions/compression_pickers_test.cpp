// The compression pickers: their choices, item data, both-way binding, and
// the level and size texts they show.
#include "AppTestSupport.h"

#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Platform/UserDefaults.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace Zolvane;
using Options = Core::ArchiveSaveOptions;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
// The solid picker's last entry, Solid, stores this largest 64-bit value, so one block has no size
// limit of its own. It must stay distinct from 0, which is Non-solid, and from no value, which is
// Automatic.
constexpr std::uint64_t oneBlock = std::numeric_limits<std::uint64_t>::max();

class PickerTest : public testing::Test {
protected:
    PickerTest() { AppTest::resetSettings(); }
    Options options{Platform::UserDefaults::standard(), Options::Storage::savePanel};
};

// Reads the entries in index order, so comparing the result with a list checks the order of the
// choices as well as their wording.
QStringList textsOf(const QComboBox& box) {
    QStringList texts;
    for (int i = 0; i < box.count(); ++i) texts << box.itemText(i);
    return texts;
}

TEST(CompressionTexts, LevelNames) {
    // Levels 0, 1, 3, 7 and 9 have names of their own. The remaining numbers here, including 10,
    // which lies past the picker's highest level, must fall back to Normal.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "archiveSaveLevelStore"},   {1, "archiveSaveLevelFastest"}, {2, "archiveSaveLevelNormal"},
        {3, "archiveSaveLevelFast"},    {4, "archiveSaveLevelNormal"},  {5, "archiveSaveLevelNormal"},
        {6, "archiveSaveLevelNormal"},  {7, "archiveSaveLevelMaximum"}, {8, "archiveSaveLevelNormal"},
        {9, "archiveSaveLevelUltra"},   {10, "archiveSaveLevelNormal"},
    };
    for (auto [level, key] : cases) {
        EXPECT_EQ(compressionLevelName(level), text(key)) << level;
        // Both sides of the comparison above could look up the same missing key and still agree,
        // so the key's existence is checked separately.
        EXPECT_TRUE(hasText(key)) << key;
    }
    // One literal ties the names to real wording, independent of the text lookup.
    EXPECT_EQ(compressionLevelName(9), "Ultra");
}

TEST(CompressionTexts, SizeNames) {
    // In this table, byte counts that are whole multiples of 1024 read in binary units, and the
    // others in decimal ones. So 1.5 MiB, which is 1,572,864 bytes, reads 1.5 MB and not 1.6 MB,
    // while 100000 reads 100 KB and not 98 KB. A change to one rule must leave the other group as
    // it is.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1500, "2 KB"},            // decimal, no KB decimals
        {64 * 1024, "64 KB"},
        {100000, "100 KB"},        // the BZip2 block sizes are decimal
        {900000, "900 KB"},
        {MiB, "1 MB"},
        {MiB * 3 / 2, "1.5 MB"},
        {10 * MiB, "10 MB"},
        {1000 * MiB, "1,000 MB"},
        {2048 * MiB, "2 GB"},
        {4092 * MiB, "4 GB"},      // 3.996 GB to two places
        {1536 * MiB, "1.5 GB"},
        {2500000000ULL, "2.5 GB"},
        {oneBlock, "9.22 EB"},     // clamped to the largest signed count
    };
    for (auto [bytes, expected] : cases) EXPECT_EQ(sizeName(bytes), QString::fromUtf8(expected)) << bytes;
}

TEST(CompressionTexts, PasswordProblemMessages) {
    EXPECT_EQ(passwordProblemMessage(Options::PasswordProblem::mismatch), text("errorPasswordMismatch"));
    EXPECT_EQ(passwordProblemMessage(Options::PasswordProblem::notASCII),
              text("archiveContentViewerZipPasswordCharacterHint"));
    EXPECT_EQ(passwordProblemMessage(Options::PasswordProblem::tooLong), text("archivePasswordMaxLengthHint", 99));
    // Shows that the limit really ends up in the message; the comparison above would also hold for
    // a text that dropped its argument.
    EXPECT_TRUE(passwordProblemMessage(Options::PasswordProblem::tooLong).contains("99"));
}

TEST_F(PickerTest, ChoicesAndTheirData) {
    options.setFormat(Options::Format::sevenZ);
    LevelPicker level(options);
    EXPECT_EQ(textsOf(level), (QStringList{"Store", "Fastest", "Fast", "Normal", "Maximum", "Ultra"}));
    // An entry carries the level number, not its position: index 5 is Ultra and holds 9.
    EXPECT_EQ(level.itemData(5).toULongLong(), 9u);

    FormatPicker format(options);
    EXPECT_EQ(textsOf(format), (QStringList{"7z", "zip"}));
    EXPECT_EQ(format.itemData(1).toString(), "zip");

    VolumeControl volume(options);
    EXPECT_EQ(volume.count(), 7);
    EXPECT_EQ(volume.itemText(0), text("archiveSaveDontSplit"));
    // Not splitting is stored as an invalid QVariant, meaning no value, rather than as a size of
    // 0.
    EXPECT_FALSE(volume.itemData(0).isValid());
    EXPECT_EQ(volume.values().back(), 4092 * MiB) << "4092 MiB is offered, not 4096";
    // The text cannot tell 4092 MiB from 4096 MiB, since 4092 / 1024 is 3.996 and rounds to 4. The
    // check on the value above is the one that matters.
    EXPECT_EQ(volume.itemText(6), "4 GB");

    SolidControl solid(options);
    EXPECT_EQ(textsOf(solid), (QStringList{text("archiveContentViewerAutomatic"), text("archiveSaveNonSolid"), "1 MB",
                                           "16 MB", "256 MB", "2 GB", text("archiveSaveSolid")}));
    // An invalid QVariant also converts to 0, so only isValid() separates Automatic from Non-solid
    // in the next check.
    EXPECT_FALSE(solid.itemData(0).isValid());
    EXPECT_EQ(solid.itemData(1).toULongLong(), 0u);
    EXPECT_EQ(solid.itemData(6).toULongLong(), oneBlock);

    // This picker is built while the format is 7z and kept through the switch to zip, so it has to
    // refill its list from the change of format.
    EncryptionControl encryption(options);
    EXPECT_EQ(encryption.count(), 0) << "7z has no encryption choice";
    options.setFormat(Options::Format::zip);
    EXPECT_EQ(textsOf(encryption), (QStringList{"AES-256", "ZipCrypto"}));

    MethodControl method(options);
    EXPECT_EQ(textsOf(method), (QStringList{text("archiveContentViewerAutomatic"), "Deflate", "BZip2", "LZMA", "PPMd"}));
    DictionaryControl dictionary(options);
    EXPECT_EQ(dictionary.count(), 1) << "zip's automatic method (Deflate) has no dictionary sizes";
    WordSizeControl words(options);
    EXPECT_EQ(textsOf(words), (QStringList{text("archiveContentViewerAutomatic"), "32", "64", "128", "258"}));

    // The lists follow the method.
    options.setMethod(Options::Method::bzip2);
    EXPECT_EQ(textsOf(dictionary), (QStringList{text("archiveContentViewerAutomatic"), "100 KB", "300 KB", "500 KB", "900 KB"}));
    // A count of one means that just the Automatic entry is left, because BZip2 has no word sizes.
    EXPECT_EQ(words.count(), 1);
    options.setFormat(Options::Format::sevenZ);
    EXPECT_EQ(textsOf(method),
              (QStringList{text("archiveContentViewerAutomatic"), "LZMA2", "LZMA", "PPMd", "BZip2", "Copy"}));
}

TEST_F(PickerTest, SolidChoicesStoreTheirValues) {
    options.setFormat(Options::Format::sevenZ);
    SolidControl solid(options);
    // Automatic comes last on purpose. By then 16 MiB is stored, so choosing index 0 has to clear
    // a real value instead of leaving an empty one empty.
    const std::pair<int, std::optional<std::uint64_t>> cases[] = {
        {1, 0}, {6, oneBlock}, {3, 16 * MiB}, {0, std::nullopt}};
    for (auto [index, stored] : cases) {
        solid.setCurrentIndex(index);
        EXPECT_EQ(options.solidBlockSize(), stored) << index;
    }
}

TEST_F(PickerTest, BoundBothWaysWithoutEchoes) {
    options.setFormat(Options::Format::zip);
    // The pickers exist before the options change, so the checks below exercise their updates and
    // not their initial fill.
    LevelPicker level(options);
    MethodControl method(options);
    WordSizeControl words(options);

    // The model moves the picker.
    options.setLevel(9);
    EXPECT_EQ(level.currentText(), "Ultra");
    options.setMethod(Options::Method::lzma);
    EXPECT_EQ(method.currentText(), "LZMA");

    // An assignment of the same value is announced, but the picker stays still.
    QSignalSpy pickerMoved(&level, &QComboBox::currentIndexChanged);
    options.setLevel(9);
    EXPECT_EQ(pickerMoved.count(), 0);

    // The picker moves the model, once, and choosing the current entry writes nothing.
    QSignalSpy levelSet(&options, &Options::levelChanged);
    level.setCurrentIndex(1);
    EXPECT_EQ(options.level(), 1u);
    // The write from the picker comes back to it as levelChanged. A count of one shows that the
    // picker does not answer by writing again.
    EXPECT_EQ(levelSet.count(), 1);
    EXPECT_TRUE(words.choose(64u));
    EXPECT_EQ(options.wordSize(), 64u);
    QSignalSpy wordsSet(&options, &Options::wordSizeChanged);
    // Choosing the value already shown still returns true: the result tells whether the entry
    // exists, not whether something changed.
    EXPECT_TRUE(words.choose(64u));
    EXPECT_EQ(wordsSet.count(), 0);

    // A method without word sizes forgets the choice, and the picker follows.
    EXPECT_TRUE(method.choose(static_cast<std::uint64_t>(Options::Method::bzip2)));
    EXPECT_EQ(options.wordSize(), std::nullopt);
    EXPECT_EQ(words.count(), 1);
    EXPECT_EQ(words.currentValue(), std::nullopt);

    // Automatic is none.
    EXPECT_TRUE(method.choose(std::nullopt));
    EXPECT_EQ(options.method(), std::nullopt);
}

}  // namespace
