// The archive table: rows with and without "..", the selection kept across
// reloads and sorts, the header's sort and column menu, cells and double-clicks.
#include "ArchiveContentTestSupport.h"

#include "Core/AppStorageKeys.h"
#include "Core/Utilities/SystemHelper.h"
#include "Features/ArchiveContentViewer/ArchiveTableModel.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Platform/UserDefaults.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>

using namespace ContentTest;
using Zolvane::ArchiveTableModel;
using Zolvane::ArchiveTableView;
using Zolvane::ArchiveViewerColumn;

namespace {

Platform::UserDefaults& defaults() { return Platform::UserDefaults::standard(); }

// Flattens the selection's ranges into row numbers. A range covers a block of cells, and two
// ranges can touch the same row in different columns, so the set keeps one number per row.
std::set<int> selectedRows(const ArchiveTableModel& model) {
    std::set<int> rows;
    for (const QItemSelectionRange& range : model.selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.insert(row);
    return rows;
}

std::vector<std::string> selectedNames(const Core::ArchiveState& state) {
    return StateTest::names(state.selectedItems());
}

// Reads the display text of column 0 from top to bottom, so a ".." row shows up in the result like
// an entry and shifts the others down by one.
std::vector<std::string> rowNames(const ArchiveTableModel& model) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.push_back(model.data(model.index(row, 0)).toString().toStdString());
    return names;
}

// A reload is requested by raising the state's flag and is over once the flag is down again. Rows
// and selection are compared after this wait, since before it they may still belong to the
// previous folder, search or sort order.
bool reloaded(const Core::ArchiveState& state) { return waitUntil([&] { return !state.isReloadNeeded(); }); }

class ArchiveTable : public ContentTestCase {};

}  // namespace

TEST_F(ArchiveTable, RowsFollowTheStateThroughResetsAndTheModelStaysConsistent) {
    Fixture f;
    ArchiveTableModel model(&f.state);
    // Checks the model's signals and indexes on each change for the rest of the test. In Fatal
    // mode the first inconsistency aborts the run. It is declared after the model, so it is
    // destroyed first and does not watch a model that is going away.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 5) << "what the state lists shows at once";
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"docs", "inner.zip", "notes.txt", "photo.jpg", "README"}));

    // The setting changes while the model already exists, and the reload that entering "docs"
    // causes picks it up: three files plus ".." give four rows.
    defaults().set(Core::Keys::showParentRow, true);
    f.enter("docs");
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"..", "a.txt", "b.txt", "c.txt"}));

    // The setting is still on here, so the missing ".." comes from the search alone. Within "docs"
    // just "b.txt" matches.
    f.state.search("b");
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_FALSE(model.showsParentRow()) << "no \"..\" while searching";
    EXPECT_EQ(rowNames(model), (std::vector<std::string>{"b.txt"}));

    // The search is ended before going up, so the check that follows sees the root without ".."
    // for being the root, not because a search is active.
    f.state.search("");
    f.state.openParent();
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_FALSE(model.showsParentRow()) << "no \"..\" at the root";

    f.state.clean();
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_EQ(model.rowCount(), 0) << "no current folder, no rows";
}

