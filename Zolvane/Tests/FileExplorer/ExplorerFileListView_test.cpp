// The explorer's file list driven as a user would: toolbar, path bar, filter,
// headers, rows, placeholders, status line, double-click, drag and the row menu.
#include "Features/Home/FileExplorer/ExplorerFileListModel.h"
#include "Features/Home/FileExplorer/ExplorerFileListView.h"
#include "Features/Home/FileExplorer/ExplorerWidgets.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include "AppTestSupport.h"
#include "EventWait.h"
#include "FakeDesktop.h"
#include "RecordingQuestions.h"
#include "TestSupport.h"

#include <QAction>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace fs = std::filesystem;
using namespace Zolvane;
using AppTest::FakeDesktop;
using AppTest::RecordingQuestions;
using TestSupport::TempDir;
using TestSupport::waitUntil;

// Lets a failed comparison print the text itself. It has to be in QString's own namespace, the
// global one, for GoogleTest to find it.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// What the extract action received. An empty container means extracting straight into destination;
// otherwise it names a folder, as "backup" does for "Extract to "backup"".
struct ExtractCall {
    fs::path archive, destination;
    std::optional<QString> container;
    bool operator==(const ExtractCall&) const = default;
};

// A pane over a scratch folder, shown offscreen, recording what its actions got.
struct Pane {
    // Builds the view over its own state and returns once the first listing is in. The callbacks
    // capture this, so a pane has to stay where it was built. Without actions the view is given
    // the state alone.
    explicit Pane(const fs::path& folder, bool withActions = true, std::shared_ptr<FolderLister> lister = nullptr)
        : state(folder, std::move(lister)) {
        if (withActions)
            view = std::make_unique<ExplorerFileListView>(
                &state, [this](const fs::path& f) { opened.push_back(f); },
                [this](const std::vector<fs::path>& files, FileExplorerState& s) {
                    compressed.push_back(files);
                    // The action must be handed the pane's own state, not a copy or another one.
                    EXPECT_EQ(&s, &state);
                },
                [this](const fs::path& a, const fs::path& d, const std::optional<QString>& c, FileExplorerState& s) {
                    extracted.push_back({a, d, c});
                    EXPECT_EQ(&s, &state);
                });
        else
            view = std::make_unique<ExplorerFileListView>(&state);
        // Clicks are aimed at row positions, so the table needs a real size and layout.
        view->resize(900, 500);
        view->show();
        // The folder is listed in the background; before that ends there are no rows to look up.
        // EXPECT is used because ASSERT cannot return from a constructor.
        EXPECT_TRUE(waitUntil([this] { return !state.isLoading(); }));
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        // Works for any QObject child, which is how the clear button, a QAction, is found. A
        // missing one is reported by name and comes back as null.
        T* w = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Gives the position in the current display order, so the number is stale after sorting,
    // filtering or changing folder. A missing name fails the test and gives -1.
    int row(const QString& name) const {
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->item(r)->name == name) return r;
        ADD_FAILURE() << "no row " << name.toStdString();
        return -1;
    }
    QPoint rowCenter(int row) const {
        // The rectangle is in viewport coordinates, which is why the mouse events below go to the
        // viewport and not to the table.
        return view->table()->visualRect(view->model()->index(row, 1)).center();
    }
    void click(int r) { QTest::mouseClick(view->table()->viewport(), Qt::LeftButton, {}, rowCenter(r)); }
    // What a real double click delivers: press, release, double click, release.
    void doubleClick(int r) {
        QWidget* viewport = view->table()->viewport();
        const QPoint at = rowCenter(r);
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }
    QString label(const char* name) const { return find<QLabel>(name)->text(); }
    // Asks whether the widget would show if the pane does, so the answer does not depend on the
    // pane's own window being on screen.
    bool shown(const char* name) const { return find(name)->isVisibleTo(view.get()); }

    // Declared before view, which holds a pointer to it, so that it is built before the view and
    // destroyed after it.
    FileExplorerState state;
    std::unique_ptr<ExplorerFileListView> view;
    std::vector<fs::path> opened;
    std::vector<std::vector<fs::path>> compressed;
    std::vector<ExtractCall> extracted;
};

