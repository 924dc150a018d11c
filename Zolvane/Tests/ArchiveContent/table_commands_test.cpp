// What the archive table does beyond listing: its keys, its context menu,
// the Edit menu's delete command and rows dragged out as files, on a real
// archive.
#include "ArchiveContentTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ZolvaneShared.h"
#include "Features/ArchiveContentViewer/ArchiveDragMimeData.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Platform/UserDefaults.h"
#include "RecordingQuestions.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace ContentTest;
using Zolvane::ArchiveTableView;
using Zolvane::TableKeyAction;
namespace fs = std::filesystem;

namespace {

// Drives the archive table with key presses, menu actions and mime data, and checks the effect on
// the state of a real archive. Table joins the archive, its state and the view, and lists the rows
// before a test begins. Selections are made in the view but read back from the state, so each such
// check also covers the step between them. Opening, previewing and extracting finish later and are
// waited for, while URLs asked of a drag are ready when the call returns.
class TableCommands : public ContentTestCase {};

// A table over the real archive, its rows listed.
struct Table {
    RealArchive archive;
    // Built on archive.state, so archive has to be declared first; state below is only a shorter
    // name for the same object.
    ArchiveTableView view{&archive.state};
    StateTest::TestState& state = archive.state;

    Table() {
        // Gives the rows real positions for pointOf() and leaves free space below them, where the
        // point (5, 290) of the menu test lies.
        view.resize(700, 300);
        reload();
    }
    // Marks the listing as outdated and rebuilds it at once, so the rows can be used without
    // waiting for the event loop.
    void reload() {
        state.setIsReloadNeeded(true);
        view.tableModel()->reloadNow();
    }
    // Compares the text of column 0 and returns -1 for a name not listed, which makes an invalid
    // index if it is used as a row.
    int row(const std::string& name) const {
        auto* model = view.tableModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->data(model->index(r, 0)).toString().toStdString() == name) return r;
        return -1;
    }
    // Selects columns 0 to 4 of each row, so whole rows are selected, and replaces the earlier
    // selection. It does not move the current index.
    void select(std::initializer_list<const char*> names) {
        QItemSelection selection;
        for (const char* name : names) {
            const int r = row(name);
            selection.select(view.tableModel()->index(r, 0), view.tableModel()->index(r, 4));
        }
        view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    std::vector<std::string> selected() const { return StateTest::names(state.selectedItems()); }
    QPoint pointOf(const std::string& name) const {
        return view.visualRect(view.tableModel()->index(row(name), 0)).center();
    }
    // Returns an empty string when there is no preview, so waits can compare names without testing
    // for null.
    std::string previewName() const {
        return state.previewItemUrl() ? state.previewItemUrl()->filename().string() : std::string();
    }
};

// Separators appear as "-", so one comparison covers both the titles and the grouping.
std::vector<std::string> titles(const QMenu& menu) {
    std::vector<std::string> out;
    for (QAction* action : menu.actions()) out.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return out;
}

// Leaves separators out, so the flags line up with Open, Quick Look, Extract Selected and Delete.
std::vector<bool> enabled(const QMenu& menu) {
    std::vector<bool> out;
    for (QAction* action : menu.actions())
        if (!action->isSeparator()) out.push_back(action->isEnabled());
    return out;
}

}  // namespace

TEST(TableKeys, EachKeyWithItsModifiersPreviewAndRemovability) {
    using A = TableKeyAction;
    const auto none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool preview;
        bool canRemove;
        A action;
    };
    // The same key can have several meanings. Ctrl+Down opens the selected entry without a preview
    // but moves the selection with one. A delete key that may not remove gives ignore, while keys
    // the table has no use for, such as Return, give pass.
    const std::vector<Case> cases{
        {Qt::Key_Space, none, false, false, A::togglePreview},  {Qt::Key_Space, ctrl, true, false, A::togglePreview},
        {Qt::Key_Backspace, none, false, true, A::remove},      {Qt::Key_Delete, shift, false, true, A::remove},
        {Qt::Key_Backspace, none, false, false, A::ignore},     {Qt::Key_Delete, none, true, false, A::ignore},
        {Qt::Key_Down, ctrl, false, false, A::openSelected},    {Qt::Key_Up, ctrl, false, false, A::openParent},
        {Qt::Key_Down, none, false, false, A::pass},            {Qt::Key_Up, shift, false, false, A::pass},
        {Qt::Key_Down, none, true, false, A::moveSelection},    {Qt::Key_Down, ctrl, true, false, A::moveSelection},
        {Qt::Key_Up, ctrl | shift, true, false, A::moveSelection}, {Qt::Key_Return, none, false, true, A::pass},
        {Qt::Key_A, none, true, true, A::pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << QKeySequence(c.key | c.modifiers.toInt()).toString().toStdString()
                                        << " preview " << c.preview << " canRemove " << c.canRemove);
        EXPECT_EQ(Zolvane::tableKeyAction(c.key, c.modifiers, c.preview, c.canRemove), c.action);
    }
}

