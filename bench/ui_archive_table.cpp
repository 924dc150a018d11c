// The archive table with real widgets over a folder of 100,000 entries:
// first show, reload with the selection restored, a header click, typing
// into the search, and the event loop's longest stall while a window opens
// and extracts a 100,000-entry archive. Goals are printed beside the figures.
//
//   ui_archive_table [--skip-archive]
//
// The archive (a zip of 100,000 small files in one folder) is made once in
// $XDG_CACHE_HOME/zolvane-bench; its extraction goes to a temporary folder.
#include "BenchSupport.h"

#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveTableModel.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

namespace {

using bench::Clock;
using bench::Heartbeat;
using bench::millis;
using bench::spinUntil;

// Only prints: a missed goal doesn't reach the exit code. The flush shows each line as it is
// measured, even when stdout is a pipe.
void report(const char* what, double ms, double goal) {
    std::printf("%-58s %9.1f ms   goal <= %5.0f ms   %s\n", what, ms, goal, ms <= goal ? "met" : "NOT MET");
    std::fflush(stdout);
}

// Opens up the setters main needs to present a hand-made folder as an open archive, without an
// engine reading one.
struct BenchState : Core::ArchiveState {
    using ArchiveState::ArchiveState;
    using ArchiveState::addEntries;
    using ArchiveState::setHasArchive;
    using ArchiveState::setName;
    using ArchiveState::setRoot;
    using ArchiveState::setSelectedItem;
};

// Reload with `items` selected, then paint: the time of both.
double restore(BenchState& state, Zolvane::ArchiveTableView& table, const Core::ArchiveState::ItemList& items,
               std::size_t* restored = nullptr) {
    // The selection is in the state before the model reloads, so the reload has to carry it over
    // to the new rows. Setting it is not timed.
    state.setSelectedItems(items);
    state.setIsReloadNeeded(true);
    const auto start = Clock::now();
    table.tableModel()->reloadNow();
    // repaint() paints before it returns, where update() would leave the painting to a later turn
    // of the event loop and out of the figure.
    table.viewport()->repaint();
    const double ms = millis(Clock::now() - start);
    // Read after the reload and outside the measured time, to tell how many of the items are still
    // selected.
    if (restored) *restored = state.selectedItems().size();
    return ms;
}

// Python writes to a .part name and replaces the final one at the end, so an interrupted run
// leaves nothing that the exists check would accept. Entry 12 becomes many/file000012.pdf, as the
// ten extensions repeat in turn.
std::filesystem::path makeArchive() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const std::filesystem::path folder = std::filesystem::path(base.toStdString()) / "zolvane-bench";
    const std::filesystem::path archive = folder / "ui-table-100k.zip";
    if (std::filesystem::exists(archive)) return archive;
    std::filesystem::create_directories(folder);
    std::printf("making %s ...\n", archive.c_str());
    std::fflush(stdout);
    QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
exts = ["txt", "jpg", "pdf", "md", "cpp", "h", "png", "json", "xml", "html"]
with zipfile.ZipFile(sys.argv[1] + ".part", "w") as z:
    for i in range(100000):
        z.writestr("many/file%06d.%s" % (i, exts[i % len(exts)]), b"x")
import os
os.replace(sys.argv[1] + ".part", sys.argv[1])
)"), QString::fromStdString(archive.string())});
    return archive;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which loads the platform plugin in its constructor. A value
    // set by the caller wins, so the bench can also run on a real display.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const bool skipArchive = QCoreApplication::arguments().contains(QStringLiteral("--skip-archive"));
    QTemporaryDir scratch;
    // Settings of this run only.
    Platform::UserDefaults defaults(QDir(scratch.path()).filePath(QStringLiteral("defaults.json")).toStdString());
    // Starts from the order by name, so that the later click on the size header is a change of
    // column.
    defaults.set(Core::Keys::defaultOrderColumn, std::string("name"));
    defaults.set(Core::Keys::defaultOrderColumnAscending, true);
    Zolvane::AppState appState;

    // ---- 100,000 entries in one folder ----
    BenchState state(*appState.catalog(), appState.engineSelector());
    state.defaults = &defaults;
    constexpr int count = 100000;
    std::mt19937 random(7);
    const char* words[] = {"report", "Photo", "invoice", "readme", "Backup", "notes", "draft", "Übersicht", "data", "log"};
    const char* exts[] = {".txt", ".jpg", ".pdf", ".md", ".tar.gz", "", ".png", ".cpp"};
    auto root = std::make_shared<Core::ArchiveItem>(std::nullopt, "bench.zip", std::nullopt, Core::ArchiveItemType::root);
    Core::ArchiveItemMap entries{{root->id(), root}};
    for (int i = 0; i < count; ++i) {
        const bool folder = random() % 10 == 0;
        // The running number makes each name unique, whatever word and ending are drawn.
        std::string name = std::string(words[random() % 10]) + " " + std::to_string(i) +
                           (folder ? "" : exts[random() % 8]);
        const auto size = static_cast<std::int64_t>(random() % 100000);
        const auto date = Core::ArchiveItem::Date(std::chrono::seconds(1600000000 + random() % 100000000));
        auto item = std::make_shared<Core::ArchiveItem>(
            i, name, name, folder ? Core::ArchiveItemType::directory : Core::ArchiveItemType::file, root->id(),
            size / 2, size, date, 0100644);
        root->addChild(item->id());
        entries[item->id()] = item;
    }
    // The map is given away here, but root stays usable below as a shared pointer of its own.
    state.addEntries(std::move(entries));
    state.setRoot(root);
    state.setName(std::string("bench.zip"));
    state.setHasArchive(true);
    state.setSelectedItem(root);
    // The rows are sorted now, before the view exists, so the sort is not part of the first show's
    // figure.
    state.loadChildren();
    state.setIsReloadNeeded(true);

    Zolvane::ArchiveWindow window;
    window.resize(1120, 680);
    Zolvane::ArchiveWindowEnvironment environment;
    // The environment holds plain pointers. The state and the window both have to live as long as
    // the content view built from it; the window is declared after the state and so goes first.
    environment.archiveState = &state;
    environment.window = &window;
    // The clock covers building the widgets as well as the reload and the first paint.
    const auto showStart = Clock::now();
    auto* content = new Zolvane::ContentView(environment);
    // The window takes ownership of the content view and deletes it with itself.
    window.setCentralWidget(content);
    window.show();
    Zolvane::ArchiveTableView& table = *content->archiveView()->table();
    // Reloads in place instead of waiting for the event loop, so the repaint below already has the
    // rows.
    table.tableModel()->reloadNow();
    window.repaint();
    report("first show of 100,000 rows", millis(Clock::now() - showStart), 100);

    const auto& rows = *state.childItems();
    Core::ArchiveState::ItemList blocks, scattered, alternating;
    // Block b starts at row b * 20,000: the second covers rows 20,000 to 29,999, and a gap of
    // 10,000 rows follows each block.
    for (std::size_t b = 0; b < 5; ++b)
        for (std::size_t i = 0; i < 10000; ++i) blocks.push_back(rows[b * 20000 + i]);
    std::mt19937 pick(11);
    // The set drops repeated picks, so the loop ends with exactly 5,000 different rows, in
    // ascending order.
    std::set<std::size_t> chosen;
    while (chosen.size() < 5000) chosen.insert(pick() % rows.size());
    for (auto i : chosen) scattered.push_back(rows[i]);
    // As many rows as the five blocks hold, but no two are neighbours, so they can't be joined
    // into longer ranges: 50,000 ranges of one row against five. This case has the widest goal.
    for (std::size_t i = 0; i < rows.size(); i += 2) alternating.push_back(rows[i]);
    std::size_t restored = 0;
    double ms = restore(state, table, blocks, &restored);
    report("reset + restore 50,000 rows in 5 blocks", ms, 100);
    ms = restore(state, table, scattered, &restored);
    report("reset + restore 5,000 scattered rows", ms, 100);
    ms = restore(state, table, alternating, &restored);
    report("reset + restore 50,000 alternating rows", ms, 400);
    // restored holds the count of the last call, so only the alternating selection is checked.
    if (restored != alternating.size()) std::printf("  (restored %zu of %zu)\n", restored, alternating.size());
    // Clears the selection, so that the header clicks don't pay for restoring 50,000 rows.
    restore(state, table, {}, nullptr);

    // A header click: sort by size, reload, paint.
    QHeaderView* header = table.horizontalHeader();
    const int sizeSection = static_cast<int>(Zolvane::ArchiveViewerColumn::uncompressedSize);
    // In the coordinates of the header's viewport, the widget that gets the click. 20 pixels in
    // keeps clear of the section's edge, where a press would start a resize.
    const QPoint inSize(header->sectionViewportPosition(sizeSection) + 20, header->height() / 2);
    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inSize);
        // The click's reload is finished in the event loop; the flag falls once it is done, and
        // only then does the repaint show the new order.
        spinUntil([&] { return !state.isReloadNeeded(); });
        table.viewport()->repaint();
        report(round == 0 ? "header click to repaint (size, ascending)" : "header click to repaint (size, descending)",
               millis(Clock::now() - start), 150);
    }
    {
        // The share of the state's own sort in a header click.
        const auto start = Clock::now();
        // Sorts once more by the column and direction the second click left, without the table, to
        // set beside the figures above.
        state.loadChildren();
        std::printf("%-58s %9.1f ms\n", "  of which the state's sort (loadChildren)", millis(Clock::now() - start));
        // loadChildren has run behind the table's back, so the model reloads before the typing
        // starts.
        state.setIsReloadNeeded(true);
        table.tableModel()->reloadNow();
    }

    // Ten characters typed into the search, one every 60 ms.
    QLineEdit* field = content->searchField();
    Heartbeat heartbeat;
    heartbeat.start();
    for (const char c : std::string("report 123")) {
        QTest::keyClick(field, c);
        // The 60 ms count from the return of keyClick, so the time spent handling a key inside
        // that call comes on top of the pause.
        const auto until = Clock::now() + std::chrono::milliseconds(60);
        spinUntil([&] { return Clock::now() >= until; });
    }
    // The reload for the last character may still be due. Waiting for it before the heartbeat
    // stops keeps its stall in the figure.
    spinUntil([&] { return !state.isReloadNeeded(); });
    report("longest stall while typing ten characters", heartbeat.stop(), 150);
    // Brings back the full folder, so that the scrolling passes all 100,000 rows.
    field->clear();
    spinUntil([&] { return !state.isReloadNeeded(); });

    // Scrolling from top to bottom: each entry's icon is made once and
    // cached on it; the file-type lookups are one per extension.
    QScrollBar* bar = table.verticalScrollBar();
    QCoreApplication::processEvents();  // the scroll range follows the reset on the next turn
    const auto scrollStart = Clock::now();
    // The position is capped and the end is tested after painting, so the last page is painted
    // too. With a page of 600 and a maximum of 1,000, the stops are 0, 600 and 1,000.
    for (int value = 0;; value += table.viewport()->height()) {
        bar->setValue(std::min(value, bar->maximum()));
        table.viewport()->repaint();
        if (value >= bar->maximum()) break;
    }
    std::printf("%-58s %9.1f ms\n", "scroll top to bottom, page by page", millis(Clock::now() - scrollStart));
    std::printf("%-58s %9zu entries, %zu distinct extensions (goal: lookups <= extensions)\n",
                "icons made while scrolling", table.tableModel()->iconLookups(),
                table.tableModel()->distinctIconExtensions());
    // Hidden so that the first window has nothing to paint while the second one is measured.
    window.hide();

    if (skipArchive) return 0;

    // ---- A window opens and extracts an archive of 100,000 entries ----
    const std::filesystem::path archive = makeArchive();
    QTemporaryDir destination;
    // A plain ArchiveState this time: it is filled by a real open through the engine, not by hand.
    Core::ArchiveState opened(*appState.catalog(), appState.engineSelector());
    opened.defaults = &defaults;
    Zolvane::ArchiveWindow second;
    second.resize(1120, 680);
    Zolvane::ArchiveWindowEnvironment env2;
    env2.archiveState = &opened;
    env2.window = &second;
    second.setCentralWidget(new Zolvane::ContentView(env2));
    second.show();
    heartbeat.start();
    const auto openStart = Clock::now();
    opened.open(archive);
    // Waits for the table as well as the engine: the archive is listed, the state is idle and the
    // reload has been taken up. The open's time and stall therefore include filling the rows.
    spinUntil([&] { return opened.hasArchive() && !opened.isBusy() && !opened.isReloadNeeded(); });
    const double openMs = millis(Clock::now() - openStart);
    const double openStall = heartbeat.stop();
    std::printf("%-58s %9.1f ms (%lld entries)\n", "open and list the 100,000-entry archive", openMs,
                static_cast<long long>(opened.itemCount()));
    report("longest stall while the window opens it", openStall, 150);
    heartbeat.start();
    const auto extractStart = Clock::now();
    opened.extract(std::filesystem::path(destination.path().toStdString()), false);
    // Waits for the extraction to start; without this, the next wait could see an idle state and
    // end at once. The limit lets the bench go on if the busy phase is over before it is seen.
    spinUntil([&] { return opened.isBusy(); }, 2000);
    spinUntil([&] { return !opened.isBusy(); });
    const double extractMs = millis(Clock::now() - extractStart);
    report("longest stall while it extracts it", heartbeat.stop(), 150);
    std::printf("%-58s %9.1f ms\n", "extraction", extractMs);
    // A failed extraction ends at once and would pass for a fast one.
    if (QDir(destination.path()).isEmpty()) {
        std::printf("  the window extracted nothing%s%s\n", opened.error() ? ": " : "",
                    opened.error() ? opened.error()->c_str() : "");
        return 1;
    }
    return 0;
}