// The state reports resolved paths, so a temporary directory reached through a link would not
// compare equal to them.
fs::path scratchFolder(TempDir& dir) { return resolvingSymlinks(dir.path()); }

void makeFile(const fs::path& p, std::size_t bytes = 3) { TestSupport::writeFile(p, std::string(bytes, 'x')); }

// Menu titles in order; "-" for a divider.
std::vector<QString> titles(QMenu* menu) {
    std::vector<QString> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Looks for the exact title, so "Extract Here" and the "Extract to" entries cannot be confused.
QAction* entry(QMenu* menu, const QString& title) {
    for (QAction* a : menu->actions())
        if (a->text() == title) return a;
    ADD_FAILURE() << "no menu entry " << title.toStdString();
    return nullptr;
}

}  // namespace

// What a row offers depends on the kind of file as well as its name: photos.zip is a folder and
// x.zip a pipe, so neither gets the archive entries.
TEST(ExplorerFileListView, RowMenusPerKind) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    makeFile(F / "backup.tar.gz");
    makeFile(F / "a.b.zip");
    fs::create_directory(F / "photos.zip");
    // A named pipe has an archive's name but is not a regular file, so it gets the plain file
    // menu.
    ASSERT_EQ(mkfifo((F / "x.zip").c_str(), 0600), 0);
    makeFile(F / "My File.txt");
    Pane pane(F);

    // The suggested folder drops the whole ".tar.gz", not just ".gz".
    const std::vector<QString> archiveMenu{"Open in Zolvane", "-", "Extract Here", "Extract to \"backup\"",
                                           "Extract to…", "-", "Compress with Zolvane", "Show in File Manager",
                                           "Copy Path", "-", "Open with Default Application"};
    const std::vector<QString> folderMenu{"Compress with Zolvane", "Show in File Manager", "Copy Path"};
    const std::vector<QString> fileMenu{"Compress with Zolvane", "Show in File Manager", "Copy Path", "-",
                                        "Open with Default Application"};
    struct Case {
        QString name;
        std::vector<QString> titles;
    };
    std::vector<QString> abMenu = archiveMenu;
    // From "a.b.zip" just ".zip" is removed; the earlier dot belongs to the name.
    abMenu[3] = "Extract to \"a.b\"";
    const std::vector<Case> cases{
        {"backup.tar.gz", archiveMenu}, {"a.b.zip", abMenu}, {"photos.zip", folderMenu},
        {"x.zip", fileMenu},            {"My File.txt", fileMenu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The caller owns the menu, so each case deletes its own.
        std::unique_ptr<QMenu> menu(pane.view->makeContextMenu(pane.row(c.name)));
        ASSERT_TRUE(menu);
        EXPECT_EQ(titles(menu.get()), c.titles);
    }
}

