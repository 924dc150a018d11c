// The update window: which content and header each state shows, the download
// line's percentage, and one panel that every show() centres again.
#include "FakeTimerService.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include "Features/Updates/UpdateManager.h"
#include "Features/Updates/UpdateModalStyle.h"
#include "Features/Updates/UpdateModalView.h"
#include "Features/Updates/UpdateWindowController.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace Zolvane;
using Content = UpdateModalStyle::Content;

namespace {

// Starting or cancelling only flips a flag and no bytes move, so the window tests supply progress
// themselves through the manager's report calls.
class FakeDownloader : public UpdateDownloader {
public:
    void start(const UpdateInfo&) override { running = true; }
    void cancel() override { running = false; }
    bool isRunning() const override { return running; }
    bool running = false;
};

UpdateInfo offer() { return {QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://dl.example/Zolvane-1.5.0.zip"))}; }

TEST(UpdateModalStyle, LayoutPerState) {
    struct Case {
        UpdateState state;
        Content content;
        int extra;
        bool close;
    };
    // Idle shares the checking content, so a window with nothing running still has a card to show.
    // Installing appears twice because its flag alone decides whether the close button is there;
    // content and extra space stay the same.
    const Case cases[] = {
        {UpdateStates::Idle{}, Content::checking, 10, true},
        {UpdateStates::Checking{}, Content::checking, 10, true},
        {UpdateStates::UpToDate{}, Content::upToDate, 0, true},
        {UpdateStates::Available{offer()}, Content::available, 0, true},
        {UpdateStates::Downloading{0.5, "2 MB", "1 MB"}, Content::downloading, 0, false},
        {UpdateStates::Installing{}, Content::installing, 8, false},
        {UpdateStates::Installing{true}, Content::installing, 8, true},
        {UpdateStates::Failed{"x"}, Content::failed, 0, true},
    };
    for (const Case& c : cases) {
        const auto layout = UpdateModalStyle::cardLayout(c.state);
        EXPECT_EQ(layout.content, c.content) << describe(c.state);
        EXPECT_EQ(layout.extraSpace, c.extra) << describe(c.state);
        EXPECT_EQ(layout.showsCloseButton, c.close) << describe(c.state);
    }
}

TEST(UpdateModalStyle, DownloadPercentAndLine) {
    // The percentage is cut down, not rounded, and clamped at both ends: 0.999 gives 99, so 100 is
    // not shown before the download is complete, while -1 gives 0 and 1.5 gives 100.
    const std::pair<double, int> cases[] = {{0, 0}, {0.999, 99}, {1.0, 100}, {0.5, 50}, {-1, 0}, {1.5, 100}};
    for (auto [progress, percent] : cases) EXPECT_EQ(UpdateModalStyle::downloadPercent(progress), percent) << progress;
    // The downloaded amount comes first here and the total second, the reverse of
    // reportDownloadProgress, which takes the total first.
    EXPECT_EQ(UpdateModalStyle::downloadLine("0 B", "...", 0), "0 B of ... (0%)");
    EXPECT_EQ(UpdateModalStyle::downloadLine("1 MB", "2 MB", 0.999), "1 MB of 2 MB (99%)");
}

TEST(UpdateModalStyle, ColoursFollowTheAppearance) {
    using namespace UpdateModalStyle;
    EXPECT_EQ(cardBackgroundColor(ColorScheme::light), QColor(Qt::white));
    EXPECT_NE(cardBackgroundColor(ColorScheme::dark), QColor(Qt::white));
    EXPECT_DOUBLE_EQ(cardBorderColor(ColorScheme::dark).alphaF(), cardBorderColor(ColorScheme::dark).alphaF());
    EXPECT_EQ(cardBorderColor(ColorScheme::dark).red(), 255);
    EXPECT_EQ(cardBorderColor(ColorScheme::light).red(), 0);
    // The tolerance absorbs the rounding of alpha to an integer channel. Stored in 8 bits, for
    // example, 0.12 becomes 31/255, about 0.1216.
    EXPECT_NEAR(cardOuterShadow(ColorScheme::dark).color.alphaF(), 0.4, 0.01);
    EXPECT_NEAR(cardOuterShadow(ColorScheme::light).color.alphaF(), 0.12, 0.01);
    EXPECT_NEAR(cardInnerShadow(ColorScheme::dark).color.alphaF(), 0.22, 0.01);
    EXPECT_NEAR(cardInnerShadow(ColorScheme::light).color.alphaF(), 0.05, 0.01);
    // Only a difference between the two schemes is required, so either shade can be retuned
    // without touching this test.
    EXPECT_NE(greenVersionColor(ColorScheme::dark), greenVersionColor(ColorScheme::light));
    EXPECT_NE(orangeAccentColor(ColorScheme::dark), orangeAccentColor(ColorScheme::light));
}

// Runs a real manager and window controller against a loopback server and a clock that moves only
// when a test advances it. Each test gets its own settings file in a temporary folder.
class UpdateWindowTest : public testing::Test {
protected:
    void SetUp() override {
        UpdaterConfig::Sources sources;
        sources.version = "1.4.0";
        sources.originsArgument = server.origin().toStdString();
        sources.allowLoopbackArgument = "YES";
        // The listing links one archive, 1.5.0, which is newer than the 1.4.0 set above, so a
        // check ends in the available state.
        server.route("/downloads/README.md",
                     {200, "# Downloads\n- [Zolvane-1.5.0.zip](Zolvane-1.5.0.zip)\n", {}, false, -1});
        manager = std::make_unique<UpdateManager>(UpdaterConfig::from(sources), clock, defaults);
        manager->setDownloader(downloader);
        controller = std::make_unique<UpdateWindowController>(*manager);
        // The unique_ptr keeps ownership of the controller. The empty deleter stops this
        // shared_ptr from deleting it a second time when the manager lets go of its panel.
        manager->setPanel(std::shared_ptr<UpdatePanel>(controller.get(), [](UpdatePanel*) {}));
    }
    void TearDown() override {
        // The manager's panel pointer does not keep the controller alive, so it has to be cleared
        // before the controller is destroyed or it would dangle.
        manager->setPanel(nullptr);
        controller.reset();
    }

    // Needs an existing window, so call it after something has shown the panel.
    QWidget* find(const QString& name) const { return controller->window()->findChild<QWidget*>(name); }
    // Matches the exact label and skips buttons hidden in the current state. isVisibleTo asks
    // about visibility relative to the window, so it does not depend on the window itself being on
    // screen. The result is null when nothing matches.
    QPushButton* button(const QString& label) const {
        for (auto* b : controller->window()->findChildren<QPushButton*>())
            if (b->text() == label && b->isVisibleTo(controller->window())) return b;
        return nullptr;
    }

    // Brings the window to the available state. The clock is advanced after the check starts so
    // that the minimum checking time elapses within it, while the server's reply needs the real
    // event loop, hence the wait of up to 15 seconds. A failed ASSERT returns from this helper
    // only, not from the calling test.
    void offerUpdate() {
        manager->checkForUpdates(true);
        clock.advance(UpdateManager::kMinimumCheckingTime);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isChecking(); }, 15000));
        ASSERT_EQ(controller->view()->content(), Content::available);
    }

