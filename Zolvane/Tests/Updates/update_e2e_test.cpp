// One-click updates from end to end, against a loopback server this test
// starts and stops. A fake installed tree 1.4.0 lives in a folder whose name
// holds a blank, quotes, a dollar sign and a backquote; its bin/zolvane
// appends its version to a marker file when started. Successful updates run
// through a driver process (the hand-off waits for it to end); failures run
// in this process and must leave the installed tree as it was, with nothing
// written outside the update's work folder.
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"

#include "Core/Utilities/TimerService.h"
#include "Features/Updates/UpdateInstaller.h"
#include "Features/Updates/UpdateManager.h"
#include "Platform/UserDefaults.h"
#include "UpdateInstall/UpdateInstall.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace Zolvane;
using namespace UpdateFixtures;
using AppTest::LoopbackHttpServer;

namespace {

QByteArray bytesOf(const fs::path& file) { return QByteArray::fromStdString(TestSupport::readFile(file)); }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With an error code, a folder that does not exist gives an empty set instead of an exception,
    // so callers can treat "missing" and "empty" alike.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Holds an installed 1.4.0 tree, a 1.5.0 tree to update to and the server between them. Tests
// serve a package, run the update here or in the driver, then compare the trees with
// expectUntouched or expectInstalled.
class UpdateEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        // The installed tree carries the release public key; the foreign pair stands for a signer
        // that this tree does not know.
        keys = makeKeyPair(dir.path(), "release");
        foreign = makeKeyPair(dir.path(), "foreign");
        makeTree(installed, "1.4.0", keys.publicKey, fs::path(ZOLVANE_HANDOFF));
        makeTree(source, "1.5.0", keys.publicKey, fs::path(ZOLVANE_HANDOFF));
        // Taken before an update can run, as the reference for "untouched".
        installedHash = treeHash(installed);
        fs::create_directories(updateFolder);
        // The listing in which a check finds 1.5.0. It stays routed for the whole test, while the
        // package and its signature are replaced case by case.
        server.route("/downloads/README.md",
                     {200, "# Downloads\n- [Zolvane-1.5.0.zip](Zolvane-1.5.0.zip)\n", {}, false, -1});
    }

    // Packs `tree` and serves it with its signature by `signer` (none: no .sig).
    void serve(const fs::path& tree, const Extras& extras = {}, std::optional<fs::path> signer = std::nullopt,
               bool useSigner = false, const std::string& folderName = "Zolvane") {
        // The file name says 1.5.0 whatever version the tree has, which is how a package with
        // another version inside is offered.
        const fs::path package = dir / "Zolvane-1.5.0.zip";
        // Removed first so that no entry of an earlier case's package can remain in the new one.
        fs::remove(package);
        pack(tree, package, extras, folderName);
        // useSigner tells the two meanings of an empty signer apart. serve(source) signs with the
        // release key, whereas serve(source, {}, std::nullopt, true) serves no signature.
        servePackage(bytesOf(package), useSigner ? signer : std::optional<fs::path>(keys.privateKey), package);
    }

    void servePackage(const QByteArray& body, std::optional<fs::path> signer, const fs::path& signedFile) {
        server.route("/downloads/Zolvane-1.5.0.zip", {200, body, {}, false, -1});
        if (signer) {
            const auto signature = sign(signedFile, *signer);
            // Copies 64 raw bytes, so sign() has to return at least that many.
            server.route("/downloads/Zolvane-1.5.0.zip.sig",
                         {200, QByteArray(reinterpret_cast<const char*>(signature.data()), 64), {}, false, -1});
        } else {
            // Routed as missing on purpose: an earlier case may have left a signature at this
            // path, and routes stay until replaced.
            server.route("/downloads/Zolvane-1.5.0.zip.sig", {404, "not found", {}, false, -1});
        }
    }

    // The manager and installer in this process; a hand-off is never wanted.
    void makeInProcess() {
        UpdaterConfig::Sources sources;
        sources.version = "1.4.0";
        sources.originsArgument = server.origin().toStdString();
        sources.allowLoopbackArgument = "YES";
        manager = std::make_unique<UpdateManager>(UpdaterConfig::from(sources), TimerService::main(), defaults);
        UpdateInstaller::Environment environment;
        // The program's path lies inside the installed tree, so an update that went through would
        // change the tree the tests compare.
        environment.programFile = installed / "bin/zolvane";
        environment.updateFolder = updateFolder;
        // The test server speaks plain http, so the installer has to permit loopback as well as
        // the configuration above.
        environment.allowLoopbackHTTP = true;
        // Counts the request and keeps running. A hand-off in this process therefore shows as a
        // count above zero.
        environment.requestQuit = [this](std::function<void()>) { ++quitRequests; };
        manager->setDownloader(std::make_shared<UpdateInstaller>(*manager, environment));
        QObject::connect(manager.get(), &UpdateManager::stateChanged,
                         [this](const UpdateState& s) { seen.push_back(describe(s)); });
    }

    // Checks, then presses "Update Now"; waits for the state to settle.
    std::string updateInProcess() {
        // Keeps a manager the test has already made, so that a test can bring its own environment.
        if (!manager) makeInProcess();
        manager->checkForUpdates(true);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::holds_alternative<UpdateStates::Available>(manager->state()); }, 15000))
            << describe(manager->state());
        // EXPECT above does not stop the function, and std::get below would throw in another
        // state, so it returns what was reached.
        if (!std::holds_alternative<UpdateStates::Available>(manager->state())) return describe(manager->state());
        manager->startAutoUpdate(std::get<UpdateStates::Available>(manager->state()).update);
        (void)QTest::qWaitFor(
            [&] {
                // Three ends are possible: failure, a hand-off asking to quit, or idle. Running
                // out of time is not reported here; the caller sees it in the returned state.
                return std::holds_alternative<UpdateStates::Failed>(manager->state()) || quitRequests > 0 ||
                       std::holds_alternative<UpdateStates::Idle>(manager->state());
            },
            20000);
        return describe(manager->state());
    }

    void expectUntouched(const std::string& what) {
        EXPECT_EQ(treeHash(installed), installedHash) << what;
        // Looks beside the tree as well, so a staging or backup folder left next to it is noticed.
        EXPECT_EQ(namesIn(installedParent), std::set<std::string>{"Zolvane"}) << what;
        // The work folder may be cleared a moment after the state changes, hence the wait.
        EXPECT_TRUE(QTest::qWaitFor([&] { return namesIn(updateFolder).empty(); }, 5000)) << what;
        EXPECT_FALSE(fs::exists(dir / "escape")) << what;
        // With the work folder at cache/zolvane/update, "../escape" unpacked there would land in
        // cache/zolvane, which is also where the absolute entry of the refused packages points.
        EXPECT_FALSE(fs::exists(updateFolder.parent_path() / "escape")) << what;
        EXPECT_EQ(quitRequests, 0) << what;
    }

    struct Run {
        // Also the result when the driver crashed or did not end in time.
        int exitCode = -1;
        std::string out;
    };
    // The driver process; the event loop runs meanwhile (the server is ours).
    Run runDriver(const QStringList& extra = {}, const std::function<void(const std::string&)>& onOutput = {}) {
        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The environment is inherited by what the driver starts, which is how the relaunched
        // program learns where its marker file is.
        env.insert("ZOLVANE_TEST_MARKER", QString::fromStdString(marker.string()));
        driver.setProcessEnvironment(env);
        driver.setProcessChannelMode(QProcess::SeparateChannels);
        Run run;
        QObject::connect(&driver, &QProcess::readyReadStandardOutput, [&] {
            run.out += driver.readAllStandardOutput().toStdString();
            // Passes the output gathered so far, not the new part, so a phrase split over two
            // reads is still found. The same phrase is then seen again on later calls.
            if (onOutput) onOutput(run.out);
        });
        driver.start(QStringLiteral(ZOLVANE_E2E_DRIVER),
                     QStringList{server.origin(), QString::fromStdString((installed / "bin/zolvane").string()),
                                 QString::fromStdString(updateFolder.string())} +
                         extra);
        // qWaitFor keeps the event loop running; a blocking wait would stop the server in this
        // process and the driver would get no answer. The 45 seconds exceed the driver's own limit
        // of 40, so that it can report a timeout itself.
        EXPECT_TRUE(QTest::qWaitFor([&] { return driver.state() == QProcess::NotRunning; }, 45000));
        // Collects what arrived after the last signal. This rest is not handed to onOutput.
        run.out += driver.readAllStandardOutput().toStdString();
        run.exitCode = driver.exitStatus() == QProcess::NormalExit ? driver.exitCode() : -1;
        if (run.exitCode != 0) ADD_FAILURE() << run.out << driver.readAllStandardError().toStdString();
        return run;
    }

    void expectInstalled() {
        // The driver's end is not the end of the update: the tree is replaced after it has quit,
        // and the marker appears once the new program starts.
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(marker); }, 20000));
        // The program appends a line per start, so exact equality also proves that it was started
        // once, and not in the old version.
        EXPECT_EQ(TestSupport::readFile(marker), "1.5.0\n");
        EXPECT_EQ(treeHash(installed), treeHash(source));
        EXPECT_TRUE(QTest::qWaitFor([&] { return namesIn(updateFolder).empty(); }, 5000)) << *namesIn(updateFolder).begin();
        EXPECT_EQ(namesIn(installedParent), std::set<std::string>{"Zolvane"});
    }

    // Comes first because the paths below are built from it, and members are destroyed in reverse
    // order, so the folder goes last.
    TestSupport::TempDir dir;
    fs::path installedParent = dir / "a b'c\"$d`e";
    fs::path installed = installedParent / "Zolvane";
    fs::path source = dir / "src" / "Zolvane";
    fs::path updateFolder = dir / "cache" / "zolvane" / "update";
    fs::path marker = dir / "marker";
    KeyPair keys;
    KeyPair foreign;
    std::string installedHash;
    LoopbackHttpServer server;
    Platform::UserDefaults defaults{dir / "settings.json"};
    // Declared after the defaults it is given, and so destroyed before them.
    std::unique_ptr<UpdateManager> manager;
    // The states reported to the manager of makeInProcess, as text and in order. It grows until a
    // test clears it.
    std::vector<std::string> seen;
    int quitRequests = 0;
};

