/*
 * Drives the application inside the test process and observes it from outside. launch() parses the
 * words, claims the single instance, builds the delegate, the commands and the request channel,
 * and then runs the delegate's two launch steps, so the window and command helpers need it to have
 * succeeded first. The lookups go from an archive state to its window, content view and table, and
 * the click helpers build on them. Results come back through `exits`, `received` and the log read
 * from `since` on.
 */
#include "JourneyTestSupport.h"

#include "Core/UrlHandling/FinderRequestSenders.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Platform/UserDefaults.h"
#include "UrlHandlingTestSupport.h"

#include <QDropEvent>
#include <QMimeData>
#include <QProcess>

#include <algorithm>

namespace Journeys {

fs::path builtHelper() { return TestSupport::binaryDir() / "libexec" / "zolvane" / "zolvane-fm-helper"; }

std::vector<std::string> tree(const fs::path& root) { return UrlTest::tree(root); }

// Symbolic links are followed. A missing file does not throw: its permissions are unknown
// (0xFFFF), which the mask turns into 07777.
fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

bool dropFiles(QWidget* view, const std::vector<fs::path>& files, QPointF at) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& file : files) urls << QUrl::fromLocalFile(QString::fromStdString(file.string()));
    data.setUrls(urls);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared first, so that acceptance read afterwards comes from a handler and not from the
    // event's initial state. The drop below does the same.
    enter.ignore();
    QCoreApplication::sendEvent(view, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QCoreApplication::sendEvent(view, &drop);
    return drop.isAccepted();
}

AppJourney::AppJourney() {
    AppTest::resetSettings();
    Platform::UserDefaults::standard().setArguments({});
    // The helper this build made is the one the application trusts, as the
    // installed program trusts the helper installed beside it.
    Zolvane::FinderRequestSenders::resetForTesting(builtHelper());
    // Taken last: messages() reads from here, which leaves out earlier tests and keeps all that
    // launch() logs.
    since = std::chrono::system_clock::now();
}

// The order matters. The settings window was built on the delegate's state, the server's receiver
// calls the delegate, and the delegate holds a plain pointer to the commands, so each goes before
// what it uses.
AppJourney::~AppJourney() {
    delete settings.data();
    server.reset();
    delegate.reset();
    commands.reset();
    instance.reset();
    // Objects given to deleteLater() die only when their event is delivered. Further rounds catch
    // deletions and events that the earlier ones posted.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    Platform::UserDefaults::standard().setArguments({});
    Zolvane::FinderRequestSenders::resetForTesting();
}

// A failed assertion leaves only this function, with later members still null, so callers wrap it
// in ASSERT_NO_FATAL_FAILURE.
void AppJourney::launch(const std::vector<std::string>& words, std::optional<fs::path> cwd) {
    std::string error;
    const auto arguments = Zolvane::LaunchArguments::parse(words, error);
    ASSERT_TRUE(arguments) << error;
    instance = std::make_unique<Zolvane::SingleInstance>();
    ASSERT_TRUE(instance->becomePrimary()) << "no other instance runs in the test's runtime folder";
    Platform::UserDefaults::standard().setArguments(arguments->argumentDomain());

    delegate = std::make_unique<Zolvane::AppDelegate>();
    // Recorded instead of ending the test process; an empty `exits` means the application never
    // asked to quit.
    delegate->exitApplication = [this](int code) { exits.push_back(code); };
    // One hour (3,600,000 ms), far beyond a single wait of 90,000 ms, so the delayed check stays
    // out of the tests.
    delegate->updateCheckDelayMs = 3600 * 1000;
    commands = std::make_unique<Zolvane::AppCommands>(delegate->appState());
    commands->openSettings = [this] {
        // The QPointer turns null when the window is destroyed, so a new one is built then;
        // otherwise the existing one is presented again.
        if (!settings) settings = new Zolvane::SettingsWindow(delegate->appState());
        settings->present();
    };
    delegate->commands = commands.get();

    server = std::make_unique<Zolvane::RequestChannel::Server>();
    ASSERT_TRUE(server->listen());
    // Keeps a copy of what the channel delivers, including requests the delegate goes on to
    // refuse, so a test can send one again.
    server->addObserver([this](const Zolvane::RequestChannel::Message& message,
                               const Zolvane::RequestChannel::Server::Peer&) { received.push_back(message); });
    server->setReceiver([this](const Zolvane::RequestChannel::Message& message,
                               const Zolvane::RequestChannel::Server::Peer&) { delegate->receive(message); });

    delegate->applicationWillFinishLaunching(*arguments, cwd.value_or(dir.path()), server.get());
    delegate->applicationDidFinishLaunching();
}

Zolvane::ArchiveWindowManager& AppJourney::windows() const { return *delegate->archiveWindowManager(); }

