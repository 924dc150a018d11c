#pragma once
// What the archive-content tests share: a state whose published values tests
// set directly, a small tree shown as an opened archive, and event-loop waits.
#include "AppTestSupport.h"
#include "ArchiveStateTestSupport.h"
#include "RecordingQuestions.h"

#include <gtest/gtest.h>

#include "App/AppState.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "TestSupport.h"

#include <functional>
#include <memory>

namespace ContentTest {

struct State : StateTest::TestState {
    State() : TestState(StateTest::catalog(), nullptr) {}
    using ArchiveState::setCompositionType;
    using ArchiveState::setDiff;
    using ArchiveState::setIsEncrypted;
    using ArchiveState::setName;
    using ArchiveState::setOpenError;
    using ArchiveState::setProgress;
    using ArchiveState::setSaveError;
    using ArchiveState::setType;
    using ArchiveState::setUncompressedSize;
};

// Spins the event loop until `done` holds; false after the timeout.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs the event loop for a while.
void spin(int ms = 20);

// Settings start empty for every test.
class ContentTestCase : public testing::Test {
protected:
    ContentTestCase() { AppTest::resetSettings(); }
    ~ContentTestCase() override { AppTest::resetSettings(); }
};

// A tree of a few entries shown at its root: "docs/" (with "docs/a.txt",
// "docs/b.txt", "docs/c.txt", "docs/.hidden"), "notes.txt", "README",
// "photo.jpg" and "inner.zip" (an archive entry).
struct Fixture {
    StateTest::Tree tree;
    State state;
    Fixture();
    // Makes `path` (a folder of the tree) the current folder.
    void enter(const std::string& path);
};

// A real zip opened by a model with the application's engines, reporting to
// a progress centre of its own. It holds "docs/" (with "docs/a.txt" and
// "docs/sub/b.txt"), "notes.txt" and "pic.png" (a 40 × 30 image).
struct RealArchive {
    TestSupport::TempDir dir;
    Zolvane::AppState appState;
    Core::ExtractionProgressCenter center;
    StateTest::TestState state{*appState.catalog(), appState.engineSelector()};
    std::filesystem::path archive;
    RealArchive();
    // The entry of a path inside the archive, or null.
    Core::ArchiveState::ItemPtr entry(const std::string& path) const;
};

}  // namespace ContentTest