TEST_F(ArchiveTable, ARestoredSelectionSkipsTheParentRowAndTheParentRowAloneSelectsNothing) {
    // Set before the model is built, so that ".." takes row 0 in "docs" and the files a, b and c
    // follow at rows 1, 2 and 3.
    defaults().set(Core::Keys::showParentRow, true);
    Fixture f;
    ArchiveTableModel model(&f.state);
    f.enter("docs");
    ASSERT_TRUE(reloaded(f.state));

    f.state.setSelectedItems({f.tree["docs/a.txt"], f.tree["docs/c.txt"]});
    // The selection was put into the state, not into the table. Raising the flag by hand makes the
    // model rebuild its rows and select those that match the state's entries: "a.txt" at 1 and
    // "c.txt" at 3. Without the offset for "..", they would land on 0 and 2.
    f.state.setIsReloadNeeded(true);
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_EQ(selectedRows(model), (std::set<int>{1, 3}));
    EXPECT_EQ(selectedNames(f.state), (std::vector<std::string>{"a.txt", "c.txt"}));

    // Selects the ".." row across columns 0 to 4, as a row click would, and drops the two files
    // selected before. The parent row stands for no selectable entry, so the state's selection
    // becomes empty. The check follows directly, without a reload in between.
    model.selectionModel()->select(QItemSelection(model.index(0, 0), model.index(0, 4)),
                                   QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(f.state.selectedItems().empty());

    // A selected entry that is no longer listed leaves the selection.
    f.state.setSelectedItems({f.tree["docs/b.txt"], f.tree["notes.txt"]});
    // "notes.txt" lies in the root and has no row in "docs", so the reload can restore "b.txt"
    // alone, at row 2. The state's own list has to shrink with it, or later actions would reach an
    // entry the user cannot see selected.
    f.state.setIsReloadNeeded(true);
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_EQ(selectedRows(model), (std::set<int>{2}));
    EXPECT_EQ(selectedNames(f.state), (std::vector<std::string>{"b.txt"}));
    // The same with nothing left to restore: the table and the state both end up with an empty
    // selection.
    f.state.setSelectedItems({f.tree["notes.txt"]});
    f.state.setIsReloadNeeded(true);
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_TRUE(selectedRows(model).empty());
    EXPECT_TRUE(f.state.selectedItems().empty());
}

TEST_F(ArchiveTable, HeaderClicksSortBySizeUpThenDownAndKeepTheSameEntriesSelected) {
    Fixture f;
    ArchiveTableView view(&f.state);
    view.resize(800, 400);
    // The view is sized and shown first because the click position further down is computed from
    // the header's real geometry.
    view.show();
    ArchiveTableModel& model = *view.tableModel();
    ASSERT_TRUE(reloaded(f.state));
    f.state.setSelectedItems({f.tree["notes.txt"], f.tree["README"]});
    f.state.setIsReloadNeeded(true);
    ASSERT_TRUE(reloaded(f.state));

    QHeaderView* header = view.horizontalHeader();
    const int section = static_cast<int>(ArchiveViewerColumn::uncompressedSize);
    // The section's left edge plus 20 pixels falls inside the section and clear of its border,
    // where a press would start a column resize instead of a sort. Half the height centres the
    // click vertically.
    const QPoint inSection(header->sectionViewportPosition(section) + 20, header->height() / 2);
    // The cases depend on their order: the first click on the column sorts upwards and the second
    // click on the same column reverses it.
    struct Case {
        bool ascending;
        std::vector<std::string> order;
    };
    // Folders have no size of their own: "docs" counts as its stored 0.
    const Case cases[] = {{true, {"docs", "README", "notes.txt", "photo.jpg", "inner.zip"}},
                          {false, {"inner.zip", "photo.jpg", "notes.txt", "README", "docs"}}};
    for (const Case& c : cases) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, inSection);
        ASSERT_TRUE(reloaded(f.state));
        // The click stores the column and its direction in the settings, which is where the sort
        // order is kept, so they are checked along with the rows.
        EXPECT_EQ(defaults().string(Core::Keys::defaultOrderColumn), std::optional<std::string>("uncompressedSize"));
        EXPECT_EQ(defaults().boolValue(Core::Keys::defaultOrderColumnAscending), c.ascending);
        EXPECT_EQ(rowNames(model), c.order);
        // The selection must follow the entries, not the row numbers. Upwards "README" and
        // "notes.txt" are at rows 1 and 2, downwards "notes.txt" and "README" are at 2 and 3, so
        // the expected set is worked out from the order of the case.
        std::set<int> expected;
        for (std::size_t i = 0; i < c.order.size(); ++i)
            if (c.order[i] == "notes.txt" || c.order[i] == "README") expected.insert(static_cast<int>(i));
        EXPECT_EQ(selectedRows(model), expected);
        EXPECT_EQ(header->sortIndicatorSection(), section);
        EXPECT_EQ(header->sortIndicatorOrder(), c.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    // The order in which the state lists its selection is not part of the check, so the names are
    // sorted first. Uppercase sorts before lowercase in a byte comparison, hence "README" before
    // "notes.txt".
    auto names = selectedNames(f.state);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"README", "notes.txt"}));
}

