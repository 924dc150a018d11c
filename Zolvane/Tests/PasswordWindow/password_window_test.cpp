// The password prompt and its window, driven as a user would: typing,
// clicking, Return, Escape, and closing the window by the window manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AppTestSupport.h"
#include "CoroWait.h"
#include "Core/Utilities/Text.h"
#include "Features/PasswordWindow/PasswordFieldView.h"
#include "Features/PasswordWindow/PasswordView.h"
#include "Features/PasswordWindow/PasswordWindow.h"

namespace {

using Zolvane::PasswordView;
using Zolvane::PasswordWindow;

// The path has a folder in front and a space in its name. The message is expected to equal the
// text made with "secret stuff.zip", so the folder is left out and the space is kept. Attempt 2
// stands for a retry in these tests.
Core::ArchivePasswordRequest request(int attempt = 1) { return {"/archives/secret stuff.zip", attempt, std::nullopt}; }

// Gives the last visible match, or null when none is open. Visibility matters because a closed
// window can stay among the top-level widgets until its deletion runs.
QWidget* shownWindow() {
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(PasswordWindow::kObjectName) && w->isVisible()) found = w;
    return found;
}

// Deferred deletions are sent explicitly, because a bare processEvents outside a running event
// loop may leave them queued. The rounds repeat so that work posted by one round is handled by the
// next.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

TEST(PasswordView, ShowsWhatTheRequestCallsFor) {
    // The view is never shown here, so isVisible would be false for each label. isVisibleTo asks
    // whether the label would show if its parent did.
    PasswordView first(request(1), {}, {});
    EXPECT_TRUE(first.messageLabel()->isVisibleTo(&first));
    EXPECT_TRUE(first.messageLabel()->text().contains("secret stuff.zip"));
    EXPECT_EQ(first.messageLabel()->text(), Zolvane::text("commonPasswordProtectedMessage", "secret stuff.zip"));
    EXPECT_FALSE(first.warning()->isVisibleTo(&first));

    PasswordView retry(request(2), {}, {});
    EXPECT_TRUE(retry.isRetry());
    EXPECT_TRUE(retry.warning()->isVisibleTo(&retry));
    EXPECT_TRUE(retry.password().isEmpty());

    PasswordView bare(std::nullopt, {}, {});
    EXPECT_FALSE(bare.messageLabel()->isVisibleTo(&bare));
    EXPECT_FALSE(bare.warning()->isVisibleTo(&bare));
    EXPECT_EQ(bare.okButton()->text(), Zolvane::text("commonOk"));
    EXPECT_EQ(bare.cancelButton()->text(), Zolvane::text("commonCancel"));
}

TEST(PasswordView, TheNextAttemptEmptiesTheFieldAndWarns) {
    PasswordView view(request(1), {}, {});
    view.setPassword("wrong");
    // The same attempt number again is no new attempt, so the typed text stays. Going from 1 to 2
    // is what empties the field and brings up the warning.
    view.setRequest(request(1));
    EXPECT_EQ(view.password(), "wrong");
    view.setRequest(request(2));
    EXPECT_TRUE(view.password().isEmpty());
    EXPECT_TRUE(view.warning()->isVisibleTo(&view));
}

TEST(PasswordFieldView, TheEyeShowsTheTextInClearAndBackKeepingIt) {
    Zolvane::PasswordFieldView field;
    QTest::keyClicks(field.field(), "s3cr3t");
    EXPECT_EQ(field.field()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(field.revealButton(), Qt::LeftButton);
    EXPECT_TRUE(field.isRevealed());
    EXPECT_EQ(field.field()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field.password(), "s3cr3t");
    QTest::mouseClick(field.revealButton(), Qt::LeftButton);
    EXPECT_EQ(field.field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.password(), "s3cr3t");
    EXPECT_EQ(field.field()->placeholderText(), Zolvane::text("commonPassword"));
}

// An empty password is still an answer: OK on an empty field gives "", while Escape, Cancel and
// closing give nullopt even with text typed. Answers are compared as UTF-8, so the umlaut comes
// back as the bytes C3 A4.
TEST(PasswordWindow, AnswersByButtonKeyOrClose) {
    struct Case {
        std::string label;
        QString typed;
        std::function<void(QWidget* window, PasswordView* view)> act;
        std::optional<std::string> answer;
    };
    const std::vector<Case> cases = {
        {"OK", "pass word", [](QWidget*, PasswordView* v) { QTest::mouseClick(v->okButton(), Qt::LeftButton); },
         "pass word"},
        {"Return", QString::fromUtf8("p\xC3\xA4ss"),
         [](QWidget*, PasswordView* v) { QTest::keyClick(v->fieldView()->field(), Qt::Key_Return); },
         "p\xC3\xA4ss"},
        {"OK with an empty field", "", [](QWidget*, PasswordView* v) { QTest::mouseClick(v->okButton(), Qt::LeftButton); },
         ""},
        {"Escape", "typed", [](QWidget*, PasswordView* v) { QTest::keyClick(v->fieldView()->field(), Qt::Key_Escape); },
         std::nullopt},
        {"Cancel", "typed", [](QWidget*, PasswordView* v) { QTest::mouseClick(v->cancelButton(), Qt::LeftButton); },
         std::nullopt},
        {"closed by the window manager", "typed", [](QWidget* w, PasswordView*) { w->close(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No events are processed between this call and the search for the window, so ask must
        // show its window before it first suspends.
        auto asking = PasswordWindow::ask(request());
        QWidget* window = shownWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Zolvane");
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        auto* view = window->findChild<PasswordView*>();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->width(), PasswordView::kWindowWidth);
        // The text goes in as a whole instead of key by key, so the umlaut needs no matching key
        // event.
        view->fieldView()->field()->insert(c.typed);
        c.act(window, view);
        EXPECT_EQ(TestSupport::wait(std::move(asking)), c.answer);
        // The window must be gone before the next case, or shownWindow could find this one again.
        settle();
        EXPECT_EQ(shownWindow(), nullptr) << "the window is gone after its answer";
    }
}

TEST(PasswordWindow, ASecondAnswerIsIgnored) {
    auto asking = PasswordWindow::ask(request());
    QWidget* window = shownWindow();
    ASSERT_NE(window, nullptr);
    auto* view = window->findChild<PasswordView*>();
    view->setPassword("first");
    // The view is used again after this first answer with no events processed in between, so
    // answering must not delete the window on the spot.
    view->submit();
    view->setPassword("second");
    view->submit();
    view->cancel();
    EXPECT_EQ(TestSupport::wait(std::move(asking)), "first");
    settle();
}

TEST(PasswordWindow, SeveralQuestionsWaitEachInItsOwnWindow) {
    auto one = PasswordWindow::ask(request());
    auto two = PasswordWindow::ask(request(2));
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(PasswordWindow::kObjectName) && w->isVisible()) windows.push_back(w);
    ASSERT_EQ(windows.size(), 2u);
    // The order of topLevelWidgets says nothing about which question came first. The request does:
    // attempt 2 makes its view a retry, so that window gets "two" and the other "one".
    for (QWidget* w : windows) {
        auto* view = w->findChild<PasswordView*>();
        view->setPassword(view->isRetry() ? "two" : "one");
        view->submit();
    }
    EXPECT_EQ(TestSupport::wait(std::move(one)), "one");
    EXPECT_EQ(TestSupport::wait(std::move(two)), "two");
    settle();
}

}  // namespace
