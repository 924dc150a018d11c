// The application's speed as a person meets it, through the real window
// manager and windows (offscreen unless QT_QPA_PLATFORM says otherwise),
// against the command-line tools measured in the same run:
//   - a 100,000-entry zip opened to its first rows painted, in a fresh
//     process as a start from the command line is, vs `7zz l` (<= 1.0x), and
//     that process's peak memory (<= 120 MB);
//   - the longest stall of the GUI thread (a 10 ms heartbeat) while that
//     archive opens, is sorted by each column, searched, extracted whole and
//     saved after one deletion (<= 100 ms each);
//   - Extract All of a large set through the window vs `7zz x` (<= 1.05x);
//   - a second `zolvane FILE` started while the application runs, until the
//     running instance shows that archive's window with its rows (<= 150 ms).
// Times are medians of the rounds. Data is made in a temporary folder under
// /tmp and removed at the end.
//
//   ui_journeys [--entries N] [--set-mb MB] [--rounds R]
#include "BenchSupport.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/LaunchArguments.h"
#include "App/ZolvaneApp.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/State/ArchiveState.h"
#include "Core/UrlHandling/SingleInstance.h"
#include "Features/ArchiveContentViewer/ArchiveTableModel.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/ArchiveWindow/ArchiveWindowController.h"
#include "Features/ArchiveWindow/ArchiveWindowManager.h"
#include "Features/ExtractionProgress/ExtractionProgressWindowController.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/mman.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::Heartbeat;
using bench::spinUntil;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void row(const char* what, const std::string& figure, const std::string& goal, std::optional<bool> met) {
    std::printf("%-52s %-26s %-16s %s\n", what, figure.c_str(), goal.c_str(),
                met ? (*met ? "met" : "NOT MET") : goal.empty() ? "" : "not measured");
    std::fflush(stdout);
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// The settings, caches, logs and the single instance's socket of this run
// only, set before Qt reads them.
void privateFolders(const fs::path& root) {
    for (const char* variable :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        const fs::path dir = root / variable;
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        setenv(variable, dir.c_str(), 1);
    }
}

bool python(const QString& program, const QStringList& args) {
    return QProcess::execute(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), program} + args) == 0;
}