// Triggers each entry once and looks at what reached the pane's recorders or the fake desktop.
// "Extract to…" is triggered twice, to cover both a cancelled and an answered chooser.
TEST(ExplorerFileListView, RowMenuCommandsReachTheirActions) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    makeFile(F / "backup.tar.gz");
    makeFile(F / "My File.txt");
    // Both fakes are in place before the pane exists, so no entry opens a real program or dialog.
    auto desktop = FakeDesktop::install();
    auto questions = RecordingQuestions::install();
    Pane pane(F);
    const fs::path archive = F / "backup.tar.gz";
    std::unique_ptr<QMenu> menu(pane.view->makeContextMenu(pane.row("backup.tar.gz")));

    entry(menu.get(), "Open in Zolvane")->trigger();
    EXPECT_EQ(pane.opened, std::vector<fs::path>{archive});
    // The results of these two extractions are compared further down, together with the one that
    // goes through the chooser.
    entry(menu.get(), "Extract Here")->trigger();
    entry(menu.get(), "Extract to \"backup\"")->trigger();
    entry(menu.get(), "Compress with Zolvane")->trigger();
    EXPECT_EQ(pane.compressed, std::vector<std::vector<fs::path>>{{archive}});
    entry(menu.get(), "Show in File Manager")->trigger();
    EXPECT_EQ(desktop->revealed, std::vector<std::vector<fs::path>>{{archive}});
    entry(menu.get(), "Open with Default Application")->trigger();
    ASSERT_EQ(desktop->opened.size(), 1u);
    EXPECT_EQ(desktop->opened[0], QUrl::fromLocalFile(QString::fromStdString(archive.string())));

    // "Extract to…" asks for a folder in a free-standing chooser; cancelling does nothing.
    questions->folderAnswers.push_back(std::nullopt);
    questions->folderAnswers.push_back(F / "chosen");
    entry(menu.get(), "Extract to…")->trigger();
    entry(menu.get(), "Extract to…")->trigger();
    // The choosers answer later, so the test waits for both. Three extractions are two direct ones
    // plus the answered chooser; the cancelled one adds nothing.
    ASSERT_TRUE(waitUntil([&] { return questions->folderChoosers.size() == 2 && pane.extracted.size() == 3; }));
    const auto& spec = questions->folderChoosers[0];
    EXPECT_EQ(spec.prompt, "Extract");
    EXPECT_EQ(spec.title, "Choose Destination Folder");
    // A free-standing chooser has no parent window.
    EXPECT_EQ(spec.parent, nullptr);
    EXPECT_TRUE(spec.canCreateDirectories);
    // In the order triggered: into the same folder, into a "backup" folder there, and into the
    // chosen folder without a folder of its own.
    const std::vector<ExtractCall> expected{
        {archive, F, std::nullopt}, {archive, F, QStringLiteral("backup")}, {archive, F / "chosen", std::nullopt}};
    EXPECT_EQ(pane.extracted, expected);

    // Copy Path gives the plain path, blank included.
    std::unique_ptr<QMenu> fileMenu(pane.view->makeContextMenu(pane.row("My File.txt")));
    entry(fileMenu.get(), "Copy Path")->trigger();
    EXPECT_EQ(desktop->copiedTexts, QStringList{QString::fromStdString((F / "My File.txt").string())});
}

// Without actions the menu keeps its 11 entries, and triggering them must neither crash nor fall
// back to something else.
TEST(ExplorerFileListView, AbsentActionsDoNothing) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    makeFile(F / "a.zip");
    auto desktop = FakeDesktop::install();
    auto questions = RecordingQuestions::install();
    // A real answer, not a cancel, so the path through the chooser gets as far as the absent
    // extract action.
    questions->folderAnswers.push_back(F);
    Pane pane(F, /*withActions=*/false);
    std::unique_ptr<QMenu> menu(pane.view->makeContextMenu(pane.row("a.zip")));
    ASSERT_EQ(titles(menu.get()).size(), 11u);
    for (const char* t : {"Open in Zolvane", "Extract Here", "Extract to \"a\"", "Extract to…", "Compress with Zolvane"})
        entry(menu.get(), t)->trigger();
    pane.doubleClick(pane.row("a.zip"));
    // The chooser is still asked, since the action's absence matters after the answer. Waiting for
    // it lets that late step run inside the test.
    ASSERT_TRUE(waitUntil([&] { return questions->folderChoosers.size() == 1; }));
    // Double-clicking an archive with no open action must not hand it to the default application
    // instead.
    EXPECT_TRUE(desktop->opened.empty());
}

