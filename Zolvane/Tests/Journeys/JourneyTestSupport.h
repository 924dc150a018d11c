#pragma once
// The application as the program runs it, in this process: the delegate with
// its window manager, drop window, progress window and menus, the commands
// with their settings window, and a request channel at the runtime folder
// that later launches and the file-manager helper reach. Only the desktop and
// the question answerer are stand-ins. Results are read from the widgets,
// the disk and the log store.
#include "ArchiveWindowTestSupport.h"

#include "App/AppDelegate.h"
#include "App/AppMenus.h"
#include "Core/UrlHandling/Channel/RequestChannel.h"
#include "Core/UrlHandling/SingleInstance.h"
#include "Features/Settings/SettingsWindow.h"

#include <QPointer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QProcessEnvironment;

namespace Zolvane {
class ArchiveTableView;
class ContentView;
}  // namespace Zolvane

namespace Journeys {

namespace fs = std::filesystem;

// Waits on a loaded machine are long; none is a fixed sleep.
inline constexpr int kPatienceMs = 90000;

// The helper program built beside the application.
fs::path builtHelper();

// Every file and folder below `root`, relative to it, folders ending in "/".
std::vector<std::string> tree(const fs::path& root);
// The permission bits of a file.
fs::perms permissionsOf(const fs::path& path);

// A program run as a separate process while this one's event loop runs (it
// may talk to this process's request channel or bus); its exit code, or -1
// when it did not end in time. The environment is this process's unless given.
int runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
               std::string* errorOutput = nullptr, const QProcessEnvironment* environment = nullptr);

// Drags local files over the view and drops them at `at` (view coordinates),
// as the desktop's drag and drop delivers them; whether the drop was taken.
bool dropFiles(QWidget* view, const std::vector<fs::path>& files, QPointF at);

class AppJourney : public testing::Test {
protected:
    AppJourney();
    ~AppJourney() override;

    // Starts the application with these command-line words in `cwd` (the
    // test's folder when none), as main() does once it is the one instance.
    void launch(const std::vector<std::string>& words = {}, std::optional<fs::path> cwd = std::nullopt);

    Zolvane::ArchiveWindowManager& windows() const;
    // The state of the window showing `file`, once one shows it; none after the wait.
    Core::ArchiveState* waitForWindowOf(const fs::path& file) const;
    Zolvane::ArchiveWindow* windowOf(const Core::ArchiveState* state) const;
    Zolvane::ContentView* contentOf(const Core::ArchiveState* state) const;
    Zolvane::ArchiveTableView* tableOf(const Core::ArchiveState* state) const;
    // The names in the table's rows, top to bottom ("" for the ".." row).
    std::vector<std::string> rowNames(const Core::ArchiveState* state) const;
    // The row of the entry with that name; -1 when none shows.
    int rowOf(const Core::ArchiveState* state, const std::string& name) const;
    // Clicks the row as a user does (selecting it) and gives the table the
    // focus; both wait for the row to show.
    void clickRow(const Core::ArchiveState* state, const std::string& name) const;
    void doubleClickRow(const Core::ArchiveState* state, const std::string& name) const;

    // The settings window, opened from the Edit menu's command.
    Zolvane::SettingsWindow* openSettings();

    // The log store's messages of this test, in the categories given (all when none).
    std::vector<std::string> messages(const std::vector<std::string>& categories = {}) const;
    int countLogged(const std::string& prefix, const std::vector<std::string>& categories = {}) const;
    bool waitForLog(const std::string& prefix, const std::vector<std::string>& categories = {}) const;

    TestSupport::TempDir dir;
    AppTest::FakeDesktop::Installed desktop = AppTest::FakeDesktop::install();
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    std::unique_ptr<Zolvane::SingleInstance> instance;
    std::unique_ptr<Zolvane::RequestChannel::Server> server;
    std::unique_ptr<Zolvane::AppDelegate> delegate;
    std::unique_ptr<Zolvane::AppCommands> commands;
    QPointer<Zolvane::SettingsWindow> settings;
    // Messages the request channel took, in order.
    std::vector<Zolvane::RequestChannel::Message> received;
    std::vector<int> exits;
    std::chrono::system_clock::time_point since;
};

}  // namespace Journeys