TEST_F(ArchiveTable, TheHeaderMenuWritesColumnSettingsAndSettingsShowColumns) {
    Fixture f;
    ArchiveTableView view(&f.state);
    // The enum values double as the header's section numbers, which is why they can be cast and
    // passed to isColumnHidden.
    const int permissions = static_cast<int>(ArchiveViewerColumn::posixPermissions);
    const int size = static_cast<int>(ArchiveViewerColumn::uncompressedSize);
    EXPECT_TRUE(view.isColumnHidden(permissions)) << "permissions are off by default";
    EXPECT_FALSE(view.isColumnHidden(size));

    // The caller owns the menu that is returned, so the smart pointer deletes it at the end of the
    // test.
    std::unique_ptr<QMenu> menu(view.makeHeaderMenu());
    QStringList titles;
    for (QAction* action : menu->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Packed Size", "Size", "Date Modified", "Permissions"})) << "\"name\" is not offered";
    // Index 1 relies on the title list compared just above. If an entry is added before "Size",
    // both have to change.
    menu->actions()[1]->trigger();  // Size: shown -> hidden
    // Asking whether the key exists separates a stored false from a value that was not written at
    // all.
    EXPECT_TRUE(defaults().contains(Core::Keys::showColumnUncompressedSize));
    EXPECT_FALSE(defaults().boolValue(Core::Keys::showColumnUncompressedSize));
    EXPECT_TRUE(view.isColumnHidden(size));

    // The other direction: a setting written from elsewhere changes the columns of a view that
    // already exists, with no reload and no wait.
    defaults().set(Core::Keys::showColumnPosixPermissions, true);
    EXPECT_FALSE(view.isColumnHidden(permissions));
    defaults().set(Core::Keys::showColumnUncompressedSize, true);
    EXPECT_FALSE(view.isColumnHidden(size));
}

TEST_F(ArchiveTable, CellsOfEachKindOfEntry) {
    using T = Core::ArchiveItemType;
    StateTest::Tree tree;
    const auto date = Core::ArchiveItem::Date(std::chrono::seconds(1600000000));
    struct Case {
        const char* name;
        T type;
        std::optional<std::int64_t> mode;
        bool hasSizes;
        bool hasPermissions;
    };
    // The modes probe the limits of what is shown as permissions. 0 and 65535 get text, while -1
    // and 65536, one step outside on either side, leave the cell empty just like an entry without
    // a mode. The folder row shows permissions but neither sizes nor a date.
    const Case cases[] = {
        {"folder", T::directory, 040755, false, true},
        {"inner.zip", T::archive, 0100644, true, true},
        {"Makefile", T::file, std::nullopt, true, false},
        {"minus.txt", T::file, -1, true, false},
        {"zero.txt", T::file, 0, true, true},
        {"max.txt", T::file, 65535, true, true},
        {"beyond.txt", T::file, 65536, true, false},
    };
    for (const Case& c : cases) {
        // The entries share the same sizes and date, so an empty cell can come only from the kind
        // of entry and not from missing data. The folder too is given 1500 and 2500, and its size
        // cells must still be blank.
        auto item = std::make_shared<Core::ArchiveItem>(0, c.name, std::string(c.name), c.type, tree.root->id(), 1500,
                                                        2500, date, c.mode);
        // An entry has to be registered in three places: as a child id of its folder, in the id
        // map that the state resolves ids with, and in the path lookup of the test tree.
        tree.root->addChild(item->id());
        tree.entries[item->id()] = item;
        tree.byPath[c.name] = item;
    }
    State state;
    state.show(tree.root, tree.entries, "/tmp/cells.zip");
    state.setIsReloadNeeded(true);
    ArchiveTableModel model(&state);
    // Rebuilds the rows within the call, so no wait is needed before reading them.
    model.reloadNow();
    // The expected texts come from the same helper as the cells, so the test checks which value
    // goes where and not how a size or date is written.
    const QString packed = Zolvane::SystemHelper::shared().format(1500);
    const QString unpacked = Zolvane::SystemHelper::shared().format(2500);
    const QString dateText = Zolvane::SystemHelper::shared().formatDate(date);
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto item = model.item(row);
        ASSERT_TRUE(item);
        // Rows are matched to their case by name, which keeps the test independent of the sort
        // order. The search result can be dereferenced because the listed entries were all built
        // from these cases.
        const Case& c = *std::find_if(std::begin(cases), std::end(cases),
                                      [&](const Case& k) { return item->name() == k.name; });
        SCOPED_TRACE(c.name);
        auto cell = [&](ArchiveViewerColumn column, int role = Qt::DisplayRole) {
            return model.data(model.index(row, static_cast<int>(column)), role);
        };
        EXPECT_EQ(cell(ArchiveViewerColumn::name).toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(cell(ArchiveViewerColumn::compressedSize).toString(), c.hasSizes ? packed : QString());
        EXPECT_EQ(cell(ArchiveViewerColumn::uncompressedSize).toString(), c.hasSizes ? unpacked : QString());
        EXPECT_EQ(cell(ArchiveViewerColumn::modificationDate).toString(), c.hasSizes ? dateText : QString());
        // The mode is dereferenced only where hasPermissions is true, and those cases all carry
        // one.
        EXPECT_EQ(cell(ArchiveViewerColumn::posixPermissions).toString(),
                  c.hasPermissions ? Zolvane::SystemHelper::formatPosixPermissions(*c.mode) : QString());
        EXPECT_FALSE(cell(ArchiveViewerColumn::name, ArchiveTableModel::DimmedRole).toBool());
        EXPECT_FALSE(cell(ArchiveViewerColumn::name, Qt::DecorationRole).value<QIcon>().isNull());
        EXPECT_TRUE(item->icon().isValid()) << "the icon is cached on the entry";
        // The alignment may also contain a vertical flag, so it is masked and just the horizontal
        // part is compared.
        EXPECT_EQ(cell(ArchiveViewerColumn::uncompressedSize, Qt::TextAlignmentRole).value<Qt::Alignment>() &
                      Qt::AlignRight,
                  Qt::AlignRight);
    }
    // Folders get the folder icon; the files' icons came from one lookup per extension.
    EXPECT_EQ(model.iconLookups(), 6u);
    // Of the seven entries, six are files and count as icon lookups. Their extensions come down to
    // three: "zip" once, "txt" four times, and "Makefile" with none.
    EXPECT_EQ(model.distinctIconExtensions(), 3u) << "zip, txt and none";
}

TEST_F(ArchiveTable, HiddenEntriesAndTheParentRowAreDimmed) {
    defaults().set(Core::Keys::showParentRow, true);
    Fixture f;
    // Hidden files are switched on so that ".hidden" is listed. It sorts directly after "..",
    // which puts the two dimmed rows at 0 and 1, the range the loop tests with row <= 1.
    f.state.setShowsHiddenFiles(true);
    ArchiveTableModel model(&f.state);
    f.enter("docs");
    model.reloadNow();
    ASSERT_EQ(rowNames(model), (std::vector<std::string>{"..", ".hidden", "a.txt", "b.txt", "c.txt"}));
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            EXPECT_EQ(model.data(model.index(row, column), ArchiveTableModel::DimmedRole).toBool(), row <= 1)
                << row << "," << column;
}

TEST_F(ArchiveTable, DoubleClicksOpenFoldersAndGoUpFromTheParentRow) {
    defaults().set(Core::Keys::showParentRow, true);
    Fixture f;
    ArchiveTableView view(&f.state);
    view.resize(800, 400);
    view.show();
    ASSERT_TRUE(reloaded(f.state));
    // Finds the middle of the row's first cell in viewport coordinates, which is what the mouse
    // events sent to the viewport need.
    auto doubleClickRow = [&](int row) {
        const QPoint at = view.visualRect(view.model()->index(row, 0)).center();
        // As a mouse sends it: a click, then the second press as a double-click.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at);
    };
    // Row 0 is "docs" even though the parent row is switched on, because the root shows no "..".
    doubleClickRow(0);  // "docs"
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedItem() == f.tree["docs"]; }));
    // Opening the folder and refilling the table are separate steps. Without this second wait, row
    // 0 could still be "docs" when the next double-click arrives.
    ASSERT_TRUE(reloaded(f.state));
    EXPECT_TRUE(view.tableModel()->showsParentRow());
    doubleClickRow(0);  // ".."
    ASSERT_TRUE(waitUntil([&] { return f.state.selectedItem() == f.tree.root; }));

    // Below the last row and on the header: nothing.
    view.tableModel()->activate(-1);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, QPoint(20, view.viewport()->height() - 5));
    QTest::mouseDClick(view.horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    // Opening runs asynchronously, so the event loop gets 50 ms in which a wrongly started one
    // would show. Checking at once would pass even if a click had started something.
    ContentTest::spin(50);
    EXPECT_EQ(f.state.selectedItem(), f.tree.root);
}
