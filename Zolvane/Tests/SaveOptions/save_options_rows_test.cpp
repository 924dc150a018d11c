// The option rows: which rows show for each format and method, the method
// group at Store, the password note, the shared Mac-metadata switch and its
// info popup.
#include "AppTestSupport.h"
#include "TestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"
#include "Platform/UserDefaults.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Zolvane;
using Options = Core::ArchiveSaveOptions;

namespace {

// Gives the tests one options object to build rows on. Several tests put two sets of rows over it
// or keep one set through many changes, so the rows must follow the model and not just read it
// once.
class RowsTest : public testing::Test {
protected:
    RowsTest() { AppTest::resetSettings(); }
    // Looks a control up by object name at any depth below the rows. The result is null when there
    // is no such child or it is not a T, and a test below uses that to prove a row is absent.
    template <typename T = QWidget>
    T* control(const SaveOptionsRows& rows, const char* name) {
        return rows.findChild<T*>(QString::fromLatin1(name));
    }
    Options options{Platform::UserDefaults::standard(), Options::Storage::savePanel};
};

TEST_F(RowsTest, RowsFollowFormatAndMethod) {
    using M = std::optional<Options::Method>;
    // visibleControls() is compared as a list, so these pieces must be joined in the order in
    // which the rows appear, not merely contain the right names.
    const QStringList head{"saveOptions.format", "saveOptions.level", "saveOptions.volume", "saveOptions.password",
                           "saveOptions.passwordVerify"};
    const QStringList sevenZ = head + QStringList{"saveOptions.encryptNames", "saveOptions.method"};
    const QStringList zip = head + QStringList{"saveOptions.encryptionMethod", "saveOptions.method"};
    struct Case {
        Options::Format format;
        // No value stands for the automatic method.
        M method;
        QStringList expected;
    };
    const QStringList dict{"saveOptions.dictionary"}, words{"saveOptions.wordSize"}, solid{"saveOptions.solid"};
    const QStringList tail{"saveOptions.excludeMacData"};
    // The solid row belongs to 7z, whatever the method, and is absent for zip. BZip2 has a
    // dictionary but no word size, and Copy has neither. For example, 7z with BZip2 expects the
    // five head rows, encryptNames and method, then dictionary, solid and excludeMacData: ten
    // names. Automatic must match LZMA2 for 7z and Deflate for zip.
    const Case cases[] = {
        {Options::Format::sevenZ, std::nullopt, sevenZ + dict + words + solid + tail},
        {Options::Format::sevenZ, Options::Method::lzma2, sevenZ + dict + words + solid + tail},
        {Options::Format::sevenZ, Options::Method::lzma, sevenZ + dict + words + solid + tail},
        {Options::Format::sevenZ, Options::Method::ppmd, sevenZ + dict + words + solid + tail},
        {Options::Format::sevenZ, Options::Method::bzip2, sevenZ + dict + solid + tail},
        {Options::Format::sevenZ, Options::Method::copy, sevenZ + solid + tail},
        {Options::Format::zip, std::nullopt, zip + words + tail},
        {Options::Format::zip, Options::Method::deflate, zip + words + tail},
        {Options::Format::zip, Options::Method::bzip2, zip + dict + tail},
        {Options::Format::zip, Options::Method::lzma, zip + dict + words + tail},
        {Options::Format::zip, Options::Method::ppmd, zip + dict + words + tail},
    };
    // One set of rows goes through the whole table, so each case also tests the step from the case
    // before it, with rows both appearing and disappearing.
    SaveOptionsRows rows(options);
    for (const Case& c : cases) {
        // The format is set before the method because the two formats offer different methods;
        // LZMA2 and Copy, for instance, are in the 7z list alone.
        options.setFormat(c.format);
        options.setMethod(c.method);
        EXPECT_EQ(rows.visibleControls(), c.expected)
            << SevenZipKit::CompressionOptions::rawValue(c.format) << " "
            << (c.method ? SevenZipKit::CompressionOptions::rawValue(*c.method) : "automatic");
    }

    // Without the format row (the drop window) the level row comes first.
    SaveOptionsRows withoutFormat(options, false);
    EXPECT_EQ(withoutFormat.visibleControls().value(0), "saveOptions.level");
    // The format control is not created at all here, as opposed to being created and hidden.
    EXPECT_EQ(control(withoutFormat, "saveOptions.format"), nullptr);
}

TEST_F(RowsTest, StoreDimsTheMethodGroup) {
    options.setFormat(Options::Format::sevenZ);
    SaveOptionsRows rows(options);
    const char* group[] = {"saveOptions.method", "saveOptions.dictionary", "saveOptions.wordSize", "saveOptions.solid"};
    // Store comes first, so the two later levels also prove that the group is enabled again
    // afterwards.
    for (std::uint32_t level : {0u, 1u, 9u}) {
        control<LevelPicker>(rows, "saveOptions.level")->choose(level);
        // Stops the test if the picker did not reach the options, since the checks on the group
        // would then describe another level.
        ASSERT_EQ(options.level(), level);
        for (const char* name : group) {
            QWidget* w = control(rows, name);
            ASSERT_NE(w, nullptr) << name;
            // The rows are not shown in this test, so isVisible() would be false for every child.
            // isVisibleTo() tells whether the control would appear if the rows did, and
            // isEnabledTo() likewise looks only as far up as the rows.
            EXPECT_TRUE(w->isVisibleTo(&rows)) << name << " stays visible at " << level;
            EXPECT_EQ(w->isEnabledTo(&rows), level != 0) << name << " at " << level;
        }
        // The volume row lies outside the method group and stays usable even at Store.
        EXPECT_TRUE(control(rows, "saveOptions.volume")->isEnabledTo(&rows));
    }
}

TEST_F(RowsTest, PasswordNote) {
    // One character over the limit of 99.
    const std::string hundred(100, 'a');
    // A null problem or note means that its label must be hidden. The other strings are text keys,
    // except "tooLong", a marker for the one message that needs the limit as an argument.
    struct Case {
        const char* what;
        Options::Format format;
        Options::Encryption encryption;
        std::string password, confirmation;
        const char* problem;  // objectName "saveOptions.problem": red
        const char* note;     // grey
    };
    const QString tooLong = text("archivePasswordMaxLengthHint", 99);
    // The length and character rules show up for zip with AES: the same 100 characters pass with
    // ZipCrypto, and the accented password passes for 7z. No case expects both labels, so a
    // problem takes the place of the note. A password typed in the confirmation field alone counts
    // as a mismatch.
    const Case cases[] = {
        {"zip AES short", Options::Format::zip, Options::Encryption::aes256, "secret", "secret", nullptr, "archiveSaveEncryptFileNamesHint"},
        {"zip ZipCrypto", Options::Format::zip, Options::Encryption::zipCrypto, "secret", "secret", nullptr, "archivePasswordZipCryptoWarning"},
        {"7z", Options::Format::sevenZ, Options::Encryption::aes256, "secret", "secret", nullptr, nullptr},
        {"zip AES 100", Options::Format::zip, Options::Encryption::aes256, hundred, hundred, "tooLong", nullptr},
        {"zip ZipCrypto 100", Options::Format::zip, Options::Encryption::zipCrypto, hundred, hundred, nullptr, "archivePasswordZipCryptoWarning"},
        {"zip accented", Options::Format::zip, Options::Encryption::aes256, "caf\u00e9", "caf\u00e9", "archiveContentViewerZipPasswordCharacterHint", nullptr},
        {"7z accented", Options::Format::sevenZ, Options::Encryption::aes256, "caf\u00e9", "caf\u00e9", nullptr, nullptr},
        {"confirmation only", Options::Format::sevenZ, Options::Encryption::aes256, "", "secret", "errorPasswordMismatch", nullptr},
        {"both empty", Options::Format::zip, Options::Encryption::aes256, "", "", nullptr, nullptr},
    };
    SaveOptionsRows rows(options);
    auto* problem = control<QLabel>(rows, "saveOptions.problem");
    auto* note = control<QLabel>(rows, "saveOptions.note");
    auto* password = control<QLineEdit>(rows, "saveOptions.password");
    auto* confirmation = control<QLineEdit>(rows, "saveOptions.passwordVerify");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        options.setFormat(c.format);
        // 7z offers no encryption choice, so the value in its cases is not applied.
        if (c.format == Options::Format::zip) options.setEncryption(c.encryption);
        // Typed, as a user would (the test's keyboard knows ASCII only).
        for (auto [field, value] : {std::pair{password, &c.password}, std::pair{confirmation, &c.confirmation}}) {
            const QString typed = QString::fromStdString(*value);
            // The rows are reused, so the previous case's text must go first. Selecting it and
            // pressing Backspace clears it as an edit by the user, which also covers the cases
            // whose new value is empty.
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            bool ascii = true;
            // The accented letter is U+00E9, above 0x7F, so those two cases take the setText
            // branch.
            for (QChar ch : typed) ascii = ascii && ch.unicode() < 0x80;
            if (ascii) {
                QTest::keyClicks(field, typed);
            } else {
                field->setText(typed);
                // QLineEdit emits textEdited for typing but not for setText, so the signal is sent
                // by hand to make this path look like a user's edit.
                emit field->textEdited(typed);
            }
        }
        // Makes sure that the input arrived in the options before the labels are judged; otherwise
        // a label could be right for the wrong password.
        ASSERT_EQ(options.password(), c.password);
        ASSERT_EQ(options.passwordConfirmation(), c.confirmation);
        const QString expectedProblem = !c.problem ? QString()
                                        : std::string_view(c.problem) == "tooLong" ? tooLong
                                                                                   : text(c.problem);
        EXPECT_EQ(problem->isVisibleTo(&rows), c.problem != nullptr);
        // The text is compared just while the label is visible, so whatever a hidden label still
        // holds does not matter.
        EXPECT_EQ(problem->isVisibleTo(&rows) ? problem->text() : QString(), expectedProblem);
        EXPECT_EQ(note->isVisibleTo(&rows), c.note != nullptr);
        EXPECT_EQ(note->isVisibleTo(&rows) ? note->text() : QString(), c.note ? text(c.note) : QString());
    }
    // Switching the format to 7z removes the zip note.
    options.setFormat(Options::Format::zip);
    // These go straight to the options, without the fields, so the note must also follow changes
    // made in the model.
    options.setPassword("secret");
    options.setPasswordConfirmation("secret");
    EXPECT_TRUE(note->isVisibleTo(&rows));
    options.setFormat(Options::Format::sevenZ);
    EXPECT_FALSE(note->isVisibleTo(&rows));
    EXPECT_FALSE(problem->isVisibleTo(&rows));
}