// Regular archives go to the open action, folders are entered, and everything else here goes to
// the desktop, including a pipe named like an archive.
TEST(ExplorerFileListView, DoubleClickOpensByKind) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    fs::create_directory(F / "sub");
    fs::create_directory(F / "photos.zip");
    makeFile(F / "report.pdf");
    makeFile(F / "real.zip");
    ASSERT_EQ(mkfifo((F / "x.zip").c_str(), 0600), 0);
    auto desktop = FakeDesktop::install();
    Pane pane(F);

    pane.doubleClick(pane.row("report.pdf"));
    pane.doubleClick(pane.row("x.zip"));
    pane.doubleClick(pane.row("real.zip"));
    EXPECT_EQ(pane.opened, std::vector<fs::path>{F / "real.zip"});
    ASSERT_EQ(desktop->opened.size(), 2u);
    EXPECT_EQ(desktop->opened[0].toLocalFile().toStdString(), (F / "report.pdf").string());
    EXPECT_EQ(desktop->opened[1].toLocalFile().toStdString(), (F / "x.zip").string());

    pane.doubleClick(pane.row("photos.zip"));  // a folder, whatever its name
    // The current directory changes at once, while the listing is still loading; the wait that
    // follows is for the rows.
    EXPECT_EQ(pane.state.currentDirectory(), F / "photos.zip");
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    // Back to the first folder, because "sub" can be looked up there once its rows are loaded
    // again.
    pane.state.goBack();
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    pane.doubleClick(pane.row("sub"));
    EXPECT_EQ(pane.state.currentDirectory(), F / "sub");
    // Still the one archive from before: entering folders never called the open action.
    EXPECT_EQ(pane.opened.size(), 1u);
}

TEST(ExplorerFileListView, DragCarriesTheFileUrl) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    makeFile(F / "My File.txt");
    Pane pane(F);
    const int r = pane.row("My File.txt");
    QModelIndexList indexes;
    // Dragging a row passes one index per column. The four must give a single URL, not four copies
    // of it.
    for (int c = 0; c < 4; ++c) indexes.append(pane.view->model()->index(r, c));
    std::unique_ptr<QMimeData> mime(pane.view->model()->mimeData(indexes));
    ASSERT_TRUE(mime);
    EXPECT_EQ(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((F / "My File.txt").string()))});
    EXPECT_TRUE(pane.view->model()->flags(indexes[0]) & Qt::ItemIsDragEnabled);
}

// The sizes are 1, 20 and 50 for b, c and a, so size order differs from name order in both
// directions.
TEST(ExplorerFileListView, HeadersSortAndShowTheDirection) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    makeFile(F / "b.txt", 1);
    makeFile(F / "a.txt", 50);
    makeFile(F / "c.txt", 20);
    Pane pane(F);
    auto* size = pane.find<QToolButton>("explorer.header.size");
    auto* name = pane.find<QToolButton>("explorer.header.name");
    // Reads the names from the model, so it sees the order in which the table shows them.
    auto order = [&] {
        std::vector<QString> out;
        for (int r = 0; r < pane.view->model()->rowCount(); ++r) out.push_back(pane.view->model()->item(r)->name);
        return out;
    };
    EXPECT_EQ(name->property("sortSymbol").toString(), "chevron.up");
    QTest::mouseClick(size, Qt::LeftButton);
    EXPECT_EQ(pane.state.sortColumn(), ExplorerSortColumn::size);
    // A newly chosen column starts ascending; clicking the same header again turns it round.
    EXPECT_TRUE(pane.state.sortAscending());
    EXPECT_EQ(size->property("sortSymbol").toString(), "chevron.up");
    // The header not sorted by carries an empty symbol, so just one arrow shows.
    EXPECT_EQ(name->property("sortSymbol").toString(), "");
    EXPECT_EQ(order(), (std::vector<QString>{"b.txt", "c.txt", "a.txt"}));
    QTest::mouseClick(size, Qt::LeftButton);
    EXPECT_FALSE(pane.state.sortAscending());
    EXPECT_EQ(size->property("sortSymbol").toString(), "chevron.down");
    EXPECT_EQ(order(), (std::vector<QString>{"a.txt", "c.txt", "b.txt"}));
    QTest::mouseClick(name, Qt::LeftButton);
    EXPECT_EQ(pane.state.sortColumn(), ExplorerSortColumn::name);
    // Returning to the name column starts ascending again, although the size column was last
    // descending.
    EXPECT_TRUE(pane.state.sortAscending());
    EXPECT_EQ(order(), (std::vector<QString>{"a.txt", "b.txt", "c.txt"}));
}

