// Texts, icons, identity values and small readers of the application.
#include "AppTestSupport.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Resources.h"
#include "Core/Utilities/Text.h"
#include "Platform/LogStore.h"
#include "Platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolBar>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

using namespace Zolvane;

// Each row compares the finished text with the one expected. Rows with a key go through the
// catalog; the others use the given string itself as the pattern. The plural rows show that # is
// replaced by the number with its grouping, so 1000 becomes "1,000".
TEST(Texts, KeysLiteralsArgumentsAndPlurals) {
    const struct {
        QString got;
        const char* want;
    } cases[] = {
        {text("commonCancel"), "Cancel"},
        {text("commonAbout", "Zolvane"), "About Zolvane"},
        {text("sandboxAccessNeededMessage", "Zolvane", "Downloads"),
         "Zolvane needs access to the folder “Downloads”. Choose it and click Grant Access."},
        // Not in the catalog: the text is its own pattern.
        {text("Check for Updates…"), "Check for Updates…"},
        {text("A literal that is nowhere"), "A literal that is nowhere"},
        {text("noSuchKeyAnywhere"), "noSuchKeyAnywhere"},
        {text("{0} Help", "Zolvane"), "Zolvane Help"},
        {text("{0, plural, one {# file} other {# files}}", 1), "1 file"},
        {text("{0, plural, one {# file} other {# files}}", 2), "2 files"},
        {text("{0, plural, one {# file} other {# files}}", 1000), "1,000 files"},
        // A literal with braces but no arguments is shown as it is.
        {text("Keep {this}"), "Keep {this}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got.toStdString(), c.want);
    // hasText() tells whether the catalog has the key. text() cannot show that, since it returned
    // "noSuchKeyAnywhere" unchanged in the table above.
    EXPECT_TRUE(hasText("commonOk"));
    EXPECT_FALSE(hasText("noSuchKeyAnywhere"));
}

TEST(Texts, TheShellsKeysAreAllInTheCatalog) {
    // A key missing from the catalog causes no error when used; the user would just see the key as
    // the label. Listing the keys here turns that into a failing test, so a key newly used by the
    // shell belongs in this list.
    for (const char* key :
         {"appCompressionInProgress", "appExtractionInProgress", "appQuitAnyway", "appQuitDuringCompressionWarning",
          "appQuitDuringExtractionWarning", "archiveExtractChooseDestination", "archiveFilenameEncoding",
          "archiveFilenameEncodingDetectAutomatically", "archiveSaveDefaultName", "archiveSaveDiscardChanges",
          "archiveSaveUnsavedChangesPrompt", "archiveSaveUnsavedChangesWarning", "columnPermissions", "commonAbout",
          "commonCancel", "commonExtract", "commonFind", "commonGrantAccess", "commonNewArchive", "commonNewWindow",
          "commonOk", "commonOpen", "commonPassword", "commonPasswordProtectedMessage", "commonQuickCompressWindow",
          "commonSave", "commonSaveAs", "errorPasswordIncorrect", "sandboxAccessNeededMessage", "settingAppearance",
          "settingAppearanceDark", "settingAppearanceLight", "settingAppearanceSystem", "settingsAbout",
          "settingsAdvanced", "settingsArchiveFormats", "settingsExtensions", "settingsGeneral"})
        EXPECT_TRUE(hasText(key)) << key;
}

// Every ampersand is doubled, without looking at its neighbours: "a && b" has two and so becomes
// four.
TEST(Texts, ActionTitlesShowEveryAmpersandAndNoMnemonic) {
    const struct {
        const char* shown;
        const char* title;
    } cases[] = {{"Donate & Support…", "Donate && Support…"}, {"Plain", "Plain"}, {"&", "&&"}, {"a && b", "a &&&& b"}};
    for (const auto& c : cases) {
        // Checked in both directions, first the escaped title and then what Qt makes of it, which
        // must be the text we started from.
        const QString title = Zolvane::actionTitle(QString::fromUtf8(c.shown));
        EXPECT_EQ(title, QString::fromUtf8(c.title)) << c.shown;
        // What a menu shows: Qt strips one "&" of each mnemonic mark.
        EXPECT_EQ(QAction(title).iconText(), QString::fromUtf8(c.shown)) << c.shown;
    }
}

TEST(IconsTest, EveryTableEntryGivesItsOwnIcon) {
    // An unknown name yields the fallback, whose cache key serves as the mark to compare with: a
    // table entry that ended up with this icon would show the same key.
    const QIcon fallback = Icons::symbol("no.such.symbol.for.comparison");
    const QStringList names = Icons::knownNames();
    // Guards the loop below, which would pass without checking anything if the list were empty.
    EXPECT_GE(names.size(), 60);
    for (const QString& name : names) {
        const QIcon icon = Icons::symbol(name.toStdString());
        EXPECT_FALSE(icon.isNull()) << name.toStdString();
        EXPECT_NE(icon.cacheKey(), fallback.cacheKey()) << name.toStdString();
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name.toStdString();
        const QImage tinted = Icons::tintedSymbol(name.toStdString(), Qt::red, 24).toImage();
        // A pixmap can have a size and still be blank, so the image is scanned until one pixel is
        // not fully transparent.
        bool inked = false;
        for (int y = 0; y < tinted.height() && !inked; ++y)
            for (int x = 0; x < tinted.width() && !inked; ++x) inked = qAlpha(tinted.pixel(x, y)) > 0;
        EXPECT_TRUE(inked) << name.toStdString();
    }
}

// A desktop session may name no icon theme, or one that lacks a symbol: then
// only our own drawing stands between the user and the fallback's "?".
TEST(IconsTest, EveryTableEntryHasADrawingOfItsOwn) {
    // Has to come before the first ":/" path is used, because such paths can be opened only once
    // the resources are registered.
    ensureResources();
    QFile file(QStringLiteral(":/Icons.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto table = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd());
    // As above, an empty or shortened table must not let the loop pass unnoticed.
    ASSERT_GE(table.size(), 60u);
    for (const auto& [name, entry] : table.items()) {
        ASSERT_TRUE(entry.contains("svg")) << name;
        const QString path = QStringLiteral(":/icons/") + QString::fromStdString(entry["svg"].get<std::string>());
        ASSERT_TRUE(QFile::exists(path)) << name;
        // Loads the drawing straight from its resource path, bypassing Icons and the desktop's
        // icon theme, so a theme icon cannot stand in for a missing or empty drawing.
        const QImage drawing = QIcon(path).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
        // Counts pixels that are both visible and dark, with a gray value under 128. The alpha
        // test is needed because a fully transparent pixel can read as black and would otherwise
        // count as ink.
        int inked = 0;
        for (int y = 0; y < drawing.height(); ++y)
            for (int x = 0; x < drawing.width(); ++x) inked += qAlpha(drawing.pixel(x, y)) > 0 && qGray(drawing.pixel(x, y)) < 128;
        EXPECT_GT(inked, 10) << name;
    }
}

namespace {

// The colour of the most opaque pixel: the symbol's ink.
QColor inkOf(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Starts fully transparent, so the first pixel with any opacity replaces it, and an empty
    // image returns transparent black. Edge pixels are blended and less opaque, which is why the
    // most opaque one is taken for the true colour.
    QRgb best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > qAlpha(best)) best = image.pixel(x, y);
    // The alpha is kept here, but the tests compare rgb(), which leaves it out.
    return QColor::fromRgba(best);
}

}  // namespace

TEST(IconsTest, SymbolsAreDrawnInTheCurrentPalettesTextColours) {
    // Created once, before the palettes are switched: the same QIcon has to follow the palette
    // when it is drawn, not keep the colours it was made with.
    const QIcon icon = Icons::symbol("gear");
    for (const bool dark : {false, true}) {
        if (dark) AppTest::useDarkPalette();
        else AppTest::useLightPalette();
        // Read after the switch, so the expected colours below belong to the palette now in force.
        // Selected expects the highlighted text colour, as such a symbol sits on the highlight.
        const QPalette palette = QApplication::palette();
        const struct {
            QIcon::Mode mode;
            QColor expected;
        } cases[] = {
            {QIcon::Normal, palette.color(QPalette::Active, QPalette::WindowText)},
            {QIcon::Active, palette.color(QPalette::Active, QPalette::WindowText)},
            {QIcon::Disabled, palette.color(QPalette::Disabled, QPalette::WindowText)},
            {QIcon::Selected, palette.color(QPalette::Active, QPalette::HighlightedText)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(inkOf(icon.pixmap(QSize(24, 24), c.mode)).rgb(), c.expected.rgb())
                << "dark " << dark << " mode " << c.mode;
    }
    AppTest::useLightPalette();
    // An explicit colour takes precedence over the palette, so it must stay red in light and dark
    // alike.
    const QIcon red = Icons::symbol("gear", Qt::red);
    for (const bool dark : {false, true}) {
        if (dark) AppTest::useDarkPalette();
        EXPECT_EQ(inkOf(red.pixmap(QSize(24, 24))).rgb(), QColor(Qt::red).rgb()) << "dark " << dark;
    }
    // The palette belongs to the whole application and would otherwise stay dark for the tests
    // that follow.
    AppTest::useLightPalette();
}

TEST(IconsTest, AnUnknownNameGivesTheFallbackAndOneLogRecord) {
    // Taken before the first lookup so that both lookups fall into the period read from the log.
    const auto since = std::chrono::system_clock::now();
    const QIcon first = Icons::symbol("sparkles.unknown.twice");
    // The repeat must give the same icon without a second record, so a view that repaints often
    // does not fill the log. The name has to be one that no other test looks up, or its record
    // might already have been written.
    const QIcon second = Icons::symbol("sparkles.unknown.twice");
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_FALSE(Icons::isKnown("sparkles.unknown.twice"));
    int records = 0;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since))
        if (e.message.rfind("Unknown icon symbol", 0) == 0) ++records;
    EXPECT_EQ(records, 1);
}

TEST(IconsTest, FileIconsComeFromTheMimeDatabaseAndAreCached) {
    // Includes upper case, a double extension, no extension and an unknown one; each must give an
    // icon, and asking again must give one with the same cache key.
    for (const char* ext : {"zip", "ZIP", "tar.gz", "txt", "", "no-such-extension-xyz"}) {
        const QIcon icon = Icons::forFileExtension(QString::fromUtf8(ext));
        EXPECT_FALSE(icon.isNull()) << ext;
        EXPECT_EQ(icon.cacheKey(), Icons::forFileExtension(QString::fromUtf8(ext)).cacheKey()) << ext;
    }
}

TEST(BundleTest, InfoValuesAndTheWarningSignForMissingOnes) {
    EXPECT_EQ(Bundle::displayName(), QStringLiteral("Zolvane"));
    EXPECT_FALSE(Bundle::appVersionLong().isEmpty());
    // A key without a value gives a visible sign and not an empty string, and so does an empty
    // key.
    EXPECT_EQ(Bundle::getInfo("NSHumanReadableCopyright"), QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F"));
    EXPECT_EQ(Bundle::getInfo(""), QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F"));
}

TEST(BundleTest, LaunchArgumentsComeFromTheArgumentDomainOnly) {
    auto& defaults = Platform::UserDefaults::standard();
    // A name with a single dash takes the following word as its value, so Count is the text "42".
    // Dangling comes last with nothing after it and therefore has no value.
    defaults.setArguments({"-ArchivePath", "/tmp/a.zip", "-Count", "42", "--flag", "-Dangling"});
    // Stored in the settings and not passed as an argument: launchArgument() must not find it, or
    // a saved value could pass for a launch option.
    defaults.set("StoredOnly", "stored");
    EXPECT_EQ(launchArgument("ArchivePath"), "/tmp/a.zip");
    EXPECT_EQ(launchArgument("Count"), "42");
    EXPECT_EQ(launchArgument("Absent"), std::nullopt);
    EXPECT_EQ(launchArgument("StoredOnly"), std::nullopt);
    EXPECT_EQ(launchArgument("Dangling"), std::nullopt);
    defaults.remove("StoredOnly");
    // The defaults object is shared by the process, so both the stored value and the arguments are
    // taken back.
    defaults.setArguments({});
}

TEST(BundleTest, AppIconIsDrawnAtTheSizeAsked) {
    for (int size : {16, 512}) {
        const QImage icon = appIcon(size).toImage();
        EXPECT_EQ(icon.size(), QSize(size, size));
        // The middle of the icon is drawn, not left transparent.
        EXPECT_GT(qAlpha(icon.pixel(size / 2, size / 2)), 0) << size;
    }
    EXPECT_FALSE(appIconSet().isNull());
}

TEST(BundleTest, TheToolbarsFirstSearchFieldGetsItsIdentifier) {
    QMainWindow plain;
    // The calls on a window without a toolbar and on a null pointer only have to return without
    // crashing.
    publishAccessibilityIdentifiers(&plain);  // no toolbar: nothing happens
    publishAccessibilityIdentifiers(nullptr);

    QMainWindow window;
    auto* bar = window.addToolBar(QStringLiteral("main"));
    // Created without a parent; addWidget() hands the fields to the toolbar, so nothing is deleted
    // here.
    auto* other = new QLineEdit;
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    bar->addWidget(other);
    bar->addWidget(first);
    bar->addWidget(second);
    // The field in front stays unmarked and two later ones are marked. That way the test tells
    // "first marked field" apart from "first line edit" and from "every marked field". Marking has
    // to come before publishing, which reads the marks.
    markAsSearchField(first);
    markAsSearchField(second);
    publishAccessibilityIdentifiers(&window);
    EXPECT_EQ(first->objectName(), QStringLiteral("archive.searchField"));
    EXPECT_TRUE(other->objectName().isEmpty());
    EXPECT_TRUE(second->objectName().isEmpty());
}
