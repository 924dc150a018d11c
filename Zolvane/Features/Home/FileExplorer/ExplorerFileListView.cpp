/*
 * Assembles the explorer pane and keeps it in step with the explorer state. User actions change
 * the state, and the state's change signals run the update methods, which read it afresh and
 * refresh only their part: banner, headers, content page, counts or selection text. The
 * constructor builds all the widgets first, then connects the signals, then runs each update once
 * for the starting state. Colours with an opacity are computed from the palette when set, so a
 * palette change has to apply them again.
 */
#include "Features/Home/FileExplorer/ExplorerFileListView.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/Home/FileExplorer/ExplorerFileListModel.h"
#include "Features/Home/FileExplorer/ExplorerWidgets.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Zolvane {
namespace {

// A plain frame line is drawn in the foreground role, so Mid sets its colour and follows the
// palette without any recolouring.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// A label in a palette colour at some opacity (the secondary and tertiary styles).
QLabel* styledLabel(qreal points, QFont::Weight weight, qreal alpha, QPalette::ColorRole role = QPalette::Text) {
    auto* label = new QLabel;
    label->setFont(explorerFont(label->font(), points, weight));
    QPalette p = label->palette();
    QColor c = p.color(role);
    c.setAlphaF(static_cast<float>(alpha));
    // QLabel draws its text in WindowText, so the faded colour goes there whatever role it was
    // taken from.
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
    // The opacity and source role are kept on the label so that recolour can compute the colour
    // again from a new palette.
    label->setProperty("zolvaneAlpha", alpha);
    label->setProperty("zolvaneRole", static_cast<int>(role));
    return label;
}

// Labels coloured from the palette are recoloured when the palette changes.
void recolour(QWidget* root) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        const QVariant alpha = label->property("zolvaneAlpha");
        // Labels not made by styledLabel, such as the path separators and the empty page's icon,
        // carry no opacity and are skipped.
        if (!alpha.isValid()) continue;
        const auto role = static_cast<QPalette::ColorRole>(label->property("zolvaneRole").toInt());
        // The colour is taken from the root's palette, not the label's, which already carries an
        // override from the old palette.
        QPalette p = root->palette();
        QColor c = p.color(role);
        c.setAlphaF(static_cast<float>(alpha.toReal()));
        p.setColor(QPalette::WindowText, c);
        label->setPalette(p);
    }
}

}  // namespace

// The state is not owned here. The actions are moved into members before any child is built, and
// rowActions later copies them for each menu or opened entry.
ExplorerFileListView::ExplorerFileListView(FileExplorerState* state, OpenArchiveAction onOpenArchive,
                                           CompressAction onCompress, ExtractAction onExtract, QWidget* parent)
    : QWidget(parent),
      state_(state),
      onOpenArchive_(std::move(onOpenArchive)),
      onCompress_(std::move(onCompress)),
      onExtract_(std::move(onExtract)) {
    // The model must come first: makeRowsTable needs it, and Qt calls handlers in the order they
    // were connected. The model's reset on filteredItemsChanged therefore runs before this view's
    // handler for the same signal, which looks rows up again.
    model_ = new ExplorerFileListModel(state, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());
    column->addWidget(divider());
    column->addWidget(makeBanner());
    // This divider alone is kept in a member because it has to appear and vanish with the banner.
    bannerDivider_ = divider();
    column->addWidget(bannerDivider_);
    column->addWidget(makeHeaders());
    column->addWidget(divider());
    // The stretch factor gives the content all the spare height; the other parts keep their own.
    column->addWidget(makeContent(), 1);
    column->addWidget(divider());
    column->addWidget(makeStatusBar());

    connect(state, &FileExplorerState::currentDirectoryChanged, this, [this] {
        updatePathBar();
        updateNavigation();
    });
    connect(state, &FileExplorerState::historyChanged, this, &ExplorerFileListView::updateNavigation);
    connect(state, &FileExplorerState::historyIndexChanged, this, &ExplorerFileListView::updateNavigation);
    connect(state, &FileExplorerState::isLoadingChanged, this, &ExplorerFileListView::updateContent);
    connect(state, &FileExplorerState::loadErrorChanged, this, &ExplorerFileListView::updateContent);
    connect(state, &FileExplorerState::filteredItemsChanged, this, [this] {
        // The model has been reset by now: find the hovered and selected rows again.
        setHoveredUrl(hoveredURL_);
        // The reset dropped the table's selection, while the state still holds the selected URLs,
        // so the row is selected anew wherever it now stands.
        selectionFromState();
        updateContent();
    });
    // Counts and the selection text read the full listing, so they follow itemsChanged; a new
    // filter alone does not alter them.
    connect(state, &FileExplorerState::itemsChanged, this, [this] {
        updateCounts();
        updateSelectionText();
    });
    connect(state, &FileExplorerState::searchQueryChanged, this, [this] {
        // Text is set only when it differs. Setting it on every change would send the cursor to
        // the end while the user types in the middle.
        if (filter_->text() != state_->searchQuery()) filter_->setText(state_->searchQuery());
        clearFilter_->setVisible(!state_->searchQuery().isEmpty());
        updateContent();
    });
    connect(state, &FileExplorerState::sortColumnChanged, this, &ExplorerFileListView::updateHeaders);
    connect(state, &FileExplorerState::sortAscendingChanged, this, &ExplorerFileListView::updateHeaders);
    connect(state, &FileExplorerState::selectedURLsChanged, this, [this] {
        selectionFromState();
        updateSelectionText();
    });
    connect(state, &FileExplorerState::activeOperationMessageChanged, this, &ExplorerFileListView::updateBanner);
    connect(state, &FileExplorerState::isOperationInProgressChanged, this, &ExplorerFileListView::updateBanner);

    // The signals report only later changes, so every part is filled once from the state as it is
    // now.
    updateNavigation();
    updatePathBar();
    updateFilterSymbols();
    updateBanner();
    updateHeaders();
    updateContent();
    updateCounts();
    updateSelectionText();
}

