#pragma once
// What the archive-window tests share: a window manager over the shared app
// state, archives made at test time, and waits on the event loop.
#include "AppTestSupport.h"
#include "FakeDesktop.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"

#include "App/AppState.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveSavePanel.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ArchiveWindowTest {

namespace fs = std::filesystem;

// A zip with these entries (name -> content). Non-ASCII names are stored in
// UTF-8 with the zip's UTF-8 flag, or with `cp437Names` in code page 437
// without it, as old archivers wrote them.
fs::path makeZip(const fs::path& path, const std::map<std::string, std::string>& entries, bool cp437Names = false);
// The entry names of a zip, as python reads them.
std::vector<std::string> zipNames(const fs::path& path);

// Spins the event loop until `done` holds; false after the timeout.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 15000);
// Until the state has finished opening, adding or saving.
bool waitForIdle(const Core::ArchiveState* state, int timeoutMs = 15000);
// Shows and activates the window; false when it never became active.
bool activate(QWidget* window);

// The save panel on screen now, or none.
Zolvane::ArchiveSaveDialog* savePanel();
// Waits for a save panel to show; none after the timeout.
Zolvane::ArchiveSaveDialog* waitForSavePanel(int timeoutMs = 15000);
// Answers a save panel as a user would: goes to the file's folder, types its
// name and presses Save; without a file, cancels.
void answerSavePanel(Zolvane::ArchiveSaveDialog* panel, const std::optional<fs::path>& file);

class WindowTest : public testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // The controller whose window shows this state.
    Zolvane::ArchiveWindowController* controllerOf(const Core::ArchiveState* state) const;
    Zolvane::ArchiveWindow* windowOf(const Core::ArchiveState* state) const;
    std::size_t windowCount() const { return manager->windowControllers().size(); }

    TestSupport::TempDir dir;
    AppTest::FakeDesktop::Installed desktop = AppTest::FakeDesktop::install();
    AppTest::RecordingQuestions::Installed questions = AppTest::RecordingQuestions::install();
    Zolvane::AppState appState;
    int quickCompressShown = 0;
    std::unique_ptr<Zolvane::ArchiveWindowManager> manager;
};

}  // namespace ArchiveWindowTest