// Opens the pane through a link, walks up, back and forward, jumps to the root by a breadcrumb and
// finally refreshes.
TEST(ExplorerFileListView, ToolbarNavigatesAndThePathBarFollows) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    const fs::path home = F / "home", docs = F / "home/Documents";
    fs::create_directories(docs);
    fs::create_symlink(docs, F / "docsLink");
    ExplorerPlaces& places = ExplorerPlaces::shared();
    // The places are shared by the whole process, so they are saved here and put back at the end;
    // later tests would otherwise see the scratch home.
    const ExplorerPlaces saved = places;
    // Makes the scratch folder count as home, which is why its crumb reads "Home" and not "home".
    places.home = home;
    Pane pane(F / "docsLink");
    auto crumbTexts = [&] {
        std::vector<QString> out;
        // Hidden crumb buttons may be among the children, so those not visible in the pane are
        // left out.
        for (auto* b : pane.view->findChildren<QToolButton*>("explorer.pathBar.crumb"))
            if (b->isVisibleTo(pane.view.get())) out.push_back(b->text());
        return out;
    };
    auto* back = pane.find<QToolButton>("explorer.back");
    auto* forward = pane.find<QToolButton>("explorer.forward");
    auto* up = pane.find<QToolButton>("explorer.up");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    EXPECT_TRUE(up->isEnabled());
    auto crumbs = crumbTexts();
    // Guards the index size() - 2 below. How many crumbs lie between the root and Home depends on
    // where the temporary folder is.
    ASSERT_GE(crumbs.size(), 3u);
    EXPECT_EQ(crumbs.front(), "File System");
    EXPECT_EQ(crumbs[crumbs.size() - 2], "Home");
    EXPECT_EQ(crumbs.back(), "Documents");  // the resolved path, not the link's

    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(pane.state.currentDirectory(), home);
    EXPECT_TRUE(back->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(pane.state.currentDirectory(), docs);
    EXPECT_TRUE(forward->isEnabled());
    QTest::mouseClick(forward, Qt::LeftButton);
    // Having come forward to the newest entry, there is nothing further to go to.
    EXPECT_EQ(pane.state.currentDirectory(), home);
    EXPECT_FALSE(forward->isEnabled());

    // Clicking a breadcrumb navigates there.
    auto buttons = pane.view->findChildren<QToolButton*>("explorer.pathBar.crumb");
    QToolButton* root = nullptr;
    for (auto* b : buttons)
        if (b->isVisibleTo(pane.view.get()) && b->text() == "File System") root = b;
    ASSERT_TRUE(root);
    QTest::mouseClick(root, Qt::LeftButton);
    EXPECT_EQ(pane.state.currentDirectory(), "/");
    // The root has no parent folder.
    EXPECT_FALSE(up->isEnabled());
    EXPECT_EQ(crumbTexts(), std::vector<QString>{"File System"});
    // Lets the listing of the root finish before moving on to the next folder.
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));

    pane.state.navigateTo(F);
    QTest::mouseClick(pane.find<QToolButton>("explorer.refresh"), Qt::LeftButton);
    // Loading starts within the click itself, so no wait is needed to see it.
    EXPECT_TRUE(pane.state.isLoading());
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    places = saved;
}

