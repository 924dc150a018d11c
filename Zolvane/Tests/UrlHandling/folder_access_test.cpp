// The folder-access store: what is accessible without a question, when the
// grant panel is shown, what it stores and what it logs.
#include <gtest/gtest.h>

#include <unistd.h>

#include "AppTestSupport.h"
#include "CoroWait.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Sandbox/Sandbox.h"
#include "Core/Utilities/Text.h"
#include "Platform/XdgPaths.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"
#include "UrlHandlingTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Zolvane::FolderAccessStore;

// Runs the folder-access store against a scratch folder and checks three traces of each call: the
// panels that were asked for, the sandbox log and the grants that can be looked up afterwards.
// Answers are queued in `folderAnswers` before the call, because the store asks while the test is
// waiting for its coroutine. `downloads` is only a path after the set-up; a test that needs the
// folder has to make it.
class FolderAccess : public testing::Test {
protected:
    void SetUp() override {
        AppTest::resetSettings();
        downloads = dir / "Downloads";
        // The user's Downloads folder, as the XDG user dirs name it.
        UrlTest::put(Platform::XdgPaths::configHome() / "user-dirs.dirs",
                     "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
        // Taken last, so that records logged by the set-up do not count.
        since = std::chrono::system_clock::now();
    }
    // The file lies in the configuration home and not in `dir`; left there, it would name the
    // Downloads folder of a finished test.
    void TearDown() override { fs::remove(Platform::XdgPaths::configHome() / "user-dirs.dirs"); }

    std::vector<std::string> messages() const { return UrlTest::messagesSince(since, {"sandbox"}); }

    TestSupport::TempDir dir;
    fs::path downloads;
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    std::chrono::system_clock::time_point since;
};

TEST_F(FolderAccess, EnsureAccessAsksOnlyForAMissingFolderThatNothingCovers) {
    struct Case {
        std::string label;
        std::string asked;                  // relative to the test folder
        std::vector<std::string> existing;  // folders made first
        std::optional<std::string> granted; // a grant stored before
        bool downloadsExists = true;
        // Two layers: outer empty means no panel may appear, outer set with an empty inner value
        // means the panel appears and is cancelled, and both set names the folder chosen.
        std::optional<std::optional<std::string>> panelAnswer;  // set: the panel is expected
        bool answer;
        std::vector<std::string> logged;
        std::optional<std::string> storedGrant;
    };
    // "disk/photos" is never made, so only a grant can open it. Choosing "disk" covers it and
    // gives true; choosing "desk" does not, which logs two lines and gives false, yet the grant
    // for "desk" is still kept.
    const std::vector<Case> cases = {
        {"existing", "work", {"work"}, {}, true, {}, true, {}, {}},
        {"covered by an earlier grant", "disk/photos", {}, "disk", true, {}, true, {}, {}},
        {"inside Downloads", "Downloads/new", {}, {}, true, {}, true, {}, {}},
        {"inside a Downloads folder that cannot be listed", "Downloads/new", {}, {}, false, {}, false,
         {"Downloads access declined"}, {}},
        {"granted a covering folder", "disk/photos", {"disk"}, {}, true, std::optional<std::string>("disk"), true,
         {"Folder access granted"}, "disk"},
        {"granted a folder that does not cover it", "disk/photos", {"desk"}, {}, true,
         std::optional<std::string>("desk"), false,
         {"Granted folder does not cover the one asked for", "Folder access denied"}, "desk"},
        {"panel cancelled", "disk/photos", {}, {}, true, std::optional<std::string>(), false,
         {"Folder access denied"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        AppTest::resetSettings();
        // The cases share one fixture, so recorded panels and folders are cleared; a "disk" left
        // by one case would change where the next one starts.
        questions->folderChoosers.clear();
        fs::remove_all(dir / "disk");
        fs::remove_all(dir / "desk");
        fs::remove_all(dir / "work");
        fs::remove_all(downloads);
        if (c.downloadsExists) fs::create_directories(downloads);
        for (const std::string& f : c.existing) fs::create_directories(dir / f);
        if (c.granted) {
            // The granted folder is made, but not the one asked for, so a true answer can only
            // come from the stored grant.
            fs::create_directories(dir / *c.granted);
            Core::Sandbox::storeBookmark(dir / *c.granted);
        }
        if (c.panelAnswer) {
            std::optional<fs::path> answer;
            // Without an inner value `answer` stays empty, which the panel reports as cancelled.
            if (*c.panelAnswer) answer = dir / **c.panelAnswer;
            questions->folderAnswers.push_back(answer);
        }
        // Restarted after the preparation, so that only this call's records are compared.
        since = std::chrono::system_clock::now();

        EXPECT_EQ(TestSupport::wait(FolderAccessStore::shared().ensureAccessForFolder(dir / c.asked)), c.answer);

        EXPECT_EQ(questions->folderChoosers.size(), c.panelAnswer ? 1u : 0u);
        // The count above is a soft check and the test goes on after it fails, so `front()` needs
        // its own guard.
        if (c.panelAnswer && !questions->folderChoosers.empty()) {
            const auto& panel = questions->folderChoosers.front();
            EXPECT_EQ(panel.prompt, Zolvane::text("commonGrantAccess"));
            // Each case with a panel asks for "disk/photos"; the message names the last part only.
            EXPECT_EQ(panel.message, Zolvane::text("sandboxAccessNeededMessage", "Zolvane", "photos"));
            EXPECT_TRUE(panel.floating);
        }
        std::vector<std::string> logged;
        // Reduces each message to its known beginning, since details may follow it, and drops
        // other sandbox messages. The order is kept, so the two lines of the "desk" case must come
        // in sequence.
        for (const std::string& m : messages()) {
            for (const char* text : {"Downloads access declined", "Folder access granted",
                                     "Granted folder does not cover the one asked for", "Folder access denied"}) {
                if (m.starts_with(text)) logged.push_back(text);
            }
        }
        EXPECT_EQ(logged, c.logged);
        if (c.storedGrant) {
            EXPECT_EQ(Core::Sandbox::securityScopedURL(dir / *c.storedGrant), dir / *c.storedGrant);
        }
        // With no grant before or after the call, the lookup must find nothing, also where access
        // was given because the folder exists.
        if (!c.granted && !c.storedGrant) {
            EXPECT_FALSE(Core::Sandbox::securityScopedURL(dir / c.asked));
        }
    }
}

TEST_F(FolderAccess, AFileStandsForItsFolderAndHasAccessNeverAsks) {
    fs::create_directories(dir / "Work");
    // The file need not exist: its folder is what is tested.
    EXPECT_TRUE(TestSupport::wait(FolderAccessStore::shared().ensureAccessForFileIn(dir / "Work" / "x.zip")));
    EXPECT_TRUE(FolderAccessStore::shared().hasAccess(dir / "Work"));
    EXPECT_FALSE(FolderAccessStore::shared().hasAccess(dir / "Gone"));
    EXPECT_TRUE(questions->folderChoosers.empty());

    // An empty answer cancels the panel that the missing folder "Gone" brings up.
    questions->folderAnswers.push_back(std::nullopt);
    EXPECT_FALSE(TestSupport::wait(FolderAccessStore::shared().ensureAccessForFileIn(dir / "Gone" / "x.zip")));
    ASSERT_EQ(questions->folderChoosers.size(), 1u);
    // The panel starts in the nearest folder that exists.
    EXPECT_EQ(questions->folderChoosers[0].directory, dir.path());
}

TEST_F(FolderAccess, GrantAccessShowsThePanelAtOnce) {
    fs::create_directories(dir / "Work");
    // "Work" exists, so asking for access would show nothing; granting shows the panel regardless.
    // The answer is the folder above it, which covers it.
    questions->folderAnswers.push_back(dir.path());
    EXPECT_TRUE(TestSupport::wait(FolderAccessStore::shared().grantAccess(dir / "Work")));
    EXPECT_EQ(questions->folderChoosers.size(), 1u);
    // The lookup gives the granted folder that covers the path, not the path itself.
    EXPECT_EQ(Core::Sandbox::securityScopedURL(dir / "Work"), dir.path());
}

TEST_F(FolderAccess, StandardLocations) {
    const auto home = FolderAccessStore::homeFolder();
    ASSERT_TRUE(home);
    // The user database's home, not $HOME (which the tests point elsewhere).
    EXPECT_NE(*home, fs::path(std::getenv("HOME")));
    // Read from the user-dirs file of the set-up; the folder need not exist for this.
    EXPECT_EQ(FolderAccessStore::downloadsFolder(), downloads);
    const fs::path volumes = FolderAccessStore::volumesFolder();
    // The result depends on the machine: "/media" itself, or one folder below "/run/media" or
    // "/media".
    EXPECT_TRUE(volumes == "/media" || volumes.parent_path() == "/run/media" || volumes.parent_path() == "/media")
        << volumes;
}

}  // namespace