TEST_F(UpdateEndToEnd, InstallsAndRelaunches) {
    serve(source);
    const Run run = runDriver();
    // The first report comes before a size is known, so the total is shown as "..." and the
    // progress as 0.
    EXPECT_NE(run.out.find("downloading 0.000000 0 B of ..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("installing"), std::string::npos) << run.out;
    expectInstalled();
}

TEST_F(UpdateEndToEnd, RefusedQuitWaitsForTheExit) {
    serve(source);
    bool checkedWhileWaiting = false;
    const Run run = runDriver({"--decline-quit"}, [&](const std::string& out) {
        // The output is cumulative, so the phrase is still there on later calls; the flag makes
        // the check run once.
        if (checkedWhileWaiting || out.find("installing, waiting for quit") == std::string::npos) return;
        // Set before the wait, because qWait runs the event loop and more output can enter this
        // callback again.
        checkedWhileWaiting = true;
        // The driver quits two seconds after declining, so half a second later it is still running
        // and the helper must not have touched the tree.
        QTest::qWait(500);
        EXPECT_EQ(treeHash(installed), installedHash);
        EXPECT_FALSE(fs::exists(marker));
    });
    EXPECT_TRUE(checkedWhileWaiting) << run.out;
    expectInstalled();
}

TEST_F(UpdateEndToEnd, RefusedPackagesLeaveTheTree) {
    const fs::path manifestMismatch = dir / "mismatch" / "Zolvane";
    fs::create_directories(manifestMismatch.parent_path());
    UpdateInstall::copyTree(source, manifestMismatch);
    // Written after the copy, so the manifest that came with the tree does not know this file.
    TestSupport::writeFile(manifestMismatch / "bin/unlisted", "x");
    const fs::path otherVersion = dir / "v160" / "Zolvane";
    makeTree(otherVersion, "1.6.0", keys.publicKey, fs::path(ZOLVANE_HANDOFF));
    const fs::path otherKey = dir / "otherkey" / "Zolvane";
    // The package is signed with the release key like the others; just the key carried inside the
    // tree differs, so a valid signature is not enough to pass.
    makeTree(otherKey, "1.5.0", foreign.publicKey, fs::path(ZOLVANE_HANDOFF));

    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"a flipped byte",
         [&] {
             // Signs and serves the intact package, then replaces its body alone, so the signature
             // no longer fits. The XOR flips the lowest bit of the middle byte: 0x41 would become
             // 0x40.
             serve(source);
             QByteArray body = bytesOf(dir / "Zolvane-1.5.0.zip");
             body[body.size() / 2] = char(body[body.size() / 2] ^ 0x01);
             server.route("/downloads/Zolvane-1.5.0.zip", {200, body, {}, false, -1});
         },
         "failed: Auto-update failed: "},
        {"a foreign key", [&] { serve(source, {}, foreign.privateKey, true); }, "failed: Auto-update failed: "},
        {"no signature", [&] { serve(source, {}, std::nullopt, true); }, "failed: Auto-update failed: "},
        {"an escaping entry", [&] { serve(source, {{"../escape", "x"}}); }, "failed: Auto-update failed: "},
        {"an absolute entry",
         [&] { serve(source, {{(updateFolder.parent_path() / "escape").string(), "x"}}); },
         "failed: Auto-update failed: "},
        {"a file the manifest lacks", [&] { serve(manifestMismatch); }, "failed: Auto-update failed: "},
        {"another version", [&] { serve(otherVersion); }, "failed: Auto-update failed: "},
        {"a tree with another key", [&] { serve(otherKey); }, "failed: Auto-update failed: "},
        {"no tree", [&] { serve(fs::path(), {{"Other/readme.txt", "x"}, {"Zolvane/bin/zolvane", "x"}}); },
         "failed: Zolvane.app was not found in the downloaded archive."},
        {"a redirect away from https",
         [&] {
             // serve() sets both routes first and the package route is then overwritten. In the
             // other order the redirect would be lost.
             serve(source);
             server.route("/downloads/Zolvane-1.5.0.zip",
                          {302, "", {{"Location", "http://updates.example/Zolvane-1.5.0.zip"}}, false, -1});
         },
         "failed: Download error: The update server redirected to an address that is not allowed."},
        {"a missing package",
         [&] {
             // The signature stays available, so the failure can come from the absent package
             // alone.
             serve(source);
             server.route("/downloads/Zolvane-1.5.0.zip", {404, "gone", {}, false, -1});
         },
         "failed: Download error: "},
    };
    for (const Case& c : cases) {
        // Dropped so that updateInProcess makes a new manager, which does not start from the
        // failed state of the case before.
        manager.reset();
        c.setUp();
        const std::string state = updateInProcess();
        // rfind with position 0 matches at the start or not at all, so this tests a prefix; the
        // rest of the message is left open.
        EXPECT_EQ(state.rfind(c.expectedStart, 0), 0u) << c.name << ": " << state;
        expectUntouched(c.name);
    }
}

