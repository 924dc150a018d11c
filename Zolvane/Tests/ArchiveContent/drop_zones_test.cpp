// Files dropped on the archive view: the zone rule, the zones drawn while a
// drag hovers, and where the files of each drop go (added, opened here or in
// new windows), driven by synthetic drag events.
#include "ArchiveContentTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Core/Utilities/RecentArchives.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveDragMimeData.h"
#include "Features/ArchiveContentViewer/ArchiveDropController.h"
#include "Features/ArchiveContentViewer/ArchiveDropOverlay.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Platform/LogStore.h"
#include "Platform/UserDefaults.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <memory>

using namespace ContentTest;
using Zolvane::ArchiveDropController;
using Zolvane::ArchiveDropZone;
using Zolvane::ArchiveView;
namespace fs = std::filesystem;

namespace {

// Sends synthetic drag events to a real ArchiveView and checks where the dropped files end up.
// Scene replaces the hooks that would open windows or add files with ones that only record paths,
// so a drop shows up as entries in its lists. Control runs from enter through move to drop or
// leave, and a drop event is sent only after an accepted enter. The mime data belongs to the test
// and has to outlive the events, which merely point to it. The zone rule itself is checked on a
// controller without a view.
class DropZones : public ContentTestCase {
protected:
    TestSupport::TempDir dir;

    // Creates the file inside dir and returns its path. A .zip gets 4 signature bytes and 18
    // zeros, the 22 bytes that make the smallest zip; other files hold their own name as text, so
    // y.7z is an archive by name only.
    fs::path file(const std::string& name) {
        const fs::path p = dir / name;
        // An empty zip for .zip names, so content checks agree with the name.
        TestSupport::writeFile(p, p.extension() == ".zip" ? "PK\x05\x06" + std::string(18, '\0') : name);
        return p;
    }
};

// The caller owns the result. Tests keep it in a unique_ptr because drag events do not take
// ownership of their mime data.
QMimeData* uriList(const std::vector<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    return data;
}

// Gives a file: URL, the kind that counts as local in the drops below, unlike https: or smb:.
QUrl url(const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); }

// A view of the state with the seams that tell where files went.
struct Scene {
    // Held by reference, so the state must outlive the scene. The hooks set below capture this, so
    // they may run only while the scene is alive.
    Core::ArchiveState& state;
    ArchiveView view;
    std::vector<fs::path> newWindows;
    std::vector<std::vector<fs::path>> added;
    std::vector<fs::path> openedHere;

    explicit Scene(Core::ArchiveState& s) : state(s), view(&s) {
        // Fixes the height that at() scales: 300 puts the border between the halves at y = 150.
        view.resize(400, 300);
        view.dropController()->openArchiveInNewWindow = [this](const fs::path& p) { newWindows.push_back(p); };
        // Stands in for the scan of files to add. It records one list per call and returns an
        // empty scan, so added tells both how many drops were added and in what order their files
        // came.
        state.scanFiles = [this](std::vector<fs::path> urls, std::string,
                                 std::shared_ptr<Core::ExtractionCancelFlag>) -> QCoro::Task<Core::FileScan> {
            added.push_back(urls);
            co_return Core::FileScan{};
        };
        // An archive dropped here asks first whether a window shows it: the
        // answer "yes" stops it there, so the test sees the file and nothing opens.
        state.focusWindowHolding = [this](const fs::path& p) {
            openedHere.push_back(p);
            return true;
        };
    }
    // Maps a fraction of the height to a point in the middle column: 0.25 gives y = 75 in the
    // upper half, 0.75 gives y = 225 in the lower.
    QPointF at(double fraction) const { return QPointF(200, view.height() * fraction); }

