/*
 * Fills a window's QToolBar with buttons, a donate button and a menu, and wires each to a command
 * of the model it owns. The items are kept in a map from Item to QAction, also those that are
 * widgets, so one loop can enable or disable them. Control runs both ways: a click calls the
 * model, and the model's changed() signal brings update() back to read the new state. The object
 * is a child of the toolbar and goes away with it.
 */
#include "Features/ArchiveContentViewer/ArchiveContentToolbar.h"

#include "Core/State/ArchiveState.h"  // before the menus, which hold guarded pointers to it
#include "App/AppMenus.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

namespace Zolvane {

using Item = ArchiveContentToolbarModel::Item;

namespace {

// An empty widget that takes up spare width. The constructor inserts three of them, which split
// the items into four groups: navigation, editing, preview with extraction, and Donate with More.
QWidget* flexibleSpace(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

}  // namespace

// Paints the gradient through the symbol's shape: SourceIn keeps the alpha already in the pixmap
// and replaces its colour, so only the heart is tinted. A size of 14 at a ratio of 2 gives 28 x 28
// pixels, shown 14 units wide.
QPixmap ArchiveContentToolbar::gradientHeart(int pixelSize, qreal devicePixelRatio) {
    const int side = qRound(pixelSize * devicePixelRatio);
    QPixmap heart = Icons::symbol("heart.fill").pixmap(QSize(side, side));
    // At ratio 1 the painter works in real pixels, so the gradient and the fill span the whole
    // pixmap; the true ratio is set again once painting has ended.
    heart.setDevicePixelRatio(1.0);
    QPainter painter(&heart);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(QPointF(0, 0), QPointF(heart.width(), heart.height()));
    gradient.setColorAt(0, QColor::fromRgbF(1.0f, 0.32f, 0.46f));
    gradient.setColorAt(1, QColor::fromRgbF(0.92f, 0.15f, 0.30f));
    painter.fillRect(heart.rect(), gradient);
    painter.end();
    heart.setDevicePixelRatio(devicePixelRatio);
    return heart;
}

// Each item is inserted before the same action, so the order of the calls below is the order on
// screen. With a null `before`, Qt appends instead, which gives the same order.
ArchiveContentToolbar::ArchiveContentToolbar(ArchiveWindowEnvironment environment, QToolBar* toolbar, QAction* before)
    : QObject(toolbar), model_(std::move(environment)), toolbar_(toolbar), before_(before) {
    // Navigation, at the leading edge.
    connect(addButton(Item::home, "toolbar.home", text("Home"), "house.fill", text("Back to Home Explorer")),
            &QAction::triggered, &model_, &ArchiveContentToolbarModel::home);
    connect(addButton(Item::back, "toolbar.back", text("commonBack"), "chevron.backward", model_.backHelp()),
            &QAction::triggered, &model_, &ArchiveContentToolbarModel::back);
    toolbar_->insertWidget(before_, flexibleSpace(toolbar_));

    // The primary actions, at the trailing edge.
    connect(addButton(Item::add, "toolbar.add", text("commonAdd"), "plus", text("archiveContentViewerAddHint")),
            &QAction::triggered, &model_, [this] { model_.add(); });
    connect(addButton(Item::remove, "toolbar.delete", text("commonDelete"), "trash", text("archiveBrowseDeleteSelectedHint")),
            &QAction::triggered, &model_, &ArchiveContentToolbarModel::remove);
    toolbar_->insertWidget(before_, flexibleSpace(toolbar_));
    connect(addButton(Item::preview, "toolbar.preview", text("commonPreview"), "custom.document.badge.eye",
                      text("archiveBrowseQuickLook")),
            &QAction::triggered, &model_, &ArchiveContentToolbarModel::preview);
    connect(addButton(Item::extractSelected, "toolbar.extractSelected", text("commonExtractSelected"),
                      "custom.document.badge.arrow.down", text("commonExtractSelected")),
            &QAction::triggered, &model_, [this] { model_.extractSelected(); });
    connect(addButton(Item::extractArchive, "toolbar.extractArchive", text("commonExtractArchive"),
                      "custom.shippingbox.badge.arrow.down", text("commonExtractArchive")),
            &QAction::triggered, &model_, [this] { model_.extractArchive(); });
    toolbar_->insertWidget(before_, flexibleSpace(toolbar_));

    // Donate: a bordered button, the heart in its gradient beside the title.
    donate_ = new QPushButton(actionTitle(text("Donate")), toolbar_);
    donate_->setObjectName(QStringLiteral("toolbar.donate"));
    donate_->setToolTip(text("Support the development of Zolvane on its support page"));
    donate_->setIcon(QIcon(gradientHeart(14, toolbar_->devicePixelRatioF())));
    // Matches the size passed to gradientHeart(), so the heart is not scaled again.
    donate_->setIconSize(QSize(14, 14));
    QFont donateFont = donate_->font();
    donateFont.setPixelSize(12);
    donateFont.setWeight(QFont::Medium);
    donate_->setFont(donateFont);
    donate_->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 9px; }"));
    // The button can be reached with the Tab key, but a click leaves the focus where it was.
    donate_->setFocusPolicy(Qt::TabFocus);
    // insertWidget() returns the action that stands for the widget in the bar. Storing it lets
    // update() treat this button like the plain actions.
    actions_[Item::donate] = toolbar_->insertWidget(before_, donate_);
    connect(donate_, &QPushButton::clicked, &model_, &ArchiveContentToolbarModel::donate);

