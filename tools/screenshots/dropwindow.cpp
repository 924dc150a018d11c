// The quick-compress panel: collapsed, expanded with a password, with a drag
// hovering, with jobs that run, failed, were denied and were cancelled; and
// the tray item's menu.
#include "Screenshots.h"

#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/DropCompressor.h"
#include "Core/Extraction/ExtractionProgressCenter.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Features/DropWindow/DropMenuBarItem.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/DropWindow/DropWindowView.h"
#include "Platform/UserDefaults.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QLabel>
#include <QMenu>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shows the quick-compress panel over a real compressor whose jobs are steered by file names.
// panel() makes compressor, options and panel, lets the state's fill function change options or
// start jobs, then waits and fits the size. For the jobs picture, sampleFolder supplies the files,
// folderAccess decides who waits or is refused, and a listener on the shared progress centre does
// the cancelling.
Zolvane::AppState& appState() {
    static auto* state = new Zolvane::AppState;
    return *state;
}

// Jobs end by the name of what is dropped: "Denied …" is refused access,
// "Running …" waits (for the length of the run), "Cancelled …" is cancelled
// in the progress centre as it starts; a missing file fails.
QCoro::Task<bool> folderAccess(fs::path item) {
    // The path is a by-value parameter because the coroutine can be suspended long after its
    // caller's path is gone.
    const auto name = item.filename().string();
    if (name.starts_with("Running")) co_await QCoro::sleepFor(1h);
    co_return !name.starts_with("Denied");
}

fs::path sampleFolder() {
    static const fs::path folder = [] {
        // The process id keeps two runs at the same time out of each other's folder.
        auto f = fs::temp_directory_path() / ("zolvane-shots-" + std::to_string(::getpid()));
        fs::create_directories(f);
        for (const char* name : {"Running holiday photos.txt", "Denied budget.xlsx", "Cancelled report.pdf"})
            std::ofstream(f / name) << name;
        return f;
    }();
    return folder;
}

Zolvane::DropPanel* panel(bool expanded, const std::function<void(Core::ArchiveSaveOptions&, Core::DropCompressor&)>& fill = {}) {
    auto& defaults = Platform::UserDefaults::standard();
    // Written on every call, so a panel does not take over the expanded setting of the state built
    // before it.
    defaults.set(Core::Keys::dropWindowOptionsExpanded, expanded);
    defaults.set(Core::Keys::dropWindowFloats, true);
    auto* compressor = new Core::DropCompressor(appState().catalog(), appState().engineSelector(), folderAccess);
    auto* options = new Core::ArchiveSaveOptions(defaults, Core::ArchiveSaveOptions::Storage::quickCompress);
    options->setPassword({});
    options->setPasswordConfirmation({});
    auto* shown = new Zolvane::DropPanel(*options, *compressor, defaults);
    // The panel needs both objects when it is constructed, so they are made first and handed to it
    // afterwards; it then deletes them with itself.
    compressor->setParent(shown);
    options->setParent(shown);
    if (fill) fill(*options, *compressor);
    // The changes made by fill have to reach the widgets before adjustSize measures them.
    Screenshots::settle(100);
    shown->adjustSize();
    return shown;
}

}  // namespace

ZOLVANE_SCREENSHOT("dropwindow", "collapsed") { return panel(false); }

ZOLVANE_SCREENSHOT("dropwindow", "expanded-password") {
    return panel(true, [](Core::ArchiveSaveOptions& options, Core::DropCompressor&) {
        options.setFormat(Core::ArchiveSaveOptions::Format::sevenZ);
        options.setPassword("secret");
        options.setPasswordConfirmation("secret");
    });
}

ZOLVANE_SCREENSHOT("dropwindow", "collapsed-password") {
    return panel(false, [](Core::ArchiveSaveOptions& options, Core::DropCompressor&) {
        options.setLevel(9);
        options.setPassword("secret");
        options.setPasswordConfirmation("secret");
    });
}

ZOLVANE_SCREENSHOT("dropwindow", "drag-hovering") {
    auto* shown = panel(false);
    shown->view()->setTargeted(true);
    return shown;
}

ZOLVANE_SCREENSHOT("dropwindow", "jobs") {
    auto& center = Core::ExtractionProgressCenter::shared();
    // Connected before the jobs start, so the first change that lists the job can already cancel
    // it. The isFinished test leaves it alone once it has ended.
    QObject::connect(&center, &Core::ExtractionProgressCenter::jobsChanged, &center, [&center] {
        for (const auto& job : center.jobs())
            if (job.archiveName.starts_with("Cancelled") && !job.isFinished()) center.requestCancel(job.id);
    });
    return panel(false, [](Core::ArchiveSaveOptions& options, Core::DropCompressor& compressor) {
        const auto folder = sampleFolder();
        const auto settings = *options.compressionOptions();
        compressor.compress({folder / "Running holiday photos.txt"}, settings);
        compressor.compress({folder / "A file that is gone.txt"}, settings);
        compressor.compress({folder / "Denied budget.xlsx"}, settings);
        compressor.compress({folder / "Cancelled report.pdf"}, settings);
        // Waits at most 100 times 20 ms, about 2 seconds. Of the four jobs the running one sleeps
        // for an hour, so three ended jobs (missing, denied, cancelled) are all there is to wait
        // for.
        for (int i = 0; i < 100; ++i) {
            int ended = 0;
            for (const auto& job : compressor.jobs()) ended += job->outcome().kind != Core::DropJobOutcome::Kind::running;
            if (ended == 3) break;
            Screenshots::settle(20);
        }
    });
}

ZOLVANE_SCREENSHOT("dropwindow", "tray-menu") {
    static auto* item = new Zolvane::DropMenuBarItem({[] {}, [] {}, [] {}});
    auto menu = item->makeMenu();
    // The menu is never shown, so its style and size have to be settled by hand before the grab.
    menu->ensurePolished();
    menu->adjustSize();
    auto* label = new QLabel;
    label->setPixmap(menu->grab());
    return label;
}