ExplorerFileListView::~ExplorerFileListView() = default;

// Creates the strip that shows a running operation. Its text and visibility are left to
// updateBanner.
QWidget* ExplorerFileListView::makeBanner() {
    auto* banner = new FilledPanel({QPalette::Highlight, 0.12});
    banner->setObjectName(QStringLiteral("explorer.banner"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(8);
    row->addWidget(new BusyIndicator(14));
    bannerText_ = styledLabel(11.5, QFont::Medium, 1);
    row->addWidget(bannerText_);
    row->addStretch(1);
    banner_ = banner;
    return banner;
}

void ExplorerFileListView::updateBanner() {
    // An operation without a message shows no banner. The message is read only after this test has
    // found it present.
    const bool shown = state_ && state_->isOperationInProgress() && state_->activeOperationMessage();
    if (shown) bannerText_->setText(*state_->activeOperationMessage());
    banner_->setVisible(shown);
    bannerDivider_->setVisible(shown);
}

// Gives the date header and the table's date column one shared width, with a floor of 140. A
// widest text of 151.3 rounds up to 152 and becomes 154; one of 120 becomes 122 and is raised to
// 140.
int ExplorerFileListView::dateColumnWidth(const QFont& base) {
    // Month names and hours differ in width: the widest of a two-digit day in
    // every month, at a two-digit hour before and after noon, stands for all.
    const QFontMetricsF metrics(explorerFont(base, 11.5));
    qreal widest = 0;
    for (int month = 1; month <= 12; ++month) {
        // The hours 10 and 22 are both two digits on a 24-hour clock, and on a 12-hour clock they
        // are 10 before and after noon.
        for (int hour : {10, 22}) {
            // Day 28 exists in every month, so no date here is invalid.
            const QDateTime moment(QDate(2026, month, 28), QTime(hour, 58));
            const FileItem::Date date{std::chrono::milliseconds(moment.toMSecsSinceEpoch())};
            widest = std::max(widest, metrics.horizontalAdvance(FileItem::formatDate(date)));
        }
    }
    // Eliding measures a little wider than drawing does.
    return std::max(140, static_cast<int>(std::ceil(widest)) + 2);
}

// Builds the clickable column titles outside the table, whose own header is hidden. Margins,
// spacing and widths have to match the table's insets and section sizes, or titles and cells drift
// apart.
QWidget* ExplorerFileListView::makeHeaders() {
    auto* bar = new FilledPanel({QPalette::Base, 0.3});
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 5, 14, 5);
    row->setSpacing(8);
    // A width of 0 marks the column that stretches; the others are fixed. The name header expands
    // just as the name section of the table does.
    const std::pair<ExplorerSortColumn, int> columns[] = {
        {ExplorerSortColumn::name, 0},
        {ExplorerSortColumn::date, dateColumnWidth(font())},
        {ExplorerSortColumn::size, 90},
        {ExplorerSortColumn::kind, 110}};
    for (auto [column, width] : columns) {
        auto* button = new ExplorerButton;
        // The object name comes from the title in lower case with hyphens for spaces, so a title
        // "Some Column" would give "explorer.header.some-column".
        button->setObjectName(QStringLiteral("explorer.header.") + rawValue(column).toLower().replace(u' ', u'-'));
        button->setText(rawValue(column));
        button->setTextStyle(11, QFont::DemiBold, {QPalette::Text, 0.55});
        button->setContentAlignment(column == ExplorerSortColumn::size ? Qt::AlignRight : Qt::AlignLeft);
        if (width > 0)
            button->setFixedWidth(width);
        else
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(button, &QToolButton::clicked, this, [this, c = column] { headerClicked(c); });
        row->addWidget(button, width > 0 ? 0 : 1);
        headers_.emplace_back(column, button);
    }
    return bar;
}

// A click on the sorted column flips its direction; a click on another column sorts by that one,
// ascending. From name ascending, clicking name gives name descending, and then clicking size
// gives size ascending. The arrows follow from the state's signals, not from here.
void ExplorerFileListView::headerClicked(ExplorerSortColumn column) {
    if (!state_) return;
    if (state_->sortColumn() == column) {
        state_->setSortAscending(!state_->sortAscending());
    } else {
        state_->setSortColumn(column);
        state_->setSortAscending(true);
    }
}

void ExplorerFileListView::updateHeaders() {
    for (auto& [column, button] : headers_) {
        const bool sorted = state_ && state_->sortColumn() == column;
        // The cast holds because makeHeaders puts only ExplorerButton objects in this list. An
        // empty symbol removes the arrow from a column that is no longer sorted.
        static_cast<ExplorerButton*>(button)->setSymbol(
            sorted ? QString::fromLatin1(state_->sortAscending() ? "chevron.up" : "chevron.down") : QString(), 8);
        // Mirrors the arrow as a property, so the sort mark can be read from the button without
        // looking at its drawing.
        button->setProperty("sortSymbol", sorted ? (state_->sortAscending() ? "chevron.up" : "chevron.down") : "");
    }
}

// Lays out counts on the left and the selection on the right, with the stretch between them. The
// texts come from updateCounts and updateSelectionText.
QWidget* ExplorerFileListView::makeStatusBar() {
    auto* bar = new FilledPanel({QPalette::Base, 0.3});
    bar->setObjectName(QStringLiteral("explorer.status"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(12);
    itemCount_ = styledLabel(11, QFont::Medium, 0.55);
    itemCount_->setObjectName(QStringLiteral("explorer.status.items"));
    folderCount_ = styledLabel(11, QFont::Normal, 0.55);
    folderCount_->setObjectName(QStringLiteral("explorer.status.folders"));
    // The dot and its text share a container, so hiding the container removes both when there are
    // no archives.
    archiveCount_ = new QWidget;
    auto* archives = new QHBoxLayout(archiveCount_);
    archives->setContentsMargins(0, 0, 0, 0);
    archives->setSpacing(4);
    auto* dot = new FilledPanel({QPalette::Highlight, 1});
    dot->setFixedSize(5, 5);
    // A radius of 2.5 on a 5-point square makes a circle.
    dot->setRounded(2.5);
    archives->addWidget(dot);
    archiveCountText_ = styledLabel(11, QFont::DemiBold, 1, QPalette::Highlight);
    archiveCountText_->setObjectName(QStringLiteral("explorer.status.archives"));
    archives->addWidget(archiveCountText_);
    selection_ = styledLabel(11, QFont::Normal, 1);
    selection_->setObjectName(QStringLiteral("explorer.status.selection"));
    row->addWidget(itemCount_);
    row->addWidget(folderCount_);
    row->addWidget(archiveCount_);
    row->addStretch(1);
    row->addWidget(selection_);
    return bar;
}

// Counts are over every entry of the folder, not only those the filter shows.
void ExplorerFileListView::updateCounts() {
    if (!state_) return;
    std::int64_t folders = 0, archives = 0;
    for (const FileItem& item : state_->items()) {
        // Each flag adds 0 or 1. The two tallies are independent, so an entry with both flags set
        // would count in both.
        folders += item.isDirectory;
        archives += item.isArchive;
    }
    itemCount_->setText(text("%lld items", static_cast<std::int64_t>(state_->items().size())));
    // The bullet belongs to this text, so it disappears with the label when there are no folders.
    folderCount_->setText(text("• %lld folders", folders));
    folderCount_->setVisible(folders > 0);
    archiveCountText_->setText(text("%lld archives", archives));
    archiveCount_->setVisible(archives > 0);
}

// Looks the selected URL up in the full listing, so an entry hidden by the filter is still named.
// If the URL is no longer in the listing, the label is hidden.
void ExplorerFileListView::updateSelectionText() {
    const FileItem* selected = nullptr;
    if (state_ && !state_->selectedURLs().empty()) {
        const auto& first = *state_->selectedURLs().begin();
        for (const FileItem& item : state_->items())
            if (item.url == first) {
                selected = &item;
                break;
            }
    }
    selection_->setVisible(selected != nullptr);
    if (selected) selection_->setText(text("Selected: %@ (%@)", selected->name, selected->formattedSize()));
}

// Adds the pages in the order loading, rows, empty, at indices 0, 1 and 2. content() and
// updateContent() cast between these indices and Content, so the order here and the enum must
// change together.
QWidget* ExplorerFileListView::makeContent() {
    stack_ = new QStackedWidget;

    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("explorer.loading"));
    auto* loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setSpacing(12);
    loadingColumn->addStretch(1);
    auto* spinner = new BusyIndicator(28);
    loadingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* loadingText = styledLabel(12, QFont::Normal, 0.55);
    loadingText->setText(text("Loading folder contents…"));
    loadingColumn->addWidget(loadingText, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);
    stack_->addWidget(loading);

    stack_->addWidget(makeRowsTable());

    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("explorer.empty"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    emptyIcon_ = new QLabel;
    emptyColumn->addWidget(emptyIcon_, 0, Qt::AlignHCenter);
    emptyText_ = styledLabel(13, QFont::Medium, 0.55);
    emptyText_->setObjectName(QStringLiteral("explorer.emptyText"));
    emptyColumn->addWidget(emptyText_, 0, Qt::AlignHCenter);
    emptyDetail_ = styledLabel(11.5, QFont::Normal, 0.4);
    emptyDetail_->setObjectName(QStringLiteral("explorer.emptyDetail"));
    // The system's reason for a failed read can be long, so this line wraps.
    emptyDetail_->setWordWrap(true);
    emptyDetail_->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyDetail_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty);
    return stack_;
}

// The stack's current page is the only record of what is shown; there is no separate member to
// keep in step.
ExplorerFileListView::Content ExplorerFileListView::content() const {
    return static_cast<Content>(stack_->currentIndex());
}

// Picks the page: loading comes before everything, then rows if any pass the filter, then the
// empty page. An old listing is thus covered while a new one loads, and a load error appears only
// when there are no rows to show.
void ExplorerFileListView::updateContent() {
    if (!state_) return;
    Content shown = Content::empty;
    if (state_->isLoading())
        shown = Content::loading;
    else if (!state_->filteredIndices().empty())
        shown = Content::rows;
    // The empty page is filled only when it is about to be shown. An error outranks the filter
    // text, so an unreadable folder is not reported as having no matches.
    if (shown == Content::empty) {
        // A folder that could not be read says so, with the system's reason,
        // instead of passing for an empty one.
        if (state_->loadError())
            emptyText_->setText(text("This folder can't be read"));
        else if (!state_->searchQuery().isEmpty())
            emptyText_->setText(text("No matching items"));
        else
            emptyText_->setText(text("This folder is empty"));
        // Without an error the text is cleared and the line hidden, so no reason from an earlier
        // folder lingers.
        emptyDetail_->setText(state_->loadError().value_or(QString()));
        emptyDetail_->setVisible(state_->loadError().has_value());
        QColor tertiary = palette().color(QPalette::Text);
        tertiary.setAlphaF(0.3f);
        // The pixmap has its colour and pixel ratio baked in. It is drawn anew each time the page
        // is chosen, which is also how a palette change reaches it.
        emptyIcon_->setPixmap(Icons::tintedSymbol("folder", tertiary, 44, devicePixelRatioF()));
    }
    stack_->setCurrentIndex(static_cast<int>(shown));
}

// Paints a faint base tint behind the whole pane. The colour is resolved at each paint, so it
// needs no step in changeEvent.
void ExplorerFileListView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PaletteFill{QPalette::Base, 0.15}.resolve(palette()));
}

void ExplorerFileListView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Refreshes what holds a computed colour: styled labels, the empty page's icon, the crumb
    // separators and the filter icons. The new palettes are set on child labels, not on this
    // widget, so this does not trigger itself again.
    if (event->type() == QEvent::PaletteChange) {
        recolour(this);
        updateContent();
        updatePathBar();
        updateFilterSymbols();
    }
}

}  // namespace Zolvane
