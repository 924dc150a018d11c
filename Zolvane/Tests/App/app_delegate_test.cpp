// The application delegate in process: the launch sequence, routing of
// deliveries, app URLs and services (with recording handlers), requests of
// later launches, reopen, and every way of quitting, with the question
// answered by the recording answerer and the exit recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <set>
#include <typeinfo>

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "Core/AppStorageKeys.h"
#include "Core/Extraction/CacheCleaner.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/State/ArchiveState.h"
#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "Core/UrlHandling/FinderRequestSenders.h"
#include "Core/UrlHandling/Handlers/AppUrlCompressHandlers.h"
#include "Core/UrlHandling/Handlers/AppUrlExtractHandlers.h"
#include "Core/UrlHandling/UrlParser.h"
#include "Core/Utilities/Text.h"
#include "FakeDesktop.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "FinderMenu/FinderRequestAuth.h"
#include "FinderMenu/FinderServices.h"
#include "Platform/UserDefaults.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"
#include "UrlHandlingTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FinderMenu::AppUrl;
using FinderMenu::AppUrlAction;
using Zolvane::AppDelegate;
using Zolvane::LaunchArguments;
using Zolvane::LaunchItem;
using Kind = Core::ExtractionJob::Kind;
using JobState = Core::ExtractionJob::State;
using Reason = Core::Launch::Reason;

// Pairs the action the factory was asked for with the URL the handler then received, so a mismatch
// between the two shows up. The defaulted comparison lets tests compare whole lists at once.
struct Handled {
    AppUrlAction action;
    AppUrl url;
    bool operator==(const Handled&) const = default;
};

// Records each request it is given; the routing's choice of handler class is
// tested on its own.
class RecordingHandler : public Zolvane::AppUrlHandler {
public:
    // The list belongs to the fixture and is only pointed to, so a handler must not run after the
    // fixture is gone.
    RecordingHandler(std::vector<Handled>* handled, AppUrlAction action) : handled_(handled), action_(action) {}
    QCoro::Task<void> handle(const AppUrl& appUrl, Zolvane::ArchiveWindowManaging&) override {
        handled_->push_back({action_, appUrl});
        co_return;
    }

private:
    std::vector<Handled>* handled_;
    AppUrlAction action_;
};

// Words that do not parse fail the test without stopping it, and default arguments are returned.
// ASSERT_TRUE cannot be used here, since it needs a function returning void.
LaunchArguments arguments(std::vector<std::string> words) {
    std::string error;
    auto parsed = LaunchArguments::parse(words, error);
    EXPECT_TRUE(parsed) << error;
    return parsed.value_or(LaunchArguments{});
}

// Needs at least one file: the target is the folder of the first. It is read before the list is
// moved into the request, because afterwards `files` can no longer be relied on.
AppUrl request(AppUrlAction action, std::vector<fs::path> files) {
    AppUrl r;
    r.action = action;
    r.target = files.front().parent_path();
    r.files = std::move(files);
    return r;
}

// The URL text of a request, with a token recorded for it when `trusted`
// (as the file-manager helper does).
std::string urlOf(const AppUrl& r, bool trusted) {
    const std::string text = r.url().value();
    if (trusted) FinderMenu::FinderRequestAuth::record(text, std::chrono::system_clock::now());
    return text;
}

// Drives a real AppDelegate whose handler factory, exit and questions are replaced by recorders.
// make() only builds the delegate, for tests that change it or run the launch phases one by one;
// launch() also runs both phases. Settings, request senders and the progress centre are shared by
// the whole process, so they are reset around each test.
class Delegate : public testing::Test {
protected:
    void SetUp() override {
        AppTest::resetSettings();
        Platform::UserDefaults::standard().setArguments({});
        Zolvane::FinderRequestSenders::resetForTesting();
        center().clearFinished();
        // Log counts look only at messages from this moment on. Tests that loop over cases and
        // count messages move it forward for each case.
        since = std::chrono::system_clock::now();
    }

    void TearDown() override {
        // clearFinished() is for finished jobs, so running ones are ended first; otherwise they
        // would stay in the shared centre and affect the next test. A job may already have been
        // cleared, hence the check that it still exists.
        for (const QUuid& id : jobs)
            if (center().job(id) && !center().job(id)->isFinished()) center().finish(id, JobState::cancelled());
        delegate.reset();
        center().clearFinished();
        Platform::UserDefaults::standard().setArguments({});
    }

