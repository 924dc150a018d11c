// The Archive formats pane over a fixture catalog: the rows (which formats,
// their engines and editors, the order), automatic selection, a chosen
// engine, the default-application lookup against fixture mimeapps.list
// files, the engines popover and the how-to alert.
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"

#include "App/AppState.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/DefaultApplication.h"
#include "Features/Settings/FormatRows.h"
#include "Features/Settings/FormatSettingsView.h"
#include "Platform/XdgPaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using Core::ArchiveEngineType;

namespace {

// Builds a small archive catalog as JSON text and checks the formats pane against it, from the
// computed rows up to the widgets. The fixture writes the catalog to a temporary folder, loads it
// and hands it to an AppState with two defaults files of its own, so tests can compare what the
// pane shows with what was stored. Whether Zolvane opens a type comes from a function passed in: a
// fixed answer in some tests, the real lookup over mimeapps.list files in another. The extensions,
// mime and engines arguments are pasted in as raw JSON, so callers pass complete arrays.
std::string format(const std::string& id, const std::string& name, const std::string& extensions,
                   const std::string& mime, const std::string& engines) {
    return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "kind": "k", "uti": [], "extensions": )" + extensions +
           R"(, "mime": )" + mime + R"(, "rules": [], "engines": )" + engines + "}";
}

// Pieces of an engine object without braces, so that an entry can put an id before them and a
// default flag after them.
const std::string kEdit = R"("capabilities": ["read", "edit"])";
const std::string kRead = R"("capabilities": ["read"])";

// Catalog order: Zip, bzip2, none (no engines), ar, rar-only (unknown engine
// only), BZIP2 (a name equal to bzip2 but for case).
std::string fixtureCatalog() {
    // Zip lists the unknown engine "bogus" beside two known ones, so it must keep its row and lose
    // just that engine. Its 7zip entry carries the default flag, which decides what the menu shows
    // under automatic selection.
    return R"({"formats": [)" +
           format("zip", "Zip", R"(["zip", "zipx"])", R"(["application/zip", "application/x-zip"])",
                  "[{\"id\": \"7zip\", " + kEdit + ", \"default\": true}, {\"id\": \"xad\", " + kRead +
                      "}, {\"id\": \"bogus\", " + kRead + "}]") +
           "," +
           format("bzip2", "bzip2", R"(["bz2"])", R"(["application/x-bzip2"])",
                  "[{\"id\": \"xad\", " + kRead + "}, {\"id\": \"LZ4\", " + kRead + "}]") +
           "," + format("none", "None", R"(["non"])", "[]", "[]") + "," +
           format("ar", "ar", R"(["a", "ar"])", "[]", "[{\"id\": \"xad\", " + kRead + "}]") + "," +
           format("rarish", "Rarish", R"(["rr"])", "[]", "[{\"id\": \"rar\", " + kRead + "}]") + "," +
           format("bzip2b", "BZIP2", R"(["bzz"])", "[]", "[{\"id\": \"7zip\", " + kRead + "}]") +
           R"(], "compounds": [], "splits": []})";
}

// The order of the members matters: the catalog is written into dir, and appState takes the
// catalog and both defaults, so each must be declared before what uses it.
struct FormatsTest : testing::Test {
    TestSupport::TempDir dir;
    std::shared_ptr<Core::ArchiveTypeCatalog> catalog = [this] {
        TestSupport::writeFile(dir / "Catalog.json", fixtureCatalog());
        return std::make_shared<Core::ArchiveTypeCatalog>(dir / "Catalog.json");
    }();
    Platform::UserDefaults standard{dir / "standard.json"};
    Platform::UserDefaults shared{dir / "shared.json", true};
    Zolvane::AppState appState{catalog, standard, shared};
    // A fixed locale keeps the sorted order of the rows independent of the machine's language.
    icu::Locale locale{"en_US"};

    std::vector<std::string> ids(const std::vector<Zolvane::ArchiveFormatSettings>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }
    // The result refers into the rows passed in, so they must outlive it. An unknown id records a
    // failure and yields an empty static row, which lets the test run on without a dangling
    // reference.
    const Zolvane::ArchiveFormatSettings& row(const std::vector<Zolvane::ArchiveFormatSettings>& rows,
                                              const std::string& id) {
        for (const auto& r : rows)
            if (r.id == id) return r;
        static Zolvane::ArchiveFormatSettings none;
        ADD_FAILURE() << "no row " << id;
        return none;
    }
};

}  // namespace

