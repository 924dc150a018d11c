#pragma once
// The right-hand pane of the home explorer: a toolbar (back, forward, up, the
// path bar, the filter field, refresh), the banner of the home view's running
// operation, sortable column headers, the rows of the current folder (or a
// loading, empty or unreadable placeholder) and a status line with counts and
// the selected entry. It reads and drives a FileExplorerState and keeps only
// the row under the pointer; the three file actions come from the home view.
//
// Files: ExplorerFileListView.cpp (layout and bindings),
// ExplorerFileListView+Toolbar.cpp (navigation, path bar, filter),
// ExplorerFileListView+Rows.cpp (table, selection, hover, open, menu).
#include "Features/Home/FileExplorer/ExplorerFileRowActions.h"
#include "Features/Home/FileExplorer/ExplorerSortColumn.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTableView;
class QToolButton;
class QWidget;

namespace Zolvane {

class ExplorerFileListModel;
class FileExplorerState;

class ExplorerFileListView : public QWidget {
    Q_OBJECT
public:
    using OpenArchiveAction = std::function<void(const std::filesystem::path& file)>;
    using CompressAction = std::function<void(const std::vector<std::filesystem::path>& files, FileExplorerState& state)>;
    using ExtractAction = std::function<void(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                             const std::optional<QString>& containerName, FileExplorerState& state)>;

    ExplorerFileListView(FileExplorerState* state, OpenArchiveAction onOpenArchive = {}, CompressAction onCompress = {},
                         ExtractAction onExtract = {}, QWidget* parent = nullptr);
    ~ExplorerFileListView() override;

    FileExplorerState* state() const { return state_; }
    ExplorerFileListModel* model() const { return model_; }
    QTableView* table() const { return table_; }

    // What is shown in place of the rows.
    enum class Content { loading, rows, empty };
    Content content() const;

    // The actions a row gets (the pane's own, bound to the model).
    ExplorerRowActions rowActions(const FileItem& item) const;
    // The context menu of a row, built as a right click would (tests and screenshots).
    QMenu* makeContextMenu(int row);
    // The row under the pointer, or -1.
    int hoveredRow() const;

    // The date column's width without its gap to the next column: 140, or
    // more when the longest date of the user's locale needs it in the list's
    // date font, so the time is never cut off.
    static int dateColumnWidth(const QFont& base);

private:
    QWidget* makeToolbar();
    QWidget* makeBanner();
    QWidget* makeHeaders();
    QWidget* makeContent();
    QWidget* makeRowsTable();
    QWidget* makeStatusBar();
    void updateNavigation();
    void updatePathBar();
    void updateFilterSymbols();
    void updateBanner();
    void updateHeaders();
    void updateContent();
    void updateCounts();
    void updateSelectionText();
    void selectionFromState();
    void selectionFromTable();
    void setHoveredUrl(std::optional<std::filesystem::path> url);
    void setHoveredRow(int row);
    void openRow(int row);
    void headerClicked(ExplorerSortColumn column);
    void showContextMenu(const QPoint& position);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    QPointer<FileExplorerState> state_;
    OpenArchiveAction onOpenArchive_;
    CompressAction onCompress_;
    ExtractAction onExtract_;
    std::optional<std::filesystem::path> hoveredURL_;
    int hoveredRow_ = -1;
    bool syncingSelection_ = false;

    ExplorerFileListModel* model_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QToolButton* up_ = nullptr;
    QWidget* pathBar_ = nullptr;
    QHBoxLayout* crumbs_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QAction* searchSymbol_ = nullptr;
    QAction* clearFilter_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QWidget* banner_ = nullptr;
    QWidget* bannerDivider_ = nullptr;
    QLabel* bannerText_ = nullptr;
    std::vector<std::pair<ExplorerSortColumn, QToolButton*>> headers_;
    QStackedWidget* stack_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    QLabel* itemCount_ = nullptr;
    QLabel* folderCount_ = nullptr;
    QWidget* archiveCount_ = nullptr;
    QLabel* archiveCountText_ = nullptr;
    QLabel* selection_ = nullptr;
};

}  // namespace Zolvane
