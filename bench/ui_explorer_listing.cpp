// The home explorer over a folder of 20,000 files and 200 subfolders, with its
// file list shown (offscreen):
// - navigateTo until the listing is applied (warm cache); goal 150 ms; the
//   longest gap of a 10 ms heartbeat timer on the GUI thread meanwhile; goal 30 ms;
// - a sort or filter change until the list has repainted; goal 50 ms;
// - icon lookups while scrolling the whole list; goal at most one per distinct
//   extension (a lookup is an icon call slower than a cache hit can be).
// The folder is made once in the benchmark cache folder.
//   ui_explorer_listing [FOLDER]
#include "BenchSupport.h"

#include "Features/Home/FileExplorer/ExplorerFileListModel.h"
#include "Features/Home/FileExplorer/ExplorerFileListView.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>

namespace fs = std::filesystem;
using namespace Zolvane;
using Clock = std::chrono::steady_clock;

namespace {

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void makeFolder(const fs::path& root) {
    if (fs::exists(root / ".complete")) return;
    std::fprintf(stderr, "making %s ...\n", root.c_str());
    fs::remove_all(root);
    fs::create_directories(root);
    std::mt19937 random(11);
    const char* words[] = {"report", "Photo", "invoice", "readme", "Backup", "notes", "draft", "Übersicht", "data", "log"};
    const char* exts[] = {".txt", ".jpg", ".pdf", ".md", ".tar.gz", ".zip", ".7z", ".png", ".json", ".cpp", ""};
    for (int i = 0; i < 20000; ++i) {
        const std::string name = std::string(words[random() % 10]) + " " + std::to_string(i) + exts[random() % 11];
        const int fd = ::open((root / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            if (ftruncate(fd, static_cast<off_t>(random() % 5'000'000)) != 0) std::perror("ftruncate");
            ::close(fd);
        }
    }
    for (int i = 0; i < 200; ++i) {
        const fs::path sub = root / ("folder " + std::to_string(i));
        fs::create_directories(sub);
        for (int j = 0; j < 5; ++j) std::ofstream(sub / ("entry" + std::to_string(j)));
    }
    std::ofstream(root / ".complete");
}

// Runs the event loop until the condition holds; the longest gap between
// 10 ms heartbeats meanwhile.
double runUntil(const std::function<bool()>& done) {
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    double longest = 0;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, millis(now - last));
        last = now;
    });
    heartbeat.start(10);
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    longest = std::max(longest, millis(Clock::now() - last));
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const fs::path big = argc > 1 ? fs::path(argv[1]) : bench::cacheDir() / "explorer-20000";
    if (argc <= 1) makeFolder(big);
    const fs::path small = resolvingSymlinks(big / "folder 0");

    FileExplorerState state(small);
    // The GUI thread's share of a load: from the new items to the end of the
    // views' updates (the list's reset, counts, placeholders).
    Clock::time_point applyStart, applyEnd;
    QObject::connect(&state, &FileExplorerState::itemsChanged, [&] { applyStart = Clock::now(); });
    QObject::connect(&state, &FileExplorerState::isLoadingChanged, [&] {
        if (!state.isLoading()) applyEnd = Clock::now();
    });
    ExplorerFileListView view(&state);
    view.resize(1000, 700);
    view.show();
    runUntil([&] { return !state.isLoading(); });

    // Navigation: the first round warms the page cache and is not counted.
    double worstLoad = 0, worstGap = 0;
    for (int round = 0; round < 6; ++round) {
        const auto start = Clock::now();
        state.navigateTo(big);
        const double gap = runUntil([&] { return !state.isLoading(); });
        const auto end = Clock::now();
        const double ms = millis(end - start);
        const double applying = millis(applyEnd - applyStart);
        if (round > 0) {
            worstLoad = std::max(worstLoad, ms);
            worstGap = std::max(worstGap, gap);
            std::printf("navigateTo → applied %7.1f ms (GUI thread %5.1f ms), longest heartbeat gap %5.1f ms (%zu items)\n",
                        ms, applying, gap, state.items().size());
        }
        state.goBack();
        runUntil([&] { return !state.isLoading(); });
    }
    state.navigateTo(big);
    runUntil([&] { return !state.isLoading(); });

    // Sort and filter: the model's change, the list's reset and one synchronous repaint.
    QWidget* viewport = view.table()->viewport();
    double worstChange = 0;
    auto measure = [&](const char* what, const std::function<void()>& change) {
        const auto start = Clock::now();
        change();
        viewport->repaint();
        const double ms = millis(Clock::now() - start);
        worstChange = std::max(worstChange, ms);
        std::printf("%-28s %7.1f ms (%d rows)\n", what, ms, view.model()->rowCount());
    };
    for (ExplorerSortColumn column : kExplorerSortColumns) {
        for (bool ascending : {true, false}) {
            const std::string what = "sort " + rawValue(column).toStdString() + (ascending ? " up" : " down");
            measure(what.c_str(), [&] {
                if (state.sortColumn() != column) {
                    state.setSortColumn(column);
                    state.setSortAscending(true);
                }
                state.setSortAscending(ascending);
            });
        }
    }
    state.setSortColumn(ExplorerSortColumn::name);
    state.setSortAscending(true);
    for (const char* query : {"report", "  übersicht 1", "zzz", ""})
        measure((std::string("filter \"") + query + "\"").c_str(), [&] { state.setSearchQuery(QString::fromUtf8(query)); });

    // Scrolling: every page of the list painted once; then how many icon calls
    // over all rows were slow enough to be lookups rather than cache hits.
    QScrollBar* bar = view.table()->verticalScrollBar();
    const auto scrollStart = Clock::now();
    int pages = 0;
    for (int value = 0; value <= bar->maximum(); value += bar->pageStep(), ++pages) {
        bar->setValue(value);
        viewport->repaint();
    }
    const double scrollMs = millis(Clock::now() - scrollStart);
    std::set<QString> extensions;
    int slow = 0;
    for (const FileItem& item : state.items()) {
        extensions.insert(item.isDirectory ? QStringLiteral("/") : FileItem::pathExtension(item.name).toLower());
        const auto start = Clock::now();
        QIcon icon = item.icon();
        if (millis(Clock::now() - start) > 0.05) ++slow;
    }
    std::printf("scroll %d pages %7.1f ms (%.2f ms a page); icon calls slower than a cache hit after scrolling: %d, "
                "distinct extensions %zu\n",
                pages, scrollMs, scrollMs / std::max(1, pages), slow, extensions.size());

    const bool ok = worstLoad <= 150 && worstGap <= 30 && worstChange <= 50 && slow <= static_cast<int>(extensions.size());
    std::printf("worst load %.1f ms (goal 150), worst gap %.1f ms (goal 30), worst sort/filter %.1f ms (goal 50): %s\n",
                worstLoad, worstGap, worstChange, ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
