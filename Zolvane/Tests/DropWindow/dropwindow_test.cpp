// The drop window driven as a user would: synthetic drops, the disclosure,
// the pin, the job rows and the controller's own compress entry.
#include "AppTestSupport.h"
#include "CoroWait.h"
#include "DropWindowTestSupport.h"
#include "FakeDesktop.h"

#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/State/ArchiveState.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Features/DropWindow/DropJobRow.h"
#include "Features/DropWindow/DropWindowController.h"
#include "Features/DropWindow/DropWindowControls.h"
#include "Features/DropWindow/DropWindowView.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Zolvane;
using Core::DropJobOutcome;
using TestSupport::spin;
namespace fs = std::filesystem;

namespace {

// Members are built from top to bottom and destroyed in reverse, and the later ones hold pointers
// or references to the earlier ones. Settings are cleared first, and the controller, which uses
// the compressor and the options, goes first at the end.
struct DropWindowTest : ::testing::Test {
    // Before the options read their settings.
    struct Reset {
        Reset() { AppTest::resetSettings(); }
    } reset;
    Platform::UserDefaults& defaults = Platform::UserDefaults::standard();
    TestSupport::TempDir dir;
    AppState appState;
    // Read each time the compressor asks for access, so a test can turn access off between two
    // jobs.
    bool allow = true;
    Core::DropCompressor compressor{appState.catalog(), appState.engineSelector(),
                                    [this](fs::path) -> QCoro::Task<bool> { co_return allow; }};
    Core::ArchiveSaveOptions options{defaults, Core::ArchiveSaveOptions::Storage::quickCompress};
    DropWindowController controller{&compressor, &options};

    // Showing is part of the call, so rows() and drop(), which go through here, also create the
    // panel. A test that expects no panel must avoid all three.
    DropWindowView* view() {
        controller.show();
        return controller.panel()->view();
    }
    // The files share the folder Docs, which is where the name Docs.zip for several files comes
    // from; a single a.txt gives a.zip.
    fs::path file(const std::string& name) {
        fs::create_directories(dir / "Docs");
        TestSupport::writeFile(dir / "Docs" / name, name);
        return dir / "Docs" / name;
    }
    // Drags the files over the view and drops them; answers whether the drop was taken.
    bool drop(const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
        data.setUrls(urls);
        auto* target = view();
        const QPointF at(target->width() / 2.0, 40);
        // The enter event comes first, as in a real drag, and must mark the view as a target even
        // when the drop itself is refused later.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(target->isTargeted());
        // sendEvent delivers before it returns, so the event and its data can live on the stack
        // and acceptance can be read right after.
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        EXPECT_FALSE(target->isTargeted());
        return dropped.isAccepted();
    }
    QList<DropJobRow*> rows() { return view()->findChildren<DropJobRow*>(); }
    // Work done in one round of the event loop can queue more, such as a row's removal or the
    // panel's fit, so several short rounds are run.
    void settle() {
        for (int i = 0; i < 3; ++i) spin(5);
    }
};

}  // namespace

TEST_F(DropWindowTest, DroppingThreeFilesStartsOneJobThatLeavesThePanelWhenDone) {
    DropWindowSupport::LogFolder logs;
    const std::vector<fs::path> files{file("a.txt"), file("b.txt"), file("c.txt")};
    // The rows as the list first changes (the view, made first, rebuilds them before this runs).
    view();
    std::optional<QStringList> firstRows;
    QObject::connect(&compressor, &Core::DropCompressor::jobsChanged, &compressor, [&] {
        // Only the first change counts. Later ones, such as the job finishing, would replace the
        // row the test wants to see.
        if (firstRows) return;
        firstRows.emplace();
        for (auto* row : rows()) *firstRows << row->shownSymbol();
    });
    ASSERT_TRUE(drop(files));
    // The drop only starts the work; the job joins the list later, so the loop runs until it
    // appears or 200 rounds have passed.
    for (int i = 0; i < 200 && compressor.jobs().empty(); ++i) spin(5);
    ASSERT_EQ(compressor.jobs().size(), 1u);
    EXPECT_EQ(logs.count("Drop window received 3 url(s)"), 1);
    auto job = compressor.jobs().front();
    EXPECT_EQ(job->name(), "Docs.zip");
    EXPECT_EQ(firstRows, QStringList{"shippingbox"});
    // The finished archive lies in the folder the files came from.
    EXPECT_EQ(TestSupport::wait(job->wait(), 60000), DropJobOutcome::done(dir / "Docs" / "Docs.zip"));
    settle();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(view()->visibleJobs().empty());
}