TEST_F(FormatsTest, RowsKeepKnownEnginesAndSortByNameIgnoringCase) {
    // Keeps every MIME type the builder asks about, in order, so that the calls themselves can be
    // checked below.
    std::vector<std::string> asked;
    auto rows = Zolvane::FormatRows::build(
        *catalog, *appState.archiveEngineConfigStore(),
        [&](const std::string& mime) {
            asked.push_back(mime);
            return mime == "application/zip";
        },
        locale);
    // No row without engines or without a known one; bzip2 and BZIP2 keep
    // catalog order.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"ar", "bzip2", "bzip2b", "zip"}));
    const auto& zip = row(rows, "zip");
    EXPECT_EQ(zip.extensions, "zip, zipx");
    // Engines keep their catalog order with "bogus" dropped; of the two left, only 7zip has the
    // "edit" capability and so counts as an editor.
    EXPECT_EQ(zip.engines, (std::vector<ArchiveEngineType>{ArchiveEngineType::sevenZip, ArchiveEngineType::xad}));
    EXPECT_EQ(zip.editors, (std::set<ArchiveEngineType>{ArchiveEngineType::sevenZip}));
    EXPECT_TRUE(zip.defaultOpen);
    EXPECT_EQ(row(rows, "bzip2").engines, (std::vector<ArchiveEngineType>{ArchiveEngineType::xad, ArchiveEngineType::lz4}));
    EXPECT_FALSE(row(rows, "bzip2").defaultOpen);
    // This format has no MIME type, so the answer is false without the lookup being asked.
    EXPECT_FALSE(row(rows, "ar").defaultOpen);
    // Only the first MIME type of a format is asked about; none without one.
    EXPECT_EQ(asked, (std::vector<std::string>{"application/zip", "application/x-bzip2"}));
    EXPECT_GT(Zolvane::FormatRows::engineMenuWidth(), 17);
    EXPECT_EQ(Zolvane::FormatRows::engineMenuWidth(), Zolvane::FormatRows::engineMenuWidth());
}

TEST_F(FormatsTest, AutomaticDisablesTheMenusAndAChosenEngineIsStored) {
    // Set before the pane is built, so that its menus start out enabled.
    appState.archiveEngineConfigStore()->setAutomatic(false);
    // The pane takes a function that returns the lookup, not the lookup itself, hence the two
    // nested lambdas. This lookup says no to every type.
    Zolvane::FormatSettingsView pane(appState, [] { return [](const std::string&) { return false; }; }, locale);
    pane.show();
    ASSERT_EQ(pane.rows().size(), 4u);
    auto* menu = pane.engineMenu("zip");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isEnabled());
    EXPECT_EQ(menu->count(), 2);
    EXPECT_EQ(menu->currentText(), QStringLiteral("7-Zip"));
    EXPECT_FALSE(menu->itemIcon(0).isNull());  // the editing engine
    EXPECT_TRUE(menu->itemIcon(1).isNull());

    // The user picks XAD for Zip.
    menu->setCurrentIndex(1);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the test
    // has to emit it for the pane to store the engine.
    emit menu->activated(1);
    EXPECT_EQ(appState.archiveEngineConfigStore()->selectedEngine("zip"), ArchiveEngineType::xad);
    const auto stored = shared.data(Core::ArchiveEngineConfigStore::configsKey);
    ASSERT_TRUE(stored);
    // Searches the raw stored bytes, which fixes the key name, the compact form without spaces and
    // the spelling of the engine.
    const std::string json(stored->bytes.begin(), stored->bytes.end());
    EXPECT_NE(json.find("\"formatId\":\"zip\""), std::string::npos) << json;
    EXPECT_NE(json.find("XAD"), std::string::npos) << json;

    // Automatic: every menu disabled, showing the catalog default.
    pane.setAutomatic(true);
    EXPECT_TRUE(shared.boolValue(Core::ArchiveEngineConfigStore::automaticKey));
    for (const char* id : {"ar", "bzip2", "bzip2b", "zip"}) EXPECT_FALSE(pane.engineMenu(id)->isEnabled()) << id;
    // XAD is still stored for Zip at this point; automatic selection covers the choice without
    // erasing it.
    EXPECT_EQ(pane.engineMenu("zip")->currentText(), QStringLiteral("7-Zip"));
    // Off again: the stored choice is back.
    pane.setAutomatic(false);
    EXPECT_EQ(pane.engineMenu("zip")->currentText(), QString::fromUtf8(Core::displayName(ArchiveEngineType::xad).data()));
    EXPECT_TRUE(pane.engineMenu("zip")->isEnabled());
    // The default box shows, the user cannot change it.
    EXPECT_FALSE(pane.defaultBox("zip")->isEnabled());
    // Nothing happens for a format without a row.
    pane.selectEngine("none", ArchiveEngineType::xad);
    // The format "none" is in the catalog but has no engines and so no row, and the call must
    // leave no entry behind.
    EXPECT_EQ(appState.archiveEngineConfigStore()->selectedEngine("none"), std::nullopt);
}

