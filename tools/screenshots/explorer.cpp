// The home explorer's file list, alone: rows with badges and a selection, a
// filter without matches, loading, an empty and an unreadable folder, and the
// row menus of an archive, a folder named like one and a plain file.
#include "Screenshots.h"

#include "Features/Home/FileExplorer/ExplorerFileListView.h"
#include "Features/Home/FileExplorer/ExplorerFileRowActions.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace Zolvane;

namespace {

// A folder of typical contents with fixed dates, made once per run.
const fs::path& sampleFolder() {
    // Both statics live until the program exits, and `dir` has to be built first because the
    // lambda uses its path. Its destructor then removes the whole tree.
    static QTemporaryDir dir;
    static const fs::path root = [] {
        const fs::path base = resolvingSymlinks(dir.path().toStdString()) / "Projects";
        fs::create_directories(base);
        struct Entry {
            const char* name;
            std::int64_t size;  // -1: a folder with that many entries below it
            int children;
        };
        // The set mixes cases that are easy to confuse: photos.zip is a folder despite its name,
        // tar archives carry a double extension, README has none, and "Screenshot 2" and
        // "Screenshot 10" sort differently as text and as numbers.
        const Entry entries[] = {{"Designs", -1, 4},        {"photos.zip", -1, 2},        {"Reports", -1, 12},
                                 {"annual report.pdf", 482'133, 0}, {"backup.tar.gz", 18'406'112, 0},
                                 {"site-export.7z", 2'304'998'000, 0}, {"notes.txt", 2'048, 0},
                                 {"Screenshot 2.png", 311'004, 0}, {"Screenshot 10.png", 298'411, 0},
                                 {"README", 900, 0},         {"tools.tar.xz", 5'600'220, 0}};
        // Each entry is dated three days and one hour (262'800 s) after the one before, so no two
        // rows share a date. Designs gets 1'718'000'000 and photos.zip 1'718'262'800.
        std::int64_t when = 1'718'000'000;
        for (const auto& e : entries) {
            const fs::path p = base / e.name;
            if (e.size < 0) {
                fs::create_directories(p);
                // The unnamed stream creates an empty file and closes it at the end of the
                // statement.
                for (int i = 0; i < e.children; ++i) std::ofstream(p / ("item" + std::to_string(i)));
            } else {
                // resize_file needs an existing file, so an empty one is made first. Growing it
                // sets the size without writing the data, which matters for the entry of 2.3 GB.
                std::ofstream(p).close();
                fs::resize_file(p, static_cast<std::uintmax_t>(e.size));
            }
            struct timespec times[2] = {{when, 0}, {when, 0}};
            // This has to come after the children are made, because adding an entry to a folder
            // updates that folder's modification time.
            utimensat(AT_FDCWD, p.c_str(), times, 0);
            when += 86'400 * 3 + 3'600;
        }
        // Empty lies beside Projects, not inside it, so it adds no row to the sample list.
        fs::create_directories(base.parent_path() / "Empty");
        return base;
    }();
    return root;
}

// Runs the event loop until `done` holds or `ms` have passed. The caller is not told which of the
// two happened, so after a timeout the picture shows whatever state was reached.
void settleUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Lists nothing until the pane that uses it is gone (the loading state).
class HeldLister : public SystemFolderLister {
public:
    // Atomic because the flag is set on the thread that destroys the window while list() may be
    // polling it on another.
    std::atomic<bool> released{false};
    // Checks the flag every 20 ms and then does the real listing, so the call still ends with a
    // proper result once it is released.
    FolderListing list(const fs::path& folder) override {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return SystemFolderLister::list(folder);
    }
};

// Fails every listing as a folder without read permission does.
class DeniedLister : public SystemFolderLister {
public:
    // No items, only the error text; the folder itself is never read.
    FolderListing list(const fs::path&) override { return {{}, QStringLiteral("Permission denied")}; }
};

// The pane in a window of its own size; the model belongs to the window.
QWidget* pane(const fs::path& folder, std::shared_ptr<FolderLister> lister = nullptr, bool waitForRows = true) {
    auto* window = new QWidget;
    window->resize(860, 460);
    auto* state = new FileExplorerState(folder, std::move(lister), window);
    // The callbacks do nothing, since the pane is only drawn.
    auto* view = new ExplorerFileListView(
        state, [](const fs::path&) {}, [](const std::vector<fs::path>&, FileExplorerState&) {},
        [](const fs::path&, const fs::path&, const std::optional<QString>&, FileExplorerState&) {}, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    // With HeldLister this wait could only run into its timeout, as nothing releases the lister
    // before the window is destroyed. That state therefore passes false.
    if (waitForRows) settleUntil([state] { return !state->isLoading(); });
    return window;
}

// Works because pane() makes the state a child of the window.
FileExplorerState* stateOf(QWidget* window) { return window->findChild<FileExplorerState*>(); }

// Builds the menu for an entry that really exists in the sample folder. It has no parent, so
// whoever receives it must delete it; main() does so through its unique_ptr.
QMenu* menuFor(const char* name) {
    const fs::path item = sampleFolder() / name;
    ExplorerRowActions actions;
    return makeExplorerRowMenu(FileItem::make(item), sampleFolder(), actions, nullptr);
}

}  // namespace

ZOLVANE_SCREENSHOT("explorer", "rows") {
    QWidget* window = pane(sampleFolder());
    FileExplorerState* state = stateOf(window);
    state->setSelectedURLs({sampleFolder() / "backup.tar.gz"});
    state->setIsOperationInProgress(true);
    state->setActiveOperationMessage(QStringLiteral("Compressing “Designs”…"));
    return window;
}

ZOLVANE_SCREENSHOT("explorer", "sorted-by-size") {
    QWidget* window = pane(sampleFolder());
    stateOf(window)->setSortColumn(ExplorerSortColumn::size);
    stateOf(window)->setSortAscending(false);
    return window;
}

ZOLVANE_SCREENSHOT("explorer", "no-match") {
    QWidget* window = pane(sampleFolder());
    // None of the sample names contains this word, so every row is filtered out.
    stateOf(window)->setSearchQuery(QStringLiteral("invoice"));
    return window;
}

ZOLVANE_SCREENSHOT("explorer", "loading") {
    auto lister = std::make_shared<HeldLister>();
    QWidget* window = pane(sampleFolder(), lister, false);
    // destroyed is emitted before QObject deletes the window's children, so the held listing is
    // let go before the explorer state is torn down. Without this its thread would poll forever.
    // The lambda's copy of the pointer also keeps the lister alive until then.
    QObject::connect(window, &QObject::destroyed, [lister] { lister->released = true; });
    return window;
}

ZOLVANE_SCREENSHOT("explorer", "empty") { return pane(sampleFolder().parent_path() / "Empty"); }

// Designs is an ordinary readable folder with four files. The error comes from the lister alone,
// so the picture does not depend on the rights of the user who runs the program.
ZOLVANE_SCREENSHOT("explorer", "unreadable") { return pane(sampleFolder() / "Designs", std::make_shared<DeniedLister>()); }

ZOLVANE_SCREENSHOT("explorer", "menu-archive") { return menuFor("backup.tar.gz"); }

// sampleFolder() makes this entry a folder with two files in it, so the menu has to follow the
// kind of the item and not its extension.
ZOLVANE_SCREENSHOT("explorer", "menu-folder-named-zip") { return menuFor("photos.zip"); }

ZOLVANE_SCREENSHOT("explorer", "menu-file") { return menuFor("notes.txt"); }
