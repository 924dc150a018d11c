// The Advanced pane (the cache folder, the log export) and the Permissions
// pane (the two broad grants).
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "FakeDesktop.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"

#include "Core/Utilities/Text.h"
#include "Features/Settings/AdvancedSettingsView.h"
#include "Features/Settings/PermissionsSettingsView.h"
#include "Platform/XdgPaths.h"
#include "lk/Logger.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

const lk::Logger testLog("app.Zolvane", "settingsTest");

struct AdvancedTest : testing::Test {
    TestSupport::TempDir dir;
    // Both recorders are declared before the pane, so they are in place when it is constructed and
    // are destroyed after it.
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    AppTest::FakeDesktop::Installed desktop = AppTest::FakeDesktop::install();
    Zolvane::AdvancedSettingsView pane;
};

}  // namespace

TEST_F(AdvancedTest, OpeningTheCacheFolderMakesItPrivateWhenMissing) {
    const fs::path folder = Platform::XdgPaths::cacheHome() / "zolvane";
    // Removed first, so that the click has to create the folder instead of finding one with
    // suitable rights.
    std::error_code ec;
    fs::remove_all(folder, ec);
    pane.findChild<QPushButton*>(QStringLiteral("settings.openCacheFolder"))->click();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits. Plain creation under the common umask 022 would give
    // 0755, so 0700 shows that the mode is set on purpose.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(Zolvane::Desktop::pathFromFileUrl(desktop->opened[0]), folder);
}

TEST_F(AdvancedTest, ACancelledExportWritesAndShowsNothing) {
    // No file answer is queued, which the recorder treats as the user cancelling.
    TestSupport::wait(pane.exportLogs());
    ASSERT_EQ(questions->fileChoosers.size(), 1u);
    EXPECT_TRUE(questions->fileChoosers[0].forSaving);
    EXPECT_EQ(questions->fileChoosers[0].proposedName, QStringLiteral("Zolvane-logs.ndjson"));
    EXPECT_TRUE(questions->alerts.empty());
    EXPECT_TRUE(desktop->revealed.empty());
}

TEST_F(AdvancedTest, TheExportHoldsTheLastHourAndIsRevealed) {
    testLog.info("A record for the export");
    const fs::path target = dir / "Zolvane-logs.ndjson";
    questions->fileAnswers.push_back({target});
    TestSupport::wait(pane.exportLogs());
    EXPECT_NE(TestSupport::readFile(target).find("A record for the export"), std::string::npos);
    ASSERT_EQ(desktop->revealed.size(), 1u);
    EXPECT_EQ(desktop->revealed[0], std::vector<fs::path>{target});

    // Confirmed two hours later: the record is older than the hour.
    pane.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(2); };
    // With the clock two hours ahead, the exported hour starts one hour from now, after the record
    // was logged.
    questions->fileAnswers.push_back({target});
    TestSupport::wait(pane.exportLogs());
    // The target is the file of the first export, so the record is missing only if the second
    // export replaced the contents instead of appending.
    EXPECT_EQ(TestSupport::readFile(target).find("A record for the export"), std::string::npos);
    EXPECT_TRUE(questions->alerts.empty());
}

TEST_F(AdvancedTest, AnUnwritableTargetAlertsWithTheError) {
    // The parent folder does not exist, so opening the file fails whatever rights the user running
    // the test has.
    questions->fileAnswers.push_back({dir / "missing folder" / "logs.ndjson"});
    TestSupport::wait(pane.exportLogs());
    ASSERT_EQ(questions->alerts.size(), 1u);
    EXPECT_EQ(questions->alerts[0].title, Zolvane::text("errorExportFailed"));
    EXPECT_FALSE(questions->alerts[0].message.isEmpty());
    EXPECT_TRUE(desktop->revealed.empty());
    EXPECT_FALSE(fs::exists(dir / "missing folder"));
}

TEST(PermissionsTest, AReadableHomeShowsGrantedAtOnce) {
    TestSupport::TempDir dir;
    Zolvane::PermissionsSettingsView pane(dir.path(), dir / "volumes-missing");
    // Qt reports a child as visible only while its ancestors are shown. Without this call the
    // check for the hidden button would pass for the wrong reason.
    pane.show();
    EXPECT_TRUE(pane.homeGranted());
    EXPECT_FALSE(pane.volumesGranted());
    EXPECT_FALSE(pane.findChild<QPushButton*>(QStringLiteral("settings.grant.home"))->isVisible());
    EXPECT_TRUE(pane.findChild<QPushButton*>(QStringLiteral("settings.grant.volumes"))->isVisible());

    // Without a home folder the button is there but disabled.
    Zolvane::PermissionsSettingsView homeless(std::nullopt, dir.path());
    homeless.show();
    EXPECT_FALSE(homeless.homeGranted());
    EXPECT_FALSE(homeless.findChild<QPushButton*>(QStringLiteral("settings.grant.home"))->isEnabled());
}

TEST(PermissionsTest, PickingTheFolderOrItsParentGrantsASubfolderDoesNot) {
    TestSupport::TempDir dir;
    // A home folder not reachable now: missing (root reads everything else).
    const fs::path home = dir / "home" / "user";
    // Creates the parent but not the home itself, so no case starts out granted by a readable
    // folder.
    fs::create_directories(dir / "home");
    // Pairs a picked folder with whether it must grant. A parent covers the whole home, Documents
    // only a part of it, and the empty path stands for a cancelled chooser.
    const std::vector<std::pair<fs::path, bool>> cases{
        {home, true}, {dir / "home", true}, {home / "Documents", false}, {fs::path(), false}};
    for (const auto& [picked, grants] : cases) {
        // Each case starts from cleared settings, so the grant of one pick cannot carry over to
        // the next; the assertion after refresh() checks this.
        AppTest::resetSettings();
        auto questions = AppTest::RecordingQuestions::install();
        if (picked.empty()) questions->folderAnswers.push_back(std::nullopt);
        else questions->folderAnswers.push_back(picked);
        Zolvane::PermissionsSettingsView pane(home, dir / "volumes");
        pane.refresh();
        ASSERT_FALSE(pane.homeGranted()) << picked;
        TestSupport::wait(pane.grantHome());
        EXPECT_EQ(pane.homeGranted(), grants) << picked;
        EXPECT_FALSE(pane.volumesGranted());
        EXPECT_EQ(questions->folderChoosers.size(), 1u);
    }
    // The volumes folder itself grants its row; one volume inside does not.
    const fs::path volumes = dir / "media" / "user";
    for (const auto& [picked, grants] : std::vector<std::pair<fs::path, bool>>{{volumes, true}, {volumes / "USB", false}}) {
        AppTest::resetSettings();
        auto questions = AppTest::RecordingQuestions::install();
        questions->folderAnswers.push_back(picked);
        Zolvane::PermissionsSettingsView pane(home, volumes);
        pane.refresh();
        ASSERT_FALSE(pane.volumesGranted()) << picked;
        TestSupport::wait(pane.grantVolumes());
        EXPECT_EQ(pane.volumesGranted(), grants) << picked;
        EXPECT_FALSE(pane.homeGranted());
    }
    // The last grants must not reach tests that run later in the same process.
    AppTest::resetSettings();
}
