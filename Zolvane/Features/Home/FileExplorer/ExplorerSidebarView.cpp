/*
 * Builds the explorer's sidebar as one scroll area with three sections: locations, a folder tree
 * and recent archives. Clicks on locations and tree nodes go to the shared explorer state; when
 * its current directory changes, the sidebar reads the home folder and volumes again, rebuilds the
 * location rows and hands the tree model new roots. The tree view follows its model by opening all
 * nodes and fixing its own height, which leaves scrolling to the outer area. Recent archives are
 * loaded when the sidebar is shown, and a click on one goes to the callback given at construction.
 */
#include "Features/Home/FileExplorer/ExplorerSidebarView.h"

#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/RecentArchives.h"
#include "Core/Utilities/Text.h"
#include "Features/Home/FileExplorer/FolderTreeModel.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace Zolvane {

namespace {

QColor secondary(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

QColor withAlpha(QColor color, qreal alpha) {
    // Multiplies the alpha the colour already has instead of replacing it, so a translucent
    // palette colour stays fainter than an opaque one: 0.5 scaled by 0.8 gives 0.4.
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

// Sizes are given against a 13-point body text and scaled to the desktop's
// own body size, so the sidebar keeps its proportions under any font setting.
QFont sized(const QWidget* widget, qreal points, QFont::Weight weight) {
    QFont font = widget->font();
    // With a desktop body size of 10 points, a nominal 12 becomes 10 * 12 / 13, about 9.2 points.
    // The widget supplies the family, while the size comes from the application's default font.
    font.setPointSizeF(QFont().pointSizeF() * points / 13.0);
    font.setWeight(weight);
    return font;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

void drawSymbol(QPainter& painter, const QWidget* widget, const QString& name, const QColor& color, int size,
                const QRect& frame) {
    // The pixmap is requested for the widget's pixel ratio but drawn into a target in logical
    // units, which keeps symbols sharp on scaled screens.
    const QPixmap pixmap = Icons::tintedSymbol(name.toStdString(), color, size, widget->devicePixelRatioF());
    // Centres the symbol in its frame: size 12 in a frame 16 wide starts 2 units in.
    const QRect target(frame.x() + (frame.width() - size) / 2, frame.y() + (frame.height() - size) / 2, size, size);
    painter.drawPixmap(target, pixmap);
}

QLabel* sectionHeader(const char* title, QWidget* parent) {
    auto* label = new QLabel(text(title), parent);
    label->setFont(sized(label, 11, QFont::Bold));
    QPalette palette = label->palette();
    // WindowText is the role a QLabel draws its text with, so only this entry of the copied
    // palette changes.
    palette.setColor(QPalette::WindowText, secondary(label));
    label->setPalette(palette);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(8, 0, 8, 0);
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    return box;
}

QWidget* headerRow(QLabel* title, QWidget* trailing, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 10, 2);
    // Adding a widget to the layout makes the row its parent, whatever parent it was created with.
    // The stretch then pushes the optional trailing widget to the right edge.
    layout->addWidget(title);
    layout->addStretch(1);
    if (trailing) layout->addWidget(trailing);
    return row;
}

// Paints a tree node: indentation by the view, then the chevron, the folder
// symbol and the name, on the current folder's highlight.
class FolderNodeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Font, palette and pixel ratio are read from the view, so the style option must carry its
        // widget here and in sizeHint.
        const auto* view = static_cast<const QWidget*>(option.widget);
        const bool current = index.data(FolderTreeModel::CurrentRole).toBool();
        const bool expanded = index.data(FolderTreeModel::ExpandedRole).toBool();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        // The highlight stops 4 pixels short of the row's right edge, where the name's rectangle
        // ends too.
        if (current)
            fillRounded(*painter, QRectF(row.adjusted(0, 0, -4, 0)), 5, withAlpha(AppTheme::accent(), 0.14));
        // The left edge and width must agree with FolderTreeView::chevronRect, which decides
        // whether a click toggles the node or navigates.
        const QRect chevron(row.left() + 4, row.top() + (row.height() - FolderTreeView::chevronSize) / 2,
                            FolderTreeView::chevronSize, FolderTreeView::chevronSize);
        drawSymbol(*painter, view, expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                   withAlpha(secondary(view), 0.8), 9, chevron);
        // QRect::right() is the last pixel inside, hence the + 1 before the gaps: a chevron
        // covering 14 to 25 puts the icon at 34.
        const QRect icon(chevron.right() + 1 + 4 + 4, row.top(), 16, row.height());
        drawSymbol(*painter, view, index.data(FolderTreeModel::IconNameRole).toString(),
                   current ? AppTheme::accent() : QColor(0x0A, 0x84, 0xFF), 12, icon);
        QFont font = sized(view, 12, current ? QFont::DemiBold : QFont::Normal);
        painter->setFont(font);
        QColor textColor = option.palette.color(QPalette::Text);
        painter->setPen(current ? textColor : withAlpha(textColor, 0.85));
        // The name starts 6 pixels after the icon, and subtracting 10 makes it end at row.right()
        // - 4, in line with the highlight.
        const QRect name(icon.right() + 1 + 6, row.top(), row.right() - icon.right() - 10, row.height());
        painter->drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, name.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // The height is the taller of the text and the 16-pixel icon frame, plus 8: text 14 high
        // gives 24, text 20 high gives 28. The index is not used, so the view can ask once with an
        // invalid index for the height of every row.
        const int text = QFontMetrics(sized(static_cast<const QWidget*>(option.widget), 12, QFont::Normal)).height();
        return {100, std::max(text, 16) + 8};
    }
};

}  // namespace

