// The installed tree, as a package puts it on a machine: the program started
// as the desktop starts it, the file manager's menu running the installed
// helper against it, and the file manager itself answering on a bus of the
// test's own. Checked on disk, in the program's log store and by what the
// file manager was asked to show.
#include "JourneyTestSupport.h"

#include "FinderMenu/AppUrl.h"
#include "PrivateBus.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <signal.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace {

using namespace Journeys;
using ArchiveWindowTest::waitUntil;

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::vector<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }
    void ShowItemProperties(const QStringList&, const QString&) {}
};

class InstalledJourney : public testing::Test {
protected:
    void SetUp() override {
        if (bus.address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), connectionName));
        ASSERT_TRUE(connection->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(connection->registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // The user's folders, all private to the test.
        for (const char* name : {"config", "state", "data", "cache", "home", "Downloads"})
            fs::create_directories(root / name);
        fs::create_directories(root / "runtime");
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        environment = QProcessEnvironment::systemEnvironment();
        const std::pair<const char*, const char*> folders[] = {
            {"XDG_CONFIG_HOME", "config"}, {"XDG_STATE_HOME", "state"}, {"XDG_DATA_HOME", "data"},
            {"XDG_CACHE_HOME", "cache"},   {"XDG_RUNTIME_DIR", "runtime"}, {"HOME", "home"}};
        for (auto [variable, name] : folders)
            environment.insert(QString::fromLatin1(variable), QString::fromStdString((root / name).string()));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (connection) {
            connection.reset();
            QDBusConnection::disconnectFromBus(connectionName);
        }
    }

    // The messages in the program's log store, oldest file first.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& file : fs::directory_iterator(root / "state" / "zolvane" / "log", ec))
            files.push_back(file.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                const auto record = nlohmann::json::parse(line, nullptr, false);
                if (record.is_object() && record.contains("message") && record["message"].is_string())
                    out.push_back(record["message"].get<std::string>());
            }
        }
        return out;
    }
    int countLogged(const std::string& prefix) const {
        const auto all = messages();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const auto& m) { return m.starts_with(prefix); }));
    }
    bool waitForLog(const std::string& prefix, int times = 1) const {
        return waitUntil([&] { return countLogged(prefix) >= times; }, kPatienceMs);
    }

    int run(const fs::path& program, const std::vector<std::string>& args, std::string* said = nullptr) {
        return runProgram(program, args, root / "Downloads", said, &environment);
    }

    TestSupport::TempDir dir;
    fs::path root = dir.path();
    AppTest::PrivateBus bus;
    QString connectionName = QStringLiteral("file-manager-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<QDBusConnection> connection;
    FakeFileManager fileManager;
    QProcessEnvironment environment;
    QProcess app;
};

TEST_F(InstalledJourney, TheInstalledHelpersExtractHereRunsInTheInstalledProgramOnceAndOnlyForItsOwnHelper) {
    const fs::path prefix = root / "prefix";
    const auto installed =
        TestSupport::run({"cmake", "--install", TestSupport::binaryDir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const fs::path program = prefix / "bin" / "zolvane";
    const fs::path helper = prefix / "libexec" / "zolvane" / "zolvane-fm-helper";
    ASSERT_TRUE(fs::exists(program));
    ASSERT_TRUE(fs::exists(helper));
    // What the desktop runs and the file manager offers name these files.
    const std::string desktopFile = TestSupport::readFile(prefix / "share" / "applications" / "zolvane.desktop");
    EXPECT_NE(desktopFile.find("Exec=zolvane --open %U\n"), std::string::npos);
    EXPECT_NE(desktopFile.find("MimeType="), std::string::npos);
    // The file manager's Extract Here runs the program its menu names.
    const std::string serviceMenu =
        TestSupport::readFile(prefix / "share" / "kio" / "servicemenus" / "zolvane-archives.desktop");
    const std::string exec = "Exec=\"" + helper.string() + "\" extractHere -- %F\n";
    ASSERT_NE(serviceMenu.find(exec), std::string::npos) << serviceMenu;

    const fs::path downloads = root / "Downloads";
    const fs::path photos =
        ArchiveWindowTest::makeZip(downloads / "photos.zip", {{"beach.txt", "sand"}, {"hills.txt", "green"}});
    const fs::path report = ArchiveWindowTest::makeZip(downloads / "report.zip", {{"report/summary.txt", "all well"}});

    // The program, started as the desktop file starts it (no file: a window).
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory(QString::fromStdString(root.string()));
    app.start(QString::fromStdString(program.string()), {});
    ASSERT_TRUE(app.waitForStarted(kPatienceMs));
    ASSERT_TRUE(waitForLog("applicationDidFinishLaunching done"));

    // The file manager's menu: Extract Here on both archives.
    std::string said;
    ASSERT_EQ(run(helper, {"extractHere", "--", photos.string(), report.string()}, &said), 0) << said;
    ASSERT_TRUE(waitUntil([&] { return !fileManager.shown.empty(); }, kPatienceMs)) << testing::PrintToString(messages());
    EXPECT_EQ(tree(downloads), (std::vector<std::string>{"photos.zip", "photos/", "photos/beach.txt",
                                                         "photos/hills.txt", "report.zip", "report/",
                                                         "report/summary.txt"}));
    ASSERT_EQ(fileManager.shown.size(), 1u) << "one reveal for the request";
    ASSERT_EQ(fileManager.shown.front().size(), 2);
    EXPECT_TRUE(fileManager.shown.front()[0].endsWith(QStringLiteral("/Downloads/photos")));
    EXPECT_TRUE(fileManager.shown.front()[1].endsWith(QStringLiteral("/Downloads/report")));
    EXPECT_EQ(countLogged("Url from the Finder extension"), 1) << "the installed helper is trusted as itself";

    // The same request again, relayed by a later launch of the program: its
    // one-shot token is used up, so it is refused.
    const auto url = FinderMenu::AppUrl::extractHere({photos, report}).front().url();
    ASSERT_TRUE(url);
    EXPECT_EQ(run(program, {"--open", *url}, &said), 0) << said;
    ASSERT_TRUE(waitForLog("Refused Finder action 'extractHere': not sent by Zolvane's Finder extension"));

    // A helper that is not the installed one is not trusted, even with a fresh token.
    const fs::path other = ArchiveWindowTest::makeZip(downloads / "other.zip", {{"x.txt", "x"}});
    EXPECT_EQ(run(builtHelper(), {"extractHere", "--", other.string()}, &said), 0) << said;
    ASSERT_TRUE(waitForLog("Refused Finder action 'extractHere': not sent by Zolvane's Finder extension", 2));
    EXPECT_GE(countLogged("Url from another sender"), 1);

    EXPECT_EQ(tree(downloads).size(), 8u) << "nothing more extracted: " << testing::PrintToString(tree(downloads));
    EXPECT_EQ(fileManager.shown.size(), 1u);
    ASSERT_EQ(app.state(), QProcess::Running) << "a running instance keeps running";
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, kPatienceMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace

#include "installed_journey_test.moc"
