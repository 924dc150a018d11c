// The toolbar: back, forward and up, the clickable path of the current
// folder, the filter field and refresh.
#include "Features/Home/FileExplorer/ExplorerFileListView.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/Home/FileExplorer/ExplorerBreadcrumbs.h"
#include "Features/Home/FileExplorer/ExplorerWidgets.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace Zolvane {
namespace {

// The shared look of the navigation and refresh buttons: a fixed 24-point square with a faint fill
// and a 12-point symbol.
ExplorerButton* toolbarButton(const QString& objectName, const char* symbol, const QString& help, qreal points,
                              QFont::Weight weight) {
    auto* button = new ExplorerButton;
    button->setObjectName(objectName);
    button->setFixedSize(24, 24);
    button->setFill({QPalette::Text, 0.06}, 5);
    button->setTextStyle(points, weight, {QPalette::Text, 1});
    button->setSymbol(QString::fromLatin1(symbol), 12);
    button->setToolTip(help);
    return button;
}

}  // namespace

// Builds the bar and keeps pointers to the parts that change later. Path crumbs, symbol icons and
// enabled states are not set here; updatePathBar, updateFilterSymbols and updateNavigation fill
// them in, and the constructor calls those once everything is built.
QWidget* ExplorerFileListView::makeToolbar() {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);

    auto* navigation = new QHBoxLayout;
    navigation->setSpacing(2);
    back_ = toolbarButton(QStringLiteral("explorer.back"), "chevron.left", text("Back"), 11, QFont::DemiBold);
    forward_ = toolbarButton(QStringLiteral("explorer.forward"), "chevron.right", text("Forward"), 11, QFont::DemiBold);
    up_ = toolbarButton(QStringLiteral("explorer.up"), "arrow.up", text("Enclosing Folder"), 11, QFont::DemiBold);
    connect(back_, &QToolButton::clicked, this, [this] {
        if (state_) state_->goBack();
    });
    connect(forward_, &QToolButton::clicked, this, [this] {
        if (state_) state_->goForward();
    });
    connect(up_, &QToolButton::clicked, this, [this] {
        // Links are resolved before taking the parent, so Up follows the real location, as the
        // breadcrumbs do. If /a/link points to /b/c, Up leads to /b and not to /a.
        if (state_ && state_->canGoUp()) state_->navigateTo(resolvingSymlinks(state_->currentDirectory()).parent_path());
    });
    navigation->addWidget(back_);
    navigation->addWidget(forward_);
    navigation->addWidget(up_);
    row->addLayout(navigation);

    // The path bar: a row of breadcrumbs that scrolls sideways without bars.
    auto* pathField = new FilledPanel({QPalette::Base, 0.6});
    pathField->setRounded(6, {QPalette::Text, 0.08});
    pathField->setFixedHeight(26);
    auto* pathRow = new QHBoxLayout(pathField);
    pathRow->setContentsMargins(6, 0, 6, 0);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("explorer.pathBar"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the crumb row grow to the width of the field when it is short; when its minimum width
    // is larger, the area scrolls instead.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    pathBar_ = new QWidget;
    crumbs_ = new QHBoxLayout(pathBar_);
    crumbs_->setContentsMargins(4, 0, 4, 0);
    crumbs_->setSpacing(4);
    scroll->setWidget(pathBar_);
    // The field's own fill shows through (setWidget turns filling on).
    pathBar_->setAutoFillBackground(false);
    pathRow->addWidget(scroll);
    row->addWidget(pathField, 1);

    // The filter field, bound to the model's query.
    auto* filterField = new FilledPanel({QPalette::Base, 0.6});
    filterField->setRounded(6, {QPalette::Text, 0.08});
    // The width is 140 for the line edit plus the 8-point margin on either side, 156 in all.
    filterField->setFixedSize(140 + 16, 26);
    auto* filterRow = new QHBoxLayout(filterField);
    filterRow->setContentsMargins(8, 0, 8, 0);
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("explorer.filter"));
    filter_->setFrame(false);
    filter_->setPlaceholderText(text("Filter…"));
    filter_->setFont(explorerFont(filter_->font(), 11.5));
    filter_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette filterPalette = filter_->palette();
    // A transparent base lets the rounded panel behind the line edit show through.
    filterPalette.setColor(QPalette::Base, Qt::transparent);
    filter_->setPalette(filterPalette);
    // Both icons start empty because their colour depends on the palette; updateFilterSymbols
    // draws them, and again after a palette change.
    searchSymbol_ = filter_->addAction(QIcon(), QLineEdit::LeadingPosition);
    clearFilter_ = filter_->addAction(QIcon(), QLineEdit::TrailingPosition);
    clearFilter_->setObjectName(QStringLiteral("explorer.filterClear"));
    clearFilter_->setVisible(false);
    // Clears the query in the state, not the text here. The text follows through
    // searchQueryChanged, which also hides this button.
    connect(clearFilter_, &QAction::triggered, this, [this] {
        if (state_) state_->setSearchQuery(QString());
    });
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& value) {
        // The comparison ends the round trip. Typing "a" sets the query to "a", and the change
        // signal finds the field already equal; a query set elsewhere changes the field, and this
        // handler then finds the state already equal.
        if (state_ && value != state_->searchQuery()) state_->setSearchQuery(value);
    });
    filterRow->addWidget(filter_);
    row->addWidget(filterField);

    refresh_ = toolbarButton(QStringLiteral("explorer.refresh"), "arrow.clockwise", text("Refresh"), 11, QFont::Medium);
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (state_) state_->refresh();
    });
    row->addWidget(refresh_);
    return bar;
}