    static Core::ExtractionProgressCenter& center() { return Core::ExtractionProgressCenter::shared(); }

    AppDelegate& make() {
        // The new delegate is built before the assignment destroys the one held. Tests that loop
        // call reset() at the end of each round, so there two delegates never overlap.
        delegate = std::make_unique<AppDelegate>();
        delegate->makeHandler = [this](AppUrlAction action) {
            ++handlersMade;
            return std::make_unique<RecordingHandler>(&handled, action);
        };
        // The exit is only noted, so the process goes on and the test can check the code and how
        // often it was asked for.
        delegate->exitApplication = [this](int code) { exits.push_back(code); };
        // One hour, far longer than any test here, so the automatic update check does not fire
        // unless a test lowers the delay before launching.
        delegate->updateCheckDelayMs = 3600 * 1000;
        QObject::connect(delegate.get(), &AppDelegate::actionFinished, [this] { ++actionsFinished; });
        return *delegate;
    }

    // Runs the two launch phases in the order the delegate expects. Relative paths among the words
    // are taken from the temporary folder.
    AppDelegate& launch(std::vector<std::string> words = {}) {
        make();
        delegate->applicationWillFinishLaunching(arguments(std::move(words)), dir.path(), nullptr);
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    // A running job that ends as cancelled when asked to (after `delay`).
    QUuid job(Kind kind, std::string name, std::chrono::milliseconds delay = 30ms) {
        // The callback does not finish the job at once but through a timer, so the job ends only
        // after the event loop has run for `delay`. Code that quits has to wait for it, as it
        // would for real work.
        const QUuid id = center().begin(kind, name, std::nullopt, 1, std::nullopt);
        center().setOnCancel(id, [this, id, delay] {
            QTimer::singleShot(delay, [this, id] {
                center().finish(id, JobState::cancelled());
                cancelled.insert(id);
            });
        });
        jobs.push_back(id);
        return id;
    }

    // A window without an archive yields an empty path, which is how the tests recognise an unused
    // launch window. The delegate must already have its window manager.
    std::vector<fs::path> windowFiles() const {
        std::vector<fs::path> files;
        for (auto* controller : delegate->archiveWindowManager()->windowControllers())
            files.push_back(controller->archiveState().url().value_or(fs::path()));
        return files;
    }

    // Only these three categories are read; the update check logs under another one and is queried
    // separately.
    std::vector<std::string> messages() const { return UrlTest::messagesSince(since, {"lifecycle", "url", "launch"}); }
    // Matches by prefix, so callers can leave out the variable end of a message. A short prefix
    // also counts longer messages that start the same way.
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& m : messages()) n += m.starts_with(prefix);
        return n;
    }
    // Runs the event loop until an exit is recorded. The default of 8 seconds lies above the five
    // seconds a forced quit may wait for its jobs.
    bool waitForExit(int ms = 8000) { return QTest::qWaitFor([this] { return !exits.empty(); }, ms); }

    TestSupport::TempDir dir;
    // Members are destroyed in reverse order, so a delegate still held would go before the fake
    // desktop and the question recorder declared above it.
    AppTest::FakeDesktop::Installed desktop = AppTest::FakeDesktop::install();
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    std::unique_ptr<AppDelegate> delegate;
    std::vector<Handled> handled;
    std::vector<int> exits;
    // Jobs that TearDown has to end if they are still running.
    std::vector<QUuid> jobs;
    // Jobs that ended as cancelled (the progress window may clear them from
    // the centre once all have ended).
    std::set<QUuid> cancelled;
    int handlersMade = 0;
    int actionsFinished = 0;
    std::chrono::system_clock::time_point since;
};

// ---- Routing ----

