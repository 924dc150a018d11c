// The explorer model over real scratch folders: history, loads that land out
// of order, filter and sort, places and the folder tree.
#include "Features/Home/FileExplorer/ExplorerBreadcrumbs.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include "LatchLister.h"

#include "EventWait.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace fs = std::filesystem;

// Lives in the global namespace beside QString so that argument-dependent lookup finds it when a
// comparison fails. The message then shows quoted text, inside vectors of names too, rather than a
// dump of the string's elements.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
using namespace Zolvane;
using TestSupport::TempDir;
using TestSupport::waitUntil;

namespace {

// Keeps the order of the items, so comparing two results checks sorting as well as membership.
std::vector<QString> names(const std::vector<FileItem>& items) {
    std::vector<QString> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

// Covers the listing of the current folder. Tree loads are tracked per folder by hasSubfolderLoad,
// so tests that count tree calls have to wait for both.
bool idle(const FileExplorerState& s) { return !s.isLoading(); }

// Sets access and modification time alike, with no fraction of a second. A failed ASSERT here
// leaves just this helper; the calling test is marked as failed but carries on.
void setTime(const fs::path& p, std::int64_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Scratch folders are resolved once: /tmp may itself be a link.
struct Scratch {
    // Must stay declared ahead of root: members are initialised in declaration order, and root is
    // computed from dir.path().
    TempDir dir;
    fs::path root = resolvingSymlinks(dir.path());
    // Creates missing parents as well, so nested names such as "users/demo" work. The result hangs
    // off the resolved root and can be compared directly with the paths the model reports.
    fs::path make(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }
};

}  // namespace

TEST(FileExplorerState, StartsAtTheResolvedFolderAndLoadsIt) {
    Scratch s;
    const fs::path a = s.make("A");
    TestSupport::writeFile(a / "one.txt", "1");
    fs::create_symlink(a, s.root / "linkToA");
    FileExplorerState state(s.root / "linkToA");
    // These checks run before the first wait: the constructor has already resolved the link,
    // seeded the history with the target, marked it expanded and begun a load whose entries come
    // later.
    EXPECT_EQ(state.currentDirectory(), a);
    EXPECT_EQ(state.history(), std::vector<fs::path>{a});
    EXPECT_EQ(state.historyIndex(), 0);
    EXPECT_TRUE(state.isLoading());
    EXPECT_TRUE(state.isFolderExpanded(a));
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    EXPECT_EQ(names(state.items()), std::vector<QString>{"one.txt"});
    EXPECT_FALSE(state.loadError());
}

TEST(FileExplorerState, HistoryTable) {
    Scratch s;
    const fs::path A = s.make("A"), B = s.make("B"), C = s.make("C"), D = s.make("D");
    fs::create_symlink(A, s.root / "linkToA");
    struct Step {
        // The target is read for go and assign; back and forward ignore it, so the table passes an
        // empty path there.
        enum { go, back, forward, assign } kind;
        fs::path target;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<fs::path> history;
        int index;
        fs::path current;
        bool canGoBack, canGoForward;
    };
    // History starts as {A} with index 0. In the first case B and C make {A, B, C} at index 2, two
    // steps back reach index 0, and going to D cuts off B and C, leaving {A, D} at index 1.
    // Revisiting a folder appends it again, so A B A has three entries. The last case shows that
    // setCurrentDirectory changes the folder alone: C is current while the history stays {A, B} at
    // index 1.
    const std::vector<Case> cases{
        {"A B C, back twice, D", {{Step::go, B}, {Step::go, C}, {Step::back, {}}, {Step::back, {}}, {Step::go, D}},
         {A, D}, 1, D, true, false},
        {"A B A", {{Step::go, B}, {Step::go, A}}, {A, B, A}, 2, A, true, false},
        {"A B A, back shows B", {{Step::go, B}, {Step::go, A}, {Step::back, {}}}, {A, B, A}, 1, B, true, true},
        {"back then forward", {{Step::go, B}, {Step::back, {}}, {Step::forward, {}}}, {A, B}, 1, B, true, false},
        {"missing path", {{Step::go, s.root / "missing"}}, {A}, 0, A, false, false},
        {"link to the current folder", {{Step::go, s.root / "linkToA"}}, {A}, 0, A, false, false},
        {"the current folder again", {{Step::go, A}}, {A}, 0, A, false, false},
        {"back and forward at the ends", {{Step::back, {}}, {Step::forward, {}}}, {A}, 0, A, false, false},
        {"assigning the folder", {{Step::go, B}, {Step::assign, C}}, {A, B}, 1, C, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model per case keeps one case's history out of the next.
        FileExplorerState state(A);
        ASSERT_TRUE(waitUntil([&] { return idle(state); }));
        for (const auto& step : c.steps) {
            switch (step.kind) {
            case Step::go: state.navigateTo(step.target); break;
            case Step::back: state.goBack(); break;
            case Step::forward: state.goForward(); break;
            case Step::assign: state.setCurrentDirectory(step.target); break;
            }
        }
        // Checked without waiting for the listing, because history, index and current folder have
        // to change within the navigation call itself.
        EXPECT_EQ(state.history(), c.history);
        EXPECT_EQ(state.historyIndex(), c.index);
        EXPECT_EQ(state.currentDirectory(), c.current);
        EXPECT_EQ(state.canGoBack(), c.canGoBack);
        EXPECT_EQ(state.canGoForward(), c.canGoForward);
        ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    }
}

TEST(FileExplorerState, NavigationThatChangesNothingStartsNoLoad) {
    Scratch s;
    const fs::path A = s.make("A");
    fs::create_symlink(A, s.root / "linkToA");
    auto lister = std::make_shared<LatchLister>();
    FileExplorerState state(A, lister);
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    // Attached after the first load has finished, so the spy counts just the changes caused by the
    // calls below.
    QSignalSpy loading(&state, &FileExplorerState::isLoadingChanged);
    state.navigateTo(s.root / "missing");
    state.navigateTo(s.root / "linkToA");
    state.goUp();  // a real move: one load
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    // The single listing of A is the constructor's. The missing path and the link back to A added
    // none, though the link's text differs from the current path.
    EXPECT_EQ(lister->listCalls(A), 1);
    EXPECT_EQ(lister->listCalls(s.root), 1);
    // One load gives two signals: loading turns on, then off. A needless load from either of the
    // first two calls would push the count higher.
    EXPECT_EQ(loading.count(), 2);
}

TEST(FileExplorerState, UpToTheRootAndNoFurther) {
    // The path contains ".." to show that the start folder is normalised as well as resolved.
    FileExplorerState state("/tmp/../tmp");
    const fs::path tmp = resolvingSymlinks("/tmp");
    EXPECT_EQ(state.currentDirectory(), tmp);
    ASSERT_TRUE(state.canGoUp());
    // How deep the resolved /tmp lies depends on the system, so goUp is called three times. With a
    // depth of one, the first call reaches "/" and the other two must do nothing.
    state.goUp();
    state.goUp();
    state.goUp();
    ASSERT_EQ(state.currentDirectory(), "/");
    EXPECT_FALSE(state.canGoUp());
    EXPECT_EQ(state.history().back(), "/");
    // Going up is recorded like other navigation: the new folder is appended and becomes the
    // current entry.
    EXPECT_EQ(state.historyIndex(), static_cast<int>(state.history().size()) - 1);
    const auto before = state.history();
    state.goUp();
    EXPECT_EQ(state.history(), before);
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
}

// Loads of A, B and C finishing in every order: only C's entries ever appear,
// and the model reports loading until they do.
TEST(FileExplorerState, OnlyTheNewestLoadIsApplied) {
    Scratch s;
    const fs::path start = s.make("start"), A = s.make("A"), B = s.make("B"), C = s.make("C");
    for (const auto& [folder, file] : {std::pair{A, "a.txt"}, {B, "b.txt"}, {C, "c.txt"}})
        TestSupport::writeFile(folder / file, "x");
    // Indices into folders, where 2 stands for C. They start sorted because next_permutation
    // returns false once it wraps round, so a sorted start covers all six orders.
    std::vector<int> order{0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        auto lister = std::make_shared<LatchLister>();
        FileExplorerState state(start, lister);
        ASSERT_TRUE(waitUntil([&] { return idle(state); }));
        const std::vector<fs::path> folders{A, B, C};
        // Held before navigating, so that no listing can finish ahead of its turn.
        for (const auto& f : folders) lister->hold(f);
        QSignalSpy itemsSpy(&state, &FileExplorerState::itemsChanged);
        for (const auto& f : folders) state.navigateTo(f);
        // Waits until the three listings have begun. From here the order of the releases decides
        // which result comes back first, rather than the order in which the loads started.
        ASSERT_TRUE(waitUntil([&] { return lister->listCalls(A) + lister->listCalls(B) + lister->listCalls(C) == 3; }));
        bool cApplied = false;
        // For order 2 0 1, C is applied at once, and the later A and B must leave the model idle
        // with one change counted. For 0 1 2, A and B come back first, and the model must still be
        // loading with no change counted.
        for (int i : order) {
            const fs::path& f = folders[static_cast<size_t>(i)];
            lister->release(f);
            if (f == C) {
                ASSERT_TRUE(waitUntil([&] { return idle(state); }));
                cApplied = true;
            } else {
                // The condition is never true, so the wait runs for its full limit. A result that
                // must be ignored gives no signal to wait for.
                TestSupport::waitUntil([] { return false; }, 30);  // let the stale result arrive
                EXPECT_NE(state.isLoading(), cApplied);
                EXPECT_EQ(itemsSpy.count(), cApplied ? 1 : 0);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return idle(state); }));
        TestSupport::waitUntil([] { return false; }, 30);
        EXPECT_EQ(names(state.items()), std::vector<QString>{"c.txt"});
        // Three navigations yield one itemsChanged: starting a load does not emit it, and neither
        // do the two outdated results.
        EXPECT_EQ(itemsSpy.count(), 1);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(FileExplorerState, AListingThatFailsKeepsTheReasonUntilTheNextLoad) {
    Scratch s;
    const fs::path A = s.make("A");
    TestSupport::writeFile(A / "file.txt", "x");
    FileExplorerState state(A);
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    // Gives the failed load something to clear, so the empty selection below proves more than its
    // starting state.
    state.setSelectedURLs({A / "file.txt"});
    // A path that exists is accepted and enters the history even when it cannot be listed, unlike
    // a missing path, which navigateTo ignores. The failure shows up later, through the load.
    state.navigateTo(A / "file.txt");  // exists, but is no folder
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    EXPECT_TRUE(state.items().empty());
    EXPECT_TRUE(state.selectedURLs().empty());
    ASSERT_TRUE(state.loadError());
    EXPECT_EQ(*state.loadError(), "Not a directory");
    EXPECT_EQ(state.history().back(), A / "file.txt");
    // Loading A again succeeds, which clears the stored error and brings the entry back.
    state.goBack();
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    EXPECT_FALSE(state.loadError());
    EXPECT_EQ(state.items().size(), 1u);
}

TEST(FileExplorerState, RefreshKeepsQuerySortAndHistoryAndEmptiesTheSelection) {
    Scratch s;
    const fs::path A = s.make("A");
    for (const char* n : {"x1", "x2", "x3"}) TestSupport::writeFile(A / n, "x");
    auto lister = std::make_shared<LatchLister>();
    FileExplorerState state(A, lister);
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    state.setSearchQuery("x");
    state.setSortColumn(ExplorerSortColumn::size);
    state.setSortAscending(false);
    state.setSelectedURLs({A / "x1", A / "x2", A / "x3"});
    state.refresh();
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    EXPECT_TRUE(state.selectedURLs().empty());
    EXPECT_EQ(state.searchQuery(), "x");
    EXPECT_EQ(state.sortColumn(), ExplorerSortColumn::size);
    EXPECT_FALSE(state.sortAscending());
    EXPECT_EQ(state.history().size(), 1u);
    // One listing from the constructor and one from refresh. Changing the query or the sort works
    // on the entries already loaded.
    EXPECT_EQ(lister->listCalls(A), 2);
}

TEST(FileExplorerState, SortTable) {
    Scratch s;
    const fs::path F = s.make("F");
    struct Entry {
        const char* name;
        bool folder;
        int size;
        std::int64_t time;
    };
    // Visible entries have distinct times, so sorting by date has no ties. Sizes tie on purpose:
    // file2.txt and beta.zip both have 30 bytes.
    const std::vector<Entry> entries{
        {"sub1", true, 0, 1'600'000'500}, {"Sub2", true, 0, 1'600'000'600},
        {"file10.txt", false, 10, 1'600'000'300}, {"file2.txt", false, 30, 1'600'000'100},
        {"Alpha.pdf", false, 20, 1'600'000'200}, {"beta.zip", false, 30, 1'600'000'400},
        {"gamma", false, 5, 1'600'000'000}, {".hidden", false, 1, 1'600'000'000}, {".hiddenDir", true, 0, 0},
    };
    for (const auto& e : entries) {
        if (e.folder)
            fs::create_directory(F / e.name);
        else
            TestSupport::writeFile(F / e.name, std::string(static_cast<size_t>(e.size), 'x'));
        // Has to follow the write, which would otherwise replace the modification time with the
        // current one.
        setTime(F / e.name, e.time);
    }
    FileExplorerState state(F);
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    // Nine entries are created and two start with a dot, which leaves seven.
    ASSERT_EQ(state.items().size(), 7u);  // hidden entries are never listed
    for (const auto& i : state.items()) EXPECT_FALSE(i.name.startsWith('.'));

    // Each group lists names that compare equal under the column: they keep listing order.
    using Groups = std::vector<std::vector<QString>>;
    // Orders each group by position in state.items(), since the file system decides the listing
    // order and the table cannot fix it. This relies on items() staying in listing order while
    // sorting affects filteredItems() alone. Groups are copied because they are sorted in place.
    auto expected = [&](const Groups& groups) {
        std::vector<QString> out;
        for (auto group : groups) {
            std::stable_sort(group.begin(), group.end(), [&](const QString& a, const QString& b) {
                auto pos = [&](const QString& n) {
                    return std::find_if(state.items().begin(), state.items().end(),
                                        [&](const FileItem& i) { return i.name == n; }) - state.items().begin();
                };
                return pos(a) < pos(b);
            });
            out.insert(out.end(), group.begin(), group.end());
        }
        return out;
    };
    struct Case {
        ExplorerSortColumn column;
        bool ascending;
        Groups groups;
    };
    // Folders come first in both directions. Names compare without case and with numbers by value,
    // so sub1 precedes Sub2 and file2.txt precedes file10.txt. By size upwards the files run 5,
    // 10, 20, then the tie at 30. Descending is not a plain reversal: tied entries keep their
    // listing order, and folders tie with one another under size and kind.
    const std::vector<Case> cases{
        {ExplorerSortColumn::name, true, {{"sub1"}, {"Sub2"}, {"Alpha.pdf"}, {"beta.zip"}, {"file2.txt"}, {"file10.txt"}, {"gamma"}}},
        {ExplorerSortColumn::name, false, {{"Sub2"}, {"sub1"}, {"gamma"}, {"file10.txt"}, {"file2.txt"}, {"beta.zip"}, {"Alpha.pdf"}}},
        {ExplorerSortColumn::date, true, {{"sub1"}, {"Sub2"}, {"gamma"}, {"file2.txt"}, {"Alpha.pdf"}, {"file10.txt"}, {"beta.zip"}}},
        {ExplorerSortColumn::date, false, {{"Sub2"}, {"sub1"}, {"beta.zip"}, {"file10.txt"}, {"Alpha.pdf"}, {"file2.txt"}, {"gamma"}}},
        {ExplorerSortColumn::size, true, {{"sub1", "Sub2"}, {"gamma"}, {"file10.txt"}, {"Alpha.pdf"}, {"file2.txt", "beta.zip"}}},
        {ExplorerSortColumn::size, false, {{"sub1", "Sub2"}, {"file2.txt", "beta.zip"}, {"Alpha.pdf"}, {"file10.txt"}, {"gamma"}}},
        {ExplorerSortColumn::kind, true, {{"sub1", "Sub2"}, {"gamma"}, {"Alpha.pdf"}, {"file10.txt", "file2.txt"}, {"beta.zip"}}},
        {ExplorerSortColumn::kind, false, {{"sub1", "Sub2"}, {"beta.zip"}, {"file10.txt", "file2.txt"}, {"Alpha.pdf"}, {"gamma"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.column).toStdString() << (c.ascending ? " up" : " down"));
        state.setSortColumn(c.column);
        state.setSortAscending(c.ascending);
        EXPECT_EQ(names(state.filteredItems()), expected(c.groups));
    }
}

TEST(FileExplorerState, FilterMatchesNamesOnlyAndIsCachedUntilSomethingChanges) {
    Scratch s;
    const fs::path F = s.make("F");
    for (const char* n : {"annual report.pdf", "REPORT.txt", "summary.txt", "Reports"}) TestSupport::writeFile(F / n, "x");
    FileExplorerState state(F);
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    QSignalSpy filtered(&state, &FileExplorerState::filteredItemsChanged);
    // Reading the result twice returns the same object and emits nothing; filteredItemsChanged
    // belongs to changes, not to reads.
    const auto* cached = &state.filteredIndices();
    EXPECT_EQ(&state.filteredIndices(), cached);
    EXPECT_EQ(filtered.count(), 0);

    struct Case {
        QString query;
        std::vector<QString> names;
    };
    // The query is trimmed, tabs and newlines included, and matched without case as one piece of
    // text. "pdf report" therefore finds nothing, although "annual report.pdf" contains both
    // words. A query of blanks alone shows everything.
    const std::vector<Case> cases{
        {"  report ", {"annual report.pdf", "REPORT.txt", "Reports"}},
        {"\treport.t\n", {"REPORT.txt"}},
        {"   ", {"annual report.pdf", "REPORT.txt", "Reports", "summary.txt"}},
        {"pdf report", {}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        state.setSearchQuery(c.query);
        EXPECT_EQ(names(state.filteredItems()), c.names) << c.query.toStdString();
        EXPECT_EQ(state.items().size(), 4u);
    }
    // One signal per query, even for the last one, where the result was empty before and stays
    // empty.
    EXPECT_EQ(filtered.count(), static_cast<int>(cases.size()));
}

TEST(FileExplorerState, PlacesUnderAnInjectedHome) {
    Scratch s;
    const fs::path home = s.make("home");
    s.make("apps");
    // The table holds a root mount, a proc mount and a mounted volume. The first becomes "File
    // System", the second gives no row, and the third is named after the last part of its mount
    // point.
    TestSupport::writeFile(s.root / "mountinfo",
                           "1 0 0:1 / / rw - ext4 /dev/sda1 rw\n"
                           "2 1 0:2 / /proc rw - proc proc rw\n"
                           "3 1 8:1 / /media/demo/Backup rw - ext4 /dev/sdb1 rw\n");
    ExplorerPlaces& places = ExplorerPlaces::shared();
    // The places are shared by the whole process, so they are copied here and put back at the end
    // for the tests that follow.
    const ExplorerPlaces saved = places;
    fs::create_symlink(home, s.root / "homeLink");
    places.home = s.root / "homeLink";
    places.mountInfo = s.root / "mountinfo";
    places.applications = s.root / "apps";

    EXPECT_EQ(FileExplorerState::realHomeDirectory(), home);
    auto rows = FileExplorerState::standardLocations();
    // Paths build on the resolved home, not on homeLink. Downloads, Documents and Desktop are
    // listed although the test never creates them.
    std::vector<LocationItem> expected{
        {"Home", home, "house.fill", true},
        {"Downloads", home / "Downloads", "arrow.down.circle.fill", true},
        {"Documents", home / "Documents", "doc.fill", true},
        {"Desktop", home / "Desktop", "desktopcomputer", true},
        {"Applications", s.root / "apps", "app.dashed", true},
        {"File System", "/", "internaldrive.fill", true},
        {"Backup", "/media/demo/Backup", "internaldrive.fill", true},
    };
    EXPECT_EQ(rows, expected);

    places.applications = s.root / "noApps";
    places.mountInfo = s.root / "noMountinfo";
    rows = FileExplorerState::standardLocations();
    // Without an applications folder its row disappears, and without a mount table so do "File
    // System" and the volumes. Home and its three subfolders remain.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.back().name, "Desktop");
    places = saved;
}

TEST(FileExplorerState, FolderTreeListsSortedVisibleSubfolders) {
    Scratch s;
    const fs::path T = s.make("T");
    for (const char* n : {"beta", "Alpha", "gamma", "item10", "item2", ".hidden"}) fs::create_directory(T / n);
    TestSupport::writeFile(T / "file.txt", "x");
    fs::create_directories(T / "Alpha/inner");
    TestSupport::writeFile(T / "Alpha/inner/deep.txt", "x");
    fs::create_symlink(T / "Alpha", T / "zlink");
    FileExplorerState state(T);
    ASSERT_TRUE(waitUntil([&] { return state.subfoldersMap().count(T) && !state.hasSubfolderLoad(T); }));
    // Digits sort by value, so item2 comes before item10. The plain file and the hidden folder are
    // left out, while a link to a folder counts as a folder.
    const std::vector<fs::path> expected{T / "Alpha", T / "beta", T / "gamma", T / "item2", T / "item10", T / "zlink"};
    EXPECT_EQ(state.subfoldersMap().at(T), expected);

    // A link is listed under its own path and expanded under its target.
    state.expandFolder(T / "zlink");
    EXPECT_TRUE(state.isFolderExpanded(T / "Alpha"));
    ASSERT_TRUE(waitUntil([&] { return state.subfoldersMap().count(T / "Alpha") > 0; }));
    EXPECT_EQ(state.subfoldersMap().at(T / "Alpha"), std::vector<fs::path>{T / "Alpha/inner"});
    EXPECT_FALSE(state.subfoldersMap().count(T / "zlink"));

    // Collapsing keeps the cached list; expanding again loads it afresh.
    state.toggleFolderExpansion(T / "Alpha");
    EXPECT_FALSE(state.isFolderExpanded(T / "Alpha"));
    EXPECT_TRUE(state.subfoldersMap().count(T / "Alpha"));
    state.toggleFolderExpansion(T / "Alpha");
    EXPECT_TRUE(state.isFolderExpanded(T / "Alpha"));
    EXPECT_TRUE(state.hasSubfolderLoad(T / "Alpha"));
    // Waits on the load rather than on the map entry, which is still there from the first
    // expansion and would end the wait at once.
    ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(T / "Alpha"); }));

    // An unreadable or vanished folder gets an empty list.
    state.loadSubfolders(T / "vanished");
    ASSERT_TRUE(waitUntil([&] { return state.subfoldersMap().count(T / "vanished") > 0; }));
    // The entry exists but is empty, which keeps a folder that was tried apart from one that was
    // never loaded.
    EXPECT_TRUE(state.subfoldersMap().at(T / "vanished").empty());
}

TEST(FileExplorerState, TwoQuickTreeLoadsStoreTheSecondOnly) {
    Scratch s;
    const fs::path T = s.make("T"), F = s.make("T/F");
    auto lister = std::make_shared<LatchLister>();
    FileExplorerState state(T, lister);
    ASSERT_TRUE(waitUntil([&] { return idle(state) && !state.hasSubfolderLoad(T); }));
    // Makes the answer name the call that produced it. F has no subfolders on disk, so F/call2 can
    // come only from the second load.
    lister->numberSubfolderCalls(F);
    lister->hold(F);
    state.loadSubfolders(F);
    ASSERT_TRUE(waitUntil([&] { return lister->subfolderCalls(F) == 1; }));  // the first load is listing
    state.loadSubfolders(F);
    // Both loads are now under way and held. One release frees them together, and the result must
    // be the same whichever finishes first.
    ASSERT_TRUE(waitUntil([&] { return lister->subfolderCalls(F) == 2; }));
    lister->release(F);
    ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(F); }));
    TestSupport::waitUntil([] { return false; }, 30);
    EXPECT_EQ(state.subfoldersMap().at(F), std::vector<fs::path>{F / "call2"});
}