bool makeListing(const fs::path& archive, int entries) {
    return python(QStringLiteral(R"(
import sys, zipfile
n = int(sys.argv[2])
exts = ["txt", "jpg", "pdf", "md", "cpp", "h", "png", "json", "xml", "html"]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(n):
        z.writestr("file%06d.%s" % (i, exts[i % len(exts)]), b"x" * (i % 97))
)"), {QString::fromStdString(archive.string()), QString::number(entries)});
}

// Files of half random, half repeated bytes (so compression has work to do)
// in a 7z stored fast, removed once packed.
bool makeLargeSet(const fs::path& archive, int megabytes) {
    const fs::path folder = archive.parent_path() / "large";
    const bool made = python(QStringLiteral(R"(
import os, sys
folder, total = sys.argv[1], int(sys.argv[2]) << 20
os.makedirs(folder, exist_ok=True)
size, i = 8 << 20, 0
while total > 0:
    n = min(size, total)
    with open(os.path.join(folder, "chunk%03d.bin" % i), "wb") as f:
        f.write(os.urandom(n // 2) + bytes(range(256)) * (n // 2 // 256))
    total -= n; i += 1
)"), {QString::fromStdString(folder.string()), QString::number(megabytes)});
    const bool packed = made && QProcess::execute(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-mx1"),
                                                                           QStringLiteral("-bd"), QStringLiteral("-bso0"),
                                                                           QString::fromStdString(archive.string()),
                                                                           QString::fromStdString(folder.string())}) == 0;
    fs::remove_all(folder);
    return packed;
}

Zolvane::ArchiveTableView* tableOf(const Zolvane::ArchiveWindowController* controller) {
    return controller ? controller->window()->findChild<Zolvane::ArchiveTableView*>() : nullptr;
}

bool rowsShown(const Zolvane::ArchiveWindowController* controller) {
    const Zolvane::ArchiveTableView* view = tableOf(controller);
    return view && controller->window()->isVisible() && controller->archiveState().hasArchive() &&
           !controller->archiveState().isBusy() && view->model() && view->model()->rowCount() > 0;
}

// The application as `zolvane` builds it, minus the start-up routing: the
// window manager and the progress window every extraction reports to.
struct App {
    Zolvane::AppState appState;
    Zolvane::ArchiveWindowManager manager{appState, nullptr, nullptr, [] {}};
    std::unique_ptr<Zolvane::ExtractionProgressWindowController> progress =
        std::make_unique<Zolvane::ExtractionProgressWindowController>(Core::ExtractionProgressCenter::shared(),
                                                                      nullptr);

    Zolvane::ArchiveWindowController* front() const {
        return manager.windowControllers().empty() ? nullptr : manager.windowControllers().back();
    }
    Zolvane::ArchiveTableView* table() const { return tableOf(front()); }
    bool rowsShown() const { return ::rowsShown(front()); }
};

bool idle(const Core::ArchiveState& state) { return !state.isBusy() && !state.isSaving() && !state.isReloadNeeded(); }

// In a child of its own: Qt started, the archive's window opened, its first
// rows painted.
int openToFirstRows(int argc, char** argv, const fs::path& archive) {
    QApplication app(argc, argv);
    App zolvane;
    zolvane.manager.openArchiveWindow(archive);
    spinUntil([&] { return zolvane.rowsShown(); });
    if (!zolvane.rowsShown()) return 1;
    zolvane.table()->viewport()->repaint();
    return 0;
}

// In a child of its own: the window opened, then Extract All of the whole
// archive into dest (the time of the extraction alone is written to `out`).
int extractThroughWindow(int argc, char** argv, const fs::path& archive, const fs::path& dest, double* out) {
    QApplication app(argc, argv);
    App zolvane;
    Core::ArchiveState* state = zolvane.manager.openArchiveWindow(archive);
    spinUntil([&] { return state->hasArchive() && idle(*state); });
    if (!state->hasArchive()) return 1;
    fs::create_directories(dest);
    const auto start = Clock::now();
    state->extract(dest, false);
    spinUntil([&] { return state->isBusy(); }, 2000);
    spinUntil([&] { return !state->isBusy(); });
    *out = std::chrono::duration<double>(Clock::now() - start).count();
    if (!fs::exists(dest) || fs::is_empty(dest)) {
        std::fprintf(stderr, "ui_journeys: the window extracted nothing\n");
        return 1;
    }
    return 0;
}

// In a child of its own: the application started as `zolvane` starts it
// (the single instance's lock, the request channel, the delegate), then per
// file a second `zolvane FILE` as a process of its own: `out[i]` is the time
// from that start until the running instance shows the file's window with
// its rows painted, or negative when it did not within 10 s; `out[n + i]`
// is when that process had exited (its hand-off done).
int secondLaunches(int argc, char** argv, const fs::path& program, const std::vector<fs::path>& files,
                   double* out) {
    Zolvane::SingleInstance instance;
    if (!instance.becomePrimary()) return 1;
    QApplication application(argc, argv);
    std::string error;
    const auto arguments = Zolvane::LaunchArguments::parse({}, error);
    if (!arguments) return 1;
    Zolvane::ZolvaneApp::init(*arguments);
    Zolvane::ZolvaneApp zolvane(*arguments, fs::current_path());
    QTimer::singleShot(0, &application, [&] {
        // The launch finishes (its window up) before the first later launch.
        const auto settle = Clock::now() + std::chrono::milliseconds(500);
        spinUntil([&] { return Clock::now() >= settle; });
        for (std::size_t i = 0; i < files.size(); ++i) {
            const fs::path& file = files[i];
            const auto start = Clock::now();
            const pid_t later = fork();
            if (later == 0) {
                const int devnull = open("/dev/null", O_WRONLY);
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
                execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            Zolvane::ArchiveWindowController* shown = nullptr;
            bool exited = false;
            spinUntil(
                [&] {
                    if (!exited && waitpid(later, nullptr, WNOHANG) == later) {
                        exited = true;
                        out[files.size() + i] = std::chrono::duration<double>(Clock::now() - start).count();
                    }
                    const Zolvane::ArchiveWindowManager* manager = zolvane.delegate().archiveWindowManager();
                    if (!manager) return false;
                    for (Zolvane::ArchiveWindowController* controller : manager->windowControllers())
                        if (controller->archiveState().url() == file && rowsShown(controller)) shown = controller;
                    return shown != nullptr;
                },
                10000);
            if (shown) tableOf(shown)->viewport()->repaint();
            out[i] = shown ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
            if (!exited) {
                waitpid(later, nullptr, 0);
                out[files.size() + i] = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        // The measurement is all this process is for; its teardown is not measured.
        std::fflush(stdout);
        _exit(0);
    });
    return zolvane.run();
}

}  // namespace

int main(int argc, char** argv) {
    int entries = 100000, setMegabytes = 300, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--entries") entries = value;
        else if (flag == "--set-mb") setMegabytes = value;
        else if (flag == "--rounds") rounds = value;
    }
    rounds = std::max(rounds, 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char pattern[] = "/tmp/zolvane-ui-journeys-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path scratch = pattern;
    privateFolders(scratch / "xdg");
    const fs::path listing = scratch / "listing.zip", large = scratch / "large.7z", dest = scratch / "dest";
    std::printf("making %d entries and a %d MB set in %s ...\n", entries, setMegabytes, scratch.c_str());
    std::fflush(stdout);
    if (!makeListing(listing, entries) || !makeLargeSet(large, setMegabytes)) {
        std::fprintf(stderr, "ui_journeys: cannot make the data\n");
        fs::remove_all(scratch);
        return 1;
    }
    std::printf("%-52s %-26s %-16s %s\n", "journey", "figure", "goal", "");

    // ---- Open to first rows, in fresh processes, against `7zz l` ----
    std::vector<double> ours, theirs;
    long peakKiB = 0;
    bool allOk = true;
    for (int r = 0; r < rounds; ++r) {
        const bench::Sample mine = bench::runChild([&] { return openToFirstRows(argc, argv, listing); });
        const bench::Sample tool = bench::runChild([&] {
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            execlp("7zz", "7zz", "l", listing.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        allOk = allOk && mine.ok && tool.ok;
        ours.push_back(mine.seconds);
        theirs.push_back(tool.seconds);
        peakKiB = std::max(peakKiB, mine.maxRssKiB);
    }
    const double openRatio = median(ours) / median(theirs);
    row("open to first rows painted vs 7zz l",
        format("%.0f / %.0f ms = %.2fx", median(ours) * 1000, median(theirs) * 1000, openRatio), "<= 1.00x",
        allOk ? std::optional(openRatio <= 1.0) : std::optional(false));
    row("  its peak memory", format("%.0f MB", peakKiB / 1024.0), "<= 120 MB", peakKiB / 1024.0 <= 120);

    // ---- Extract All of the large set through the window, against `7zz x` ----
    ours.clear();
    theirs.clear();
    allOk = true;
    for (int r = 0; r < rounds; ++r) {
        auto* seconds = static_cast<double*>(mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE,
                                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        *seconds = -1;
        fs::remove_all(dest);
        sync();
        const bench::Sample mine =
            bench::runChild([&] { return extractThroughWindow(argc, argv, large, dest, seconds); });
        allOk = allOk && mine.ok && *seconds > 0;
        ours.push_back(*seconds);
        munmap(seconds, sizeof(double));
        const double tool = bench::timedExtraction(dest, [&] { return bench::extractWith7zz(large.string(), dest); });
        allOk = allOk && tool > 0;
        theirs.push_back(tool);
    }
    fs::remove_all(dest);
    const double extractRatio = median(ours) / median(theirs);
    row("Extract All through the window vs 7zz x",
        format("%.0f / %.0f ms = %.2fx", median(ours) * 1000, median(theirs) * 1000, extractRatio), "<= 1.05x",
        allOk ? std::optional(extractRatio <= 1.05) : std::optional(false));

    // ---- A second `zolvane FILE` while the application runs ----
    {
        const fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "zolvane";
        std::vector<fs::path> files;
        bool made = fs::exists(program);
        for (int r = 0; r < rounds && made; ++r) {
            files.push_back(scratch / ("later-" + std::to_string(r) + ".zip"));
            made = python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(20):
        z.writestr("notes/page%02d.txt" % i, "page %d\n" % i)
)"),
                          {QString::fromStdString(files.back().string())});
        }
        const std::size_t bytes = sizeof(double) * (2 * files.size() + 1);
        auto* seconds =
            static_cast<double*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        std::fill(seconds, seconds + 2 * files.size(), -1.0);
        const bench::Sample run =
            made ? bench::runChild([&] { return secondLaunches(argc, argv, program, files, seconds); }) : bench::Sample{};
        std::vector<double> times(seconds, seconds + files.size());
        const std::vector<double> handOffs(seconds + files.size(), seconds + 2 * files.size());
        munmap(seconds, bytes);
        const bool ok = run.ok && std::none_of(times.begin(), times.end(), [](double t) { return t < 0; });
        if (!made) std::printf("  (%s is missing: build the program)\n", program.c_str());
        row("second `zolvane FILE` to its window, rows painted", ok ? format("%.0f ms", median(times) * 1000) : "failed",
            "<= 150 ms", ok ? std::optional(median(times) * 1000 <= 150) : std::optional(false));
        if (ok) row("  of which the later process, to its exit", format("%.0f ms", median(handOffs) * 1000), "", std::nullopt);
    }

    // ---- The GUI thread's longest stalls, in this process ----
    {
        QApplication app(argc, argv);
        App zolvane;
        Heartbeat heartbeat;
        // `prepare` is the bench's own work before each round (closing the
        // last window, removing the last extraction): it is not the journey's.
        const auto stall = [&](const char* what, const std::function<void()>& prepare,
                               const std::function<void()>& act, const std::function<bool()>& done) {
            std::vector<double> stalls;
            for (int r = 0; r < rounds; ++r) {
                prepare();
                heartbeat.start();
                act();
                spinUntil(done);
                stalls.push_back(heartbeat.stop());
            }
            const double ms = median(stalls);
            row(what, format("%.0f ms", ms), "<= 100 ms", ms <= 100);
        };
        const auto nothing = [] {};

        Core::ArchiveState* state = nullptr;
        stall("longest stall: the window opens the archive",
              [&] {
                  if (auto* window = zolvane.front()) {
                      window->window()->close();
                      spinUntil([&] { return zolvane.manager.windowControllers().empty(); }, 5000);
                  }
              },
              [&] { state = zolvane.manager.openArchiveWindow(listing); },
              [&] { return zolvane.rowsShown(); });
        // The sorts, the search and the deletion work on all entries, in one folder.
        spinUntil([&] { return zolvane.rowsShown(); });
        QHeaderView* header = zolvane.table()->horizontalHeader();
        for (const auto column : Zolvane::allArchiveViewerColumns) {
            const int section = static_cast<int>(column);
            if (header->isSectionHidden(section)) {
                row(("longest stall: sort by " + std::string(Zolvane::identifier(column))).c_str(), "-", "<= 100 ms",
                    std::nullopt);
                continue;
            }
            stall(("longest stall: sort by " + std::string(Zolvane::identifier(column))).c_str(), nothing,
                  [&] {
                      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                        QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
                  },
                  [&] { return idle(*state); });
        }
        QLineEdit* field = zolvane.front()->window()->findChild<Zolvane::ContentView*>()->searchField();
        stall("longest stall: search (typing \"file00\")",
              [&] {
                  field->clear();
                  spinUntil([&] { return idle(*state); });
              },
              [&] {
                  for (const char c : std::string("file00")) {
                      QTest::keyClick(field, c);
                      const auto until = Clock::now() + std::chrono::milliseconds(60);
                      spinUntil([&] { return Clock::now() >= until; });
                  }
              },
              [&] { return idle(*state); });
        field->clear();
        spinUntil([&] { return idle(*state); });
        stall("longest stall: Extract All",
              [&] {
                  fs::remove_all(dest);
                  fs::create_directories(dest);
              },
              [&] {
                  state->extract(dest, false);
                  spinUntil([&] { return state->isBusy(); }, 2000);
              },
              [&] { return !state->isBusy(); });
        if (fs::is_empty(dest)) std::printf("  (the window extracted nothing)\n");
        fs::remove_all(dest);
        stall("longest stall: save after one deletion", nothing,
              [&] {
                  const auto children = state->childItems().value_or(Core::ArchiveState::ItemList{});
                  if (!children.empty()) state->remove({children.front()});
                  spinUntil([&] { return idle(*state); }, 5000);
                  state->save();
              },
              [&] { return idle(*state) && !state->hasPendingChanges(); });
        if (auto* window = zolvane.front()) window->window()->close();
        spinUntil([&] { return zolvane.manager.windowControllers().empty(); }, 5000);
    }

    fs::remove_all(scratch);
    return 0;
}
