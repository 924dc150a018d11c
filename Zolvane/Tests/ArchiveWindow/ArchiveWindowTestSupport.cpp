/*
 * Supplies the archive-window tests with zip files built and read back through Python, waits that
 * spin the Qt event loop, and a fixture that owns the window manager. The waits go through
 * waitUntil, so a condition is polled while events keep flowing rather than after a blocking
 * sleep. A save panel is found by scanning the visible top-level widgets, then answered through
 * its own fields. The platform variable has to be set during static initialisation, because Qt
 * reads it when the application object is constructed.
 */
#include "ArchiveWindowTestSupport.h"

#include <QApplication>
#include <QLineEdit>

#include <cstdlib>
#include <sstream>

namespace {
// Before the test main makes the application: one large offscreen screen.
const bool screenConfigured = [] {
    // The last argument of 1 replaces a value inherited from the environment, so a developer's own
    // display setting doesn't leak into the tests.
    setenv("QT_QPA_PLATFORM", "offscreen:configfile=" ARCHIVE_WINDOW_SCREEN_CONFIG, 1);
    return true;
}();
}  // namespace

namespace ArchiveWindowTest {

fs::path makeZip(const fs::path& path, const std::map<std::string, std::string>& entries, bool cp437Names) {
    std::vector<std::string> args{path.string(), cp437Names ? "1" : "0"};
    // The map iterates in name order, so entries are written sorted: b.txt and a.txt go in as
    // a.txt, b.txt.
    for (const auto& [name, content] : entries) {
        args.push_back(name);
        args.push_back(content);
    }
    // The arguments after the flag alternate name and content, which the two slices pair up again.
    // Each entry gets the same fixed timestamp, so the archive doesn't depend on the clock.
    TestSupport::python(R"(
import sys, zipfile
class Cp437Info(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode("cp437"), self.flag_bits
path, cp437 = sys.argv[1], sys.argv[2] == "1"
items = sys.argv[3:]
with zipfile.ZipFile(path, "w") as z:
    for name, content in zip(items[0::2], items[1::2]):
        info = (Cp437Info if cp437 else zipfile.ZipInfo)(name, (2020, 1, 2, 3, 4, 6))
        z.writestr(info, content)
)",
                        args);
    return path;
}

std::vector<std::string> zipNames(const fs::path& path) {
    auto result = TestSupport::python("import sys, zipfile\nprint('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                      {path.string()});
    std::vector<std::string> names;
    std::istringstream lines(result.out);
    // Printing the names of an empty zip still yields one blank line; skipping it gives an empty
    // list.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) { return QTest::qWaitFor(done, timeoutMs); }

bool waitForIdle(const Core::ArchiveState* state, int timeoutMs) {
    // Gives already queued work a turn first, so an operation about to start isn't mistaken for
    // idle.
    QTest::qWait(1);
    return waitUntil([state] { return !state->isBusy() && !state->isSaving(); }, timeoutMs);
}

bool activate(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 5000);
}

Zolvane::ArchiveSaveDialog* savePanel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<Zolvane::ArchiveSaveDialog*>(w); panel && panel->isVisible()) return panel;
    return nullptr;
}

Zolvane::ArchiveSaveDialog* waitForSavePanel(int timeoutMs) {
    Zolvane::ArchiveSaveDialog* panel = nullptr;
    waitUntil([&] { return (panel = savePanel()) != nullptr; }, timeoutMs);
    return panel;
}

void answerSavePanel(Zolvane::ArchiveSaveDialog* panel, const std::optional<fs::path>& file) {
    if (!file) {
        panel->reject();
        return;
    }
    panel->setDirectory(QString::fromStdString(file->parent_path().string()));
    panel->nameField()->setText(QString::fromStdString(file->filename().string()));
    panel->accept();
}

WindowTest::WindowTest() {
    AppTest::resetSettings();
    manager = std::make_unique<Zolvane::ArchiveWindowManager>(appState, nullptr, nullptr, [this] { ++quickCompressShown; });
}

WindowTest::~WindowTest() {
    // The manager goes first, while the application state and the fakes it may use are still
    // alive.
    manager.reset();
    // Let deferred deletions and ending tasks run before the next test.
    for (int i = 0; i < 3; ++i) {
        // Deferred deletions are sent explicitly because processEvents alone can leave deleteLater
        // objects waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

Zolvane::ArchiveWindowController* WindowTest::controllerOf(const Core::ArchiveState* state) const {
    for (auto* controller : manager->windowControllers())
        if (&controller->archiveState() == state) return controller;
    return nullptr;
}

Zolvane::ArchiveWindow* WindowTest::windowOf(const Core::ArchiveState* state) const {
    auto* controller = controllerOf(state);
    return controller ? controller->window() : nullptr;
}

}  // namespace ArchiveWindowTest