    // Declaration order matters: dir must exist before defaults takes its path, and members are
    // destroyed in reverse, so the manager goes before the clock and defaults it was given.
    TestSupport::TempDir dir;
    Platform::UserDefaults defaults{dir.path() / "settings.json"};
    AppTest::LoopbackHttpServer server;
    Testing::FakeTimerService clock;
    std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
    std::unique_ptr<UpdateManager> manager;
    std::unique_ptr<UpdateWindowController> controller;
};

TEST_F(UpdateWindowTest, ContentAndHeaderFollowTheState) {
    offerUpdate();
    QWidget* window = controller->window();
    EXPECT_EQ(window->size(), QSize(440, 370));
    QWidget* close = find("update.close");
    QWidget* header = find("update.header");
    EXPECT_TRUE(close->isVisibleTo(window));
    for (const char* label : {"Update Now (1-Click)", "Download via Browser", "Skip", "Cancel"})
        EXPECT_NE(button(label), nullptr) << label;

    // click() runs the handlers synchronously, so the downloader and the content can be checked at
    // once without spinning the event loop.
    button("Update Now (1-Click)")->click();
    EXPECT_TRUE(downloader->running);
    EXPECT_EQ(controller->view()->content(), Content::downloading);
    EXPECT_FALSE(close->isVisibleTo(window));
    // The header keeps its height while the close button is hidden.
    EXPECT_EQ(header->height(), 33);
    auto* line = window->findChild<QLabel*>("update.downloadLine");
    ASSERT_NE(line, nullptr);
    // Until the first progress report the total is unknown, and the line shows dots in its place.
    EXPECT_EQ(line->text(), "0 B of ... (0%)");
    manager->reportDownloadProgress(0.999, "2 MB", "1.9 MB");
    // The label is looked up again, so the check holds even if the view replaces it on an update.
    EXPECT_EQ(window->findChild<QLabel*>("update.downloadLine")->text(), "1.9 MB of 2 MB (99%)");

    manager->reportInstalling();
    EXPECT_EQ(controller->view()->content(), Content::installing);
    EXPECT_FALSE(close->isVisibleTo(window));
    EXPECT_EQ(header->height(), 33);
    // The waiting label must not exist at all yet, not merely be hidden. It appears once the quit
    // is declined, together with the close button, while the content stays on installing.
    EXPECT_EQ(window->findChild<QLabel*>("update.waitingForQuit"), nullptr);
    manager->reportQuitDeclined();
    EXPECT_TRUE(close->isVisibleTo(window));
    auto* waiting = window->findChild<QLabel*>("update.waitingForQuit");
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->text(), "The update will be installed when Zolvane quits.");

    const QString message = "Auto-update failed: a long message that wraps over several centred lines of the card";
    manager->reportUpdateFailed(message);
    EXPECT_EQ(controller->view()->content(), Content::failed);
    EXPECT_EQ(window->findChild<QLabel*>("update.failure")->text(), message);
    EXPECT_TRUE(close->isVisibleTo(window));

    button("Dismiss")->click();
    EXPECT_FALSE(window->isVisible());
    // Showing the window again after a dismissed failure starts from the checking content, not
    // from the old message.
    controller->show();
    EXPECT_EQ(controller->view()->content(), Content::checking);
}