TEST_F(RowsTest, TheMacDataSwitchIsTheSharedSetting) {
    auto& defaults = Platform::UserDefaults::standard();
    // Two separate sets of rows over the same options, with and without the format row, stand for
    // the two places that show this switch.
    SaveOptionsRows sheet(options);
    SaveOptionsRows dropWindow(options, false);
    auto* here = control<QCheckBox>(sheet, "saveOptions.excludeMacData");
    auto* there = control<QCheckBox>(dropWindow, "saveOptions.excludeMacData");
    ASSERT_TRUE(here && there);
    EXPECT_FALSE(here->isChecked());
    // A real click runs the control's own handler, which has to store the setting. The second
    // switch is then expected to follow through that setting, as nothing here touches it directly.
    here->click();
    EXPECT_TRUE(defaults.boolValue(Core::Keys::excludeMacData));
    EXPECT_TRUE(there->isChecked()) << "another view of the setting follows";
    // Checked first because the next line dereferences the result. The setting must reach the
    // options handed on for compression, not just the checkbox.
    ASSERT_TRUE(options.compressionOptions());
    EXPECT_TRUE(options.compressionOptions()->excludeMacData);
    // A change elsewhere (the General pane) moves both switches.
    defaults.set(Core::Keys::excludeMacData, false);
    EXPECT_FALSE(here->isChecked());
    EXPECT_FALSE(there->isChecked());
}

