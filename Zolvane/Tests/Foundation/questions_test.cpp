// Questions as the production factory shows them (window-modal dialogs,
// awaited, answered once) and as the recording answerer answers them.
#include "RecordingQuestions.h"

#include "Core/Questions/Questions.h"
#include "CoroWait.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Zolvane;

namespace {

// Order matters here: a button's place in this list is the number the alert answers with, so Save
// is 0, Cancel 1 and Don't Save 2. Cancel in the middle keeps the dismissed answer apart from the
// first and last index. The Escape and Ctrl+D shortcuts are the keys pressed in the keyboard cases
// below.
AlertSpec saveAlert() {
    AlertSpec spec;
    spec.title = QStringLiteral("Save changes?");
    spec.message = QStringLiteral("They are lost otherwise.");
    spec.buttons = {AlertButton(QStringLiteral("Save"), AlertButton::Role::accept),
                    AlertButton(QStringLiteral("Cancel"), AlertButton::Role::cancel, QKeySequence(Qt::Key_Escape)),
                    AlertButton(QStringLiteral("Don't Save"), AlertButton::Role::destructive,
                                QKeySequence(Qt::CTRL | Qt::Key_D))};
    return spec;
}

// Finds a dialog by type, since the code under test creates it and hands out no pointer. It looks
// up to 100 times, spinning between looks, then gives up with nullptr instead of hanging, so
// callers assert on the result before using it. Hidden dialogs are passed over, and the first
// visible match wins.
template <typename Dialog>
Dialog* shownDialog() {
    for (int i = 0; i < 100; ++i) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) return d;
        TestSupport::spin(10);
    }
    return nullptr;
}

// Matches the exact text, so a title passed in has to be spelled as in the AlertSpec. The result
// is nullptr when no button has that text; the click cases use it directly.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (auto* b : box->buttons())
        if (b->text() == title) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

}  // namespace

TEST(DialogQuestionsTest, AnAlertAnswersTheButtonChosen) {
    // Each row ends the dialog in a different way and names the index expected. Escape, closing
    // and even destroying the window all give 1, the position of Cancel in saveAlert().
    const struct {
        const char* name;
        std::function<void(QMessageBox*)> act;
        int answer;
    } cases[] = {
        {"click Save", [](QMessageBox* b) { buttonTitled(b, QStringLiteral("Save"))->click(); }, 0},
        {"click Don't Save", [](QMessageBox* b) { buttonTitled(b, QStringLiteral("Don't Save"))->click(); }, 2},
        {"Ctrl+D", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_D, Qt::ControlModifier); }, 2},
        {"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, 1},
        {"window closed", [](QMessageBox* b) { b->close(); }, 1},
        {"window destroyed", [](QMessageBox* b) { delete b; }, 1},
    };
    // One object asks all the questions in turn, so an answered alert must leave it ready for the
    // next.
    DialogQuestions questions;
    for (const auto& c : cases) {
        // The task is held, not waited for, until the box has been acted on; waiting first would
        // mean waiting for an answer that nobody has given yet.
        auto task = questions.alert(saveAlert());
        QMessageBox* box = shownDialog<QMessageBox>();
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_NE(box->windowModality(), Qt::NonModal) << c.name;
        EXPECT_EQ(box->informativeText(), QStringLiteral("They are lost otherwise.")) << c.name;
        // The box may be gone after this line, as the last row deletes it, so nothing below
        // touches the pointer.
        c.act(box);
        EXPECT_EQ(TestSupport::wait(std::move(task)), c.answer) << c.name;
        TestSupport::spin(20);  // the dialog deletes itself once closed
    }
}

// With no buttons in the spec there is no index to report: the box gets an OK button of its own,
// but cancelIndex() is -1 and that is also what closing answers.
TEST(DialogQuestionsTest, AnAlertWithoutButtonsHasOkAndClosingWithoutCancelAnswersMinusOne) {
    AlertSpec spec;
    spec.title = QStringLiteral("Done");
    EXPECT_EQ(Questions::cancelIndex(spec), -1);
    // The caller owns the box that makeAlert() returns. It stays alive until the test ends, so it
    // must be hidden: shownDialog() below would otherwise find this one and not the box that was
    // asked for.
    std::unique_ptr<QMessageBox> built(Questions::makeAlert(spec));
    ASSERT_EQ(built->buttons().size(), 1);
    EXPECT_EQ(built->buttons().front()->text(), QStringLiteral("OK"));
    EXPECT_FALSE(built->isVisible());

    DialogQuestions questions;
    auto task = questions.alert(spec);
    QMessageBox* box = shownDialog<QMessageBox>();
    ASSERT_NE(box, nullptr);
    box->close();
    EXPECT_EQ(TestSupport::wait(std::move(task)), -1);
}

