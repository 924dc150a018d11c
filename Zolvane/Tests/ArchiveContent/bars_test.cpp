// The breadcrumb bar's path and pills, and the status bar's rows, badges,
// selection sum and cancel button.
#include "ArchiveContentTestSupport.h"

#include "Core/Theme/AppTheme.h"
#include "Core/Utilities/SystemHelper.h"
#include "Features/ArchiveContentViewer/BreadcrumbView.h"
#include "Features/StatusBar/CancelEngineActionButton.h"
#include "Features/StatusBar/StatusBarView.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

#include "CoroWait.h"
#include "SevenZipKit/SevenZipError.h"

using namespace ContentTest;
using namespace std::chrono_literals;
using Zolvane::BreadcrumbItemView;
using Zolvane::BreadcrumbView;
using Zolvane::StatusBarModel;
using Zolvane::StatusBarView;

namespace {

class Bars : public ContentTestCase {};

std::vector<std::string> names(const Core::ArchiveState::ItemList& items) { return StateTest::names(items); }

}  // namespace

TEST_F(Bars, ThePathRunsFromTheTopFolderDownAndSurvivesBrokenChainsAndCycles) {
    using T = Core::ArchiveItemType;
    StateTest::Tree tree;
    // Adding the nested path also creates the folders "a" and "a/b", which the test looks up
    // further down.
    tree.add("a/b/c", T::directory);
    // Copies the map but not the entries, which are shared pointers. Changing a parent through the
    // tree later on is therefore visible through this copy too.
    auto entries = tree.entries;
    EXPECT_EQ(names(Zolvane::breadcrumbPath(entries, tree["a/b/c"])), (std::vector<std::string>{"/", "a", "b", "c"}));
    EXPECT_EQ(names(Zolvane::breadcrumbPath(entries, tree.root)), (std::vector<std::string>{"/"}));
    EXPECT_TRUE(Zolvane::breadcrumbPath(entries, nullptr).empty());

    // With "a" gone from the map, the walk up from "c" reaches "b" and then finds no entry for its
    // parent id. It keeps what it has collected, so the path starts at "b". With an empty map just
    // the starting entry remains.
    auto broken = entries;
    broken.erase(tree["a"]->id());
    EXPECT_EQ(names(Zolvane::breadcrumbPath(broken, tree["a/b/c"])), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(names(Zolvane::breadcrumbPath({}, tree["a/b/c"])), (std::vector<std::string>{"c"}));

    // a's parent made c: a cycle ends where an entry would come twice.
    tree["a"]->setParent(tree["a/b/c"]->id());
    // The walk goes from c to b to a, and a's parent is now c, which is already in the path. It
    // stops there, so "/" is not reached and the three folders come out once each, top first.
    EXPECT_EQ(names(Zolvane::breadcrumbPath(entries, tree["a/b/c"])), (std::vector<std::string>{"a", "b", "c"}));
    // A parent of itself.
    tree["a"]->setParent(tree["a"]->id());
    EXPECT_EQ(names(Zolvane::breadcrumbPath(entries, tree["a"])), (std::vector<std::string>{"a"}));
}

TEST_F(Bars, PillsShowTheCurrentFolderLastAndOpenTheFolderClicked) {
    Fixture f;
    f.tree.add("docs/deep/deeper", Core::ArchiveItemType::directory);
    // The new folders were added to the tree after the fixture had filled the state. Only the
    // entries the state does not have yet are handed over, so that the pills' folders can be
    // opened there.
    Core::ArchiveItemMap more;
    for (const auto& [id, item] : f.tree.entries)
        if (!f.state.entries().count(id)) more[id] = item;
    f.state.addEntries(more);
    BreadcrumbView bar(&f.state);
    bar.resize(600, BreadcrumbView::kHeight);
    bar.show();
    bar.setFolder(f.tree.root);
    ASSERT_EQ(bar.pills().size(), 1);
    EXPECT_TRUE(bar.pills()[0]->isCurrent());
    EXPECT_TRUE(bar.findChildren<QLabel*>(QStringLiteral("archive.breadcrumb.chevron")).isEmpty());

    // One folder of the path gets a cached icon, so the loop can tell pills with an icon from
    // pills without one.
    f.tree["docs"]->setIcon(QVariant::fromValue(QIcon(Zolvane::SystemHelper::shared().icon(QString()))));
    bar.setFolder(f.tree["docs/deep/deeper"]);
    // The pills are fetched again because setFolder has changed the path: "/", "docs", "deep" and
    // "deeper" make four pills with three chevrons between them.
    const auto pills = bar.pills();
    ASSERT_EQ(pills.size(), 4);
    EXPECT_EQ(bar.findChildren<QLabel*>(QStringLiteral("archive.breadcrumb.chevron")).size(), 3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pills[i]->isCurrent(), i == 3);
        EXPECT_EQ(pills[i]->font().weight(), i == 3 ? QFont::Medium : QFont::Normal);
        EXPECT_EQ(pills[i]->showsIcon(), i == 1) << "only docs has a cached icon";
    }
    // The current folder's pill has a fill even when not hovered, while the pill of another folder
    // is fully transparent until then.
    const auto scheme = Zolvane::AppTheme::scheme(pills[3]);
    EXPECT_EQ(pills[3]->background(), Zolvane::AppTheme::subtlePillBackground(scheme, false));
    EXPECT_EQ(pills[1]->background().alpha(), 0);

    // The bar shows the folder passed to setFolder, and the test does not call that again, so the
    // list of pills taken above serves for both clicks even though the state's current folder
    // changes.
    QTest::mouseClick(pills[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedItem() == f.tree["docs"]; }));
    // Puts a search text in place, so that the click on the last pill has something to clear. That
    // pill opens its folder as well, although it is marked as current.
    f.state.search("a");
    QTest::mouseClick(pills[3], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedItem() == f.tree["docs/deep/deeper"]; }));
    EXPECT_EQ(f.state.searchText(), "") << "opening a folder clears the search";
}