Core::ArchiveState* AppJourney::waitForWindowOf(const fs::path& file) const {
    Core::ArchiveState* found = nullptr;
    ArchiveWindowTest::waitUntil(
        [&] {
            // The loop does not stop at a match: with two windows on the same file, the later one
            // in the list wins. After a timeout `found` is still null.
            for (auto* controller : windows().windowControllers())
                if (controller->archiveState().url() == file) found = &controller->archiveState();
            return found != nullptr;
        },
        kPatienceMs);
    return found;
}

Zolvane::ArchiveWindow* AppJourney::windowOf(const Core::ArchiveState* state) const {
    // Matched by address without reading the state, so null gives null, which contentOf() and
    // tableOf() pass on. rowNames() does not check for it and needs a state whose window is open.
    for (auto* controller : windows().windowControllers())
        if (&controller->archiveState() == state) return controller->window();
    return nullptr;
}

Zolvane::ContentView* AppJourney::contentOf(const Core::ArchiveState* state) const {
    auto* window = windowOf(state);
    return window ? window->findChild<Zolvane::ContentView*>() : nullptr;
}

Zolvane::ArchiveTableView* AppJourney::tableOf(const Core::ArchiveState* state) const {
    auto* content = contentOf(state);
    return content ? content->archiveView()->table() : nullptr;
}

std::vector<std::string> AppJourney::rowNames(const Core::ArchiveState* state) const {
    std::vector<std::string> names;
    auto* model = tableOf(state)->tableModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto item = model->item(row);
        names.push_back(item ? item->name() : std::string());
    }
    return names;
}

// The first of equal names wins. With rows "", "more", "letter.txt", asking for "letter.txt" gives
// 2, and "" gives the ".." row at 0.
int AppJourney::rowOf(const Core::ArchiveState* state, const std::string& name) const {
    const auto names = rowNames(state);
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

namespace {
// In viewport coordinates, which is why the clicks go to the viewport. Valid only until the table
// scrolls, so scrollTo() comes first.
QPoint rowCentre(Zolvane::ArchiveTableView* table, int row) {
    return table->visualRect(table->model()->index(row, 0)).center();
}
}  // namespace

void AppJourney::clickRow(const Core::ArchiveState* state, const std::string& name) const {
    auto* table = tableOf(state);
    ArchiveWindowTest::waitUntil([&] { return rowOf(state, name) >= 0; }, kPatienceMs);
    // Looked up again because the wait's result is not kept; after a timeout this is -1 and the
    // assertion reports it.
    const int row = rowOf(state, name);
    ASSERT_GE(row, 0) << name << " is not shown";
    table->scrollTo(table->model()->index(row, 0));
    table->setFocus();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCentre(table, row));
}

void AppJourney::doubleClickRow(const Core::ArchiveState* state, const std::string& name) const {
    auto* table = tableOf(state);
    ArchiveWindowTest::waitUntil([&] { return rowOf(state, name) >= 0; }, kPatienceMs);
    const int row = rowOf(state, name);
    ASSERT_GE(row, 0) << name << " is not shown";
    table->scrollTo(table->model()->index(row, 0));
    const QPoint at = rowCentre(table, row);
    // A double-click arrives after the press and release of its first click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

Zolvane::SettingsWindow* AppJourney::openSettings() {
    commands->action(Zolvane::AppCommands::Command::settings)->trigger();
    ArchiveWindowTest::waitUntil([&] { return settings && settings->isVisible(); }, kPatienceMs);
    return settings;
}

int runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
               std::string* errorOutput, const QProcessEnvironment* environment) {
    QProcess process;
    if (environment) process.setProcessEnvironment(*environment);
    QStringList list;
    for (const auto& arg : args) list << QString::fromStdString(arg);
    process.setWorkingDirectory(QString::fromStdString(cwd.string()));
    process.start(QString::fromStdString(program.string()), list);
    if (!process.waitForStarted(kPatienceMs)) return -1;
    // Polled rather than blocked on, since the program may be waiting for an answer that this
    // process's event loop has to send.
    const bool ended =
        ArchiveWindowTest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, kPatienceMs);
    // Read before the kill, so a program that hangs still reports what it said. Standard output is
    // not returned.
    if (errorOutput) *errorOutput = process.readAllStandardError().toStdString();
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // A crash also gives -1, the same as a failed start or a timeout.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::vector<std::string> AppJourney::messages(const std::vector<std::string>& categories) const {
    return UrlTest::messagesSince(since, categories);
}

int AppJourney::countLogged(const std::string& prefix, const std::vector<std::string>& categories) const {
    const auto all = messages(categories);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
}

// A message already logged in this test satisfies it at once; to wait for a repeat, compare
// countLogged() instead.
bool AppJourney::waitForLog(const std::string& prefix, const std::vector<std::string>& categories) const {
    return ArchiveWindowTest::waitUntil([&] { return countLogged(prefix, categories) > 0; }, kPatienceMs);
}

}  // namespace Journeys
