// The home view of a window without archive (the tree open two levels, three
// recent archives, the drop area untargeted and targeted, a failed job, and
// a job still running beside it) and the six pill styles.
#include "Screenshots.h"

#include "App/AppState.h"
#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/RecentArchives.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "Features/Home/HomeView.h"
#include "Features/Welcome/PillView.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>

namespace fs = std::filesystem;
using namespace Zolvane;
using namespace std::chrono_literals;

namespace {

const fs::path& sampleHome() {
    static QTemporaryDir dir;
    static const fs::path home = [] {
        const fs::path h = resolvingSymlinks(dir.path().toStdString()) / "alex";
        // Folders come first, since an ofstream does not create missing parents. Documents itself
        // is made on the way to Documents/Invoices.
        for (const char* sub : {"Documents/Invoices", "Documents/Letters", "Downloads", "Desktop", "Music", "Pictures"})
            fs::create_directories(h / sub);
        // Each file holds its own relative path as text, so none is empty, but the ones named like
        // archives are not real archives.
        for (const char* f : {"Documents/report.pdf", "Documents/budget.xlsx", "Downloads/photos.zip",
                              "Downloads/backup.tar.gz", "Downloads/site.7z", "Pictures/holiday.jpg"})
            std::ofstream(h / f) << f;
        return h;
    }();
    return home;
}

// Access to the pictures folder is still being asked for when the picture is
// taken: its job runs for the length of the run.
QCoro::Task<bool> folderAccess(fs::path item) {
    // Only items directly inside Pictures wait; everything else is granted at once. The coroutine
    // is suspended rather than blocked, so the event loop keeps running. `item` is taken by value
    // because a reference could dangle across the suspension.
    if (item.parent_path().filename() == "Pictures") co_await QCoro::sleepFor(1h);
    co_return true;
}

class HomeShot : public QWidget {
public:
    HomeShot(bool targeted, bool runningJob) {
        // Set before HomeView is built below, so that its explorer starts in the sample home and
        // not in that of the user.
        ExplorerPlaces::shared().home = sampleHome();
        Platform::UserDefaults::standard().set("rememberRecentArchives", true);
        // The list is shared by the whole run and this constructor runs for each state and
        // appearance, so it starts from nothing each time.
        RecentArchives::clear();
        for (const char* f : {"Downloads/site.7z", "Downloads/backup.tar.gz", "Downloads/photos.zip"})
            RecentArchives::note(sampleHome() / f);
        ArchiveWindowEnvironment env;
        env.archiveState = &state_;
        env.dropCompressor = &compressor_;
        env.quickCompressOptions = &options_;
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        home_ = new HomeView(env, this);
        layout->addWidget(home_);
        resize(1180, 680);
        // sampleHome() never creates missing.txt, so this job fails. Its parent is Documents,
        // which folderAccess() grants without delay.
        compressor_.compress({sampleHome() / "Documents/missing.txt"}, options_.startPageOptions());
        // The parent is Pictures, so this job stays waiting in folderAccess() and still counts as
        // running when the picture is taken.
        if (runningJob) compressor_.compress({sampleHome() / "Pictures/holiday.jpg"}, options_.startPageOptions());
        FileExplorerState* explorer = home_->explorer()->state();
        // Opens the second level, with Invoices, Letters and the two files.
        explorer->expandFolder(sampleHome() / "Documents");
        if (targeted) {
            mime_.setUrls({QUrl::fromLocalFile(QString::fromStdString((sampleHome() / "Documents/report.pdf").string()))});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime_, Qt::LeftButton, {});
            // Delivered directly and synchronously, so the event can live on the stack. No real
            // drag is under way that would send a leave event and reset the highlight.
            QApplication::sendEvent(home_->dropArea(), &enter);
        }
        // Gives the event loop time to deliver the results of the work started above.
        Screenshots::settle(400);
    }

private:
    // Declared first because state_ and compressor_ are initialised from its catalog and engine
    // selector, and members are built in the order of declaration.
    AppState appState_;
    Core::ArchiveState state_{*appState_.catalog(), appState_.engineSelector()};
    Core::DropCompressor compressor_{appState_.catalog(), appState_.engineSelector(), folderAccess};
    Core::ArchiveSaveOptions options_{Platform::UserDefaults::standard(), Core::ArchiveSaveOptions::Storage::quickCompress};
    // A member rather than a local, because the drag event only points at its data and does not
    // own it.
    QMimeData mime_;
    HomeView* home_;
};

}  // namespace

ZOLVANE_SCREENSHOT("home", "untargeted") { return new HomeShot(false, false); }

ZOLVANE_SCREENSHOT("home", "targeted") { return new HomeShot(true, false); }

ZOLVANE_SCREENSHOT("home", "running-job") { return new HomeShot(false, true); }

ZOLVANE_SCREENSHOT("home", "pills") {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    for (PillStyle style : {PillStyle::feature, PillStyle::fix, PillStyle::core, PillStyle::release, PillStyle::lang,
                            PillStyle::earlyAccess})
        row->addWidget(new PillView(style, std::nullopt, box));
    // Unlike the pills above, which get std::nullopt, this one gets an optional that holds a
    // string with no characters.
    row->addWidget(new PillView(PillStyle::fix, QString(), box));
    return box;
}
