// Password requests: waiting in order, each answered once, through the
// window's sheet or by its closing.
#include "ArchiveContentTestSupport.h"

#include "App/AppState.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/ContentView.h"
#include "Features/StatusBar/StatusBarView.h"
#include "Features/ArchiveContentViewer/PasswordRequestQueue.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Features/PasswordWindow/PasswordFieldView.h"
#include "Features/PasswordWindow/PasswordView.h"

#include <QPushButton>
#include <QTest>

using namespace ContentTest;
using Zolvane::ContentView;
using Zolvane::PasswordRequestQueue;
using Answer = std::optional<std::string>;

namespace {

// One asker: how many answers it got and the last one.
struct Asker {
    // Counted, not just flagged, so that a request answered twice shows up as 2.
    int answers = 0;
    Answer answer;
};

// Starts at once and runs until the provider suspends it, so the request is already queued when
// the call returns. Callers drop the task, so the parameters are taken by value: the coroutine's
// own copies keep the provider and the asker alive until the answer comes.
QCoro::Task<void> ask(Core::ArchiveState::PasswordProvider provider, Core::ArchivePasswordRequest request,
                      std::shared_ptr<Asker> asker) {
    Answer answer = co_await provider(std::move(request));
    // Stored before the count goes up, so a test that waits for answers == 1 can read the answer.
    asker->answer = answer;
    ++asker->answers;
}

// The file need not exist, since only its name is compared. Attempts count from 1; a higher number
// means an earlier password was wrong.
Core::ArchivePasswordRequest request(const char* archive, int attempt) {
    Core::ArchivePasswordRequest r;
    r.url = std::filesystem::path("/tmp") / archive;
    r.attempt = attempt;
    return r;
}

// A window with the content; closing it deletes both.
ContentView* showContent(Core::ArchiveState& state, QPointer<Zolvane::ArchiveWindow>& window) {
    // The caller's QPointer turns null when the window is deleted, which is how tests notice that
    // closing has finished.
    window = new Zolvane::ArchiveWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    Zolvane::ArchiveWindowEnvironment environment;
    environment.archiveState = &state;
    environment.window = window;
    auto* content = new ContentView(environment);
    // The window takes ownership, so the returned pointer is valid only as long as the window
    // lives.
    window->setCentralWidget(content);
    // Needed before any request is made: the content installs its password provider when it is
    // first shown.
    window->show();
    return content;
}

class Passwords : public ContentTestCase {};

}  // namespace

TEST_F(Passwords, TwoRequestsAreAnsweredInTheOrderTheyCame) {
    PasswordRequestQueue queue;
    auto provider = PasswordRequestQueue::provider(&queue);
    auto first = std::make_shared<Asker>(), second = std::make_shared<Asker>();
    ask(provider, request("one.zip", 1), first);
    ask(provider, request("two.zip", 1), second);
    // No event loop turn is needed here, as each ask() runs up to its wait before returning.
    ASSERT_EQ(queue.pendingCount(), 2u);
    EXPECT_EQ(queue.current()->url.filename(), "one.zip");
    queue.answer(std::string("secret"));
    // The queue moves on within answer(), while the first asker's coroutine may resume later;
    // hence the wait that follows.
    EXPECT_EQ(queue.current()->url.filename(), "two.zip");
    ASSERT_TRUE(waitUntil([&] { return first->answers == 1; }));
    EXPECT_EQ(first->answer, Answer("secret"));
    EXPECT_EQ(second->answers, 0);
    queue.answer(std::nullopt);
    // Both requests are answered by now, so this one finds an empty queue and must change nothing.
    queue.answer(std::string("nobody asked"));
    ASSERT_TRUE(waitUntil([&] { return second->answers == 1; }));
    // Leaves time for a stray second answer to arrive before the counts are compared.
    spin();
    EXPECT_EQ(second->answer, std::nullopt);
    EXPECT_EQ(first->answers, 1);
    EXPECT_EQ(second->answers, 1);
}