// The colour is baked into the icons, so this must run again whenever the palette changes.
void ExplorerFileListView::updateFilterSymbols() {
    QColor secondary = palette().color(QPalette::Text);
    secondary.setAlphaF(0.55f);
    searchSymbol_->setIcon(tintedIcon("magnifyingglass", secondary, 12));
    clearFilter_->setIcon(tintedIcon("xmark.circle.fill", secondary, 12));
}

// Runs on changes of folder, history and history position, since each of them can alter where
// back, forward and up may go.
void ExplorerFileListView::updateNavigation() {
    if (!state_) return;
    back_->setEnabled(state_->canGoBack());
    forward_->setEnabled(state_->canGoForward());
    up_->setEnabled(state_->canGoUp());
}

// Rebuilds the whole row of crumbs instead of patching it, both when the folder changes and when
// the palette does, because the separators are pixmaps with a fixed colour.
void ExplorerFileListView::updatePathBar() {
    if (!state_ || !crumbs_) return;
    // A breadcrumb may be the button whose click brought us here: let it finish first.
    while (QLayoutItem* item = crumbs_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old widget is hidden now to keep it from
            // showing beside the new crumbs.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over the layout item, which is separate from its widget. The trailing
        // stretch has no widget, and for it this is all there is to free.
        delete item;
    }
    const auto crumbs = pathBreadcrumbs(state_->currentDirectory(), FileExplorerState::realHomeDirectory());
    QColor tertiary = palette().color(QPalette::Text);
    tertiary.setAlphaF(0.3f);
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        if (i > 0) {
            auto* separator = new QLabel;
            separator->setPixmap(Icons::tintedSymbol("chevron.right", tertiary, 8, devicePixelRatioF()));
            crumbs_->addWidget(separator);
            separator->show();
        }
        // Only the last crumb is the current folder: of three crumbs, index 2 gets the bold text
        // and the highlight fill.
        const bool current = i + 1 == crumbs.size();
        auto* button = new ExplorerButton;
        button->setObjectName(QStringLiteral("explorer.pathBar.crumb"));
        button->setText(crumbs[i].name);
        button->setTextStyle(11.5, current ? QFont::DemiBold : QFont::Normal, {QPalette::Text, current ? 1.0 : 0.55});
        if (current) button->setFill({QPalette::Highlight, 0.12}, 4);
        button->setFixedHeight(20);
        button->setMinimumWidth(button->sizeHint().width());  // scroll rather than shorten a name
        // The URL is copied into the handler because the crumbs list is gone when this function
        // returns.
        connect(button, &QToolButton::clicked, this, [this, url = crumbs[i].url] {
            if (state_) state_->navigateTo(url);
        });
        crumbs_->addWidget(button);
        button->show();  // at once, not when the layout gets round to it
    }
    crumbs_->addStretch(1);
    // Keep the current folder in view: the end of the path is what matters.
    auto* scroll = qobject_cast<QScrollArea*>(pathBar_->parentWidget() ? pathBar_->parentWidget()->parentWidget() : nullptr);
    // A scroll area's content sits in its viewport, hence the two steps up to reach it. The scroll
    // waits for the next turn of the event loop, when the layout has had a chance to update the
    // bar's range; until then maximum() may still describe the old path. Using the scroll area as
    // context drops the call if it is destroyed first.
    if (scroll)
        QTimer::singleShot(0, scroll, [scroll] { scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum()); });
}

}  // namespace Zolvane