// Works in two stages: first the lookup alone with explicit file and folder lists, then the same
// list files found through the environment and shown by the pane.
TEST_F(FormatsTest, DefaultBoxFollowsTheMimeappsFiles) {
    // The desktop-specific file first, then the general one; an entry whose
    // desktop file is not installed is skipped.
    const fs::path config = dir / "config";
    const fs::path apps = dir / "applications";
    fs::create_directories(config);
    fs::create_directories(apps);
    // An entry counts as installed when a file of its name is in the applications folder, so a
    // bare header is enough.
    TestSupport::writeFile(apps / "zolvane.desktop", "[Desktop Entry]\n");
    TestSupport::writeFile(apps / "other-archiver.desktop", "[Desktop Entry]\n");
    // For bzip2, the line under Added Associations does not count as a default, missing.desktop
    // has no file in the applications folder, and so other-archiver.desktop is the result. The
    // zolvane entry in the general list is never reached.
    TestSupport::writeFile(config / "kde-mimeapps.list",
                           "[Added Associations]\napplication/x-bzip2=zolvane.desktop;\n"
                           "[Default Applications]\napplication/x-bzip2=missing.desktop;other-archiver.desktop;\n");
    TestSupport::writeFile(config / "mimeapps.list",
                           "[Default Applications]\napplication/zip=zolvane.desktop\n"
                           "application/x-bzip2=zolvane.desktop\n");
    Zolvane::DefaultApplication lookup({config / "kde-mimeapps.list", config / "mimeapps.list"}, {apps});
    // Only the second file names this type, so the search must go on when the first has no entry
    // for it.
    EXPECT_EQ(lookup.defaultFor("application/zip"), std::optional<std::string>("zolvane.desktop"));
    EXPECT_EQ(lookup.defaultFor("application/x-bzip2"), std::optional<std::string>("other-archiver.desktop"));
    EXPECT_EQ(lookup.defaultFor("text/plain"), std::nullopt);

    // The environment's files, in XDG order, through the pane.
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const auto files = Zolvane::DefaultApplication::listFiles();
    // The two indexed reads below need at least two entries; further files from other XDG folders
    // may follow them.
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(files[0], config / "kde-mimeapps.list");
    EXPECT_EQ(files[1], config / "mimeapps.list");
    // The pane's lookup is not given the applications folder used above. It searches the XDG data
    // folders, so the desktop files must exist there as well.
    fs::create_directories(Platform::XdgPaths::dataHome() / "applications");
    TestSupport::writeFile(Platform::XdgPaths::dataHome() / "applications" / "zolvane.desktop", "[Desktop Entry]\n");
    TestSupport::writeFile(Platform::XdgPaths::dataHome() / "applications" / "other-archiver.desktop", "[Desktop Entry]\n");
    Zolvane::FormatSettingsView pane(appState, &Zolvane::FormatSettingsView::systemDefaultHandlers, locale);
    pane.refreshFormatConfig();
    EXPECT_TRUE(pane.defaultBox("zip")->isChecked());
    EXPECT_FALSE(pane.defaultBox("bzip2")->isChecked());
    // Changed in the desktop: shows after refreshing.
    TestSupport::writeFile(config / "kde-mimeapps.list", "[Default Applications]\napplication/x-bzip2=zolvane.desktop\n");
    // The box still shows the earlier result: the pane does not watch the list files and reads
    // them again on refreshFormatConfig().
    EXPECT_FALSE(pane.defaultBox("bzip2")->isChecked());
    pane.refreshFormatConfig();
    EXPECT_TRUE(pane.defaultBox("bzip2")->isChecked());
    // The environment belongs to the whole process, so the fixture folder must not stay set for
    // later tests.
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(FormatsTest, EnginePopoverListsEveryKindAndTheHowToAlertExplains) {
    auto questions = AppTest::RecordingQuestions::install();
    // The lookup function is left empty, since this test concerns the engines and the alert, not
    // default applications.
    Zolvane::FormatSettingsView pane(appState, {}, locale);
    pane.show();
    EXPECT_FALSE(pane.showEngineInfo());
    pane.setShowEngineInfo(true);
    ASSERT_NE(pane.engineInfo(), nullptr);
    QStringList names;
    for (auto* label : pane.engineInfo()->findChildren<QLabel*>(QStringLiteral("settings.formats.engineName")))
        names << label->text();
    // No fixture format uses LZ4 alone, yet every kind is listed.
    EXPECT_EQ(names, (QStringList{QStringLiteral("XAD (The Unarchiver)"), QStringLiteral("7-Zip"), QStringLiteral("LZ4")}));
    // Hides the widget directly instead of going through setShowEngineInfo, to show that the flag
    // follows the popover when it closes by itself.
    pane.engineInfo()->hide();
    EXPECT_FALSE(pane.showEngineInfo());

    // The recorder takes the alert in place of a real dialog, so the coroutine can finish without
    // a user.
    TestSupport::wait(pane.showInfoToSetAsDefault());
    ASSERT_EQ(questions->alerts.size(), 1u);
    EXPECT_EQ(questions->alerts[0].style, Zolvane::AlertSpec::Style::informational);
    EXPECT_TRUE(questions->alerts[0].message.contains(QStringLiteral("xdg-mime default zolvane.desktop")));
    EXPECT_FALSE(questions->alerts[0].icon.isNull());
}