TEST_F(Bars, ALongPathScrollsSidewaysWithEveryPillWhole) {
    using T = Core::ArchiveItemType;
    StateTest::Tree tree;
    tree.add("A folder with a long name/Another folder with a long name/The current folder", T::directory);
    State state;
    state.show(tree.root, tree.entries, "/tmp/long.zip");
    BreadcrumbView bar(&state);
    // 200 pixels are too few for the three long names, so the pills must overflow and give the
    // scroll bar a range.
    bar.resize(200, BreadcrumbView::kHeight);
    bar.show();
    bar.setFolder(tree["A folder with a long name/Another folder with a long name/The current folder"]);
    // Lets pending layout and scroll events run. The widths and the scroll position are read after
    // them.
    QCoreApplication::processEvents();
    const auto pills = bar.pills();
    ASSERT_EQ(pills.size(), 4);
    for (BreadcrumbItemView* pill : pills) EXPECT_EQ(pill->width(), pill->sizeHint().width()) << "never shortened";
    QScrollBar* sideways = bar.horizontalScrollBar();
    EXPECT_GT(sideways->maximum(), 0);
    EXPECT_EQ(sideways->value(), sideways->maximum()) << "the current folder is in view";
    // One notch of an ordinary vertical wheel, turned away from the user: 120 units in y and none
    // in x. The bar has to turn it into sideways movement, here from the right end to the left.
    QWheelEvent wheel(QPointF(10, 10), bar.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the viewport, since that is where a scroll area receives its wheel events.
    QCoreApplication::sendEvent(bar.viewport(), &wheel);
    EXPECT_LT(sideways->value(), sideways->maximum()) << "a wheel turn scrolls back towards the top folder";
}

TEST_F(Bars, AHoveredPillFadesToTheHoverFill) {
    Fixture f;
    BreadcrumbView bar(&f.state);
    bar.show();
    bar.setFolder(f.tree.root);
    BreadcrumbItemView* pill = bar.pills()[0];
    const auto scheme = Zolvane::AppTheme::scheme(pill);
    // The pointer is not moved. The enter event is made by hand and sent straight to the pill, so
    // the test does not depend on where the real cursor is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(pill, &enter);
    EXPECT_TRUE(pill->isHovered());
    // The hovered flag changes at once, but the fill is animated and reaches its final colour
    // later, hence the wait. Leaving the pill fades back to the fill without hover in the same
    // way.
    ASSERT_TRUE(waitUntil([&] { return pill->background() == Zolvane::AppTheme::subtlePillBackground(scheme, true); }));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pill, &leave);
    ASSERT_TRUE(waitUntil([&] { return pill->background() == Zolvane::AppTheme::subtlePillBackground(scheme, false); }));
}