TEST_F(Delegate, RoutingTable) {
    const fs::path zip = dir / "a.zip";
    const fs::path text = dir / "notes.txt";
    UrlTest::makeZip(zip, {{"x.txt", "x"}});
    UrlTest::put(text, "notes");
    const AppUrl extract = request(AppUrlAction::extractHere, {zip});
    const AppUrl compress = request(AppUrlAction::compress, {text});
    const AppUrl forWindows = request(AppUrlAction::compressForWindows, {text});

    // `items` is a function so that URLs and their tokens are made only when the case delivers
    // them, after its launch. In `windows`, an empty path stands for the launch window left
    // unused.
    struct Case {
        const char* name;
        bool extractOnOpen;
        std::function<std::vector<LaunchItem>()> items;
        std::vector<Handled> handled;
        std::vector<fs::path> windows;
        std::string logged;
    };
    // Each case expects its own mix of handler calls and windows. With extraction on opening, for
    // example, the archive goes to a handler and takes no window, while the text file beside it
    // fills the launch window.
    const std::vector<Case> cases = {
        {"a file", false, [&] { return std::vector{LaunchItem::ofFile(zip)}; }, {}, {zip}, "Open-with: opening a.zip"},
        {"extract on open, a text file beside it still opens", true,
         [&] { return std::vector{LaunchItem::ofFile(zip), LaunchItem::ofFile(text)}; },
         {{AppUrlAction::extractHere, AppUrl::extractHere({zip}).front()}}, {text},
         "Extracting 1 opened archive(s) instead"},
        {"trusted app url", false, [&] { return std::vector{LaunchItem::ofAppUrl(urlOf(extract, true))}; },
         {{AppUrlAction::extractHere, extract}}, {fs::path()}, "Routing Finder app-url action 'extractHere' for 1 file(s)"},
        {"untrusted app url", false, [&] { return std::vector{LaunchItem::ofAppUrl(urlOf(extract, false))}; }, {},
         {fs::path()}, "Refused Finder action 'extractHere': not sent by Zolvane's Finder extension"},
        {"two in one delivery: the first only", false,
         [&] {
             // Both URLs have a token, so the second one is dropped for its position and not for a
             // missing token.
             return std::vector{LaunchItem::ofAppUrl(urlOf(extract, true)), LaunchItem::ofAppUrl(urlOf(compress, true))};
         },
         {{AppUrlAction::extractHere, extract}}, {fs::path()}, "Routing Finder app-url action 'extractHere'"},
        {"compress for Windows", false, [&] { return std::vector{LaunchItem::ofAppUrl(urlOf(forWindows, true))}; },
         {{AppUrlAction::compressForWindows, forWindows}}, {fs::path()},
         "Routing Finder app-url action 'compressForWindows'"},
        {"an app url not understood is dropped, not opened", false,
         [&] {
             // The scheme is the application's own but the action is unknown. The text file
             // delivered with it must still open.
             return std::vector{LaunchItem::ofAppUrl(Zolvane::UrlParser::appScheme() + "://bogus?files=x"),
                                LaunchItem::ofFile(text)};
         },
         {}, {text}, "Dropped an app url that is not understood"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorders outlive each delegate, so they are emptied for every case. `exits` is not,
        // because no case may quit.
        handled.clear();
        actionsFinished = 0;
        since = std::chrono::system_clock::now();
        Platform::UserDefaults::standard().set(Core::Keys::extractOnOpen, c.extractOnOpen);
        launch();
        delegate->open(c.items());
        // A handler runs as a task that may end after open() has returned, so its end is awaited.
        // Where no handler is expected, there is no signal to wait for.
        if (!c.handled.empty()) {
            EXPECT_TRUE(QTest::qWaitFor([this] { return actionsFinished > 0; }, 5000));
        }
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(windowFiles(), c.windows);
        EXPECT_EQ(count(c.logged), 1) << c.logged;
        EXPECT_EQ(delegate->launch().reason(), Reason::app);  // set by the plain launch, never changed
        EXPECT_TRUE(exits.empty());
        delegate.reset();
    }
}

TEST_F(Delegate, EachActionHasItsHandlerClass) {
    make();
    // Without a factory set, handler() picks the real class, which is what this test looks at.
    delegate->makeHandler = nullptr;
    // Compares the exact dynamic type, so a subclass of T would not pass. The null pointer serves
    // only to deduce T and is never dereferenced.
    auto is = [&]<typename T>(AppUrlAction action, T*) { return typeid(*delegate->handler(action)) == typeid(T); };
    using namespace Zolvane;
    EXPECT_TRUE(is(AppUrlAction::open, (AppUrlOpenHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::extractHere, (AppUrlExtractHereHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::extractToFolder, (AppUrlExtractToFolderHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::extractTo, (AppUrlExtractToChosenFolderHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::compress, (AppUrlCompressHandler*)nullptr));
    // Shares its class with plain compress, so the class alone does not tell these two actions
    // apart.
    EXPECT_TRUE(is(AppUrlAction::compressForWindows, (AppUrlCompressHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::compressEach, (AppUrlCompressEachHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::compressContents, (AppUrlCompressContentsHandler*)nullptr));
    EXPECT_TRUE(is(AppUrlAction::addToArchive, (AppUrlAddToArchiveHandler*)nullptr));
}

TEST_F(Delegate, AnUntrustedUrlThatStartedTheProcessIsRefusedAndTheProcessQuits) {
    // The archive is never written to disk: the URL has to be refused before anything reads the
    // file.
    const AppUrl extract = request(AppUrlAction::extractHere, {dir / "a.zip"});
    launch({"--open", urlOf(extract, false)});
    // Even a refused request counts as the reason for the launch, which is why no launch window
    // comes up.
    EXPECT_EQ(delegate->launch().reason(), Reason::finderExtension);
    EXPECT_TRUE(delegate->archiveWindowManager()->windowControllers().empty());
    EXPECT_TRUE(handled.empty());
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(count("Launched for a refused Finder action — quitting"), 1);
}

TEST_F(Delegate, ALaunchForAFinderActionQuitsWhenDoneUnlessAJobFailed) {
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "a failed job" : "all went well");
        exits.clear();
        handled.clear();
        center().clearFinished();
        // The failed job is put in the centre before the launch and has nothing to do with the
        // action, which itself succeeds. A failure found there is enough to keep the process
        // running.
        if (failed) {
            const QUuid id = center().begin(Kind::extraction, "bad.zip", std::nullopt, 0, std::nullopt);
            center().finish(id, JobState::failed("broken"));
        }
        const AppUrl extract = request(AppUrlAction::extractHere, {dir / "a.zip"});
        launch({"--open", urlOf(extract, true)});
        ASSERT_TRUE(QTest::qWaitFor([this] { return actionsFinished > 0; }, 5000));
        actionsFinished = 0;
        EXPECT_EQ(handled, (std::vector<Handled>{{AppUrlAction::extractHere, extract}}));
        // With a failed job the wait is expected to run out, so it is kept to 300 ms; without one,
        // the exit may take up to 5 seconds.
        EXPECT_EQ(waitForExit(failed ? 300 : 5000), !failed);
        delegate.reset();
    }
}

TEST_F(Delegate, AServiceOverTwoFoldersIsTwoRequestsInOneTask) {
    const fs::path a = dir / "one" / "a.zip";
    const fs::path b = dir / "two" / "b.zip";
    // One path is absolute and the other relative to the launch folder; both must reach the
    // handler as absolute paths.
    launch({"--service", "extract", "--", a.string(), "two/b.zip"});
    ASSERT_TRUE(QTest::qWaitFor([this] { return actionsFinished > 0; }, 5000));
    // The files are split by folder into two requests, but one handler takes both and the end is
    // signalled once. A quit tied to that signal thus cannot come between the two.
    EXPECT_EQ(handlersMade, 1);
    EXPECT_EQ(actionsFinished, 1);
    // Stops the test here if a request is absent, since the next lines index the list.
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].url.files, std::vector<fs::path>{a});
    EXPECT_EQ(handled[1].url.files, std::vector<fs::path>{b});
    EXPECT_EQ(delegate->launch().reason(), Reason::finderExtension);
    EXPECT_TRUE(delegate->archiveWindowManager()->windowControllers().empty()) << "no launch window for a service";
    EXPECT_EQ(count("Services menu action 'extractHere' for 2 file(s)"), 1);
}

TEST_F(Delegate, AnEmptyServiceRunsNothing) {
    launch();
    delegate->finderServices()->compress(std::vector<fs::path>{});
    // Gives work that was queued by mistake a chance to run before the test checks that there was
    // none.
    TestSupport::spin();
    EXPECT_EQ(handlersMade, 0);
    EXPECT_EQ(count("Services menu action '-' for 0 file(s)"), 1);
    EXPECT_EQ(count("Finder action without anything to act on"), 1);
}

TEST_F(Delegate, DeliveriesQueuedBeforeTheWindowManagerReplayOnceEach) {
    UrlTest::put(dir / "a.txt", "a");
    UrlTest::put(dir / "b.txt", "b");
    make();
    // Only the first launch phase has run, so there is no window manager yet and deliveries are
    // queued. The file argument is the first of them.
    delegate->applicationWillFinishLaunching(arguments({"a.txt"}), dir.path(), nullptr);
    delegate->open({LaunchItem::ofFile(dir / "b.txt")});  // a second request made during start-up
    EXPECT_EQ(delegate->pendingDeliveries(), 2u);
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(delegate->launch().reason(), Reason::openWith);
    // The first file takes the launch window and the second gets a new one, so there are two
    // windows and not three.
    EXPECT_EQ(windowFiles(), (std::vector<fs::path>{dir / "a.txt", dir / "b.txt"})) << "the launch window is reused";
    EXPECT_EQ(count("Not launched for the app itself (pending open urls: 2)"), 1);
    EXPECT_EQ(count("Replaying 2 queued open url(s)"), 1);
    EXPECT_EQ(count("Opening launch window"), 1);
    EXPECT_EQ(count("Open-with: opening a.txt"), 1);
    EXPECT_EQ(count("Open-with: opening b.txt"), 1);
    EXPECT_EQ(delegate->pendingDeliveries(), 0u);
}

TEST_F(Delegate, ALaterLaunchsRequest) {
    UrlTest::put(dir / "sub" / "rel.txt", "r");
    launch();
    Zolvane::RequestChannel::Message message;
    // Differs from the folder the delegate was launched in, so the relative name is found only if
    // the sender's folder is used.
    message.cwd = (dir / "sub").string();
    message.args = {"rel.txt"};
    delegate->receive(message);
    EXPECT_EQ(windowFiles(), std::vector<fs::path>{dir / "sub" / "rel.txt"}) << "taken in the sender's folder";

    // Parses without error, unlike the next message, but nothing in it may take effect: settings
    // belong to the first launch, and a web URL is not a file to open.
    message.args = {"-ArchivePath", "x.zip", "--open", "http://example.org/a.zip"};
    delegate->receive(message);
    EXPECT_EQ(windowFiles().size(), 1u) << "neither the settings nor the web URL open anything";
    EXPECT_EQ(count("Launch settings of a later launch are ignored"), 1);

    message.args = {"--bogus"};
    delegate->receive(message);
    EXPECT_EQ(count("A later launch's request is not understood"), 1);

    message.args = {"--new-window"};
    delegate->receive(message);
    // One window from before plus the new one, which also shows that the message not understood
    // opened none.
    EXPECT_EQ(windowFiles().size(), 2u);

    // A later launch without arguments acts as a reopen. Windows are already visible, so the count
    // stays at two.
    message.args = {};
    delegate->receive(message);
    EXPECT_EQ(count("applicationShouldHandleReopen (hasVisibleWindows: true)"), 1);
    EXPECT_EQ(windowFiles().size(), 2u);
}

TEST_F(Delegate, ReopenWithAndWithoutWindows) {
    make();
    // The service names no files, so no handler runs and no launch window appears. That leaves the
    // state without windows that the reopen needs.
    delegate->applicationWillFinishLaunching(arguments({"--service", "compress"}), dir.path(), nullptr);
    delegate->applicationDidFinishLaunching();  // a service: no reason for a window
    EXPECT_TRUE(delegate->archiveWindowManager()->windowControllers().empty());
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(windowFiles().size(), 1u) << "no windows: an archive window comes up";
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(windowFiles().size(), 1u) << "windows visible: nothing new";

    // A reopen before any reason was set is a launch of the application.
    make();
    // Only the first launch phase runs for this delegate, and a file is waiting in the queue. The
    // reopen still settles the reason as the application itself.
    delegate->applicationWillFinishLaunching(arguments({"x.txt"}), dir.path(), nullptr);
    delegate->open({});
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_EQ(delegate->launch().reason(), Reason::app);
}

TEST_F(Delegate, ADesignPreviewHostSkipsTheLaunchWork) {
    qputenv("ZOLVANE_PREVIEW_HOST", "1");
    launch();
    const bool reopened = delegate->applicationShouldHandleReopen(false);
    // The variable belongs to the whole process, so it is removed before the checks; otherwise
    // later tests would launch as a preview host too. The reopen above must still see it set.
    qunsetenv("ZOLVANE_PREVIEW_HOST");
    EXPECT_TRUE(reopened);
    // windowFiles() cannot be used here, because it goes through this null manager.
    EXPECT_EQ(delegate->archiveWindowManager(), nullptr);
    EXPECT_EQ(count("applicationShouldHandleReopen"), 0);
    EXPECT_EQ(count("applicationDidFinishLaunching"), 0);
}

TEST_F(Delegate, TheUpdateCheckRunsAfterEveryLaunch) {
    make();
    // Must be set between make() and the launch phases. launch() would call make() itself and put
    // back the delay of an hour.
    delegate->updateCheckDelayMs = 20;
    delegate->applicationWillFinishLaunching(arguments({"--service", "extract"}), dir.path(), nullptr);
    delegate->applicationDidFinishLaunching();
    // This build names no update site: the automatic check says so (once).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !UrlTest::recordsSince(since, {"updates"}).empty(); }, 2000));
}

// ---- Quitting ----

TEST_F(Delegate, QuittingWithNoJobClearsTheCacheThenExits) {
    launch();
    // The call returns something true on failure, so false means the folder now exists.
    ASSERT_FALSE(Core::CacheCleaner::createLaunchFolder());
    UrlTest::put(Core::CacheCleaner::launchFolder() / "tmp" / "x", "x");
    delegate->requestQuit();
    EXPECT_TRUE(exits.empty()) << "the exit waits for the cache to be cleared";
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(fs::exists(Core::CacheCleaner::launchFolder()));
    EXPECT_TRUE(questions->alerts.empty());
    // The windows must be gone from the screen by the time of the exit.
    for (QWidget* widget : QApplication::topLevelWidgets()) EXPECT_FALSE(widget->isVisible());
    delegate->requestQuit();  // once quitting, nothing more happens
    // Leaves time for a second exit to be recorded, if one were wrongly started.
    TestSupport::spin(50);
    EXPECT_EQ(exits.size(), 1u);
}

TEST_F(Delegate, QuittingWhileJobsRunAsks) {
    struct Case {
        const char* name;
        std::vector<Kind> running;
        int answer;  // 0 Cancel, 1 Quit Anyway
        const char* title;
        const char* logged;
    };
    // In the last case the compression starts first, yet the question and the log name the
    // extraction: the kind decides, not the order of starting.
    const std::vector<Case> cases = {
        {"an extraction, cancel", {Kind::extraction}, 0, "appExtractionInProgress",
         "Quit cancelled — extraction continues"},
        {"a compression, quit anyway", {Kind::compression}, 1, "appCompressionInProgress",
         "Quit forced during compression"},
        {"both, quit anyway cancels both", {Kind::compression, Kind::extraction}, 1, "appExtractionInProgress",
         "Quit forced during extraction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exits.clear();
        questions->alerts.clear();
        since = std::chrono::system_clock::now();
        launch();
        std::vector<QUuid> ids;
        for (Kind kind : c.running) ids.push_back(job(kind, "job"));
        // The answer is laid ready before the quit is requested, so the question is answered as
        // soon as it is asked.
        questions->alertAnswers = {c.answer};
        const auto started = std::chrono::steady_clock::now();
        delegate->requestQuit();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !questions->alerts.empty(); }, 2000));
        const Zolvane::AlertSpec& asked = questions->alerts.front();
        EXPECT_EQ(asked.title, Zolvane::text(c.title));
        // Guards the two index accesses below. The order matters as well, since scripted answers
        // are button indexes: 0 cancels and 1 quits.
        ASSERT_EQ(asked.buttons.size(), 2u);
        EXPECT_EQ(asked.buttons[0].title, Zolvane::text("commonCancel"));
        EXPECT_EQ(asked.buttons[1].title, Zolvane::text("appQuitAnyway"));
        if (c.answer == 0) {
            // 100 ms is longer than the 30 ms a job takes to stop, so a cancel sent by mistake
            // would already show in `cancelled`.
            TestSupport::spin(100);
            EXPECT_TRUE(exits.empty());
            for (const QUuid& id : ids) EXPECT_FALSE(cancelled.contains(id));
            EXPECT_FALSE(delegate->isQuitting());
        } else {
            ASSERT_TRUE(waitForExit());
            // Less than the five-second limit, so the exit followed the end of the jobs and not
            // the time running out.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
            for (const QUuid& id : ids) EXPECT_TRUE(cancelled.contains(id));
        }
        EXPECT_EQ(count(c.logged), 1);
        // After a cancelled quit the job is still running. Left alone, it would be counted as
        // running in the next case.
        for (const QUuid& id : ids) center().finish(id, JobState::cancelled());
        delegate.reset();
    }
}

TEST_F(Delegate, ASecondRequestShowsTheOpenQuestionAgain) {
    launch();
    job(Kind::extraction, "e");
    // A question without a scripted answer stays open instead of being answered, so the second
    // request meets it.
    questions->holdUnscripted = true;
    delegate->requestQuit();
    TestSupport::spin();
    delegate->requestQuit();
    TestSupport::spin();
    EXPECT_EQ(questions->alerts.size(), 1u);
    EXPECT_EQ(count("Quit requested again — showing the open question"), 1);
    // Button 0 is Cancel, so answering the one open question settles both requests and neither
    // leads to an exit.
    EXPECT_TRUE(questions->answerAlert(0));
    TestSupport::spin();
    EXPECT_TRUE(exits.empty());
}

TEST_F(Delegate, ASignalQuitsAsQuitAnywayWithoutAsking) {
    launch();
    const QUuid extraction = job(Kind::extraction, "e");
    // If a question were asked after all, it would stay open and the quit would not go on, so the
    // wait below would fail.
    questions->holdUnscripted = true;
    delegate->requestQuit(AppDelegate::QuitSource::signal);
    ASSERT_TRUE(waitForExit());
    EXPECT_TRUE(questions->alerts.empty());
    EXPECT_TRUE(cancelled.contains(extraction));
}

TEST_F(Delegate, AForcedQuitWaitsAtMostFiveSecondsForJobsThatDoNotStop) {
    launch();
    // Begun directly and not through job(), so it has no cancel callback and nothing ends it when
    // the quit asks.
    const QUuid stuck = center().begin(Kind::compression, "stuck", std::nullopt, 1, std::nullopt);
    // Listed so that TearDown ends it; the quit leaves it running in the shared centre.
    jobs.push_back(stuck);
    const auto started = std::chrono::steady_clock::now();
    delegate->requestQuit(AppDelegate::QuitSource::signal);
    ASSERT_TRUE(waitForExit(8000));
    const auto took = std::chrono::steady_clock::now() - started;
    // The limit is five seconds. The lower bound allows for a timer that fires slightly early, the
    // upper one leaves a second for the rest of the quit.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 6s);
}

TEST_F(Delegate, UnsavedEditsAreAskedAboutBeforeAQuitFromTheMenu) {
    UrlTest::put(dir / "f.txt", "f");
    launch();
    Core::ArchiveState* state = delegate->archiveWindowManager()->openCreateArchiveWindow({dir / "f.txt"});
    // The file is added in the background, and until that is done the window has nothing unsaved
    // to ask about.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->hasPendingChanges(); }, 5000));
    questions->alertAnswers = {1};  // Cancel in the unsaved-changes question
    delegate->requestQuit();
    TestSupport::spin(100);
    EXPECT_EQ(questions->alerts.size(), 1u);
    EXPECT_TRUE(exits.empty());
    // Cancelling must take back the quitting state, because a delegate that counts as quitting
    // ignores further requests.
    EXPECT_FALSE(delegate->isQuitting());
    EXPECT_EQ(count("Quit waits for windows with unsaved changes"), 1);
}

TEST_F(Delegate, TheLastWindowClosingQuitsOnlyWhenNoActionRuns) {
    launch();
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    // The action below polls this flag every 10 ms through a reference, so it must have ended
    // before the flag goes out of scope.
    bool release = false;
    auto action = center().run([&]() -> QCoro::Task<void> {
        while (!release) co_await QCoro::sleepFor(10ms);
    });
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
    release = true;
    // Waits for the real end of the action, since setting the flag only lets it stop at its next
    // poll.
    TestSupport::wait(std::move(action));
    Platform::UserDefaults::standard().set(Core::Keys::quitOnLastWindowClosed, false);
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed()) << "a plain launch keeps running";

    // The window manager's own callback with an action running.
    Platform::UserDefaults::standard().set(Core::Keys::quitOnLastWindowClosed, true);
    // Must be false again before the second action starts, or that action would end at once and
    // the windows would close with nothing running.
    release = false;
    auto running = center().run([&]() -> QCoro::Task<void> {
        while (!release) co_await QCoro::sleepFor(10ms);
    });
    // Loops over a copy, because closing a window may remove its controller from the manager's
    // list during the loop.
    for (auto* controller : std::vector(delegate->archiveWindowManager()->windowControllers()))
        controller->window()->close();
    TestSupport::spin(50);
    // Checked while the action still runs; its end is only awaited afterwards, for cleaning up.
    EXPECT_TRUE(exits.empty());
    release = true;
    TestSupport::wait(std::move(running));
}

}  // namespace