TEST_F(DropWindowTest, ADropWhileThePasswordsDifferIsRefusedAndOpensTheOptions) {
    DropWindowSupport::LogFolder logs;
    options.setPassword("one");
    options.setPasswordConfirmation("two");
    EXPECT_FALSE(view()->optionsExpanded());
    EXPECT_FALSE(drop({file("a.txt")}));
    settle();
    EXPECT_TRUE(compressor.jobs().empty());
    // Refusing also opens the options, where the two passwords can be corrected, and the open
    // state is stored like a choice made by hand.
    EXPECT_TRUE(view()->optionsExpanded());
    EXPECT_TRUE(defaults.boolValue(Core::Keys::dropWindowOptionsExpanded));
    EXPECT_EQ(logs.count("Drop refused — the password has a problem"), 1);
    // The password check comes before the drop is reported as received, so a refused drop leaves
    // only the refusal in the log.
    EXPECT_EQ(logs.count("Drop window received"), 0);
}

TEST_F(DropWindowTest, TheDisclosureWidensTheContentAndShowsTheRows) {
    auto* v = view();
    auto* toggle = v->findChild<QToolButton*>("quickCompress.optionsToggle");
    auto* panel = v->findChild<QWidget*>("quickCompress.options");
    auto* summary = v->findChild<QWidget*>("quickCompress.summary");
    ASSERT_TRUE(toggle && panel && summary);
    struct Step {
        int width;
        bool expanded;
    };
    // Each step checks the current state and then clicks to prepare the next, so the widths go
    // from 300 to 420 and back. The summary is visible exactly when the options are not.
    for (const Step& s : {Step{300, false}, Step{420, true}, Step{300, false}}) {
        SCOPED_TRACE(s.width);
        EXPECT_EQ(v->width(), s.width);
        // The panel fits its content once the queued fit has run.
        EXPECT_EQ(controller.panel()->width(), s.width);
        EXPECT_EQ(panel->isVisible(), s.expanded);
        EXPECT_EQ(summary->isVisible(), !s.expanded);
        EXPECT_EQ(defaults.boolValue(Core::Keys::dropWindowOptionsExpanded), s.expanded);
        QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
    }
}

TEST_F(DropWindowTest, TheSummaryShowsTheLockAndTheLevelName) {
    auto* v = view();
    auto* lock = v->findChild<QLabel*>("quickCompress.lock");
    auto* level = v->findChild<QLabel*>("quickCompress.level");
    options.setLevel(5);
    // Read straight after the setter with no event loop in between, so the labels must follow the
    // options directly.
    EXPECT_EQ(level->text(), text("archiveSaveLevelNormal"));
    EXPECT_FALSE(lock->isVisible());
    // No confirmation has been entered, and the lock shows nevertheless.
    options.setPassword("secret");
    EXPECT_TRUE(lock->isVisible());
    options.setLevel(9);
    EXPECT_EQ(level->text(), compressionLevelName(9));
}

TEST_F(DropWindowTest, ThePinFlipsTheFlagAndTheSetting) {
    view();
    DropPanel* panel = controller.panel();
    auto* pin = panel->findChild<CompressPinButton*>("quickCompress.pin");
    ASSERT_NE(pin, nullptr);
    // The native window exists only after the panel was shown, and the loop reads its flags.
    ASSERT_NE(panel->windowHandle(), nullptr);
    // Floating is on after the settings were reset. Every round ends with a click that gives the
    // next round its state.
    for (bool floats : {true, false, true}) {
        SCOPED_TRACE(floats);
        EXPECT_EQ(defaults.boolValue(Core::Keys::dropWindowFloats), floats);
        EXPECT_EQ(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint), floats);
        // The widget and its native window keep separate flags, and both must agree for the change
        // to take effect on screen.
        EXPECT_EQ(panel->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), floats);
        EXPECT_EQ(pin->symbolName(), floats ? "pin.fill" : "pin");
        // In Qt, changing a widget's window flags hides it, so the panel has to be shown again
        // after each click.
        EXPECT_TRUE(panel->isVisible());
        QTest::mouseClick(pin, Qt::LeftButton);
    }
}