// Matching ignores case: "report" finds both "annual report.pdf" and "REPORT.txt". Typing filters
// at once, without a new listing.
TEST(ExplorerFileListView, FilterFieldClearButtonAndNoMatches) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    for (const char* n : {"annual report.pdf", "REPORT.txt", "summary.txt", "notes.md"}) makeFile(F / n);
    Pane pane(F);
    auto* filter = pane.find<QLineEdit>("explorer.filter");
    auto* clear = pane.find<QAction>("explorer.filterClear");
    EXPECT_FALSE(clear->isVisible());
    QTest::keyClicks(filter, "report");
    EXPECT_EQ(pane.state.searchQuery(), "report");
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(pane.view->model()->rowCount(), 2);
    EXPECT_EQ(pane.view->content(), ExplorerFileListView::Content::rows);

    // The keys are added to what is already there, so the query is now "reportzzz".
    QTest::keyClicks(filter, "zzz");
    EXPECT_EQ(pane.view->content(), ExplorerFileListView::Content::empty);
    EXPECT_EQ(pane.label("explorer.emptyText"), "No matching items");
    EXPECT_EQ(pane.label("explorer.status.items"), "4 items");  // counts are over the whole folder

    clear->trigger();
    // Clearing must empty the field as well as the state's query, and bring all four rows back.
    EXPECT_EQ(filter->text(), "");
    EXPECT_EQ(pane.state.searchQuery(), "");
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(pane.view->model()->rowCount(), 4);
}

// The list area shows one of several contents: rows, a loading notice, or a text for an empty or
// unreadable folder.
TEST(ExplorerFileListView, PlaceholdersForLoadingEmptyAndUnreadable) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    fs::create_directory(F / "empty");
    makeFile(F / "file.txt");
    Pane pane(F);
    EXPECT_EQ(pane.view->content(), ExplorerFileListView::Content::rows);

    pane.state.navigateTo(F / "empty");
    // Checked before any wait: loading takes precedence over the rows of the folder just left.
    EXPECT_EQ(pane.view->content(), ExplorerFileListView::Content::loading);  // the old rows are still held
    EXPECT_FALSE(pane.state.items().empty());
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    EXPECT_EQ(pane.view->content(), ExplorerFileListView::Content::empty);
    EXPECT_EQ(pane.label("explorer.emptyText"), "This folder is empty");
    // The detail line belongs to the unreadable case and stays hidden for a folder that is merely
    // empty.
    EXPECT_FALSE(pane.shown("explorer.emptyDetail"));

    // Navigating to a plain file makes the listing fail, and the detail line gives the system's
    // reason.
    pane.state.navigateTo(F / "file.txt");
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    EXPECT_EQ(pane.label("explorer.emptyText"), "This folder can’t be read");
    EXPECT_EQ(pane.label("explorer.emptyDetail"), "Not a directory");
    EXPECT_TRUE(pane.shown("explorer.emptyDetail"));
}