TEST_F(Passwords, TheSheetAnswersEachRequestAndClosingTheWindowAnswersTheRestNone) {
    Fixture f;
    QPointer<Zolvane::ArchiveWindow> window;
    ContentView* content = showContent(f.state, window);
    ASSERT_TRUE(f.state.passwordProvider) << "installed when the content first shows";
    auto first = std::make_shared<Asker>(), second = std::make_shared<Asker>(), third = std::make_shared<Asker>();
    ask(f.state.passwordProvider, request("one.zip", 1), first);
    ask(f.state.passwordProvider, request("two.zip", 1), second);
    ask(f.state.passwordProvider, request("three.zip", 1), third);

    QDialog* sheet = content->passwordSheet();
    // Checked without waiting: the first request brings up the sheet before ask() returns, and the
    // other two wait behind it.
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->objectName(), QStringLiteral("archive.passwordSheet"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(content->passwordView()->width(), ContentView::kPasswordSheetWidth);
    EXPECT_EQ(content->passwordView()->request()->url.filename(), "one.zip");

    content->passwordView()->setPassword(QStringLiteral("typed"));
    QTest::mouseClick(content->passwordView()->okButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return first->answers == 1; }));
    EXPECT_EQ(first->answer, Answer("typed"));
    // The same sheet stays up and takes the next request, so the pointers read earlier are still
    // good.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(content->passwordView()->request()->url.filename(), "two.zip");
    EXPECT_EQ(content->passwordView()->password(), QString()) << "no typed text carries over";

    // Two and three wait, one shown: closing the window answers both none, once.
    window->close();
    // From here on content and sheet point to deleted objects and must not be used.
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    ASSERT_TRUE(waitUntil([&] { return second->answers == 1 && third->answers == 1; }));
    spin();
    EXPECT_EQ(second->answer, std::nullopt);
    EXPECT_EQ(third->answer, std::nullopt);
    // With each asker at one or more, a sum of 3 means nobody was answered twice.
    EXPECT_EQ(first->answers + second->answers + third->answers, 3);
    // The provider outlives the window and answers none by itself.
    auto late = std::make_shared<Asker>();
    // The state still holds the provider of the deleted window. It has to answer by itself, or
    // this asker would wait forever.
    ask(f.state.passwordProvider, request("late.zip", 1), late);
    ASSERT_TRUE(waitUntil([&] { return late->answers == 1; }));
    EXPECT_EQ(late->answer, std::nullopt);
}

TEST_F(Passwords, ASecondAttemptWarnsWithAnEmptyFieldAndEscapeAnswersNoneOnce) {
    Fixture f;
    QPointer<Zolvane::ArchiveWindow> window;
    ContentView* content = showContent(f.state, window);
    auto first = std::make_shared<Asker>();
    ask(f.state.passwordProvider, request("one.zip", 1), first);
    Zolvane::PasswordView* view = content->passwordView();
    ASSERT_TRUE(view);
    // isVisibleTo() looks only at the warning's own state within the view, so it does not depend
    // on the sheet being on screen.
    EXPECT_FALSE(view->warning()->isVisibleTo(view));
    view->setPassword(QStringLiteral("wrong"));
    view->submit();
    ASSERT_TRUE(waitUntil([&] { return first->answers == 1; }));
    // With no request left the sheet hides but is not deleted; the next request uses the same view
    // again.
    EXPECT_FALSE(content->passwordSheet()->isVisible());

    auto second = std::make_shared<Asker>();
    ask(f.state.passwordProvider, request("one.zip", 2), second);
    EXPECT_TRUE(content->passwordSheet()->isVisible());
    EXPECT_TRUE(view->warning()->isVisibleTo(view));
    EXPECT_EQ(view->password(), QString());
    // Sent to the inner field when there is one, as that is where typing goes; Escape has to get
    // from there to the sheet.
    QTest::keyClick(view->fieldView() ? static_cast<QWidget*>(view->fieldView()) : view, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return second->answers == 1; }));
    content->passwordSheet()->reject();  // a late close answers nothing more
    spin();
    EXPECT_EQ(second->answers, 1);
    EXPECT_EQ(second->answer, std::nullopt);
    // A QPointer does not own its object and this window was never closed, so it is deleted here,
    // while the state its content uses still exists.
    delete window;
}