TEST_F(Bars, StatusBarRowsFollowTheState) {
    State state;
    StatusBarModel model(&state);
    EXPECT_EQ(model.mode(), StatusBarModel::Mode::empty);

    // Without an archive the bar stays in its empty mode, so this flag is set before the busy and
    // idle rows are tried.
    state.setHasArchive(true);
    state.setIsBusy(true);
    struct Busy {
        std::optional<std::int64_t> progress;
        std::optional<std::string> status;
        std::optional<QString> progressText;
        std::optional<QString> statusText;
    };
    // A missing progress gives no text, but 0 is a real value and reads "0%". For the status it is
    // different: an empty string counts as none, just like a missing one.
    const Busy busy[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {0, std::string(), QStringLiteral("0%"), std::nullopt},
        {42, std::string("Reading entries"), QStringLiteral("42%"), QStringLiteral("Reading entries")},
    };
    for (const Busy& b : busy) {
        state.setProgress(b.progress);
        state.updateStatusText(b.status);
        EXPECT_EQ(model.mode(), StatusBarModel::Mode::busy);
        EXPECT_EQ(model.progressText(), b.progressText);
        EXPECT_EQ(model.statusText(), b.statusText);
    }

    state.setIsBusy(false);
    EXPECT_EQ(model.mode(), StatusBarModel::Mode::idle);
    EXPECT_EQ(model.sizeText(), std::nullopt) << "a new archive has no size";
    state.setUncompressedSize(1500);
    EXPECT_EQ(model.sizeText(), Zolvane::SystemHelper::shared().format(1500));
    // An archive whose encryption is not known yet shows no lock, the same as one known to be
    // unencrypted. The first pair spells out its types so that the plain braces after it can be
    // converted to them.
    for (auto [encrypted, lock] : {std::pair{std::optional<bool>(), false}, {false, false}, {true, true}}) {
        state.setIsEncrypted(encrypted);
        EXPECT_EQ(model.showsLock(), lock);
    }

    Core::ArchiveTypeDto zip;
    zip.name = "ZIP";
    Core::CompositionTypeDto compound;
    state.setType(zip);
    EXPECT_EQ(model.typeName(), QStringLiteral("ZIP"));
    EXPECT_TRUE(model.showsFormatBadge());
    // Once a composition type is set, its name takes the place of "ZIP", even while it is still
    // empty, and with no name there is no badge.
    state.setCompositionType(compound);
    EXPECT_EQ(model.typeName(), QString()) << "an empty compound name is not replaced by the format's";
    EXPECT_FALSE(model.showsFormatBadge());
    compound.name = "TAR.GZ";
    state.setCompositionType(compound);
    EXPECT_EQ(model.typeName(), QStringLiteral("TAR.GZ"));
}