    bool enter(const QMimeData& data, double fraction) {
        QDragEnterEvent event(at(fraction).toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from ignored makes the result meaningful: isAccepted() is true only if the view
        // took the drag.
        event.ignore();
        QCoreApplication::sendEvent(&view, &event);
        return event.isAccepted();
    }
    void move(const QMimeData& data, double fraction) {
        QDragMoveEvent event(at(fraction).toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }
    // A leave event carries neither position nor data, so the view has to clear what it remembered
    // from the enter.
    void leave() {
        QDragLeaveEvent event;
        QCoreApplication::sendEvent(&view, &event);
    }
    // Follows the order of a real drag: a refused enter returns false and no drop event is sent. A
    // false result for a refused drag therefore comes from the enter.
    bool drop(const QMimeData& data, double fraction) {
        if (!enter(data, fraction)) return false;
        QDropEvent event(at(fraction), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        event.ignore();
        QCoreApplication::sendEvent(&view, &event);
        // Gives work that the drop left to the event loop time to run before a test reads the
        // lists.
        spin(30);
        return event.isAccepted();
    }
    // Uses isHidden() because the view is never shown here, and isVisible() would be false for a
    // child of a hidden parent whatever its own state.
    bool overlayShown() const { return !view.dropOverlay()->isHidden(); }
};

}  // namespace

TEST_F(DropZones, TheUpperHalfOfAnArchiveThatTakesFilesAddsAndEverythingElseOpens) {
    struct Case {
        bool canAdd;
        double fraction;
        double height;
        ArchiveDropZone zone;
    };
    // The point is always 300 * fraction, whatever the content height. With height 300, y = 75
    // adds, while y = 150 lies exactly on the border and already opens. With height 0 there is no
    // upper half, so y = 75 opens even though adding is allowed.
    const std::vector<Case> cases{
        {true, 0.25, 300, ArchiveDropZone::add},   {true, 0.5, 300, ArchiveDropZone::open},
        {true, 0.75, 300, ArchiveDropZone::open},  {true, 0.25, 0, ArchiveDropZone::open},
        {false, 0.25, 300, ArchiveDropZone::open}, {false, 0.75, 300, ArchiveDropZone::open},
        {false, 0.5, 0, ArchiveDropZone::open},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << test.canAdd << " " << test.fraction << " " << test.height);
        Fixture f;
        f.state.setCanBeEdited(test.canAdd);
        ArchiveDropController controller(&f.state);
        EXPECT_EQ(controller.canAdd(), test.canAdd);
        controller.setContentSize(QSizeF(400, test.height));
        EXPECT_EQ(controller.zone(QPointF(10, 300 * test.fraction)), test.zone);
    }
}

TEST_F(DropZones, AHoveringDragShowsTheZonesAndLeavingClearsThem) {
    TestSupport::TempDir logs;
    // Taken a second early so that records written right at the start are not cut off by the time
    // filter.
    const auto since = std::chrono::system_clock::now() - std::chrono::seconds(1);
    Platform::LogStore::useFolderForTesting(logs.path());
    Fixture f;
    Scene scene(f.state);
    std::unique_ptr<QMimeData> text(uriList({url(file("notes.txt"))}));
    auto* overlay = scene.view.dropOverlay();
    EXPECT_FALSE(scene.overlayShown());

    ASSERT_TRUE(scene.enter(*text, 0.25));
    auto* controller = scene.view.dropController();
    EXPECT_EQ(controller->activeZone(), ArchiveDropZone::add);
    EXPECT_EQ(controller->draggedURL(), dir / "notes.txt");
    EXPECT_TRUE(scene.overlayShown());
    // The zones lie over the view, so they must let mouse events through to it.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(overlay->addZone()->isHidden());
    EXPECT_EQ(overlay->addZone()->objectName(), "archive.dropZone.add");
    EXPECT_EQ(overlay->addZone()->titleLabel()->text(), QStringLiteral("Add to “fixture.zip”"));
    EXPECT_TRUE(overlay->addZone()->isActive());
    EXPECT_FALSE(overlay->openZone()->isActive());
    // A text file would start a new archive.
    EXPECT_EQ(overlay->openZone()->badge()->systemName(), "doc.badge.plus");
    EXPECT_EQ(overlay->openZone()->titleLabel()->text(), Zolvane::text("archiveCreateNewArchive"));

    scene.move(*text, 0.75);
    EXPECT_EQ(controller->activeZone(), ArchiveDropZone::open);
    EXPECT_TRUE(overlay->openZone()->isActive());
    EXPECT_FALSE(overlay->addZone()->isActive());
    // The highlight is animated, so its end value is waited for, while isActive() changes at once.
    EXPECT_TRUE(waitUntil([&] { return overlay->openZone()->activeness() == 1.0; }, 2000)) << "animated to the end";

    scene.leave();
    EXPECT_EQ(controller->activeZone(), std::nullopt);
    EXPECT_EQ(controller->draggedURL(), std::nullopt);
    EXPECT_FALSE(scene.overlayShown());
    std::vector<std::string> records;
    for (const auto& e : Platform::LogStore::readCurrentProcess(since))
        if (e.category == "archive" && e.message.starts_with("drop: ")) records.push_back(e.message);
    // Reset before the size check, because a failing ASSERT leaves the test immediately and would
    // keep the log redirected.
    Platform::LogStore::useFolderForTesting({});
    // Enter and leave write one record each; the move from one zone to the other in between writes
    // none.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].starts_with("drop: entered")) << records[0];
    for (const char* part : {"\"window\":\"fixture.zip\"", "\"zone\":\"add\"", "\"file\":\"notes.txt\""})
        EXPECT_NE(records[0].find(part), std::string::npos) << part << " in " << records[0];
    EXPECT_TRUE(records[1].starts_with("drop: exited")) << records[1];

    // An archive dragged over one that cannot take files: one open zone.
    f.state.setCanBeEdited(false);
    std::unique_ptr<QMimeData> archive(uriList({url(file("other.zip"))}));
    ASSERT_TRUE(scene.enter(*archive, 0.25));
    // The same point at y = 75 chose the add zone while the archive could be edited.
    EXPECT_EQ(controller->activeZone(), ArchiveDropZone::open);
    EXPECT_TRUE(overlay->addZone()->isHidden());
    EXPECT_EQ(overlay->openZone()->badge()->systemName(), "macwindow.badge.plus");
    EXPECT_EQ(overlay->openZone()->titleLabel()->text(), Zolvane::text("archiveBrowseOpenInNewWindow"));
    scene.leave();
}

TEST_F(DropZones, DropsOverAnArchiveAddOrOpenTheirLocalFilesInOrder) {
    Fixture f;
    Scene scene(f.state);
    const fs::path a = file("a.txt"), b = file("b.txt"), x = file("x.zip"), y = file("y.7z");

    // Listed b before a, so a sorted result would not match.
    std::unique_ptr<QMimeData> both(uriList({url(b), url(a)}));
    ASSERT_TRUE(scene.drop(*both, 0.25));
    // The scan is reached through a coroutine, so the call is waited for and not assumed to be
    // done when the drop returns.
    ASSERT_TRUE(waitUntil([&] { return !scene.added.empty(); }));
    EXPECT_EQ(scene.added, (std::vector<std::vector<fs::path>>{{b, a}}));
    EXPECT_TRUE(scene.newWindows.empty());
    EXPECT_FALSE(scene.overlayShown());

    std::unique_ptr<QMimeData> three(uriList({url(x), url(a), url(y)}));
    ASSERT_TRUE(scene.drop(*three, 0.75));
    // With an archive already shown, even the first file gets a new window, and the order of the
    // drag is kept.
    EXPECT_EQ(scene.newWindows, (std::vector<fs::path>{x, a, y})) << "one window per file";
    // Still the one list from the first drop: opening added nothing.
    EXPECT_EQ(scene.added.size(), 1u);
    EXPECT_TRUE(scene.openedHere.empty());

    // Remote items are left out; a drag of nothing else is refused.
    scene.added.clear();
    std::unique_ptr<QMimeData> mixed(uriList({QUrl("https://example.org/r.zip"), url(a), QUrl("smb://host/s/t.txt")}));
    ASSERT_TRUE(scene.drop(*mixed, 0.25));
    ASSERT_TRUE(waitUntil([&] { return !scene.added.empty(); }));
    EXPECT_EQ(scene.added, (std::vector<std::vector<fs::path>>{{a}}));
    std::unique_ptr<QMimeData> remote(uriList({QUrl("http://example.org/r.zip")}));
    EXPECT_FALSE(scene.enter(*remote, 0.25));
    EXPECT_FALSE(scene.drop(*remote, 0.75));
    EXPECT_FALSE(scene.overlayShown());
    // A refused drag must leave no zone behind, since no leave event follows it.
    EXPECT_EQ(scene.view.dropController()->activeZone(), std::nullopt);

    // The window's own rows dragged back: refused without asking for them.
    f.state.setSelectedItems({f.tree["notes.txt"]});
    // Mime data made from this window's own state. Asking it for URLs would extract the entries,
    // so a folder that is still unset proves the view refused without asking.
    auto own = std::make_unique<Zolvane::ArchiveDragMimeData>(&f.state, f.state.selectedItems());
    EXPECT_FALSE(scene.enter(*own, 0.25));
    EXPECT_FALSE(scene.drop(*own, 0.75));
    EXPECT_EQ(own->folder(), std::nullopt) << "nothing was extracted";
    // Both counts are unchanged: three windows from the drop of three files, and one list from the
    // mixed drop, as added was cleared before it.
    EXPECT_EQ(scene.newWindows.size(), 3u);
    EXPECT_EQ(scene.added.size(), 1u);

    // Rows of another window are taken, and not extracted just to look.
    Fixture other;
    Zolvane::ArchiveDragMimeData foreign(&other.state, {other.tree["notes.txt"]});
    EXPECT_TRUE(scene.enter(foreign, 0.75));
    // Before extraction there is no path on disk, so the dragged URL is just the entry's name.
    EXPECT_EQ(scene.view.dropController()->draggedURL(), fs::path("notes.txt"));
    EXPECT_EQ(foreign.folder(), std::nullopt);
    scene.leave();
}

TEST_F(DropZones, OverTheHomeViewTheFirstFileOpensHereAndTheRestInNewWindows) {
    // Recent archives are checked at the end, so remembering them is switched on first.
    Platform::UserDefaults::standard().set(Core::Keys::rememberRecentArchives, true);
    // A state with no archive opened, which makes the view a home view.
    State state;
    Scene scene(state);
    const fs::path a = file("a.zip"), b = file("b.zip"), c = file("c.txt");
    std::unique_ptr<QMimeData> three(uriList({url(a), url(b), url(c)}));
    ASSERT_TRUE(scene.enter(*three, 0.25));
    // y = 75 is in the upper half, but without an archive there is nothing to add to.
    EXPECT_EQ(scene.view.dropController()->activeZone(), ArchiveDropZone::open);
    EXPECT_FALSE(scene.overlayShown()) << "no zones over the home view";
    scene.leave();

    ASSERT_TRUE(scene.drop(*three, 0.25));
    EXPECT_EQ(scene.openedHere, (std::vector<fs::path>{a}));
    EXPECT_EQ(scene.newWindows, (std::vector<fs::path>{b, c}));
    const auto recent = Zolvane::RecentArchives::urls();
    // Only the file opened here is remembered by this drop; b and c went to the recording hook,
    // which stores nothing.
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front(), url(a));
}
