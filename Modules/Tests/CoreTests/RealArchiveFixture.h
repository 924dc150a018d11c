/*
 * Wires an archive state to a type catalog, engine store, selector and progress center, and gives
 * tests the steps to open an archive, look into its current folder, wait for jobs and answer
 * password requests. The archives come from external tools, python and 7zz. Opening and extracting
 * go on in the background, so a test calls open or waitForJob before it reads results. Settings
 * live in a scratch store, and the XDG folders are redirected while static variables are set up,
 * before a test body runs.
 */
#pragma once
// The archive state over the production loader, engines, selector, extractor
// and saver, with archives made at test time: the fixture the real-archive
// tests share.
#include "ArchiveStateTestSupport.h"
#include "CoroWait.h"

#include "Core/AppStorageKeys.h"
#include "Core/Engine/ArchiveEngineConfigStore.h"
#include "Core/Engine/ArchiveEngineSelector.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace StateTest {


// The folder is made on the first call, so it is ready even when another static initializer asks
// for it. Being inline, the function shares one folder among all sources that include this header.
inline TestSupport::TempDir& scratch() {
    static TestSupport::TempDir dir;
    return dir;
}
// Temporary folders and settings stay inside the scratch folder.
inline const bool environmentReady = [] {
    // The last argument 1 replaces a value inherited from the session; with 0 the user's own
    // folders would stay in use.
    setenv("XDG_CACHE_HOME", (scratch() / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch() / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch() / "config").c_str(), 1);
    return true;
}();

// Folders end in a slash, so an empty folder and an empty file of the same name compare as
// different. A missing folder makes the iterator throw.
inline std::set<std::string> tree(const std::filesystem::path& folder) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        out.insert(e.path().lexically_relative(folder).generic_string() + (e.is_directory() ? "/" : ""));
    return out;
}

// The file names a zip holds, as python's zipfile reads them.
inline std::set<std::string> zipFiles(const std::filesystem::path& zip) {
    TestSupport::TempDir listing;
    TestSupport::python("import sys,zipfile\n"
                        "names=[n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith('/')]\n"
                        "open(sys.argv[2],'w').write('\\n'.join(sorted(names)))",
                        {zip.string(), (listing / "names").string()});
    std::set<std::string> out;
    std::string text = TestSupport::readFile(listing / "names");
    // For "a\nb" the first round takes "a" and moves start to 2, the second takes "b" and moves it
    // to 4, past the size of 3. Empty text gives one round that inserts nothing.
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Members are built in declaration order and destroyed in reverse. Keep state last: it is built
// from the members above it and holds plain pointers to the settings and the progress center.
struct RealArchive : ::testing::Test {
    TestSupport::TempDir dir;
    ScratchDefaults settings;
    std::shared_ptr<Core::ArchiveTypeCatalog> typeCatalog = std::make_shared<Core::ArchiveTypeCatalog>();
    std::shared_ptr<Core::ArchiveEngineConfigStore> store =
        std::make_shared<Core::ArchiveEngineConfigStore>(typeCatalog, settings.defaults);
    std::shared_ptr<Core::ArchiveEngineSelector> selector =
        std::make_shared<Core::ArchiveEngineSelector>(*typeCatalog, store);
    Core::ExtractionProgressCenter center;
    std::unique_ptr<TestState> state = makeState();

    // Runs as the initializer of state, so it may use only members declared above that one. A test
    // can call it again for a second state over the same settings, selector and progress center.
    std::unique_ptr<TestState> makeState() {
        // Rows by name, folders first, as the table shows them.
        settings.defaults.set(Core::Keys::defaultOrderColumn, std::string("name"));
        settings.defaults.set(Core::Keys::defaultOrderColumnAscending, true);
        auto s = std::make_unique<TestState>(*typeCatalog, selector);
        s->defaults = &settings.defaults;
        s->progressCenter = &center;
        return s;
    }
    void open(const std::filesystem::path& url) {
        state->open(url);
        TestSupport::wait(state->openTask()->wait());
    }
    std::vector<std::string> shown() const { return state->childItems() ? names(*state->childItems()) : std::vector<std::string>{}; }
    // ADD_FAILURE marks the test as failed but lets it run on, so callers must be ready for the
    // null result.
    Item child(const std::string& name) const {
        for (const auto& item : state->childItems().value_or(TestState::ItemList{}))
            if (item->name() == name) return item;
        ADD_FAILURE() << "no entry " << name << " in the current folder";
        return nullptr;
    }
    void waitForJob() {
        // An empty job list counts as not started yet. Only the last job is looked at, so one that
        // finished earlier ends the wait at once if the new job is not listed yet. After 2000
        // rounds the wait ends without a failure.
        for (int i = 0; i < 2000 && (center.jobs().empty() || !center.jobs().back().isFinished()); ++i) TestSupport::spin(5);
        TestSupport::spin(5);
    }
    void answerPasswords(std::optional<std::string> password, std::vector<std::filesystem::path>* asked = nullptr,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        // The closure keeps the asked pointer, so that vector must outlive the requests. The
        // password is read from the closure after the delay, so the provider must not be replaced
        // while an answer is pending.
        state->passwordProvider = [password, asked, delay](Core::ArchivePasswordRequest request)
            -> QCoro::Task<std::optional<std::string>> {
            if (asked) asked->push_back(request.url);
            if (delay.count()) co_await QCoro::sleepFor(delay);
            co_return password;
        };
    }
    // docs/readme.txt, docs/inner.zip (inner/a.txt, b.txt) and top.txt in a 7z.
    std::filesystem::path nestedFixture() {
        std::filesystem::create_directories(dir / "src" / "docs");
        TestSupport::writeFile(dir / "src" / "docs" / "readme.txt", "read me");
        TestSupport::writeFile(dir / "src" / "top.txt", "top");
        // writestr adds no entry for the folder inner itself, so that folder exists only through
        // the path of a.txt.
        TestSupport::python("import sys,zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                            "    z.writestr('inner/a.txt','alpha')\n"
                            "    z.writestr('b.txt','beta')\n",
                            {(dir / "src" / "docs" / "inner.zip").string()});
        TestSupport::run({"7zz", "a", "-bd", (dir / "outer.7z").string(), (dir / "src" / "docs").string(),
                          (dir / "src" / "top.txt").string()});
        return dir / "outer.7z";
    }
};

}  // namespace StateTest
