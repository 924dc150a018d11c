// Launch settings applied by a launch: a real archive in a real window
// manager, the settings put in the argument domain as the command line does.
#include <gtest/gtest.h>

#include <QTest>

#include "App/AppDelegate.h"
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/RecentArchives.h"
#include "FakeDesktop.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/LaunchParameters/LaunchParameters.h"
#include "Platform/UserDefaults.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"
#include "UrlHandlingTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Zolvane::AppDelegate;
using Zolvane::LaunchArguments;

// Each test calls launch() first, which runs the delegate through its start with the given words;
// the other helpers then read the windows, state and log records that this left. They need the
// delegate, so they must not be called before it.
class LaunchParametersTest : public testing::Test {
protected:
    void SetUp() override {
        AppTest::resetSettings();
        // Taken before the launch, so that launchErrors() leaves out records of earlier tests.
        since = std::chrono::system_clock::now();
        zip = dir / "a.zip";
        // README.md is both at the top and in docs, and docs/img exists, so tests can tell a wrong
        // folder or a skipped navigation step from a right one.
        UrlTest::makeZip(zip, {{"README.md", "top"},
                               {"docs/", ""},
                               {"docs/README.md", "docs"},
                               {"docs/guide.txt", "g"},
                               {"docs/img/", ""},
                               {"docs/img/p.png", "png"}});
    }
    void TearDown() override {
        // The delegate goes first, while its settings are still in place. The argument domain is
        // shared by the whole process and must be emptied, or the next test would start with these
        // settings.
        delegate.reset();
        Platform::UserDefaults::standard().setArguments({});
    }

    // A launch with these settings on its command line.
    AppDelegate& launch(std::vector<std::string> words) {
        std::string error;
        const auto parsed = LaunchArguments::parse(words, error);
        EXPECT_TRUE(parsed) << error;
        // In place before the delegate exists, so the settings hold from the first step of the
        // launch.
        Platform::UserDefaults::standard().setArguments(parsed->argumentDomain());
        delegate = std::make_unique<AppDelegate>();
        // One hour, far beyond the ten seconds a test waits, so no update check starts during it.
        delegate->updateCheckDelayMs = 3600 * 1000;
        // The test's folder stands in for the sender's working folder. The "will" step must come
        // before the "did" step.
        delegate->applicationWillFinishLaunching(*parsed, dir.path(), nullptr);
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    const std::vector<Zolvane::ArchiveWindowController*>& windows() const {
        return delegate->archiveWindowManager()->windowControllers();
    }
    Core::ArchiveState& onlyState() const {
        EXPECT_EQ(windows().size(), 1u);
        return windows().front()->archiveState();
    }
    std::vector<std::string> launchErrors() const {
        // The message text, without the record's source suffix.
        std::vector<std::string> errors;
        for (const auto& r : UrlTest::recordsSince(since, {"launch"})) {
            // Without the suffix mark, find gives npos and the whole message is kept.
            std::string text = r.message.substr(0, r.message.find(" \u27E6lk1"));
            errors.push_back(text);
        }
        return errors;
    }
    static std::vector<std::string> names(const Core::ArchiveState::ItemList& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item->name());
        return out;
    }

    TestSupport::TempDir dir;
    fs::path zip;
    AppTest::FakeDesktop::Installed desktop = AppTest::FakeDesktop::install();
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    std::unique_ptr<AppDelegate> delegate;
    std::chrono::system_clock::time_point since;
};

TEST_F(LaunchParametersTest, NavigationSkipsEmptyNames) {
    // The path splits into "docs", "", "img" and ""; the empty names are passed over and
    // navigation ends in img.
    launch({"-ArchivePath", zip.string(), "-NavigatePath", "docs//img/"});
    Core::ArchiveState& state = onlyState();
    // The archive opens while the event loop runs, so the outcome has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.selectedItem() && state.selectedItem()->name() == "img"; }, 10000));
    EXPECT_EQ(delegate->launch().reason(), Core::Launch::Reason::launchParameters);
    EXPECT_TRUE(launchErrors().empty());
    ASSERT_FALSE(Zolvane::RecentArchives::urls().empty());
    EXPECT_EQ(Zolvane::RecentArchives::urls().front().toLocalFile().toStdString(), zip.string());
}

TEST_F(LaunchParametersTest, AMissingFolderStopsNavigationAndSelectionTakesTheFoundNames) {
    // Navigation gets as far as docs and stops at "missing"; it does not go on to try img, though
    // docs has one. The selection is then made in docs.
    launch({"-ArchivePath", zip.string(), "-NavigatePath", "docs/missing/img", "-SelectItem", " README.md , missing.txt"});
    Core::ArchiveState& state = onlyState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.selectedItems().empty(); }, 10000));
    EXPECT_EQ(state.selectedItem()->name(), "docs");
    EXPECT_EQ(names(state.selectedItems()), std::vector<std::string>{"README.md"});
    EXPECT_TRUE(state.isReloadNeeded());
    // The second message quotes the setting as given, spaces and found name included, although
    // README.md was selected.
    EXPECT_EQ(launchErrors(), (std::vector<std::string>{"Launch parameter navigate segment not found: missing",
                                                        "Launch parameter select item(s) not found:  README.md , missing.txt"}));
}

TEST_F(LaunchParametersTest, SelectionAmongSearchResultsInTheOrderGiven) {
    // The zip has two entries called README.md, yet a single item is expected to be selected.
    launch({"-ArchivePath", zip.string(), "-SearchQuery", "README", "-SelectItem", "README.md"});
    Core::ArchiveState& state = onlyState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.selectedItems().empty(); }, 10000));
    EXPECT_EQ(state.searchText(), "README");
    EXPECT_EQ(names(state.selectedItems()), std::vector<std::string>{"README.md"});
}

TEST_F(LaunchParametersTest, NewArchiveFalseLeavesArchivePathToApply) {
    // The key is present but its value is false, so its mere presence must not start a new
    // archive.
    launch({"-NewArchive", "NO", "-ArchivePath", zip.string()});
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlyState().hasArchive(); }, 10000));
    EXPECT_EQ(onlyState().url(), zip);
}

TEST_F(LaunchParametersTest, NewArchiveTrueAddsBothFilesAndIgnoresArchivePath) {
    UrlTest::put(dir / "one.txt", "1");
    UrlTest::put(dir / "two.txt", "2");
    // The space after the comma also checks that paths are trimmed before they are added.
    launch({"-NewArchive", "YES", "-AddFiles", (dir / "one.txt").string() + ", " + (dir / "two.txt").string(),
            "-ArchivePath", zip.string()});
    Core::ArchiveState& state = onlyState();
    // The two added files are the two pending changes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.diff().size() == 2; }, 10000));
    EXPECT_FALSE(state.url()) << "a new archive, not the one named";
    EXPECT_EQ(Zolvane::LaunchParameters::filesToAdd(), (std::vector<fs::path>{dir / "one.txt", dir / "two.txt"}));
}

TEST_F(LaunchParametersTest, TheQuickCompressActionShowsOnlyTheDropWindow) {
    launch({"--quick-compress"});
    // launch() passes on argumentDomain(), which turns the action into "-DropWindow YES"; that is
    // where this setting comes from.
    EXPECT_TRUE(Zolvane::LaunchParameters::opensDropWindow());
    EXPECT_TRUE(Zolvane::LaunchParameters::opensWindow());
    ASSERT_NE(delegate->dropWindowController()->panel(), nullptr);
    EXPECT_TRUE(delegate->dropWindowController()->panel()->isVisible());
    EXPECT_TRUE(windows().empty()) << "no launch window";
}

}  // namespace
