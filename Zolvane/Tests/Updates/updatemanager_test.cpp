// The update manager against loopback servers started by the test, on a fake
// clock: which pages a check asks, what it shows, and what the window's
// actions do.
#include "CoroWait.h"
#include "FakeDesktop.h"
#include "FakeTimerService.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include "Features/Updates/UpdateManager.h"
#include "Features/Updates/UpdatePageFetcher.h"
#include "Platform/LogStore.h"
#include "Platform/UserDefaults.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Zolvane;
using namespace std::chrono_literals;
using AppTest::LoopbackHttpServer;

namespace {

// Drives a real UpdateManager against loopback HTTP servers while a fake clock decides when its
// timeouts run out. A test sets the servers' routes, lets make() build the manager, starts a
// check, moves the clock and runs the event loop until the check is over, then compares the
// described state, the panel's counters and the servers' request counts. The panel and downloader
// doubles only record calls, so the tests report progress and installation themselves. The last
// tests cover how the configuration is read, and the built program run as a separate process.
class RecordingPanel : public UpdatePanel {
public:
    void show() override { ++shows; }
    void close() override { ++closes; }
    int shows = 0;
    int closes = 0;
};

// Transfers nothing: a started run stays running until cancel() is called. Tests play the rest of
// the download by calling the manager's report functions.
class FakeDownloader : public UpdateDownloader {
public:
    void start(const UpdateInfo& update) override {
        started.push_back(update);
        running = true;
    }
    void cancel() override {
        // Counts calls even when nothing runs; WindowActions relies on this, as it never starts a
        // download.
        ++cancels;
        running = false;
    }
    bool isRunning() const override { return running; }
    std::vector<UpdateInfo> started;
    int cancels = 0;
    bool running = false;
};

// A complete answer without extra headers. The trickle test fills the last two fields differently,
// to keep its answer open for sendToHeld.
LoopbackHttpServer::Response page(const QByteArray& body, int status = 200) { return {status, body, {}, false, -1}; }

// Offers exactly the version make() configures, and an equal version is not newer. If one of the
// two changes, the other must follow.
const QByteArray kNothingNewer = "# Downloads\n- [Zolvane-1.4.0.zip](Zolvane-1.4.0.zip)\n";
// The link is relative, so the address found carries the origin of the server that was asked. That
// is how the tests tell which server decided.
QByteArray readmeOffering(const char* version) {
    return QByteArray("# Downloads\n- [Zolvane-") + version + ".zip](Zolvane-" + version + ".zip)\n";
}

// The manager is declared after the clock and the settings it is built with, so it is destroyed
// before them.
class UpdateManagerTest : public testing::Test {
protected:
    // Start point for logged(), so that a test counts the records of its own run and not those of
    // earlier tests in the same process.
    void SetUp() override { since_ = std::chrono::system_clock::now(); }

    // Without origins both fixture servers are used, primary first. An empty string is different:
    // it configures no site at all. A test may call this several times; each call replaces the
    // manager but keeps servers, clock, settings and the states seen so far.
    void make(std::optional<std::string> origins = std::nullopt, bool allowLoopback = true) {
        UpdaterConfig::Sources sources;
        sources.version = "1.4.0";
        sources.originsArgument = origins ? *origins : (primary.origin() + "," + secondary.origin()).toStdString();
        // The fixture's servers speak plain http, so without this argument their origins are
        // refused.
        if (allowLoopback) sources.allowLoopbackArgument = "YES";
        // The new manager is built before the assignment destroys the old one, so both exist for a
        // moment when a test calls make() again.
        manager = std::make_unique<UpdateManager>(UpdaterConfig::from(sources), clock, defaults);
        manager->setPanel(panel);
        // Connected after construction, so seen holds only states published from here on. The
        // connection ends with the manager that sends the signal.
        QObject::connect(manager.get(), &UpdateManager::stateChanged,
                         [this](const UpdateState& s) { seen.push_back(describe(s)); });
    }

    // Runs the Qt event loop while polling, which network replies need in order to arrive. The
    // limit is 15 s of real time, independent of the fake clock. On timeout it returns false, so
    // callers must test the result.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 15000); }