TEST(FileExplorerState, RefreshReloadsTheBranchOnlyWhenExpanded) {
    Scratch s;
    const fs::path T = s.make("T");
    auto lister = std::make_shared<LatchLister>();
    FileExplorerState state(T, lister);
    ASSERT_TRUE(waitUntil([&] { return idle(state) && !state.hasSubfolderLoad(T); }));
    EXPECT_EQ(lister->subfolderCalls(T), 1);
    state.refresh();
    ASSERT_TRUE(waitUntil([&] { return idle(state) && !state.hasSubfolderLoad(T); }));
    EXPECT_EQ(lister->subfolderCalls(T), 2);
    // Collapses T, so the next refresh lists the folder's contents but leaves its branch of the
    // tree alone.
    state.toggleFolderExpansion(T);
    state.refresh();
    ASSERT_TRUE(waitUntil([&] { return idle(state); }));
    // The tree load that must not happen offers nothing to wait for, so the test allows it time to
    // appear.
    TestSupport::waitUntil([] { return false; }, 30);
    EXPECT_EQ(lister->subfolderCalls(T), 2);
    // The constructor and both refreshes list T; expansion has no bearing on the main listing.
    EXPECT_EQ(lister->listCalls(T), 3);
}

TEST(FileExplorerState, TreeCacheIsPrunedToExpandedFoldersAt120) {
    Scratch s;
    const fs::path T = s.make("T");
    std::vector<fs::path> folders;
    for (int i = 0; i < 125; ++i) folders.push_back(s.make("T/f" + std::to_string(i)));
    FileExplorerState state(T);  // T expanded: entry 1
    // Loads one folder at a time, so the map grows by one entry per call. loadSubfolders does not
    // expand the folder, which leaves these entries open to pruning.
    auto loadAndWait = [&](const fs::path& f) {
        state.loadSubfolders(f);
        ASSERT_TRUE(waitUntil([&] { return !state.hasSubfolderLoad(f) && state.subfoldersMap().count(f); }));
    };
    ASSERT_TRUE(waitUntil([&] { return state.subfoldersMap().count(T) > 0; }));
    state.expandFolder(folders[0]);  // entry 2, expanded
    ASSERT_TRUE(waitUntil([&] { return state.subfoldersMap().count(folders[0]) > 0; }));
    // T and folders[0] are two entries, and 117 more make 119.
    for (int i = 1; i <= 117; ++i) loadAndWait(folders[static_cast<size_t>(i)]);
    EXPECT_EQ(state.subfoldersMap().size(), 119u);
    loadAndWait(folders[118]);
    EXPECT_EQ(state.subfoldersMap().size(), 120u);  // stored without pruning
    // The next result first drops every folder that is not expanded, then stores
    // its own entry even though its folder was collapsed meanwhile.
    state.expandFolder(folders[119]);
    state.toggleFolderExpansion(folders[119]);
    ASSERT_TRUE(waitUntil([&] { return state.subfoldersMap().count(folders[119]) > 0; }));
    std::vector<fs::path> keys;
    for (const auto& [k, v] : state.subfoldersMap()) keys.push_back(k);
    // Of the 120 entries, the 118 collapsed ones, folders 1 to 118, are dropped. T and folders[0]
    // survive because they are expanded, and folders[119] is stored after the pruning. The list is
    // sorted because the keys are read in the map's order.
    std::vector<fs::path> expected{T, folders[0], folders[119]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);
    loadAndWait(folders[120]);
    // Three entries are well below the limit, so the fourth is added without pruning and the
    // collapsed folders[119] stays.
    EXPECT_EQ(state.subfoldersMap().size(), 4u);
}