TEST_F(TableCommands, SpaceTogglesThePreviewAndArrowsStepItThroughTheList) {
    Table t;
    t.select({"notes.txt"});
    QTest::keyClick(&t.view, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return t.previewName() == "notes.txt"; }));
    QTest::keyClick(&t.view, Qt::Key_Space);
    EXPECT_EQ(t.state.previewItemUrl(), std::nullopt);

    QTest::keyClick(&t.view, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return t.previewName() == "notes.txt"; }));
    // Arrow keys start from the current index, which select() does not set. Setting it may change
    // the selection, so the row is selected again afterwards.
    t.view.setCurrentIndex(t.view.tableModel()->index(t.row("notes.txt"), 0));
    t.select({"notes.txt"});
    QTest::keyClick(&t.view, Qt::Key_Down);
    EXPECT_EQ(t.selected(), std::vector<std::string>{"pic.png"});
    ASSERT_TRUE(waitUntil([&] { return t.previewName() == "pic.png"; })) << "the preview follows";
    // Ctrl+Up would go up a folder without a preview; with one it only moves.
    QTest::keyClick(&t.view, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(t.selected(), std::vector<std::string>{"notes.txt"});
    // Here selectedItem() is the folder being shown, so this proves that the key did not leave it.
    EXPECT_EQ(t.state.selectedItem(), t.state.root());
    ASSERT_TRUE(waitUntil([&] { return t.previewName() == "notes.txt"; }));
    QTest::keyClick(&t.view, Qt::Key_Space);
    EXPECT_EQ(t.state.previewItemUrl(), std::nullopt);
}

TEST_F(TableCommands, CtrlArrowsEnterAndLeaveFoldersLeavingNothingSelected) {
    Table t;
    t.select({"docs"});
    QTest::keyClick(&t.view, Qt::Key_Down, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return t.state.selectedItem() == t.archive.entry("docs"); }));
    EXPECT_TRUE(t.selected().empty());
    // Checked in the view as well as in the state, since one could be cleared without the other.
    EXPECT_TRUE(t.view.selectionModel()->selection().isEmpty());
    // Entering a folder only marks the table for reload; its rows are those of docs once that is
    // done.
    ASSERT_TRUE(waitUntil([&] { return !t.state.isReloadNeeded(); }));
    EXPECT_GE(t.row("a.txt"), 0);

    QTest::keyClick(&t.view, Qt::Key_Up, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return t.state.selectedItem() == t.state.root(); }));
    EXPECT_TRUE(t.selected().empty());
}

TEST_F(TableCommands, DeleteKeysAndTheEditCommandRemoveOnlyWhatTheStateAllows) {
    struct Case {
        const char* what;
        int key;
        bool editable;
        bool removed;
    };
    for (const Case c : {Case{"backspace", Qt::Key_Backspace, true, true}, Case{"delete", Qt::Key_Delete, true, true},
                         Case{"read-only backspace", Qt::Key_Backspace, false, false},
                         Case{"read-only delete", Qt::Key_Delete, false, false}}) {
        SCOPED_TRACE(c.what);
        // A new archive for each case, because a removal would carry over into the next.
        Table t;
        t.state.setCanBeEdited(c.editable);
        EXPECT_FALSE(t.view.deleteAction()->isEnabled()) << "nothing selected";
        t.select({"notes.txt"});
        EXPECT_EQ(t.view.deleteAction()->isEnabled(), c.editable);
        QTest::keyClick(&t.view, Qt::Key(c.key));
        // Removing changes only the entries in memory and counts as a pending change.
        EXPECT_EQ(t.state.hasPendingChanges(), c.removed);
        if (c.removed) {
            EXPECT_EQ(t.archive.entry("notes.txt"), nullptr);
        } else {
            // Triggering a disabled action does nothing, so the menu command cannot get past the
            // read-only state either.
            t.view.deleteAction()->trigger();
            EXPECT_FALSE(t.state.hasPendingChanges());
        }
    }
    // The editable cases above removed with keys; here the removal goes through the command.
    Table t;
    t.select({"pic.png"});
    t.view.deleteAction()->trigger();
    EXPECT_TRUE(t.state.hasPendingChanges());
}