TEST_F(UpdateEndToEnd, PackageManagedCopyOffersOnlyTheBrowser) {
    serve(source);
    UpdaterConfig::Sources sources;
    sources.version = "1.4.0";
    sources.originsArgument = server.origin().toStdString();
    sources.allowLoopbackArgument = "YES";
    manager = std::make_unique<UpdateManager>(UpdaterConfig::from(sources), TimerService::main(), defaults);
    UpdateInstaller::Environment environment;
    // Differs from makeInProcess in this path, which lies outside the test's own tree, and in not
    // logging the states. updateInProcess then uses this manager as it finds one already made.
    environment.programFile = "/usr/bin/zolvane";
    environment.updateFolder = updateFolder;
    environment.allowLoopbackHTTP = true;
    environment.requestQuit = [this](std::function<void()>) { ++quitRequests; };
    manager->setDownloader(std::make_shared<UpdateInstaller>(*manager, environment));
    EXPECT_EQ(updateInProcess(), "failed: Auto-update failed: this copy is updated by its package manager.");
    // The refusal has to come before the download, not after it.
    EXPECT_EQ(server.requestCount("/downloads/Zolvane-1.5.0.zip"), 0);
    expectUntouched("package-managed");
}

TEST_F(UpdateEndToEnd, EarlyCloseAndUnknownLength) {
    serve(source);
    const QByteArray body = bytesOf(dir / "Zolvane-1.5.0.zip");
    // Promises the whole package, sends half, then closes.
    server.route("/downloads/Zolvane-1.5.0.zip", {200, body.left(body.size() / 2), {}, true, body.size()});
    makeInProcess();
    manager->checkForUpdates(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Available>(manager->state()); }, 15000));
    manager->startAutoUpdate(std::get<UpdateStates::Available>(manager->state()).update);
    // Waits for the request to arrive and then a little longer, so that the half body is under way
    // when the connection closes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("/downloads/Zolvane-1.5.0.zip") == 1; }, 10000));
    QTest::qWait(300);
    server.closeHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Failed>(manager->state()); }, 10000));
    EXPECT_EQ(describe(manager->state()).rfind("failed: Download error: ", 0), 0u) << describe(manager->state());
    expectUntouched("early close");

    // No length, slow pieces: "..." and progress 0 while the size grows.
    // (Signed with a foreign key, so that it ends failed, not handed off.)
    serve(source, {}, foreign.privateKey, true);
    server.route("/downloads/Zolvane-1.5.0.zip", {200, body.left(1000), {}, true, LoopbackHttpServer::kNoLength});
    // Drops the states of the first part, whose download had a known size and would fail the
    // checks below.
    seen.clear();
    manager->dismiss();
    manager->checkForUpdates(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Available>(manager->state()); }, 15000));
    manager->startAutoUpdate(std::get<UpdateStates::Available>(manager->state()).update);
    // At least 4000 bytes, so small packages do not turn into many tiny pieces. A body of 20000
    // bytes goes out in pieces at 1000, 5000, 9000, 13000 and 17000, the last one 3000 long.
    const qsizetype piece = std::max<qsizetype>(4000, body.size() / 16);
    for (qsizetype at = 1000; at < body.size(); at += piece) {
        // The pauses let the client read the pieces apart, which gives it several sizes to report.
        QTest::qWait(60);
        server.sendToHeld(body.mid(at, piece));
    }
    QTest::qWait(300);
    // Without a length the closed connection marks the end of the body, so here the download
    // completes and the foreign signature is what makes it fail.
    server.closeHeld();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Failed>(manager->state()); }, 10000));
    int downloading = 0;
    for (const std::string& s : seen) {
        if (s.rfind("downloading", 0) != 0) continue;
        ++downloading;
        EXPECT_NE(s.find("downloading 0.000000 "), std::string::npos) << s;
        EXPECT_NE(s.find(" of ..."), std::string::npos) << s;
    }
    // More than one report shows that the size was followed during the download, not just at its
    // start.
    EXPECT_GE(downloading, 2);
    expectUntouched("no length");
}