TEST_F(RowsTest, TheInfoButtonShowsWhatIsLeftOut) {
    SaveOptionsRows rows(options);
    // Shown for real, unlike in the other tests, because the popup's position on the screen is
    // compared with the button's below.
    rows.show();
    auto* info = control<MacDataInfoButton>(rows, "saveOptions.macDataInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->toolTip(), text("archiveSaveMacDataLeftOut"));
    EXPECT_EQ(info->accessibleName(), text("archiveSaveMacDataLeftOut"));
    EXPECT_EQ(MacDataInfoButton::leftOut().size(), 7u);
    QTest::mouseClick(info, Qt::LeftButton);
    ASSERT_TRUE(info->isShown());
    QFrame* popup = info->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), "saveOptions.macDataPopup");
    QStringList lines;
    // The popup has separate labels for its bullets (U+2022). They are skipped, so what remains
    // are the item texts, compared in order with leftOut().
    for (auto* label : popup->findChildren<QLabel*>())
        if (label->text() != QStringLiteral("\u2022")) lines << label->text();
    QStringList expected;
    for (const char* key : MacDataInfoButton::leftOut()) {
        expected << text(key);
        EXPECT_TRUE(hasText(key)) << key;
    }
    EXPECT_EQ(lines, expected);
    // Both values are screen coordinates, and y grows downwards. A bottom edge with a smaller y
    // than the button's top edge means the popup does not overlap the button.
    EXPECT_LT(popup->geometry().bottom(), info->mapToGlobal(QPoint(0, 0)).y()) << "it hangs above the button";
    info->setShown(false);
    EXPECT_FALSE(info->isShown());
}

}  // namespace