    // More: a menu button without an indicator.
    moreMenu_ = new QMenu(toolbar_);
    moreMenu_->setObjectName(QStringLiteral("toolbar.moreMenu"));
    QAction* support = withSymbol(
        moreMenu_->addAction(actionTitle(text("Donate & Support"))), "heart.fill");
    support->setObjectName(QStringLiteral("toolbar.more.support"));
    connect(support, &QAction::triggered, &model_, &ArchiveContentToolbarModel::donate);
    moreMenu_->addSeparator();
    QAction* quickCompress = withSymbol(moreMenu_->addAction(actionTitle(text("commonQuickCompressWindow"))), "shippingbox");
    quickCompress->setObjectName(QStringLiteral("toolbar.more.quickCompress"));
    connect(quickCompress, &QAction::triggered, &model_, &ArchiveContentToolbarModel::openQuickCompressWindow);
    moreMenu_->addSeparator();
    QAction* settings = withSymbol(moreMenu_->addAction(actionTitle(text("commonSettings"))), "gear");
    settings->setObjectName(QStringLiteral("toolbar.more.settings"));
    connect(settings, &QAction::triggered, &model_, &ArchiveContentToolbarModel::openSettings);
    moreMenu_->addMenu(new AppearanceMenu(moreMenu_));
    moreMenu_->addSeparator();
    QAction* info = withSymbol(moreMenu_->addAction(actionTitle(text("archiveContentViewerArchiveInfo"))), "info.circle");
    info->setObjectName(QStringLiteral("toolbar.more.archiveInfo"));
    connect(info, &QAction::triggered, &model_, &ArchiveContentToolbarModel::showArchiveInfo);
    // The one menu entry filed in the map, and so the one update() can grey out; the others stay
    // enabled.
    actions_[Item::archiveInfo] = info;
    moreMenu_->addSeparator();
    QAction* about = withSymbol(moreMenu_->addAction(actionTitle(text("commonAbout", Bundle::getInfo("CFBundleDisplayName")))), "info.circle");
    about->setObjectName(QStringLiteral("toolbar.more.about"));
    connect(about, &QAction::triggered, &model_, &ArchiveContentToolbarModel::openAbout);

    more_ = new QToolButton(toolbar_);
    more_->setObjectName(QStringLiteral("toolbar.more"));
    more_->setText(text("commonMore"));
    more_->setIcon(Icons::symbol("ellipsis"));
    more_->setToolTip(QString());
    more_->setMenu(moreMenu_);
    more_->setPopupMode(QToolButton::InstantPopup);
    more_->setAutoRaise(true);
    more_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // A QToolButton inserted as a widget does not take over the bar's button style, so style and
    // icon size are copied now and followed through the two signals below.
    more_->setToolButtonStyle(toolbar_->toolButtonStyle());
    more_->setIconSize(toolbar_->iconSize());
    connect(toolbar_, &QToolBar::toolButtonStyleChanged, more_, &QToolButton::setToolButtonStyle);
    connect(toolbar_, &QToolBar::iconSizeChanged, more_, &QToolButton::setIconSize);
    actions_[Item::more] = toolbar_->insertWidget(before_, more_);

    // The first update() has to wait until the items exist, since it looks up Item::back with
    // at(), which throws for a missing key. By now every Item value has its entry, so action()
    // finds each of them too.
    connect(&model_, &ArchiveContentToolbarModel::changed, this, &ArchiveContentToolbar::update);
    update();
}

// Returns the action it was given, so that the call can wrap the one that creates it.
QAction* ArchiveContentToolbar::withSymbol(QAction* action, const char* symbol) {
    action->setIcon(Icons::symbol(symbol));
    return action;
}

QAction* ArchiveContentToolbar::addButton(Item item, const char* objectName, const QString& title, const char* symbol,
                                          const QString& help) {
    auto* action = withSymbol(new QAction(title, toolbar_), symbol);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setToolTip(help);
    toolbar_->insertAction(before_, action);
    // The bar makes the button while the action is being inserted, so it can be looked up only
    // afterwards. It gets the action's name, by which either can be found.
    if (QWidget* button = toolbar_->widgetForAction(action)) button->setObjectName(action->objectName());
    actions_[item] = action;
    return action;
}

// changed() does not say what changed, so every item is asked again. The Back tooltip is refreshed
// as well, because it depends on whether there is a folder to go up to.
void ArchiveContentToolbar::update() {
    for (auto& [item, action] : actions_) action->setEnabled(model_.isEnabled(item));
    actions_.at(Item::back)->setToolTip(model_.backHelp());
}

}  // namespace Zolvane