TEST_F(DropWindowTest, APanelOpenedWithFloatingOffStartsAtTheNormalLevel) {
    // The controller already exists at this point, so the setting must be read when the panel is
    // made, not when the controller is.
    defaults.set(Core::Keys::dropWindowFloats, false);
    view();
    EXPECT_FALSE(controller.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(DropWindowTest, TheFormatMenuReadsAndChangesTheFormat) {
    auto* menu = view()->window()->findChild<CompressFormatMenu*>("quickCompress.format");
    ASSERT_NE(menu, nullptr);
    options.setFormat(Core::ArchiveSaveOptions::Format::zip);
    // The button shows the format in capitals, while the menu entries below are in lower case.
    EXPECT_EQ(menu->text(), "ZIP");
    const auto choices = menu->menu()->actions();
    ASSERT_EQ(choices.size(), 2);
    EXPECT_EQ(choices[0]->text(), "zip");
    EXPECT_EQ(choices[1]->text(), "7z");
    choices[1]->trigger();
    EXPECT_EQ(options.format(), Core::ArchiveSaveOptions::Format::sevenZ);
    EXPECT_EQ(menu->text(), "7Z");
}

// Each way a job ends, as its row shows it; only a done job reveals its archive.
TEST_F(DropWindowTest, RowsShowHowJobsEndedAndOnlyADoneJobReveals) {
    auto desktop = AppTest::FakeDesktop::install();
    const auto a = file("a.txt");
    auto done = compressor.compress({a}, *options.compressionOptions());
    // missing.txt is never written, which makes this job fail.
    auto failed = compressor.compress({dir / "Docs" / "missing.txt"}, *options.compressionOptions());
    // Both jobs must have ended before access is turned off, or they could be denied as well.
    for (auto& job : {done, failed}) TestSupport::wait(job->wait(), 60000);
    allow = false;
    auto denied = compressor.compress({a}, *options.compressionOptions());
    TestSupport::wait(denied->wait(), 60000);
    // Built by hand and never started, so it stays in the running state. It is not in the
    // compressor's list either, which is why the last check does not mention it.
    auto running = std::make_shared<Core::DropJob>(
        "r.zip", std::make_unique<Core::ArchiveState>(*appState.catalog(), appState.engineSelector()));

    struct Case {
        const char* what;
        std::shared_ptr<Core::DropJob> job;
        QString symbol;
        QString detail;
        bool reveals;
    };
    ASSERT_EQ(failed->outcome().kind, DropJobOutcome::Kind::failed);
    const std::vector<Case> cases{
        {"done", done, "checkmark.circle.fill", "", true},
        {"failed", failed, "exclamationmark.triangle.fill", QString::fromStdString(failed->outcome().message), false},
        {"denied", denied, "hand.raised.fill", text("errrorNoAccess"), false},
        {"running", running, "shippingbox", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row stands alone, without a panel, so its look depends on the job only.
        DropJobRow row(c.job);
        row.resize(280, 40);
        // A child counts as visible only while its parent is shown, so the check on the detail
        // label needs this.
        row.show();
        EXPECT_EQ(row.shownSymbol(), c.symbol);
        auto* detail = row.findChild<QLabel*>("quickCompress.jobDetail");
        EXPECT_EQ(detail->toolTip(), c.detail);
        EXPECT_EQ(detail->isVisible(), !c.detail.isEmpty());
        // All cases share one desktop, so what an earlier click revealed has to be cleared.
        desktop->revealed.clear();
        // Clicks halfway down the row of 40 pixels, on the row itself rather than on one of its
        // children.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 20));
        if (c.reveals)
            EXPECT_EQ(desktop->revealed, (std::vector<std::vector<fs::path>>{{dir / "Docs" / "a.zip"}}));
        else
            EXPECT_TRUE(desktop->revealed.empty());
    }
    // No job here is cancelled, so that outcome is checked through the static functions alone.
    EXPECT_EQ(DropJobRow::symbol(DropJobOutcome::cancelled()), "slash.circle");
    EXPECT_EQ(DropJobRow::detail(DropJobOutcome::cancelled()), text("dropJobCancelled"));
    EXPECT_EQ(text("dropJobCancelled"), "Cancelled");
    // The failed and denied jobs stay listed; the done one does not.
    settle();
    EXPECT_EQ(view()->visibleJobs(), (std::vector<Core::DropJob*>{failed.get(), denied.get()}));
}

TEST_F(DropWindowTest, TheControllersCompressRefusesBadPasswordsAndEmptyLists) {
    DropWindowSupport::LogFolder logs;
    // An empty list is turned away without a job or a log record, whereas a password problem below
    // is logged.
    EXPECT_EQ(controller.compress({}), nullptr);
    EXPECT_EQ(logs.total(), 0);
    options.setPassword("one");
    options.setPasswordConfirmation("two");
    EXPECT_EQ(controller.compress({file("a.txt")}), nullptr);
    EXPECT_EQ(logs.count("Compress refused — the password has a problem"), 1);
    EXPECT_TRUE(compressor.jobs().empty());
    EXPECT_EQ(controller.panel(), nullptr);  // compressing does not show the panel
}

TEST_F(DropWindowTest, ShowingLogsTheFrameAndClosingOnlyHides) {
    DropWindowSupport::LogFolder logs;
    controller.show();
    EXPECT_EQ(logs.count("Drop window shown"), 1);
    DropPanel* panel = controller.panel();
    EXPECT_EQ(panel->objectName(), "quickCompress.window");
    EXPECT_TRUE(panel->property("excludedFromWindowsMenu").toBool());
    ASSERT_NE(panel->findChild<QWidget*>("quickCompress.dropArea"), nullptr);
    panel->findChild<QToolButton*>("quickCompress.close")->click();
    EXPECT_FALSE(panel->isVisible());
    controller.show();
    // The same panel comes back after closing, so pointers to it stay good while the controller
    // lives.
    EXPECT_EQ(controller.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(DropWindowTest, TheBackgroundMovesThePanelButNotTheRowsOrOptions) {
    auto* v = view();
    v->setOptionsExpanded(true);
    // The options need their place in the layout before their centre can be measured.
    settle();
    auto centreOf = [&](const char* name) {
        auto* w = v->findChild<QWidget*>(name);
        // canMoveAt() expects a point in the view's coordinates, so the child's centre is
        // converted.
        return w->mapTo(v, w->rect().center());
    };
    EXPECT_TRUE(v->canMoveAt(centreOf("quickCompress.dropArea")));
    EXPECT_FALSE(v->canMoveAt(centreOf("quickCompress.optionsToggle")));
    EXPECT_FALSE(v->canMoveAt(centreOf("quickCompress.options")));
}

// A fresh installation centres the panel; a place kept from an earlier run
// is restored when it is on a screen, and replaced by the centre when not.
TEST_F(DropWindowTest, ThePanelOpensCentredOrWhereItWasLeft) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        std::optional<QPoint> kept;
        bool centred;
    };
    const std::vector<Case> cases{
        {"nothing kept", std::nullopt, true},
        {"kept on the screen", QPoint(screen.x() + 40, screen.y() + 30), false},
        {"kept on a screen that is gone", QPoint(screen.right() + 5000, 30), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defaults.remove(DropWindowController::frameAutosaveName);
        if (c.kept)
            defaults.set(DropWindowController::frameAutosaveName,
                         Platform::DefaultsArray{std::int64_t(c.kept->x()), std::int64_t(c.kept->y()),
                                                 std::int64_t(300), std::int64_t(220)});
        // A new controller stands for a new run of the program: it has no panel yet and has to
        // take its place from the settings.
        DropWindowController fresh{&compressor, &options};
        fresh.show();
        const QRect frame = fresh.panel()->geometry();
        if (c.centred)
            EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 2);
        else
            EXPECT_EQ(frame.topLeft(), *c.kept);
        // Where it is now is what the next run restores.
        EXPECT_EQ(DropWindowController::rememberedFrame(defaults), frame);
    }
}