TEST(ExplorerFileListView, StatusCountsAndSelection) {
    TempDir dir;
    // The outer folder ends up with 13 items: d1 to d3 and "plain" make 4 folders, then 2 archives
    // and 7 text files.
    const fs::path F = scratchFolder(dir), G = F / "plain";
    for (const char* n : {"d1", "d2", "d3"}) fs::create_directory(F / n);
    for (const char* n : {"a.zip", "b.7z"}) makeFile(F / n);
    for (int i = 0; i < 7; ++i) makeFile(F / ("f" + std::to_string(i) + ".txt"), 1500);
    fs::create_directory(G);
    makeFile(G / "only.txt");
    // Starts in the folder with one text file, where the count is singular and the folder, archive
    // and selection parts are hidden.
    Pane pane(G);
    EXPECT_EQ(pane.label("explorer.status.items"), "1 item");
    EXPECT_FALSE(pane.shown("explorer.status.folders"));
    EXPECT_FALSE(pane.shown("explorer.status.archives"));
    EXPECT_FALSE(pane.shown("explorer.status.selection"));

    pane.state.navigateTo(F);
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    EXPECT_EQ(pane.label("explorer.status.items"), "13 items");
    EXPECT_EQ(pane.label("explorer.status.folders"), "• 4 folders");
    EXPECT_EQ(pane.label("explorer.status.archives"), "2 archives");
    EXPECT_TRUE(pane.shown("explorer.status.archives"));

    // A click selects that row alone; the selection text names it.
    pane.click(pane.row("f1.txt"));
    EXPECT_EQ(pane.state.selectedURLs(), FileExplorerState::PathSet{F / "f1.txt"});
    // The 1500 bytes written above are shown rounded, as 2 KB.
    EXPECT_EQ(pane.label("explorer.status.selection"), "Selected: f1.txt (2 KB)");
    pane.click(pane.row("a.zip"));
    // The second click replaces the first selection and does not add to it.
    EXPECT_EQ(pane.state.selectedURLs(), FileExplorerState::PathSet{F / "a.zip"});
    EXPECT_EQ(pane.view->table()->selectionModel()->selectedRows().size(), 1);

    // The model's selection shows in the table; a new listing empties both.
    pane.state.setSelectedURLs({F / "d2"});
    ASSERT_EQ(pane.view->table()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(pane.view->table()->selectionModel()->selectedRows()[0].row(), pane.row("d2"));
    pane.state.navigateTo(G);
    ASSERT_TRUE(waitUntil([&] { return !pane.state.isLoading(); }));
    EXPECT_TRUE(pane.view->table()->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(pane.shown("explorer.status.selection"));
}

// The hovered row is tracked from mouse movement over the viewport; -1 means no row.
TEST(ExplorerFileListView, HoverFollowsThePointer) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    makeFile(F / "a.txt");
    makeFile(F / "b.txt");
    Pane pane(F);
    QTest::mouseMove(pane.view->table()->viewport(), pane.rowCenter(1));
    // The move may reach the view later, so this waits, while the leave event is sent directly and
    // takes effect before sendEvent returns.
    EXPECT_TRUE(waitUntil([&] { return pane.view->hoveredRow() == 1; }, 2000));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(pane.view->table()->viewport(), &leave);
    EXPECT_EQ(pane.view->hoveredRow(), -1);
}

// The flag and the message must both be present. The four cases share one pane, and each sets both
// values, so nothing is left over from the case before.
TEST(ExplorerFileListView, BannerOnlyWithFlagAndMessage) {
    TempDir dir;
    Pane pane(scratchFolder(dir));
    struct Case {
        bool running;
        std::optional<QString> message;
        bool shown;
    };
    for (const Case& c : {Case{false, std::nullopt, false}, Case{true, std::nullopt, false},
                          Case{false, QStringLiteral("Compressing…"), false}, Case{true, QStringLiteral("Compressing…"), true}}) {
        pane.state.setIsOperationInProgress(c.running);
        pane.state.setActiveOperationMessage(c.message);
        EXPECT_EQ(pane.shown("explorer.banner"), c.shown) << c.running << " " << c.message.has_value();
    }
}

// Compares the width of the formatted date with the width available to it, so a date that would be
// cut off fails here without looking at pixels.
TEST(ExplorerFileListView, TheDateColumnShowsTheWholeDateAndTimeUnderItsHeader) {
    TempDir dir;
    const fs::path F = scratchFolder(dir);
    // Long month names and two-digit hours after noon make the longest dates.
    const std::pair<const char*, QDateTime> files[] = {
        {"december.txt", QDateTime(QDate(2025, 12, 28), QTime(22, 58))},
        {"september.txt", QDateTime(QDate(2025, 9, 30), QTime(23, 59))},
    };
    for (const auto& [name, when] : files) {
        makeFile(F / name);
        // The same second for access and modification time, set before the pane lists the folder
        // so that the rows pick it up.
        const struct timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (F / name).c_str(), times, 0), 0);
    }
    Pane pane(F);
    QTableView* table = pane.view->table();
    // The usable width is the section less the 8 pixel gap; the header button checked at the end
    // must be exactly as wide.
    const int cell = table->horizontalHeader()->sectionSize(ExplorerFileListModel::dateColumn) - 8;  // less the gap
    const QFontMetricsF metrics(explorerFont(table->font(), 11.5));
    for (const auto& [name, when] : files) {
        const QString shown = pane.view->model()->item(pane.row(name))->formattedDate();
        // The minutes 58 and 59 occur nowhere else in their dates, so finding them shows that the
        // time is part of the text.
        EXPECT_TRUE(shown.contains(QString::number(when.time().minute()))) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), cell) << shown.toStdString();
    }
    EXPECT_EQ(pane.find<QToolButton>("explorer.header.date-modified")->width(), cell);
}