TEST(DialogQuestionsTest, ChoosersAnswerNoneWhenCancelledAndThePathWhenAccepted) {
    TestSupport::TempDir dir;
    DialogQuestions questions;
    {
        // The two texts end up in different places: the prompt becomes the label of the accept
        // button and the message becomes the window title.
        FolderChooserSpec spec;
        spec.directory = dir.path();
        spec.prompt = QStringLiteral("Extract");
        spec.message = QStringLiteral("Choose where to extract.");
        auto task = questions.chooseFolder(spec);
        auto* dialog = shownDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Extract"));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose where to extract."));
        dialog->reject();
        // Cancelling yields no value at all, not an empty path.
        EXPECT_EQ(TestSupport::wait(std::move(task)), std::nullopt);
        TestSupport::spin(20);
    }
    {
        // The file has to exist before the dialog is accepted, because the ExistingFiles mode does
        // not accept names of missing files.
        TestSupport::writeFile(dir / "a.zip", "x");
        FileChooserSpec spec;
        spec.directory = dir.path();
        spec.allowsMultipleSelection = true;
        auto task = questions.chooseFiles(spec);
        auto* dialog = shownDialog<QFileDialog>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        // Typed as a user would: the dialog's folder listing loads in the background.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Relies on the object name Qt gives the line edit in its own widget dialog.
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("a.zip"));
        // QFileDialog declares accept() protected while QDialog has it public. The cast makes the
        // call legal, and being virtual it still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();
        // The typed name was relative; the answer is the full path under the directory given in
        // the spec.
        EXPECT_EQ(TestSupport::wait(std::move(task)), std::vector<std::filesystem::path>{dir / "a.zip"});
        TestSupport::spin(20);
    }
}

TEST(DialogQuestionsTest, AFilesAndFoldersChooserTakesWhatIsSelected) {
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir / "a.txt", "a");
    TestSupport::writeFile(dir / "b.txt", "b");
    std::filesystem::create_directories(dir / "folder");
    DialogQuestions questions;
    FileChooserSpec spec;
    spec.directory = dir.path();
    spec.prompt = QStringLiteral("Add");
    spec.allowsMultipleSelection = true;
    spec.canChooseDirectories = true;
    auto task = questions.chooseFiles(spec);
    auto* dialog = shownDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    // The rest of the test works through the dialog's child widgets, which needs Qt's own dialog
    // and not the desktop's.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Add"));
    // The listing loads in the background; then a folder and a file are selected in the list.
    auto* list = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // Searches the rows by displayed name each time it is called and keeps no index, since rows
    // can move while the listing is still filling. An invalid index means the name is not there
    // yet.
    auto rowOf = [&](const char* name) {
        const QModelIndex root = list->rootIndex();
        for (int r = 0; r < list->model()->rowCount(root); ++r) {
            const QModelIndex index = list->model()->index(r, 0, root);
            if (index.data().toString() == QLatin1String(name)) return index;
        }
        return QModelIndex();
    };
    // Both rows must be present before selecting, with 5000 ms as the limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf("folder").isValid() && rowOf("b.txt").isValid(); }, 5000));
    // ClearAndSelect drops whatever was selected before; the next line uses plain Select so that
    // the folder stays selected beside the file.
    list->selectionModel()->select(rowOf("folder"), QItemSelectionModel::ClearAndSelect);
    list->selectionModel()->select(rowOf("b.txt"), QItemSelectionModel::Select);
    static_cast<QDialog*>(dialog)->accept();
    // a.txt is in the same folder but was not selected, so it must be missing from the answer.
    EXPECT_EQ(TestSupport::wait(std::move(task)), (std::vector<std::filesystem::path>{dir / "folder", dir / "b.txt"}));
    TestSupport::spin(20);
}

TEST(RecordingQuestionsTest, ScriptedHeldAndUnscriptedAnswers) {
    auto q = AppTest::RecordingQuestions::install();
    // One scripted answer for two alerts: the first takes the 2, and the second finds the script
    // empty.
    q->alertAnswers = {2};
    q->folderAnswers = {std::filesystem::path("/tmp/out")};
    EXPECT_EQ(TestSupport::wait(Questions::shared().alert(saveAlert())), 2);
    // No script left: answered as a closed window would be.
    EXPECT_EQ(TestSupport::wait(Questions::shared().alert(saveAlert())), 1);
    EXPECT_EQ(TestSupport::wait(Questions::shared().chooseFolder({})), std::filesystem::path("/tmp/out"));
    // The single folder answer was used up by the call before, so this one gets none.
    EXPECT_EQ(TestSupport::wait(Questions::shared().chooseFolder({})), std::nullopt);
    EXPECT_TRUE(TestSupport::wait(Questions::shared().chooseFiles({})).empty());
    // Scripted and unscripted alerts are both recorded.
    EXPECT_EQ(q->alerts.size(), 2u);
    EXPECT_EQ(AppTest::RecordingQuestions::buttonIndex(q->alerts[0], QStringLiteral("Don't Save")), 2);

    // From here an alert without a script stays open until answerAlert() is called, which lets the
    // test look at a question still pending. The return value tells whether there was one to
    // answer.
    q->holdUnscripted = true;
    auto task = Questions::shared().alert(saveAlert());
    TestSupport::spin(20);
    EXPECT_TRUE(q->answerAlert(0));
    EXPECT_FALSE(q->answerAlert(0));  // answered once
    EXPECT_EQ(TestSupport::wait(std::move(task)), 0);
}

namespace {
// Asks from inside another coroutine, so the answer has to resume this frame before the caller
// gets it. The temporary spec lives until the co_await expression is complete, even across a
// suspension.
QCoro::Task<int> askInline() {
    int chosen = co_await Questions::shared().alert(saveAlert());
    co_return chosen;
}
}  // namespace

// Covers both ways through askInline(): a scripted answer first, then a held question that is
// resumed from outside by answerAlert(1).
TEST(RecordingQuestionsTest, AskedFromACoroutine) {
    auto q = AppTest::RecordingQuestions::install();
    q->alertAnswers = {2};
    EXPECT_EQ(TestSupport::wait(askInline()), 2);
    q->holdUnscripted = true;
    auto task = askInline();
    TestSupport::spin(20);
    EXPECT_TRUE(q->answerAlert(1));
    EXPECT_EQ(TestSupport::wait(std::move(task)), 1);
}