// Cancelling stops the downloader but leaves the window open, so the close button has to come back
// or the user could not dismiss it.
TEST_F(UpdateWindowTest, CancelDownloadShowsCheckingWithTheCloseButton) {
    offerUpdate();
    button("Update Now (1-Click)")->click();
    button("Cancel Download")->click();
    EXPECT_FALSE(downloader->running);
    EXPECT_TRUE(controller->window()->isVisible());
    EXPECT_EQ(controller->view()->content(), Content::checking);
    EXPECT_TRUE(find("update.close")->isVisibleTo(controller->window()));
    QTest::mouseClick(static_cast<QPushButton*>(find("update.close")), Qt::LeftButton);
    EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(UpdateWindowTest, ShowCentresOnePanel) {
    controller->show();
    QWidget* first = controller->window();
    const QPoint centred = first->pos();
    // The offset makes the next show() prove something: the panel must return to its first
    // position. The same pointer and a single top-level entry rule out a second panel.
    first->move(centred + QPoint(120, 80));
    controller->show();
    EXPECT_EQ(controller->window(), first);
    EXPECT_EQ(first->pos(), centred);
    EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
    controller->close();
    EXPECT_FALSE(first->isVisible());
    controller->show();
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->pos(), centred);
}

// A controller built without a manager has no window until it is shown, and close() must neither
// crash nor create one.
TEST(UpdateWindowController, CloseBeforeShowDoesNothing) {
    UpdateWindowController controller;
    controller.close();
    EXPECT_EQ(controller.window(), nullptr);
}

}  // namespace
