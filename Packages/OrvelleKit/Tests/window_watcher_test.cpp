/*
 * Drives real top-level widgets through the Qt event loop and checks which window lists
 * RelevantNotifications reports. The fixture's callback appends each list to `reports`; a test
 * changes a window, calls settle() so that the events are delivered, and then looks at the newest
 * list or the number of lists. The last test skips the watcher and checks makeAppWindow directly.
 */
#include "OrvelleKitQt/RelevantNotifications.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace OrvelleKit;

namespace {

class WindowWatcherTest : public testing::Test {
protected:
    void SetUp() override {
        watcher = std::make_unique<RelevantNotifications>();
        watcher->onAppWindowsResized = [this](const std::vector<AppWindow>& windows) { reports.push_back(windows); };
    }
    void TearDown() override {
        // The watcher goes first: its callback writes to this fixture, and deleting windows that
        // are still visible could otherwise trigger more reports.
        watcher.reset();
        // makeWindow returns parentless widgets that the tests never delete, so they are freed
        // here.
        for (QWidget* w : QApplication::topLevelWidgets()) delete w;
    }
    static void settle() {
        // Handling one batch of events can queue more, hence several passes.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    static QWidget* makeWindow(const QString& title, QRect geometry) {
        auto* w = new QWidget;
        w->setWindowTitle(title);
        w->setGeometry(geometry);
        return w;
    }
    static std::vector<std::string> titles(const std::vector<AppWindow>& windows) {
        std::vector<std::string> t;
        for (const auto& w : windows) t.push_back(w.title);
        return t;
    }

    std::unique_ptr<RelevantNotifications> watcher;
    std::vector<std::vector<AppWindow>> reports;
};

}  // namespace

TEST_F(WindowWatcherTest, ReportsSortedVisibleWindowsOnlyOnChange) {
    QWidget* hidden = makeWindow("hidden", {0, 0, 50, 50});
    QWidget* a = makeWindow("a", {10, 20, 300, 200});
    QWidget* b = makeWindow("b", {40, 50, 100, 100});
    a->show();
    b->show();
    settle();
    ASSERT_FALSE(reports.empty());
    // A copy, because later reports can make the vector reallocate.
    const auto both = reports.back();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_LT(both[0].windowNumber, both[1].windowNumber);
    // Lists are ordered by window number, so this also expects `a`, shown first, to have the lower
    // one.
    EXPECT_EQ(titles(both), (std::vector<std::string>{"a", "b"}));
    // The frame includes the decorations, as the platform reports them.
    const QRect frame = a->frameGeometry();
    EXPECT_EQ(both[0].frame, (Rect{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())}));

    // Nothing changed: no further report, however often asked.
    const auto count = reports.size();
    watcher->updateWindows();
    watcher->updateWindows();
    settle();
    EXPECT_EQ(reports.size(), count);

    // A title change alone is reported, once.
    a->setWindowTitle("renamed");
    settle();
    ASSERT_EQ(reports.size(), count + 1);
    EXPECT_EQ(titles(reports.back()), (std::vector<std::string>{"renamed", "b"}));

    // So is a move.
    b->move(60, 70);
    settle();
    ASSERT_EQ(reports.size(), count + 2);
    // Index 1 is still `b`, as moving a window does not change its number.
    EXPECT_EQ(reports.back()[1].frame.x, b->frameGeometry().x());

    // Closing leaves the closed window out; the last close reports an empty list once.
    a->close();
    settle();
    EXPECT_EQ(titles(reports.back()), (std::vector<std::string>{"b"}));
    b->close();
    settle();
    EXPECT_TRUE(reports.back().empty());
    const auto afterClose = reports.size();
    // The entry before the last still holds one window, which proves that the empty list was
    // reported once and not twice.
    EXPECT_TRUE(reports[afterClose - 2].size() == 1u);
    watcher->updateWindows();
    EXPECT_EQ(reports.size(), afterClose);

    for (const auto& report : reports)
        for (const auto& w : report) EXPECT_NE(w.title, "hidden");
    (void)hidden;
}

TEST_F(WindowWatcherTest, HidingIsReported) {
    QWidget* a = makeWindow("a", {0, 0, 100, 100});
    a->show();
    settle();
    ASSERT_EQ(reports.size(), 1u);
    a->hide();
    settle();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports.back().empty());
}

TEST_F(WindowWatcherTest, IdentifierChangeIsReported) {
    QWidget* a = makeWindow("a", {0, 0, 100, 100});
    a->show();
    settle();
    const auto count = reports.size();
    a->setObjectName("archive.window");
    // No events are processed before the assertion, so the report has to arrive during this call.
    watcher->updateWindows();
    ASSERT_EQ(reports.size(), count + 1);
    EXPECT_EQ(reports.back()[0].identifier, "archive.window");
}

TEST_F(WindowWatcherTest, WindowRecordIdentifier) {
    QWidget* w = makeWindow("w", {0, 0, 10, 10});
    w->setObjectName("progress.window");
    w->setWindowRole("restoration-id");
    // The object name wins over the window role, an empty name falls back to the role, and with
    // both empty the identifier is absent and its key is left out of the JSON.
    EXPECT_EQ(makeAppWindow(*w).identifier, "progress.window");
    w->setObjectName("");
    EXPECT_EQ(makeAppWindow(*w).identifier, "restoration-id");
    w->setWindowRole("");
    const AppWindow record = makeAppWindow(*w);
    EXPECT_FALSE(record.identifier.has_value());
    EXPECT_FALSE(encode(record).contains("identifier"));
    EXPECT_EQ(record.windowNumber, static_cast<std::int64_t>(w->winId()));
}