TEST_F(UpdateEndToEnd, CancelAndDismissInstallNothing) {
    serve(source);
    makeInProcess();
    // A stalled download: dismiss cancels it.
    server.route("/downloads/Zolvane-1.5.0.zip", LoopbackHttpServer::stalled());
    manager->checkForUpdates(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Available>(manager->state()); }, 15000));
    manager->startAutoUpdate(std::get<UpdateStates::Available>(manager->state()).update);
    // Makes sure that the transfer has begun, so that dismiss has something to cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount("/downloads/Zolvane-1.5.0.zip") == 1; }, 10000));
    manager->dismiss();
    // Checked without a wait: dismiss must reach idle before it returns.
    EXPECT_EQ(describe(manager->state()), "idle");
    expectUntouched("dismissed");

    // A cancel racing the completion: a completion that arrives after the
    // cancel is dropped, so nothing after the cancel installs. (The package
    // is refused by its check, so a completion that wins ends failed rather
    // than handing off.)
    const fs::path otherVersion = dir / "v160" / "Zolvane";
    makeTree(otherVersion, "1.6.0", keys.publicKey, fs::path(ZOLVANE_HANDOFF));
    serve(otherVersion);
    int cancelled = 0;
    for (int round = 0; round < 6; ++round) {
        // The server keeps its requests for good, so a round looks for a growth in the count
        // rather than for a fixed number.
        const int before = server.requestCount("/downloads/Zolvane-1.5.0.zip.sig");
        manager->checkForUpdates(true);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Available>(manager->state()); }, 15000));
        manager->startAutoUpdate(std::get<UpdateStates::Available>(manager->state()).update);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.requestCount("/downloads/Zolvane-1.5.0.zip.sig") > before; }, 10000));
        // Even rounds go on at once and odd ones wait 1, 3 or 5 ms, which moves the cancel to
        // different points around the completion.
        if (round % 2) QTest::qWait(round);
        // The update may already have left the download state; such a round has nothing to cancel
        // and waits for the refusal instead.
        if (std::holds_alternative<UpdateStates::Downloading>(manager->state())) {
            ++cancelled;
            manager->cancelDownload();
            // Cleared after the cancel, so what cancelDownload reported itself is dropped and a
            // later entry can come from a late completion alone.
            seen.clear();
            QTest::qWait(300);
            EXPECT_TRUE(seen.empty()) << seen.front();
            EXPECT_EQ(describe(manager->state()), "idle");
        } else {
            (void)QTest::qWaitFor([&] { return std::holds_alternative<UpdateStates::Failed>(manager->state()); }, 10000);
        }
        manager->dismiss();
        // The next round starts with an empty work folder, so leftovers cannot be blamed on the
        // wrong round.
        EXPECT_TRUE(QTest::qWaitFor([&] { return namesIn(updateFolder).empty(); }, 5000));
    }
    // Without this the test would also pass if no round had caught the download in time and the
    // race had not been tried.
    EXPECT_GT(cancelled, 0);
    expectUntouched("cancel race");
}

}  // namespace
