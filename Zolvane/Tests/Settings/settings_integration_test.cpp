// The Extensions pane's file-manager menus with fake dolphin, nautilus and
// nemo on PATH and a stub helper at a path with a space, a quote and a
// dollar: installing, rewriting on a settings change, removing, users' own
// files of the same names, and what a Nautilus script really starts.
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "TestSupport.h"

#include "Core/Utilities/Text.h"
#include "Features/Settings/IntegrationSettingsView.h"
#include "FileManagerIntegration.h"
#include "FinderMenu/FinderMenuSettings.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
namespace FMI = FileManagerIntegration;
using FMI::FileManager;

namespace {

// Installs the file-manager menus into a temporary data folder, then reads the files back and runs
// some of them. SetUp puts stub programs in place and fills an Environment, which the install,
// remove and query calls all take and which the pane gets through a callback. Settings travel from
// the store through MenuSettings into the generated files, either by a direct install or by the
// pane reacting to a change. The stubs record the arguments they receive, so quoting is judged by
// what reaches the program and not just by the text of a script.
void makeExecutable(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    TestSupport::writeFile(file, content);
    ::chmod(file.c_str(), 0755);
}

// The mask keeps the setuid, setgid and sticky bits too, so a match with 0755 also shows that
// those are off. The structure starts zeroed, so a missing file gives 0 and fails the comparison.
unsigned modeOf(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// Treats NUL as a terminator, not a separator: "a\0\0" gives "a" and an empty string, and text
// after the last NUL is dropped. An argument cannot contain NUL, so spaces and quotes in file
// names cannot confuse the split.
std::vector<std::string> splitNul(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

struct IntegrationTest : testing::Test {
    TestSupport::TempDir dir;
    Platform::UserDefaults store{dir / "suite.json", true};
    fs::path data = dir / "data";
    fs::path bin = dir / "bin";
    // The folder is literally called "$HOME" in part. If a generated file let the shell expand it,
    // the path would lead elsewhere and the stub would record nothing.
    fs::path helper = dir / "lib exec's $HOME" / "zolvane-fm-helper";
    fs::path preview = dir / "lib exec's $HOME" / "zolvane-preview";
    FMI::Environment env;

    void SetUp() override {
        // These stubs only have to be found on the search path, as a file manager whose program is
        // missing does not count as installed.
        for (const char* program : {"dolphin", "nautilus", "nemo"}) makeExecutable(bin / program, "#!/bin/sh\nexit 0\n");
        // The stub records its arguments, NUL-separated, beside itself.
        makeExecutable(helper, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$(dirname \"$0\")/args\"\n");
        // The preview stub records the file it was given, one record per run.
        makeExecutable(preview, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/previewed-$$\"\n");
        env.dataHome = data;
        // Only the stub folder is searched, so file managers really installed on the machine have
        // no influence.
        env.searchPath = bin.string();
        env.helper = helper;
        env.preview = preview;
        env.archiveMimeTypes = {"application/x-7z-compressed", "application/zip"};
        // Labels come from the pane's own texts. The Nautilus scripts are named after them, so
        // script("Extract Here") finds a file only while the label reads exactly so.
        env.label = [](FinderMenu::FinderMenuItem item) {
            return Zolvane::text(Zolvane::IntegrationSettingsView::labelKey(item)).toStdString();
        };
    }

    // With nested the script is in a Zolvane subfolder, which Nautilus shows as a submenu;
    // otherwise it is directly in the scripts folder.
    fs::path script(const std::string& label, bool nested = true) const {
        return nested ? data / "nautilus" / "scripts" / "Zolvane" / label : data / "nautilus" / "scripts" / label;
    }
    fs::path dolphinFile() const { return data / "kio" / "servicemenus" / "zolvane.desktop"; }
    // Nemo gets one file for each item, whereas the Dolphin items share a single service menu
    // file.
    fs::path nemoFile(const std::string& item) const { return data / "nemo" / "actions" / ("zolvane-" + item + ".nemo_action"); }
};

}  // namespace

TEST_F(IntegrationTest, InstallToggleAndRemoveThroughThePane) {
    Zolvane::IntegrationSettingsView pane(store, [this] { return env; });
    pane.refresh();
    EXPECT_FALSE(pane.isEnabled());

    // The caller owns the menu that makeManageMenu returns.
    std::unique_ptr<QMenu> menu(pane.makeManageMenu());
    ASSERT_EQ(menu->actions().size(), 3);
    for (auto* action : menu->actions()) {
        EXPECT_TRUE(action->isEnabled());
        EXPECT_FALSE(action->isChecked());
        action->trigger();  // installs
    }
    EXPECT_TRUE(pane.isEnabled());
    EXPECT_EQ(pane.findChild<QLabel*>(QStringLiteral("settings.integration.status"))->text(), Zolvane::text("commonEnabled"));
    for (auto manager : FMI::allFileManagers) EXPECT_TRUE(FMI::isInstalled(manager, env)) << FMI::displayName(manager);

    // The default four items, nested, colored.
    EXPECT_EQ(modeOf(dolphinFile()), 0755u);
    const std::string desktop = TestSupport::readFile(dolphinFile());
    EXPECT_NE(desktop.find(FMI::marker), std::string::npos);
    // The line break at the end of the searched text makes the list exact: a fifth action after
    // compressToDatedZip would fail.
    EXPECT_NE(desktop.find("Actions=extractHere;extractToChosenFolder;compressToZip;compressToDatedZip;\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("X-KDE-Submenu=Zolvane"), std::string::npos);
    // The line break keeps this from also matching "zolvane-symbolic", the icon expected after the
    // style changes below.
    EXPECT_NE(desktop.find("Icon=zolvane\n"), std::string::npos);
    // %F stands for all selected files, and "--" ends the options, so a file name starting with a
    // dash is not taken for one.
    EXPECT_NE(desktop.find("Exec=" + FMI::execQuoted(helper.string()) + " extractHere -- %F"), std::string::npos) << desktop;
    // The system-wide menus are shadowed by empty ones of the same names.
    for (const char* name : {"zolvane-archives.desktop", "zolvane-compress.desktop"}) {
        // A file in the user's data folder takes precedence over a system one of the same name.
        // With an empty action list and no Exec line it adds nothing to the menu.
        const std::string shadow = TestSupport::readFile(dolphinFile().parent_path() / name);
        EXPECT_NE(shadow.find("Actions=\n"), std::string::npos) << shadow;
        EXPECT_EQ(shadow.find("Exec="), std::string::npos) << shadow;
    }
    EXPECT_EQ(modeOf(script("Extract Here")), 0755u);
    EXPECT_TRUE(fs::exists(nemoFile("compressToDatedZip")));
    EXPECT_EQ(FMI::markedFiles(FileManager::nautilus, env).size(), 5u);  // the four items and "Preview"

    // Any change of the pane's keys rewrites the installed files at once.
    store.set(FinderMenu::FinderMenuSettings::key(FinderMenu::FinderMenuItem::compressTo7z), true);
    store.set(FinderMenu::FinderMenuSettings::key(FinderMenu::FinderMenuItem::extractHere), false);
    store.set(FinderMenu::FinderMenuSettings::cascadedKey, false);
    store.set(FinderMenu::FinderMenuSettings::toolbarIconKey, std::string("subtle"));
    EXPECT_TRUE(fs::exists(script("Compress to 7z", false)));
    EXPECT_FALSE(fs::exists(script("Extract Here", false)));
    // With nesting off the scripts move up one level, and the emptied subfolder has to go or
    // Nautilus would still list it.
    EXPECT_FALSE(fs::exists(data / "nautilus" / "scripts" / "Zolvane"));
    EXPECT_TRUE(fs::exists(nemoFile("compressTo7z")));
    EXPECT_FALSE(fs::exists(nemoFile("extractHere")));
    const std::string rewritten = TestSupport::readFile(dolphinFile());
    EXPECT_EQ(rewritten.find("X-KDE-Submenu"), std::string::npos);
    EXPECT_NE(rewritten.find("Icon=zolvane-symbolic"), std::string::npos);
    EXPECT_NE(rewritten.find("compressTo7z"), std::string::npos);
    // No temporary file is left beside them.
    for (const auto& e : fs::directory_iterator(data / "kio" / "servicemenus"))
        EXPECT_EQ(e.path().filename().string().rfind("zolvane", 0), 0u) << e.path();

    // Removing through the menu (entries now checked).
    menu.reset(pane.makeManageMenu());
    // The menu was built anew because the check marks reflect the state at the time of building;
    // triggering a checked entry removes instead of installing.
    for (auto* action : menu->actions()) {
        EXPECT_TRUE(action->isChecked());
        action->trigger();
    }
    EXPECT_FALSE(pane.isEnabled());
    for (auto manager : FMI::allFileManagers) EXPECT_TRUE(FMI::markedFiles(manager, env).empty());
    EXPECT_FALSE(fs::exists(dolphinFile()));
    // An empty folder shows that the two shadow files went as well, so the system-wide menus
    // appear again.
    EXPECT_TRUE(fs::is_empty(data / "kio" / "servicemenus"));
}

TEST_F(IntegrationTest, UsersOwnFilesOfTheSameNameSurvive) {
    const auto settings = FMI::MenuSettings::read(store);
    // This script is at the very path the install wants, but lacks the marker by which the
    // integration knows its own files.
    makeExecutable(script("Extract Here"), "#!/bin/sh\necho mine\n");
    fs::create_directories(dolphinFile().parent_path());
    TestSupport::writeFile(dolphinFile(), "[Desktop Entry]\nType=Service\n");
    // The occupied name is reported as file_exists, yet the install does not stop there: the Zip
    // script checked below is still written.
    EXPECT_EQ(FMI::install(FileManager::nautilus, env, settings), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(FMI::install(FileManager::dolphin, env, settings), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(TestSupport::readFile(script("Extract Here")), "#!/bin/sh\necho mine\n");
    EXPECT_TRUE(fs::exists(script("Compress to Zip")));
    // A file at the right path is not enough; without the marker it does not count as installed.
    EXPECT_FALSE(FMI::isInstalled(FileManager::dolphin, env));

    // Removal goes by the marker, so the Zip script disappears while both unmarked files keep
    // their exact contents.
    EXPECT_FALSE(FMI::remove(FileManager::nautilus, env));
    EXPECT_FALSE(FMI::remove(FileManager::dolphin, env));
    EXPECT_EQ(TestSupport::readFile(script("Extract Here")), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(TestSupport::readFile(dolphinFile()), "[Desktop Entry]\nType=Service\n");
    EXPECT_FALSE(fs::exists(script("Compress to Zip")));
}

TEST_F(IntegrationTest, EnabledNeedsTheProgramOnPathAndTheHelper) {
    // The install returns an error code, so false means that it succeeded.
    ASSERT_FALSE(FMI::install(FileManager::nemo, env, FMI::MenuSettings::read(store)));
    EXPECT_TRUE(FMI::isInstalled(FileManager::nemo, env));
    // Each variation changes one thing about a working setup, so a failure points to a single
    // condition.
    auto noProgram = env;
    noProgram.searchPath = (dir / "elsewhere").string();
    EXPECT_FALSE(FMI::isInstalled(FileManager::nemo, noProgram));
    auto otherHelper = env;
    otherHelper.helper = bin / "dolphin";  // exists, but the files name another
    EXPECT_FALSE(FMI::isInstalled(FileManager::nemo, otherHelper));
    // Here the environment is unchanged and only the file on disk is gone, so the helper's
    // presence must be checked afresh on every call.
    fs::remove(helper);
    EXPECT_FALSE(FMI::isInstalled(FileManager::nemo, env));
    // No data folder: nothing to install, the menu's entries are disabled.
    auto noData = env;
    noData.dataHome.clear();
    // With an empty data folder path the install reports an error instead of writing to a relative
    // path.
    EXPECT_TRUE(FMI::install(FileManager::nemo, noData, FMI::MenuSettings::read(store)));
    Zolvane::IntegrationSettingsView pane(store, [noData] { return noData; });
    std::unique_ptr<QMenu> menu(pane.makeManageMenu());
    for (auto* action : menu->actions()) EXPECT_FALSE(action->isEnabled());
}

TEST_F(IntegrationTest, ANautilusScriptStartsTheHelperWithExactlyItsArguments) {
    ASSERT_FALSE(FMI::install(FileManager::nautilus, env, FMI::MenuSettings::read(store)));
    // The files need not exist, as the stub only records its arguments. An unquoted script would
    // split the first name at the space, and expand $HOME and run x as a command in the second.
    const fs::path f1 = dir / "a b.txt";
    const fs::path f2 = dir / "it's $HOME `x`.zip";
    const auto result = TestSupport::run({script("Extract Here").string(), f1.string(), f2.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Comparing the whole list catches a split, missing or additional argument, as well as a
    // change in order.
    EXPECT_EQ(splitNul(TestSupport::readFile(helper.parent_path() / "args")),
              (std::vector<std::string>{"extractHere", "--", f1.string(), f2.string()}));
}

TEST_F(IntegrationTest, EveryFileManagerOffersPreviewForArchivesWithoutASetting) {
    // The environment's types in their order, each closed by a semicolon, as desktop files write
    // lists.
    const std::string mimeTypes = "application/x-7z-compressed;application/zip;";
    for (bool nested : {true, false}) {
        SCOPED_TRACE(nested ? "nested" : "flat");
        store.set(FinderMenu::FinderMenuSettings::cascadedKey, nested);
        // The second pass installs over the nested files of the first without removing them, so a
        // change of layout must work in place.
        for (auto manager : FMI::allFileManagers) ASSERT_FALSE(FMI::install(manager, env, FMI::MenuSettings::read(store)));

        const fs::path dolphinPreview = dolphinFile().parent_path() / "zolvane-preview.desktop";
        EXPECT_EQ(modeOf(dolphinPreview), 0755u);
        const std::string desktop = TestSupport::readFile(dolphinPreview);
        const std::string submenu = nested ? "X-KDE-Submenu=Zolvane\n" : "";
        // Compares the whole file and not single lines, so an unexpected key fails too. Here %f
        // passes one file, unlike the %F of the helper's items.
        EXPECT_EQ(desktop, "[Desktop Entry]\n" + std::string(FMI::marker) + "\nType=Service\nMimeType=" + mimeTypes +
                               "\nActions=preview;\n" + submenu +
                               "X-KDE-AuthorizeAction=shell_access\nIcon=zolvane\n\n[Desktop Action preview]\n"
                               "Name=Preview\nIcon=zolvane\nExec=" + FMI::execQuoted(preview.string()) + " %f\n");

        const std::string nemo = TestSupport::readFile(nemoFile("preview"));
        // For Nemo, nesting shows as a "Zolvane: " prefix in the name instead of a submenu key.
        EXPECT_NE(nemo.find(nested ? "\nName=Zolvane: Preview\n" : "\nName=Preview\n"), std::string::npos) << nemo;
        EXPECT_NE(nemo.find("\nExec=" + FMI::execQuoted(preview.string()) + " %F\n"), std::string::npos) << nemo;
        // Limits the entry to a single selected file, so the %F above stands for just one path.
        EXPECT_NE(nemo.find("\nSelection=s\n"), std::string::npos) << nemo;
        EXPECT_NE(nemo.find("\nMimetypes=" + mimeTypes + "\n"), std::string::npos) << nemo;

        // The Nautilus script opens a preview of each file it is given.
        const fs::path f1 = dir / "a b.zip";
        const fs::path f2 = dir / "it's $HOME `x`.7z";
        const auto result = TestSupport::run({script("Preview", nested).string(), f1.string(), f2.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // A set, because the records are named after process ids and the directory may list them
        // in any order.
        std::set<std::string> previewed;
        for (const auto& e : fs::directory_iterator(preview.parent_path())) {
            // The folder also holds the two stubs, and possibly the helper's own record, which
            // must not be read as previews.
            if (!e.path().filename().string().starts_with("previewed-")) continue;
            for (const auto& arg : splitNul(TestSupport::readFile(e.path()))) previewed.insert(arg);
            // Cleared so that the flat pass cannot succeed on records left by the nested one.
            fs::remove(e.path());
        }
        EXPECT_EQ(previewed, (std::set<std::string>{f1.string(), f2.string()}));
        for (auto manager : FMI::allFileManagers) EXPECT_TRUE(FMI::isInstalled(manager, env)) << FMI::displayName(manager);
    }

    // Not one of the items: with every item off the preview stays, and no
    // file runs the helper with it.
    for (auto item : FinderMenu::FinderMenuItem::allCases())
        store.set(FinderMenu::FinderMenuSettings::key(item), false);
    for (auto manager : FMI::allFileManagers) {
        SCOPED_TRACE(FMI::displayName(manager));
        ASSERT_FALSE(FMI::install(manager, env, FMI::MenuSettings::read(store)));
        const auto files = FMI::markedFiles(manager, env);
        // A single marked file is left for each manager, so this install also cleared away the
        // item files written by the earlier ones.
        ASSERT_EQ(files.size(), 1u);
        const std::string content = TestSupport::readFile(files.front());
        // Searches for bare file names because both programs share a folder, and because that
        // folder is quoted differently in shell scripts and in Exec lines.
        EXPECT_NE(content.find(preview.filename().string()), std::string::npos) << content;
        EXPECT_EQ(content.find(helper.filename().string()), std::string::npos) << content;
        // Menus without any item are not the integration being on.
        EXPECT_FALSE(FMI::isInstalled(manager, env));
    }

    // Without archive types to offer it for, there is no preview entry; the
    // program is found beside the helper.
    auto noTypes = env;
    noTypes.archiveMimeTypes.clear();
    // The items are still off in the store, so once the preview is dropped too there is nothing
    // left to generate.
    for (auto manager : FMI::allFileManagers) EXPECT_TRUE(FMI::generate(manager, noTypes, FMI::MenuSettings::read(store)).empty());
    // Only the helper is passed in; the preview path must come from the folder the helper is in.
    EXPECT_EQ(FMI::Environment::current(helper, env.label).preview, preview);
    // The pane offers it for the catalog's archive types, under its own text.
    const auto current = Zolvane::IntegrationSettingsView::currentEnvironment();
    EXPECT_EQ(current.previewLabel, Zolvane::text("commonPreview").toStdString());
    // These types come from the application's real catalog, not from the two set in the fixture.
    for (const char* type : {"application/zip", "application/x-7z-compressed", "application/vnd.rar"})
        EXPECT_TRUE(std::count(current.archiveMimeTypes.begin(), current.archiveMimeTypes.end(), type)) << type;
    // The generated files list the types in this order, and sorting keeps that text stable.
    EXPECT_TRUE(std::is_sorted(current.archiveMimeTypes.begin(), current.archiveMimeTypes.end()));
}

// The shell form uses single quotes, where only the quote itself needs care: it closes the string,
// adds an escaped quote and opens it again, so it's becomes 'it'\''s'. The Exec form uses double
// quotes, puts a backslash before $, `, " and \, and doubles % because a single one starts a field
// code. So 100% stays as it is for the shell but becomes 100%% in an Exec line, while the
// apostrophe needs nothing there.
TEST(FileManagerQuoting, ShellAndExecForms) {
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases{
        {"/usr/libexec/zolvane/zolvane-fm-helper", {"'/usr/libexec/zolvane/zolvane-fm-helper'", "\"/usr/libexec/zolvane/zolvane-fm-helper\""}},
        {"/a b/it's", {"'/a b/it'\\''s'", "\"/a b/it's\""}},
        {"/$x/`y`/\"z\"/\\/100%", {"'/$x/`y`/\"z\"/\\/100%'", "\"/\\$x/\\`y\\`/\\\"z\\\"/\\\\/100%%\""}},
    };
    for (const auto& [text, forms] : cases) {
        EXPECT_EQ(FMI::shellQuoted(text), forms.first) << text;
        EXPECT_EQ(FMI::execQuoted(text), forms.second) << text;
    }
}