    // Moves the fake clock past a manual check's minimum and runs until the
    // check has published (or dropped) its result.
    void finishCheck() {
        clock.advance(UpdateManager::kMinimumCheckingTime);
        // A failed ASSERT leaves only this helper, and the calling test carries on with its own
        // checks.
        ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    }

    std::string state() const { return describe(manager->state()); }

    std::vector<std::string> logged(const std::string& message) const {
        std::vector<std::string> out;
        for (const auto& e : Platform::LogStore::readCurrentProcess(since_)) {
            // rfind with position 0 matches only at the start of the message. The fields that
            // follow the fixed text stay in the returned string, so callers can search them.
            if (e.category == "updates" && e.message.rfind(message, 0) == 0) out.push_back(e.message);
        }
        return out;
    }

    TestSupport::TempDir dir;
    // The file lies in the test's own temporary folder, so a skipped version stored by one test
    // cannot silence another.
    Platform::UserDefaults defaults{dir.path() / "settings.json"};
    LoopbackHttpServer primary;
    LoopbackHttpServer secondary;
    Testing::FakeTimerService clock;
    std::shared_ptr<RecordingPanel> panel = std::make_shared<RecordingPanel>();
    std::unique_ptr<UpdateManager> manager;
    // Every state the manager published, in order; an empty list proves that a check stayed
    // silent.
    std::vector<std::string> seen;
    std::chrono::system_clock::time_point since_;
};

TEST_F(UpdateManagerTest, PrimaryReadmeWithoutNewerVersionIsUpToDateAfterOneRequest) {
    primary.route("/downloads/README.md", page(kNothingNewer));
    make();
    manager->checkForUpdates(true);
    // The checking state is already there when checkForUpdates returns, before the event loop has
    // run.
    EXPECT_EQ(state(), "checking");
    EXPECT_TRUE(manager->showModal());
    EXPECT_EQ(panel->shows, 1);
    finishCheck();
    EXPECT_EQ(state(), "upToDate");
    // A manual check shows the panel twice: once for the checking state and once for the result.
    EXPECT_EQ(panel->shows, 2);
    // A readable page ends the check even when it offers nothing newer, so the other candidates
    // are not asked.
    EXPECT_EQ(primary.requestCount(), 1);
    EXPECT_EQ(secondary.requestCount(), 0);

    const auto& request = primary.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    const QString agent = QString::fromUtf8(request.headers.value("user-agent"));
    EXPECT_TRUE(agent.startsWith(QStringLiteral("Mozilla/5.0 (X11; Linux "))) << agent.toStdString();
    EXPECT_TRUE(agent.endsWith(QStringLiteral(" Zolvane/1.4.0"))) << agent.toStdString();
    // The request must carry nothing that identifies the user.
    EXPECT_FALSE(request.headers.contains("cookie"));
    EXPECT_FALSE(request.headers.contains("authorization"));
}

TEST_F(UpdateManagerTest, ManualCheckShowsCheckingForHalfASecond) {
    primary.route("/downloads/README.md", page(kNothingNewer));
    make();
    manager->checkForUpdates(true);
    ASSERT_TRUE(waitFor([&] { return primary.requestCount() == 1; }));
    // The answer has long arrived; the fake clock has not moved.
    TestSupport::spin(200);
    // 100 ms and 399 ms add up to 499 ms, still short of the minimum. The next millisecond reaches
    // 500 ms and releases the result.
    clock.advance(100ms);
    EXPECT_EQ(state(), "checking");
    clock.advance(399ms);
    EXPECT_EQ(state(), "checking");
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    EXPECT_EQ(state(), "upToDate");
}

TEST_F(UpdateManagerTest, StalledPrimaryTimesOutAndTheSecondaryReadmeDecides) {
    primary.route("/downloads/README.md", LoopbackHttpServer::stalled());
    secondary.route("/downloads/README.md", page(readmeOffering("1.5.0")));
    make();
    manager->checkForUpdates(false);
    ASSERT_TRUE(waitFor([&] { return primary.requestCount() == 1; }));
    // One millisecond before the 8 s transfer timeout the secondary must still be untouched; the
    // next step moves on to it.
    clock.advance(7999ms);
    TestSupport::spin(100);
    EXPECT_EQ(secondary.requestCount(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    EXPECT_EQ(state(), "available 1.5.0 " + secondary.origin().toStdString() + "/downloads/Zolvane-1.5.0.zip");
    EXPECT_EQ(panel->shows, 1);
    // The stalled primary is not asked for its folder page: the secondary's readme comes first,
    // and its answer ends the check.
    EXPECT_EQ(primary.requestCount(), 1);
    EXPECT_EQ(secondary.requestCount(), 1);

    const auto started = logged("Update check started");
    ASSERT_EQ(started.size(), 1u);
    // The fields follow the fixed text as JSON, and the flag is written as the string "false", not
    // as a bare boolean.
    EXPECT_NE(started[0].find(R"("manual":"false")"), std::string::npos) << started[0];
    const auto finished = logged("Update check finished");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_NE(finished[0].find(R"("result":"available")"), std::string::npos) << finished[0];
    EXPECT_NE(finished[0].find(R"("version":"1.5.0")"), std::string::npos) << finished[0];
    EXPECT_NE(finished[0].find("\"server\":\"" + secondary.origin().toStdString() + "\""), std::string::npos)
        << finished[0];
}

TEST_F(UpdateManagerTest, FourNotFoundFailWithTheConnectMessage) {
    // No routes are set, so each candidate page is answered as not found. Both readmes and both
    // folder pages are tried, each once, before the check gives up.
    make();
    manager->checkForUpdates(true);
    finishCheck();
    EXPECT_EQ(state(), "failed: Could not connect to update servers.");
    EXPECT_EQ(primary.requestCount("/downloads/README.md"), 1);
    EXPECT_EQ(secondary.requestCount("/downloads/README.md"), 1);
    EXPECT_EQ(primary.requestCount("/downloads/"), 1);
    EXPECT_EQ(secondary.requestCount("/downloads/"), 1);
    EXPECT_EQ(panel->shows, 2);
}

TEST_F(UpdateManagerTest, FourStallsFailWithTheTimeout) {
    for (auto* server : {&primary, &secondary}) {
        server->route("/downloads/README.md", LoopbackHttpServer::stalled());
        server->route("/downloads/", LoopbackHttpServer::stalled());
    }
    make();
    manager->checkForUpdates(true);
    for (int asked = 1; asked <= 4; ++asked) {
        // Waits for the next request before moving the clock. An advance made earlier would pass
        // before that request's timeout had started, and the check would hang.
        ASSERT_TRUE(waitFor([&] { return primary.requestCount() + secondary.requestCount() == asked; })) << asked;
        EXPECT_EQ(state(), "checking");
        clock.advance(UpdatePageFetcher::kTransferTimeout);
    }
    ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    // Timeouts have a message of their own, unlike the not-found answers, which end in the connect
    // message.
    EXPECT_EQ(state(), "failed: The request timed out.");
}

TEST_F(UpdateManagerTest, TrickleEndsAtTheOverallLimit) {
    // Headers and a few bytes, then more bytes now and then: the transfer
    // timeout never runs out, the overall limit does.
    primary.route("/downloads/README.md", {200, "Zolvane", {}, true, 100000});
    secondary.route("/downloads/README.md", page(kNothingNewer));
    make();
    manager->checkForUpdates(false);
    ASSERT_TRUE(waitFor([&] { return primary.requestCount() == 1; }));
    TestSupport::spin(100);
    for (int i = 0; i < 2; ++i) {
        // The gaps of 5 s stay below the 8 s transfer timeout, and the bytes sent after each one
        // start it afresh. The pause lets them arrive before the clock moves again.
        clock.advance(5s);
        primary.sendToHeld(" 1.5.0 ");
        TestSupport::spin(300);
        EXPECT_EQ(secondary.requestCount(), 0) << "after " << (i + 1) * 5 << " s";
    }
    // Now at 12 s, only 2 s after the last bytes, so just the overall limit can have ended the
    // transfer.
    clock.advance(2s);
    ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    EXPECT_EQ(secondary.requestCount(), 1);
    // The cut-off body already read "Zolvane 1.5.0". Had it been used, 1.5.0 would be on offer;
    // idle shows that it was thrown away and the secondary decided.
    EXPECT_EQ(state(), "idle");
}

TEST_F(UpdateManagerTest, AnswersThatAreNotPagesMoveOn) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Response primaryReadme;
        std::string expected;  // state after a manual check whose secondary readme offers 1.6.0
    };
    // Written without an origin, because the servers' ports are known only once they run; the loop
    // puts it in.
    const std::string fromSecondary = "available 1.6.0 /downloads/Zolvane-1.6.0.zip";
    // The rows with a bad encoding or a bad status still name 1.5.0 in the body, so using such an
    // answer would show up as the wrong version. In the last row the primary is good and must win
    // over the higher 1.6.0.
    const Case cases[] = {
        {"body neither UTF-8 nor ASCII", page("Zolvane-1.5.0.zip \xff\n"), fromSecondary},
        {"status 500", page(readmeOffering("1.5.0"), 500), fromSecondary},
        {"status 304", page(readmeOffering("1.5.0"), 304), fromSecondary},
        {"redirect to plain http elsewhere",
         {302, {}, {{"Location", "http://updates.example/downloads/README.md"}}, false, -1},
         fromSecondary},
        {"redirect to a file", {302, {}, {{"Location", "file:///etc/passwd"}}, false, -1}, fromSecondary},
        {"status 200 with 1.5.0", page(readmeOffering("1.5.0")), "available 1.5.0 /downloads/Zolvane-1.5.0.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh servers in each round, so the request counts start at zero.
        LoopbackHttpServer first, second;
        first.route("/downloads/README.md", c.primaryReadme);
        second.route("/downloads/README.md", page(readmeOffering("1.6.0")));
        make((first.origin() + "," + second.origin()).toStdString());
        manager->checkForUpdates(true);
        finishCheck();
        const bool fromFirst = c.expected == "available 1.5.0 /downloads/Zolvane-1.5.0.zip";
        const QString origin = fromFirst ? first.origin() : second.origin();
        std::string expected = c.expected;
        // "available " is 10 characters long, so the search starts at the version and finds the
        // space behind it, at index 15 for "1.6.0". The origin goes in at 16, right before
        // "/downloads".
        expected.insert(expected.find(' ', 10) + 1, origin.toStdString());
        EXPECT_EQ(state(), expected);
        EXPECT_EQ(second.requestCount(), fromFirst ? 0 : 1);
    }
}

TEST_F(UpdateManagerTest, AllowedRedirectIsFollowed) {
    // The page comes from the secondary's /moved/ folder, yet the expected link lies in the
    // primary's /downloads/: links resolve against the address that was asked, not the one
    // redirected to.
    primary.route("/downloads/README.md",
                  {301, {}, {{"Location", secondary.origin().toUtf8() + "/moved/README.md"}}, false, -1});
    secondary.route("/moved/README.md", page(readmeOffering("1.5.0")));
    make();
    manager->checkForUpdates(false);
    finishCheck();
    // The page's links resolve against the page's own folder.
    EXPECT_EQ(state(), "available 1.5.0 " + primary.origin().toStdString() + "/downloads/Zolvane-1.5.0.zip");
    EXPECT_EQ(secondary.requestCount("/moved/README.md"), 1);
}

TEST_F(UpdateManagerTest, SecondCheckDuringACheckIsDropped) {
    primary.route("/downloads/README.md", LoopbackHttpServer::stalled());
    secondary.route("/downloads/README.md", page(kNothingNewer));
    make();
    manager->checkForUpdates(false);
    ASSERT_TRUE(waitFor([&] { return primary.requestCount() == 1; }));
    // The manual request changes nothing and shows nothing.
    manager->checkForUpdates(true);
    manager->checkForUpdates(false);
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(panel->shows, 0);
    // Runs out the stalled primary request, so the first check goes on to the secondary and ends
    // there.
    clock.advance(UpdatePageFetcher::kTransferTimeout);
    ASSERT_TRUE(waitFor([&] { return !manager->isChecking(); }));
    // The automatic check found nothing newer: no panel.
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(panel->shows, 0);
    // An automatic check that finds nothing newer publishes no state at all, not even checking.
    EXPECT_TRUE(seen.empty());
    // One request to each server, which is what the first check alone needs.
    EXPECT_EQ(primary.requestCount() + secondary.requestCount(), 2);
    EXPECT_EQ(logged("Update check started").size(), 1u);
}

TEST_F(UpdateManagerTest, SkippedVersionSilencesOnlyAutomaticChecksOfThatVersion) {
    struct Case {
        bool manual;
        const char* offered;
        bool shown;
    };
    const Case cases[] = {{false, "1.5.0", false}, {false, "1.5.1", true}, {true, "1.5.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manual ? "manual " : "automatic ") + c.offered);
        // Set again in each round, so no row depends on what an earlier one left in the settings.
        defaults.set(UpdateManager::kIgnoredVersionKey, "1.5.0");
        primary.route("/downloads/README.md", page(readmeOffering(c.offered)));
        // A new panel starts counting at zero. It has to be in place before make() hands it to the
        // manager.
        panel = std::make_shared<RecordingPanel>();
        make();
        manager->checkForUpdates(c.manual);
        finishCheck();
        EXPECT_EQ(std::holds_alternative<UpdateStates::Available>(manager->state()), c.shown) << state();
        // One show for a manual check's checking state and one for an offer: 0 for the first row,
        // 1 for the second and 2 for the third.
        EXPECT_EQ(panel->shows, (c.manual ? 1 : 0) + (c.shown ? 1 : 0));
    }
}

TEST_F(UpdateManagerTest, WithoutOriginsNothingIsContacted) {
    make("", true);
    // Two automatic checks in a row, because the log must mention the missing site only once.
    manager->checkForUpdates(false);
    manager->checkForUpdates(false);
    EXPECT_FALSE(manager->isChecking());
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(panel->shows, 0);
    manager->checkForUpdates(true);
    // Fails at once, without waiting for the clock or the event loop, as there is nothing to ask.
    EXPECT_EQ(state(), "failed: Could not connect to update servers.");
    EXPECT_EQ(panel->shows, 1);
    // Gives a stray request time to arrive before the counts are read.
    TestSupport::spin(100);
    EXPECT_EQ(primary.requestCount() + secondary.requestCount(), 0);
    EXPECT_EQ(logged("Update checks are off: no update site configured").size(), 1u);
}

TEST_F(UpdateManagerTest, PlainHttpOriginsNeedTheLoopbackSwitch) {
    make(std::nullopt, false);
    // Both origins are dropped while the configuration is read, so the manual check below has no
    // site to contact.
    EXPECT_FALSE(manager->config().hasOrigins());
    manager->checkForUpdates(true);
    TestSupport::spin(100);
    EXPECT_EQ(primary.requestCount() + secondary.requestCount(), 0);
}

TEST_F(UpdateManagerTest, CheckDuringADownloadNeverOffersASecondDownload) {
    auto downloader = std::make_shared<FakeDownloader>();
    primary.route("/downloads/README.md", page(readmeOffering("1.5.0")));
    make();
    manager->setDownloader(downloader);
    manager->checkForUpdates(true);
    finishCheck();
    const auto* offered = std::get_if<UpdateStates::Available>(&manager->state());
    ASSERT_NE(offered, nullptr) << state();
    // Copied, because offered points into the manager's state, which startAutoUpdate replaces.
    const UpdateInfo update = offered->update;
    manager->startAutoUpdate(update);
    ASSERT_EQ(downloader->started.size(), 1u);
    // Until the first report the size is unknown, so the total reads "...".
    EXPECT_EQ(state(), "downloading 0.000000 0 B of ...");
    // The total comes before the amount done, while the description shows them the other way
    // round: "1 MB of 4 MB".
    manager->reportDownloadProgress(0.25, QStringLiteral("4 MB"), QStringLiteral("1 MB"));
    EXPECT_EQ(state(), "downloading 0.250000 1 MB of 4 MB");

    // The server still offers 1.5.0. Showing that result would put a second download on offer
    // while the first one runs.
    manager->checkForUpdates(true);
    EXPECT_EQ(state(), "checking");
    finishCheck();
    // The result stays out; the next progress report shows the download again.
    EXPECT_EQ(state(), "checking");
    manager->reportDownloadProgress(0.5, QStringLiteral("4 MB"), QStringLiteral("2 MB"));
    EXPECT_EQ(state(), "downloading 0.500000 2 MB of 4 MB");

    manager->cancelDownload();
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(downloader->cancels, 1);
    // Reports after the download stopped change nothing.
    manager->reportDownloadProgress(0.6, QStringLiteral("4 MB"), QStringLiteral("2.4 MB"));
    EXPECT_EQ(state(), "idle");
}

TEST_F(UpdateManagerTest, WindowActions) {
    // Takes the place of the real desktop and records the addresses, so no browser opens during
    // the test.
    auto desktop = AppTest::FakeDesktop::install();
    auto downloader = std::make_shared<FakeDownloader>();
    make();
    manager->setDownloader(downloader);

    const UpdateInfo good{QStringLiteral("1.5.0"), QUrl(QStringLiteral("https://dl.example/Zolvane-1.5.0.zip"))};
    const UpdateInfo bad{QStringLiteral("1.5.0"), QUrl(QStringLiteral("file:///etc/passwd"))};
    manager->openDownload(good);
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], good.downloadURL);
    EXPECT_EQ(panel->closes, 1);
    // Opening the package page also cancels the downloader, though none was started here.
    EXPECT_EQ(downloader->cancels, 1);

    // An address the page could have forged never reaches the desktop.
    manager->openDownload(bad);
    EXPECT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(panel->closes, 2);

    manager->checkForUpdates(true);
    EXPECT_TRUE(manager->showModal());
    manager->skipVersion(QStringLiteral("1.6.0"));
    EXPECT_EQ(defaults.string(UpdateManager::kIgnoredVersionKey), "1.6.0");
    EXPECT_FALSE(manager->showModal());
    // The state is idle at once, although the check is still running; finishCheck() below lets it
    // end without showing anything.
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(panel->closes, 3);
    finishCheck();

    manager->dismiss();
    EXPECT_EQ(panel->closes, 4);
    // Four window actions so far, two openDownload calls, skipVersion and dismiss, with one cancel
    // for each.
    EXPECT_EQ(downloader->cancels, 4);
}

TEST_F(UpdateManagerTest, OneClickUpdateStartsOnlyFromTheOfferAndOnce) {
    auto downloader = std::make_shared<FakeDownloader>();
    primary.route("/downloads/README.md", page(readmeOffering("1.5.0")));
    make();
    manager->setDownloader(downloader);
    const UpdateInfo other{QStringLiteral("1.6.0"), QUrl(QStringLiteral("https://dl.example/Zolvane-1.6.0.zip"))};
    // Nothing is on offer yet, so the request is ignored.
    manager->startAutoUpdate(other);
    EXPECT_TRUE(downloader->started.empty());
    EXPECT_EQ(state(), "idle");

    manager->checkForUpdates(true);
    finishCheck();
    const UpdateInfo offered = std::get<UpdateStates::Available>(manager->state()).update;
    // An offer is open now, but for 1.5.0; a different update must not start in its place.
    manager->startAutoUpdate(other);
    EXPECT_TRUE(downloader->started.empty());
    manager->startAutoUpdate(offered);
    // Like a double click: the state has already left the offer, so the second call does nothing.
    manager->startAutoUpdate(offered);
    EXPECT_EQ(downloader->started.size(), 1u);

    manager->reportInstalling();
    EXPECT_EQ(state(), "installing");
    // Neither a cancel nor a check leaves an installation.
    manager->cancelDownload();
    manager->checkForUpdates(true);
    EXPECT_EQ(state(), "installing");
    manager->reportQuitDeclined();
    EXPECT_EQ(state(), "installing, waiting for quit");
    // Closing the card keeps the hand-off that waits for the quit.
    manager->dismiss();
    EXPECT_FALSE(manager->showModal());
    EXPECT_EQ(state(), "installing, waiting for quit");
    // A failure report still counts while the hand-off waits for the quit, and it replaces the
    // waiting state.
    manager->reportUpdateFailed(QStringLiteral("Auto-update failed: x"));
    EXPECT_EQ(state(), "failed: Auto-update failed: x");
    // Reports with nothing running change nothing.
    manager->dismiss();
    // The dismissed failure left the state idle, so neither late report may bring the window back.
    manager->reportInstalling();
    manager->reportUpdateFailed(QStringLiteral("late"));
    EXPECT_EQ(state(), "idle");
}

// A self-signed certificate for 127.0.0.1, made with the openssl command.
QSslConfiguration selfSignedServer(const std::filesystem::path& dir) {
    const auto key = dir / "key.pem", cert = dir / "cert.pem";
    const auto made =
        TestSupport::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // An ASSERT cannot be used here, because it returns without a value and this function has to
    // return one.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(TestSupport::readFile(cert))));
    // The algorithm must agree with the kind of key requested from openssl above.
    tls.setPrivateKey(QSslKey(QByteArray::fromStdString(TestSupport::readFile(key)), QSsl::Ec));
    // Concerns only the server's side: it asks clients for no certificate. The manager's own check
    // of the server stays on.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

TEST_F(UpdateManagerTest, CertificateErrorsAreNeverIgnored) {
    const QSslConfiguration tls = selfSignedServer(dir.path());
    LoopbackHttpServer site(tls);
    site.route("/downloads/README.md", page(readmeOffering("1.5.0")));

    // Untrusted: the handshake fails, no page is asked, the error is shown.
    make(site.origin().toStdString(), false);
    manager->checkForUpdates(true);
    finishCheck();
    ASSERT_TRUE(std::holds_alternative<UpdateStates::Failed>(manager->state())) << state();
    // The handshake ends before any HTTP is sent, so the server counts no request.
    EXPECT_EQ(site.requestCount(), 0);

    // The same server with its certificate trusted answers: the failure
    // above was the certificate's.
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(tls.localCertificate());
    // The default applies to the whole process, so the manager below is built only after the
    // change, and the original is put back afterwards.
    QSslConfiguration::setDefaultConfiguration(trusting);
    make(site.origin().toStdString(), false);
    manager->checkForUpdates(true);
    finishCheck();
    // Restored before the expectations. A failure inside finishCheck() leaves only that helper, so
    // this line is still reached.
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_EQ(state(), "available 1.5.0 " + site.origin().toStdString() + "/downloads/Zolvane-1.5.0.zip");
    EXPECT_EQ(site.requestCount(), 1);
}

TEST(UpdaterConfigTest, OriginsComeFromTheBuildOrTheLaunchArguments) {
    struct Case {
        const char* name;
        UpdaterConfig::Sources sources;
        std::vector<std::string> candidates;
        std::string version;
    };
    // Candidates list the readme of each origin first and then the folder of each. Origins may be
    // separated by commas or spaces, a trailing slash makes no difference, and "yes" works like
    // "YES". An origin that is refused drops out alone: without the switch only b.example remains.
    // An empty version reads as 1.4.0.
    const Case cases[] = {
        {"build origins",
         {"https://a.example", "https://b.example", "", "2.0", std::nullopt, std::nullopt},
         {"https://a.example/downloads/README.md", "https://b.example/downloads/README.md",
          "https://a.example/downloads/", "https://b.example/downloads/"},
         "2.0"},
        {"argument replaces the build's",
         {"https://a.example", "https://b.example", "", "", "https://c.example/", std::nullopt},
         {"https://c.example/downloads/README.md", "https://c.example/downloads/"},
         "1.4.0"},
        {"loopback http with the switch",
         {"", "", "", "1.0", "http://127.0.0.1:8080, https://b.example:8443", "yes"},
         {"http://127.0.0.1:8080/downloads/README.md", "https://b.example:8443/downloads/README.md",
          "http://127.0.0.1:8080/downloads/", "https://b.example:8443/downloads/"},
         "1.0"},
        {"loopback http without the switch",
         {"", "", "", "1.0", "http://127.0.0.1:8080 https://b.example", "NO"},
         {"https://b.example/downloads/README.md", "https://b.example/downloads/"},
         "1.0"},
        {"origins with paths, queries or other schemes are refused",
         {"", "", "", "1.0", "https://a.example/x,https://b.example/?q,ftp://c.example,file:///tmp", std::nullopt},
         {},
         "1.0"},
        {"nothing configured", {"", "", "", "", std::nullopt, std::nullopt}, {}, "1.4.0"},
    };
    for (const auto& c : cases) {
        const UpdaterConfig config = UpdaterConfig::from(c.sources);
        std::vector<std::string> candidates;
        for (const QUrl& url : config.candidateURLs()) candidates.push_back(url.toString().toStdString());
        EXPECT_EQ(candidates, c.candidates) << c.name;
        EXPECT_EQ(config.hasOrigins(), !c.candidates.empty()) << c.name;
        EXPECT_EQ(config.currentVersion.toStdString(), c.version) << c.name;
    }
}

// The program itself: an automatic check 2.5 s after launch, against a
// loopback server named on the command line.
TEST(UpdaterProgram, AutomaticCheckAfterLaunchFindsTheServersVersion) {
    LoopbackHttpServer server;
    // High enough to be newer than whatever version the program was built with.
    server.route("/downloads/README.md", page(readmeOffering("99.0.0")));
    TestSupport::TempDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Private folders keep the run away from the user's own settings and put the log at a known
    // path. Each folder is named after its variable, which the log path below relies on.
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const auto folder = home.path() / variable;
        std::filesystem::create_directories(folder);
        // The XDG rules want the runtime folder open to its owner only; the others simply get the
        // same rights.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        env.insert(QString::fromLatin1(variable), QString::fromStdString(folder.string()));
    }
    // Lets the program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess program;
    program.setProcessEnvironment(env);
    // Taken before the start, so launch time is included. The wait can therefore only be checked
    // against a lower bound.
    const auto started = std::chrono::steady_clock::now();
    program.start(QString::fromStdString((TestSupport::binaryDir() / "bin" / "zolvane").string()),
                  {QStringLiteral("-ZolvaneUpdateOrigins"), server.origin(),
                   QStringLiteral("-ZolvaneUpdateAllowLoopbackHTTP"), QStringLiteral("YES")});
    ASSERT_TRUE(program.waitForStarted());

    const auto log = home.path() / "XDG_STATE_HOME" / "zolvane" / "log" / Platform::LogStore::kCurrentFileName;
    std::string finished;
    // Generous: a loaded machine may take long to start the program. Only a
    // whole record counts, never one read while it is still being written.
    (void)QTest::qWaitFor(
        [&] {
            std::string text;
            if (std::filesystem::exists(log)) text = TestSupport::readFile(log);
            const auto at = text.find("Update check finished");
            // The line break proves that the record is complete. Without one, end stays npos and
            // the next poll reads the file again.
            const auto end = at == std::string::npos ? std::string::npos : text.find('\n', at);
            if (end != std::string::npos) finished = text.substr(at, end - at);
            // Also stops when the program has exited, so a crash fails the test quickly instead of
            // using up the whole limit.
            return !finished.empty() || program.state() == QProcess::NotRunning;
        },
        240000);
    const auto waited = std::chrono::steady_clock::now() - started;
    program.kill();
    program.waitForFinished();

    ASSERT_FALSE(finished.empty()) << program.readAllStandardError().toStdString();
    // In the file the message is itself a JSON string, so its inner quotes carry backslashes, and
    // the raw literal includes them. Messages read through LogStore above have plain quotes.
    EXPECT_NE(finished.find(R"(\"result\":\"available\")"), std::string::npos) << finished;
    EXPECT_NE(finished.find(R"(\"version\":\"99.0.0\")"), std::string::npos) << finished;
    EXPECT_GE(waited, 2500ms);
    // The first readme decides, so a single request is enough here as well.
    EXPECT_EQ(server.requestCount(), 1);
}

}  // namespace