TEST_F(TableCommands, TheContextMenuItemsAndTheirStates) {
    struct Case {
        const char* what;
        std::vector<const char*> selection;
        bool editable;
        std::vector<bool> enabled;
    };
    // The flags stand for Open, Quick Look, Extract Selected and Delete. A read-only archive loses
    // only Delete, while an empty selection disables all four.
    const std::vector<Case> cases{
        {"nothing selected", {}, true, {false, false, false, false}},
        {"one entry", {"notes.txt"}, true, {true, true, true, true}},
        {"two entries", {"notes.txt", "docs"}, true, {true, true, true, true}},
        {"read-only archive", {"notes.txt"}, false, {true, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        t.state.setCanBeEdited(c.editable);
        // With no names this stays empty, and ClearAndSelect then leaves nothing selected.
        QItemSelection selection;
        for (const char* name : c.selection)
            selection.select(t.view.tableModel()->index(t.row(name), 0), t.view.tableModel()->index(t.row(name), 4));
        t.view.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        // Below the last row: the selection stays as it is.
        std::unique_ptr<QMenu> menu(t.view.makeContextMenu(QPoint(5, 290)));
        EXPECT_EQ(menu->objectName(), "archive.contextMenu");
        EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Open…", "Quick Look", "-", "Extract Selected…", "-", "Delete"}));
        EXPECT_EQ(enabled(*menu), c.enabled);
        const auto actions = menu->actions();
        // Positions in actions() count the separators: Quick Look is 1, Extract Selected is 3 and
        // Delete is 5.
        EXPECT_EQ(actions[1]->shortcut(), QKeySequence(Qt::Key_Space));
        EXPECT_EQ(actions[5]->shortcut(), QKeySequence(Qt::Key_Backspace));
        for (QAction* action : actions) {
            if (!action->isSeparator()) {
                EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
            }
        }
        EXPECT_EQ(t.selected().size(), c.selection.size());
    }
}

TEST_F(TableCommands, ARightClickOutsideTheSelectionSelectsThatRowAloneAndInsideKeepsIt) {
    Table t;
    t.select({"notes.txt", "pic.png"});
    // makeContextMenu() settles the selection before it returns, so it can be read without showing
    // the menu. The caller owns the menu.
    std::unique_ptr<QMenu> inside(t.view.makeContextMenu(t.pointOf("pic.png")));
    EXPECT_EQ(t.selected(), (std::vector<std::string>{"notes.txt", "pic.png"}));
    // docs is not among the two selected rows, so it replaces them.
    std::unique_ptr<QMenu> outside(t.view.makeContextMenu(t.pointOf("docs")));
    EXPECT_EQ(t.selected(), std::vector<std::string>{"docs"});

    // Open goes into the folder and leaves the selection alone.
    outside->actions()[0]->trigger();
    ASSERT_TRUE(waitUntil([&] { return t.state.selectedItem() == t.archive.entry("docs"); }));
}

TEST_F(TableCommands, ExtractAsksForAFolderAndExtractsWhatWasSelectedWhenChosen) {
    auto questions = AppTest::RecordingQuestions::install();
    Table t;
    const fs::path out = t.archive.dir / "out";
    fs::create_directories(out);
    t.select({"notes.txt"});
    // Scripts the first folder dialog as cancelled.
    questions->folderAnswers.push_back(std::nullopt);
    std::unique_ptr<QMenu> menu(t.view.makeContextMenu(t.pointOf("notes.txt")));
    menu->actions()[3]->trigger();
    spin(50);
    ASSERT_EQ(questions->folderChoosers.size(), 1u);
    EXPECT_EQ(questions->folderChoosers[0].prompt, QStringLiteral("Extract"));
    EXPECT_EQ(questions->folderChoosers[0].parent, nullptr) << "free-standing";
    EXPECT_TRUE(t.archive.center.jobs().empty()) << "a cancelled dialog extracts nothing";

    // Turned off so that the file lands directly in out, where it is looked for below. The setting
    // is shared, so it is removed again at the end.
    Core::zolvaneShared().set(Core::Keys::smartExtraction, false);
    // No answer is scripted for the second dialog; it is held open until answerFolder() is called,
    // which leaves time to change the selection.
    questions->holdUnscripted = true;
    menu.reset(t.view.makeContextMenu(t.pointOf("notes.txt")));
    menu->actions()[3]->trigger();
    spin(20);
    // Chosen later than the menu: the entries are those of the choice.
    t.select({"pic.png"});
    ASSERT_TRUE(questions->answerFolder(out));
    ASSERT_TRUE(waitUntil([&] {
        const auto& jobs = t.archive.center.jobs();
        // Exactly one job: the cancelled dialog started none.
        return jobs.size() == 1 && jobs.front().isFinished();
    }));
    EXPECT_EQ(t.archive.center.jobs().front().state, Core::ExtractionJob::State::done());
    EXPECT_EQ(TestSupport::readFile(out / "notes.txt"), "some notes\n");
    // pic.png was selected when the folder was chosen, but the extraction keeps to the entries the
    // menu was opened for.
    EXPECT_FALSE(fs::exists(out / "pic.png"));
    Core::zolvaneShared().remove(Core::Keys::smartExtraction);
}

TEST_F(TableCommands, DraggedRowsBecomeFilesOnceInAPrivateFolderOfTheDrag) {
    Table t;
    auto* model = t.view.tableModel();
    EXPECT_EQ(model->mimeTypes(), QStringList{"text/uri-list"});
    // Two cells of the same row, which must count as one entry.
    const QModelIndexList docs{model->index(t.row("docs"), 0), model->index(t.row("docs"), 1)};
    std::unique_ptr<QMimeData> data(model->mimeData(docs));
    auto* drag = qobject_cast<Zolvane::ArchiveDragMimeData*>(data.get());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(StateTest::names(drag->items()), std::vector<std::string>{"docs"}) << "one entry per row";
    EXPECT_EQ(drag->formats(), QStringList{"text/uri-list"});
    // Only urls() extracts, so a drag that no target takes writes nothing to disk.
    EXPECT_EQ(drag->folder(), std::nullopt) << "nothing extracted before a target asks";
    EXPECT_TRUE(t.archive.center.jobs().empty());

    QList<QUrl> first;
    for (int i = 0; i < 3; ++i) {
        // The first call extracts and returns when the files are there; later calls return the
        // same list again.
        const QList<QUrl> urls = drag->urls();
        if (i == 0) first = urls;
        EXPECT_EQ(urls, first);
    }
    EXPECT_EQ(t.archive.center.jobs().size(), 1u) << "one extraction however often the target asks";
    // A folder is handed over as one URL, with its contents below it on disk.
    ASSERT_EQ(first.size(), 1);
    const fs::path folder = *drag->folder();
    EXPECT_EQ(first[0], QUrl::fromLocalFile(QString::fromStdString((folder / "docs").string())));
    EXPECT_EQ(TestSupport::readFile(folder / "docs" / "a.txt"), "alpha");
    EXPECT_EQ(TestSupport::readFile(folder / "docs" / "sub" / "b.txt"), "beta");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits; 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // ".." and rows outside give nothing to drag.
    Platform::UserDefaults::standard().set(Core::Keys::showParentRow, true);
    // The parent row needs a folder other than the root, so docs is opened first.
    t.state.open(t.archive.entry("docs"));
    ASSERT_TRUE(waitUntil([&] { return t.state.selectedItem() == t.archive.entry("docs"); }));
    t.reload();
    ASSERT_TRUE(model->showsParentRow());
    // Row 0 is the ".." row. It gives null, not empty mime data, so no drag can start from it.
    EXPECT_EQ(model->mimeData({model->index(0, 0)}), nullptr);
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsDragEnabled));
    EXPECT_TRUE(model->flags(model->index(1, 0)).testFlag(Qt::ItemIsDragEnabled));
    EXPECT_EQ(model->mimeData({}), nullptr);
}

