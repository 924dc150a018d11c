// The tray item follows "showMenuBarItem": installed once while on, removed
// when off, untouched by other settings; its menu's commands and order.
#include "AppTestSupport.h"
#include "DropWindowTestSupport.h"
#include "FakeDesktop.h"

#include "Core/AppStorageKeys.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/DropWindow/DropMenuBarItem.h"
#include "Platform/UserDefaults.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace Zolvane;

namespace {

// Stands in for the system tray. The item owns its host, so the counts are written through
// pointers to integers in the fixture, where a test can read them without reaching into the item.
struct FakeTray : TrayHost {
    int* installs;
    int* removals;
    std::unique_ptr<QMenu> shown;
    FakeTray(int* i, int* r) : installs(i), removals(r) {}
    // The tests still expect installs to be counted, so the item must not make installing depend
    // on this answer.
    bool isAvailable() const override { return false; }
    void install(const QIcon&, const QString&, std::unique_ptr<QMenu> menu) override {
        ++*installs;
        // The host owns the menu from here on, so the pointer from menu() stays valid until
        // remove() or the next install.
        shown = std::move(menu);
    }
    void remove() override {
        ++*removals;
        // Destroys the menu, so menu() gives null once the item is off.
        shown.reset();
    }
    QMenu* menu() const override { return shown.get(); }
};

struct MenuBarItemTest : ::testing::Test {
    // Declared before defaults, whose file path is built from it, and so also destroyed after it.
    TestSupport::TempDir dir;
    Platform::UserDefaults defaults{dir / "defaults.json"};
    int installs = 0, removals = 0;
    std::vector<std::string> ran;
    std::unique_ptr<DropMenuBarItem> make() {
        // The three actions capture the fixture and write their names to ran, so the item must not
        // outlive the test. A setting meant to be in force at launch has to be stored before this
        // call.
        return std::make_unique<DropMenuBarItem>(
            DropMenuBarItem::Actions{[this] { ran.push_back("quickCompress"); }, [this] { ran.push_back("openArchive"); },
                                     [this] { ran.push_back("newWindow"); }},
            std::make_unique<FakeTray>(&installs, &removals), defaults);
    }
};

}  // namespace

TEST_F(MenuBarItemTest, FollowsTheSettingAndNothingElse) {
    DropWindowSupport::LogFolder logs;
    auto item = make();
    // Nothing has been stored yet, so a missing key counts as off, and making an item that stays
    // off logs nothing.
    EXPECT_FALSE(item->isInstalled());
    EXPECT_EQ(logs.total(), 0);

    struct Step {
        const char* what;
        std::string key;
        bool value;
        // Running totals since the item was made, not changes per step: "on once more" expects 2
        // installs because the first "on" already gave 1.
        int installs, removals;
    };
    const std::vector<Step> steps{
        {"on", Core::Keys::showMenuBarItem, true, 1, 0},
        {"on again", Core::Keys::showMenuBarItem, true, 1, 0},
        {"another key", Core::Keys::dropWindowFloats, false, 1, 0},
        {"off", Core::Keys::showMenuBarItem, false, 1, 1},
        {"another key while off", Core::Keys::dropWindowOptionsExpanded, true, 1, 1},
        {"on once more", Core::Keys::showMenuBarItem, true, 2, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // The counts are read right after this with no event loop turn between, so the item has to
        // react inside set().
        defaults.set(s.key, s.value);
        EXPECT_EQ(installs, s.installs);
        EXPECT_EQ(removals, s.removals);
    }
    EXPECT_TRUE(item->isInstalled());
    EXPECT_EQ(logs.count("Menu bar item installed"), 2);
    EXPECT_EQ(logs.count("Menu bar item removed"), 1);
}

TEST_F(MenuBarItemTest, AnItemOnAtLaunchIsInstalledAtOnce) {
    // Stored before the item exists, so no change notice can reach it; the item has to read the
    // value while it is being made.
    defaults.set(Core::Keys::showMenuBarItem, true);
    auto item = make();
    EXPECT_TRUE(item->isInstalled());
    EXPECT_EQ(installs, 1);
}

TEST_F(MenuBarItemTest, TheMenuHoldsFourCommandsAndTwoSeparators) {
    // Has to be in place before any command is triggered, since it records what would have been
    // opened.
    auto desktop = AppTest::FakeDesktop::install();
    defaults.set(Core::Keys::showMenuBarItem, true);
    auto item = make();
    QMenu* menu = item->host().menu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    // As shown: "&&" is a plain ampersand.
    for (QAction* a : menu->actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : QString(a->text()).replace("&&", "&"));
    EXPECT_EQ(titles, (QStringList{text("commonNewWindow", {Bundle::displayName()}), text("commonQuickCompressWindow"),
                                   "-", text("commonOpen"), "-", "Help & Support"}));
    EXPECT_TRUE(titles.front().contains(Bundle::displayName()));
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
    }
    // Indexes count the separators at 2 and 4, so 3 is the open command and 5 the support entry.
    // The menu order differs from the order of the Actions members, so a swapped callback would
    // show up in ran.
    for (int i : {0, 1, 3}) menu->actions()[i]->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"newWindow", "quickCompress", "openArchive"}));
    // This build has no web address: the support entry opens nothing.
    menu->actions()[5]->trigger();
    EXPECT_TRUE(desktop->opened.empty());
}

TEST(MenuBarIcon, IsDrawnFromTheResource) { EXPECT_FALSE(DropMenuBarItem::icon().isNull()); }