TEST_F(Passwords, AProviderAlreadySetIsKeptAndNoSheetShows) {
    Fixture f;
    // Set before the content is shown, because the content installs its own provider only when it
    // finds none.
    f.state.passwordProvider = [](Core::ArchivePasswordRequest) -> QCoro::Task<Answer> { co_return "from elsewhere"; };
    QPointer<Zolvane::ArchiveWindow> window;
    ContentView* content = showContent(f.state, window);
    auto asker = std::make_shared<Asker>();
    ask(f.state.passwordProvider, request("one.zip", 1), asker);
    ASSERT_TRUE(waitUntil([&] { return asker->answers == 1; }));
    EXPECT_EQ(asker->answer, Answer("from elsewhere"));
    // The sheet is created on demand, so without a request it stays null.
    EXPECT_FALSE(content->passwordSheet());
    delete window;
}

TEST_F(Passwords, AnArchiveWithEncryptedNamesOpensThroughTheSheetAfterAWrongPassword) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir / "secret.txt", "inside");
    const auto archive = dir / "locked.7z";
    // -mhe=on encrypts the file names too, so even listing the archive needs the password, which
    // -p sets to "right". The 7zz program must be available for this test.
    ASSERT_EQ(TestSupport::run({"7zz", "a", "-t7z", "-mhe=on", "-pright", archive.string(), (dir / "secret.txt").string()})
                  .exitCode,
              0);
    Zolvane::AppState appState;
    // Uses the catalog and engine selector of appState, so it is declared after it and destroyed
    // before it.
    Core::ArchiveState state(*appState.catalog(), appState.engineSelector());
    QPointer<Zolvane::ArchiveWindow> window;
    ContentView* content = showContent(state, window);
    state.open(archive);

    struct Attempt {
        int number;
        const char* password;
    };
    // Waits for the attempt number as well as for a visible sheet. The sheet of attempt 1 could
    // still be up after its click, and the loop would otherwise type the second password into the
    // first request.
    for (const Attempt attempt : {Attempt{1, "wrong"}, Attempt{2, "right"}}) {
        SCOPED_TRACE(attempt.number);
        ASSERT_TRUE(waitUntil([&] {
            return content->passwordSheet() && content->passwordSheet()->isVisible() &&
                   content->passwordView()->request() && content->passwordView()->request()->attempt == attempt.number;
        }));
        Zolvane::PasswordView* view = content->passwordView();
        EXPECT_EQ(view->request()->url.filename(), "locked.7z");
        // Hidden for attempt 1, shown for attempt 2.
        EXPECT_EQ(view->warning()->isVisibleTo(view), attempt.number > 1);
        EXPECT_EQ(view->password(), QString());
        view->setPassword(QString::fromUtf8(attempt.password));
        QTest::mouseClick(view->okButton(), Qt::LeftButton);
    }
    // Having an archive is not enough: the listing must be finished and the table reloaded before
    // its rows are counted.
    ASSERT_TRUE(waitUntil([&] { return state.hasArchive() && !state.isBusy() && !state.isReloadNeeded(); }));
    EXPECT_FALSE(content->passwordSheet()->isVisible());
    auto* model = content->archiveView()->table()->tableModel();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("secret.txt"));
    EXPECT_EQ(state.isEncrypted(), std::optional<bool>(true));
    EXPECT_TRUE(content->statusBar()->findChild<QWidget*>(QStringLiteral("archive.statusBar.lock"))->isVisible());
    delete window;
}