TEST_F(Bars, TheSelectionSumCountsUnknownSizesAsNothingAndStopsAtTheLargestValue) {
    // Gives the entry the same packed and unpacked size, so the sums below do not depend on which
    // of the two is added up.
    auto item = [](std::optional<std::int64_t> size) {
        return std::make_shared<Core::ArchiveItem>(0, "f", std::nullopt, Core::ArchiveItemType::file, std::nullopt,
                                                   size, size);
    };
    // Above what 32 bits can hold, so a sum kept in a narrower type would show up as a wrong
    // total.
    const std::int64_t big = 3'000'000'000;
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(StatusBarModel::selectionBytes({item(big), item(big)}), 6'000'000'000);
    EXPECT_EQ(StatusBarModel::selectionBytes({item(std::nullopt), item(10)}), 10);
    // The second entry would already overflow a signed 64-bit sum. The total stays at the maximum,
    // and the third entry's single byte must not push it over.
    EXPECT_EQ(StatusBarModel::selectionBytes({item(most), item(most), item(1)}), most);

    Fixture f;
    StatusBarView bar(&f.state);
    auto* count = bar.findChild<QLabel*>(QStringLiteral("archive.statusBar.selectionCount"));
    auto* sum = bar.findChild<QLabel*>(QStringLiteral("archive.statusBar.selectionSize"));
    auto* format = bar.findChild<QLabel*>(QStringLiteral("archive.statusBar.format"));
    Core::ArchiveTypeDto zip;
    zip.name = "ZIP";
    f.state.setType(zip);
    // A child widget reports itself as visible only when its window is shown, so the bar is shown
    // before the labels are checked.
    bar.show();
    EXPECT_TRUE(format->isVisible());
    EXPECT_FALSE(count->isVisible());
    // These two entries do not belong to the fixture's archive. The summary works from the
    // selection list itself, and the labels switch over without a wait.
    f.state.setSelectedItems({item(big), item(big)});
    EXPECT_TRUE(count->isVisible());
    EXPECT_FALSE(format->isVisible()) << "the summary takes the badges' place";
    EXPECT_EQ(count->text(), QStringLiteral("2 selected"));
    EXPECT_EQ(sum->text(), Zolvane::SystemHelper::shared().format(6'000'000'000));
    f.state.setSelectedItems({});
    EXPECT_TRUE(format->isVisible());
}

TEST_F(Bars, CancelDuringASaveKeepsTheArchiveOpenWithItsEdits) {
    Fixture f;
    // Declared outside the replacement function, which fills it through a reference, so it has to
    // stay alive until the save has finished.
    std::shared_ptr<Core::ExtractionCancelFlag> saveCancel;
    f.state.saveArchive = [&saveCancel](Core::ArchiveSaveRequest request) -> QCoro::Task<Core::SavedArchive> {
        saveCancel = request.cancel;
        // Plays a slow save that looks at the cancel flag every 10 ms. With 500 rounds it ends by
        // itself after about five seconds, so a cancel that does not get through fails the checks
        // instead of hanging the test.
        for (int i = 0; i < 500; ++i) {
            co_await QCoro::sleepFor(10ms);
            // The thrown cancelled error is how the save reports that it was stopped. The state
            // has to tell it apart from a real failure.
            if (saveCancel && saveCancel->isCancelled()) throw SevenZipKit::SevenZipError::cancelled();
        }
        co_return Core::SavedArchive{request.target, std::nullopt};
    };
    StatusBarView bar(&f.state);
    bar.show();
    // Creates the one pending edit that the save would write and that must still be there
    // afterwards.
    f.state.remove({f.tree["notes.txt"]});
    ASSERT_EQ(f.state.diff().size(), 1u);
    auto saving = f.state.save();
    ASSERT_TRUE(saving);
    // The save runs in the background. The click is sent once the button is on screen, which also
    // shows that the save has started and can be cancelled.
    ASSERT_TRUE(waitUntil([&] { return f.state.isBusy() && bar.cancelButton()->isVisible(); }));
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    // Waits for the task itself to end. The click merely raises the flag, and the state is settled
    // only when the save has noticed it and finished.
    TestSupport::wait(saving->wait());
    EXPECT_TRUE(f.state.hasArchive());
    EXPECT_EQ(f.state.diff().size(), 1u);
    EXPECT_FALSE(f.state.isBusy());
    // Cancelling is the user's choice, so it leaves no error behind that would bring up an alert.
    EXPECT_EQ(f.state.saveError(), std::nullopt);
    EXPECT_FALSE(bar.cancelButton()->isVisible());
}