// ---- Rows ----

LocationRow::LocationRow(LocationItem item, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), item_(std::move(item)), isSelected_(isSelected) {
    setText(item_.name);
    // The tooltip carries the full path, since the row itself shows just the name and may shorten
    // that.
    setToolTip(QFile::decodeName(item_.url.c_str()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize LocationRow::sizeHint() const {
    return {120, QFontMetrics(sized(this, 12.5, QFont::Normal)).height() + 10};
}

void LocationRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelected_) fillRounded(painter, QRectF(rect()), 6, withAlpha(AppTheme::accent(), 0.15));
    const QRect icon(8, 0, 18, height());
    drawSymbol(painter, this, item_.iconName, isSelected_ ? AppTheme::accent() : secondary(this), 13, icon);
    const QFont font = sized(this, 12.5, isSelected_ ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    const QColor textColor = palette().color(QPalette::Text);
    painter.setPen(isSelected_ ? textColor : withAlpha(textColor, 0.85));
    // Leaves 8 pixels free on the right to match the icon's left margin: in a row 200 wide the
    // icon ends at 25 and the name covers 34 to 191.
    const QRect name(icon.right() + 1 + 8, 0, width() - icon.right() - 17, height());
    painter.drawText(name, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, name.width()));
}

RecentArchiveRow::RecentArchiveRow(fs::path url, QWidget* parent) : QAbstractButton(parent), url_(std::move(url)) {
    setText(QFile::decodeName(url_.filename().c_str()));
    setToolTip(QFile::decodeName(url_.c_str()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize RecentArchiveRow::sizeHint() const {
    // Two text lines, 1 pixel between them and 8 of padding. paintEvent centres the same block, so
    // at this height it starts 4 pixels from the top.
    return {120, QFontMetrics(sized(this, 11.5, QFont::Medium)).height() +
                     QFontMetrics(sized(this, 9.5, QFont::Normal)).height() + 1 + 8};
}

void RecentArchiveRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, QRectF(rect()), 5, withAlpha(palette().color(QPalette::Text), 0.04));
    const QRect icon(6, 0, 16, height());
    drawSymbol(painter, this, QStringLiteral("shippingbox.fill"), QColor(0xFF, 0x95, 0x00), 12, icon);
    const int left = icon.right() + 1 + 8;
    // The icon ends at 21, so the text starts at 30 and stops 6 pixels before the right edge: a
    // row 200 wide leaves 164 for it.
    const int textWidth = width() - left - 6;
    const QFont nameFont = sized(this, 11.5, QFont::Medium);
    const QFont folderFont = sized(this, 9.5, QFont::Normal);
    const int nameHeight = QFontMetrics(nameFont).height();
    const int folderHeight = QFontMetrics(folderFont).height();
    const int top = (height() - nameHeight - 1 - folderHeight) / 2;
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(left, top, textWidth, nameHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(nameFont).elidedText(text(), Qt::ElideRight, textWidth));
    painter.setFont(folderFont);
    painter.setPen(secondary(this));
    // Shortened in the middle, so both the start of the path and the folder nearest the archive
    // stay readable.
    painter.drawText(QRect(left, top + nameHeight + 1, textWidth, folderHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(folderFont).elidedText(QFile::decodeName(url_.parent_path().c_str()),
                                                         Qt::ElideMiddle, textWidth));
}

// ---- Folder tree ----

FolderTreeView::FolderTreeView(FileExplorerState* state, FolderTreeModel* model, QWidget* parent)
    : QTreeView(parent), state_(state), model_(model) {
    setObjectName(QStringLiteral("explorer.folderTree"));
    setModel(model);
    setItemDelegate(new FolderNodeDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(false);
    // Which folders are open is decided by the explorer state, so the view's own ways of expanding
    // and collapsing are turned off; mousePressEvent asks the state instead.
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(indentPerLevel);
    setFrameShape(QFrame::NoFrame);
    // The highlight comes from the model's CurrentRole, not from a view selection, so the two
    // cannot disagree.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    // Neither scroll bar is needed vertically or wanted horizontally: the widget is made as tall
    // as its rows, and long names are shortened by the delegate.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // sizeHint multiplies a single row height by the number of rows, which holds only while all
    // rows are equally high.
    setUniformRowHeights(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTreeView { background: transparent; }"));
    connect(model, &FolderTreeModel::treeChanged, this, &FolderTreeView::followModel);
    connect(model, &QAbstractItemModel::modelReset, this, &FolderTreeView::followModel);
    // The model may already have rows by now, and no signal would report those.
    followModel();
}

void FolderTreeView::followModel() {
    // Children exist only under expanded folders, so every node with rows is open.
    expandAll();
    updateGeometry();
    // The fixed height makes the tree as tall as its open nodes, so the sidebar's scroll area
    // moves all sections together.
    setFixedHeight(sizeHint().height());
}

QSize FolderTreeView::sizeHint() const {
    int rows = 0;
    // Walks the model with an explicit stack, starting at the invisible root, which is not counted
    // itself. Every node found is counted because followModel opens them all.
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            ++rows;
            pending.push_back(model_->index(row, 0, parent));
        }
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int rowHeight = itemDelegate()->sizeHint(option, QModelIndex()).height();
    // Allows one spare pixel per row and two for the whole: 5 rows of 24 give 5 * 25 + 2 = 127.
    // The width stays within the sidebar by the 6-pixel margins on both sides.
    return {ExplorerSidebarView::sidebarWidth - 12, rows * (rowHeight + 1) + 2};
}

QRect FolderTreeView::chevronRect(const QModelIndex& index) const {
    const QRect row = visualRect(index);
    // Covers the whole row height, not just the drawn symbol, which makes the toggle easier to
    // hit.
    return {row.left() + 4, row.top(), chevronSize, row.height()};
}

// The base class is not called, so a press does only what is written here. Presses below the last
// row and buttons other than the left are ignored.
void FolderTreeView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || !state_ || event->button() != Qt::LeftButton) return;
    // The path is copied out first because the calls on the state may change the model, after
    // which the index could be stale.
    const fs::path url = model_->url(index);
    if (chevronRect(index).contains(event->position().toPoint())) {
        state_->toggleFolderExpansion(url);
        return;
    }
    state_->navigateTo(url);
    // A click on the name also opens a closed folder but does not close an open one; closing takes
    // the chevron. state_ is tested again because navigateTo has run its listeners in between.
    if (state_ && !state_->isFolderExpanded(url)) state_->expandFolder(url);
}

// Qt delivers the second press of a quick pair as a double click. Treating it as a press lets two
// fast clicks on the chevron toggle twice.
void FolderTreeView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// Empty so that dragging over the rows does not reach QTreeView's own handling.
void FolderTreeView::mouseMoveEvent(QMouseEvent*) {}

// The chevron is the node's own; the style's branch marks would double it.
void FolderTreeView::drawBranches(QPainter*, const QRect&, const QModelIndex&) const {}

// ---- Sidebar ----

ExplorerSidebarView::ExplorerSidebarView(FileExplorerState* state, OpenArchiveAction onOpenArchive, QWidget* parent)
    : QScrollArea(parent), state_(state), onOpenArchive_(std::move(onOpenArchive)) {
    setObjectName(QStringLiteral("explorer.sidebar"));
    setFixedWidth(sidebarWidth);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("explorer.sidebarContent"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(6, 12, 6, 12);
    stack->setSpacing(18);

    locationsBox_ = new QWidget(content);
    locationsBox_->setObjectName(QStringLiteral("explorer.locations"));
    locationsLayout_ = new QVBoxLayout(locationsBox_);
    locationsLayout_->setContentsMargins(0, 0, 0, 0);
    locationsLayout_->setSpacing(4);
    locationsLayout_->addWidget(headerRow(sectionHeader("LOCATIONS", locationsBox_), nullptr, locationsBox_));
    stack->addWidget(locationsBox_);
    stack->addWidget(divider(content));

    auto* treeBox = new QWidget(content);
    auto* treeLayout = new QVBoxLayout(treeBox);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(4);
    treeLayout->addWidget(headerRow(sectionHeader("FOLDER TREE", treeBox), nullptr, treeBox));
    // The model is created before the view that shows it and before readPlaces, which gives it its
    // roots.
    treeModel_ = new FolderTreeModel(state_, this);
    tree_ = new FolderTreeView(state_, treeModel_, treeBox);
    treeLayout->addWidget(tree_);
    stack->addWidget(treeBox);

    recentDivider_ = divider(content);
    stack->addWidget(recentDivider_);
    recentBox_ = new QWidget(content);
    recentBox_->setObjectName(QStringLiteral("explorer.recentArchives"));
    auto* recentLayout = new QVBoxLayout(recentBox_);
    recentLayout->setContentsMargins(0, 0, 0, 0);
    recentLayout->setSpacing(4);
    auto* clear = new QPushButton(text("Clear"), recentBox_);
    clear->setObjectName(QStringLiteral("explorer.recentClear"));
    clear->setFlat(true);
    clear->setCursor(Qt::PointingHandCursor);
    clear->setFont(sized(clear, 10, QFont::Medium));
    QPalette clearPalette = clear->palette();
    clearPalette.setColor(QPalette::ButtonText, secondary(clear));
    clear->setPalette(clearPalette);
    clear->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    connect(clear, &QPushButton::clicked, this, &ExplorerSidebarView::clearRecentArchives);
    recentLayout->addWidget(headerRow(sectionHeader("RECENT ARCHIVES", recentBox_), clear, recentBox_));
    // The rows get a layout of their own beneath the header, so rebuilding them leaves the title
    // and the Clear button in place.
    recentRowsLayout_ = new QVBoxLayout();
    recentRowsLayout_->setSpacing(4);
    recentLayout->addLayout(recentRowsLayout_);
    stack->addWidget(recentBox_);
    // Takes up the spare height so that the sections stay at the top of a tall window.
    stack->addStretch(1);
    setWidget(content);
    // The list is still empty here, so this hides the section and its divider until the first show
    // loads the archives.
    showRecentArchives();

    // Needs the locations box and the tree model, so it comes after both are built. Without a
    // state the places are still listed, but nothing refreshes them on navigation.
    readPlaces();
    if (state_) connect(state_, &FileExplorerState::currentDirectoryChanged, this, &ExplorerSidebarView::readPlaces);
}

void ExplorerSidebarView::readPlaces() {
    // One read of the home folder and one of the mount table serve the
    // locations and the tree's roots.
    const fs::path home = FileExplorerState::realHomeDirectory();
    const auto volumes = FileExplorerState::mountedVolumes();
    showLocations(FileExplorerState::standardLocations(home, volumes));
    // Home is the first root and each volume follows: two volumes give three roots. If the volumes
    // could not be had, the tree offers home alone.
    std::vector<FolderTreeModel::Root> roots{{home, text("Home"), QStringLiteral("house.fill")}};
    if (volumes)
        for (const fs::path& volume : *volumes)
            roots.push_back({volume, FileExplorerState::volumeName(volume), QStringLiteral("internaldrive.fill")});
    treeModel_->setRoots(std::move(roots));
}

void ExplorerSidebarView::showLocations(const std::vector<LocationItem>& locations) {
    for (LocationRow* row : locationRows()) delete row;
    locations_ = locations;
    const fs::path current = state_ ? state_->currentDirectory() : fs::path();
    for (const LocationItem& item : locations_) {
        // The highlight needs an exact path match, so inside a subfolder of a location that
        // location is not marked. It is decided at creation; a change of folder comes back here
        // through readPlaces.
        auto* row = new LocationRow(item, current == item.url, locationsBox_);
        // The click handler keeps its own copy, since item refers into locations_, which the next
        // call replaces.
        const fs::path url = item.url;
        connect(row, &QAbstractButton::clicked, this, [this, url] {
            if (state_) state_->navigateTo(url);
        });
        locationsLayout_->addWidget(row);
    }
}

std::vector<LocationRow*> ExplorerSidebarView::locationRows() const {
    // Rows are found as direct children of the box, so no separate list has to be kept in step
    // with the widgets.
    const auto rows = locationsBox_->findChildren<LocationRow*>(Qt::FindDirectChildrenOnly);
    return {rows.begin(), rows.end()};
}

std::vector<RecentArchiveRow*> ExplorerSidebarView::recentRows() const {
    const auto rows = recentBox_->findChildren<RecentArchiveRow*>(Qt::FindDirectChildrenOnly);
    return {rows.begin(), rows.end()};
}

void ExplorerSidebarView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimized window is
    // restored. Only a show made by the application reloads the list.
    if (!event->spontaneous()) loadRecentArchives();
}

void ExplorerSidebarView::loadRecentArchives() {
    recentArchives_.clear();
    for (const QUrl& url : RecentArchives::urls()) {
        // The limit counts accepted entries, not those looked at: if it were 3 and the second of
        // four URLs were remote, the other three would still be shown.
        if (static_cast<int>(recentArchives_.size()) == maximumRecentArchives) break;
        // Goes through the file system's byte encoding, the reverse of the decodeName calls that
        // produce the rows' texts.
        if (url.isLocalFile()) recentArchives_.push_back(fs::path(QFile::encodeName(url.toLocalFile()).toStdString()));
    }
    showRecentArchives();
}

void ExplorerSidebarView::showRecentArchives() {
    // The old rows must be gone before new ones are added, or they would stay in the layout and
    // the list would show them twice.
    for (RecentArchiveRow* row : recentRows()) delete row;
    for (const fs::path& url : recentArchives_) {
        auto* row = new RecentArchiveRow(url, recentBox_);
        connect(row, &QAbstractButton::clicked, this, [this, url] {
            if (onOpenArchive_) onOpenArchive_(url);
        });
        recentRowsLayout_->addWidget(row);
    }
    // The divider belongs to this section, so both appear and vanish together and no stray line is
    // left under the tree.
    recentDivider_->setVisible(!recentArchives_.empty());
    recentBox_->setVisible(!recentArchives_.empty());
}

void ExplorerSidebarView::clearRecentArchives() {
    // Clears the stored list as well as the copy held here; emptying just the copy would bring the
    // entries back at the next show.
    RecentArchives::clear();
    recentArchives_.clear();
    showRecentArchives();
}

}  // namespace Zolvane