TEST(ExplorerBreadcrumbs, RootHomeAndResolvedPaths) {
    Scratch s;
    const fs::path home = s.make("users/demo");
    const fs::path docs = s.make("users/demo/Documents");
    fs::create_symlink(docs, s.root / "docsLink");

    auto crumbs = pathBreadcrumbs(docs, home);
    // Also guards the step of three back from the end below. How many crumbs precede "users"
    // depends on where the scratch folder lies, so only the first and the last three are compared
    // by name.
    ASSERT_GE(crumbs.size(), 4u);
    EXPECT_EQ(crumbs.front(), (Breadcrumb{"File System", "/"}));
    const std::vector<Breadcrumb> tail(crumbs.end() - 3, crumbs.end());
    EXPECT_EQ(tail, (std::vector<Breadcrumb>{{"users", s.root / "users"}, {"Home", home}, {"Documents", docs}}));
    // Each crumb leads to the parent of the next, so no level is skipped or repeated.
    for (size_t i = 1; i < crumbs.size(); ++i) EXPECT_EQ(crumbs[i].url.parent_path(), crumbs[i - 1].url);

    EXPECT_EQ(pathBreadcrumbs(s.root / "docsLink", home), crumbs);  // a link shows its resolved path
    EXPECT_EQ(pathBreadcrumbs("/", home), (std::vector<Breadcrumb>{{"File System", "/"}}));
}

TEST(ExplorerSortColumn, RawValuesInCaseOrder) {
    // Must follow the order of kExplorerSortColumns, since the loop pairs the two by index and
    // checks the conversion both ways.
    const std::vector<QString> raw{"Name", "Date Modified", "Size", "Kind"};
    for (std::size_t i = 0; i < kExplorerSortColumns.size(); ++i) {
        EXPECT_EQ(rawValue(kExplorerSortColumns[i]), raw[i]);
        EXPECT_EQ(explorerSortColumn(raw[i]), kExplorerSortColumns[i]);
    }
    // Lookup needs the exact text: another case, a shortened name, an empty string or a trailing
    // blank gives no column.
    for (const char* other : {"name", "Date", "", "Kind "}) EXPECT_FALSE(explorerSortColumn(other)) << other;
}