TEST_F(TableCommands, NamesFromTheArchiveThatWouldLeaveTheDragFolderStayInside) {
    Table t;
    auto notes = t.archive.entry("notes.txt");
    ASSERT_TRUE(notes);
    // The model also hands the root and unknown entries to no drag.
    EXPECT_EQ(Zolvane::ArchiveDragMimeData(&t.state, {}).formats(), QStringList());
    for (const std::string name : {"..", "", "a/b"}) {
        SCOPED_TRACE(name);
        // Keeps the index and virtual path of notes.txt and replaces only the name, so the
        // extraction finds real content under a misleading name. Both sizes are 11, the length of
        // "some notes\n".
        auto forged = std::make_shared<Core::ArchiveItem>(notes->index(), name, notes->virtualPath(),
                                                          Core::ArchiveItemType::file, notes->parent(), 11, 11);
        // Registered under its id so that the state knows the entry when the drag extracts it.
        t.state.addEntries({{forged->id(), forged}});
        Zolvane::ArchiveDragMimeData drag(&t.state, {forged});
        const QList<QUrl> urls = drag.urls();
        ASSERT_EQ(urls.size(), 1);
        const fs::path landed = urls[0].toLocalFile().toStdString();
        // Taken literally, ".." would be the folder's parent, an empty name the folder itself, and
        // "a/b" a file one level deeper. Each has to become a plain name directly inside the drag
        // folder.
        EXPECT_EQ(landed.parent_path(), *drag.folder());
        // The entry is still extracted in full, not skipped because of its name.
        EXPECT_EQ(TestSupport::readFile(landed), "some notes\n");
    }
}
