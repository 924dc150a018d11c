/*
 * Builds the settings window and keeps three things in step: the tab shown, the tab selected in
 * AppState and the window's height. A click on a tab goes to AppState and refits the height; a
 * change in AppState comes back through showTab(), which moves the tab widget only if it stands
 * elsewhere, and so the round trip ends. kTabs fixes the order of the pages, and showTab() and
 * pane() rely on a page's index being its raw value. Icons are drawn for the current palette and
 * drawn again when it changes.
 */
#include "Features/Settings/SettingsWindow.h"

#include "App/AppState.h"
#include "Core/State/ArchiveState.h"  // AppMenus.h needs it whole
#include "App/AppMenus.h"
#include "Core/FolderAccess/FolderAccessStore.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/AboutSettingsView.h"
#include "Features/Settings/AdvancedSettingsView.h"
#include "Features/Settings/FormatSettingsView.h"
#include "Features/Settings/GeneralSettingsView.h"
#include "Features/Settings/IntegrationSettingsView.h"
#include "Features/Settings/PermissionsSettingsView.h"
#include "Features/Settings/SettingsForm.h"

#include <QAbstractButton>
#include <QEvent>
#include <QStyle>
#include <QTabBar>

#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace Zolvane {

namespace {

// The tabs in order; their index is the case's raw value.
constexpr SettingsViewTab kTabs[] = {SettingsViewTab::general,     SettingsViewTab::formats,
                                     SettingsViewTab::advanced,    SettingsViewTab::permissions,
                                     SettingsViewTab::integration, SettingsViewTab::about};

}  // namespace

SettingsWindow::SettingsWindow(AppState& appState, QWidget* parent) : QWidget(parent, Qt::Window), appState_(appState) {
    setObjectName(QStringLiteral("settings.window"));
    setWindowTitle(text("Settings"));
    setFixedWidth(kWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settings.tabs"));
    tabs_->setDocumentMode(true);
    layout->addWidget(tabs_);

    // Pages are added in kTabs order, which gives each one its raw value as index: permissions (3)
    // becomes the fourth tab.
    for (auto tab : kTabs) {
        QWidget* pane = nullptr;
        switch (tab) {
        case SettingsViewTab::general: pane = new GeneralSettingsView(tabs_); break;
        case SettingsViewTab::formats: pane = new FormatSettingsView(appState_, tabs_); break;
        case SettingsViewTab::advanced: pane = new AdvancedSettingsView(tabs_); break;
        case SettingsViewTab::permissions:
            pane = new PermissionsSettingsView(FolderAccessStore::homeFolder(), FolderAccessStore::volumesFolder(), tabs_);
            break;
        case SettingsViewTab::integration: pane = new IntegrationSettingsView(tabs_); break;
        case SettingsViewTab::about: pane = new AboutSettingsView(tabs_); break;
        case SettingsViewTab::debug: break;
        }
        tabs_->addTab(pane, text(labelKey(tab)));
    }

    // Connected after the pages are in: adding the first page already emits currentChanged(0),
    // which would overwrite the selection held in AppState with general.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(std::size(kTabs))) appState_.setSelectedSettingsTab(kTabs[index]);
        fitHeight();
    });
    connect(&appState_, &AppState::selectedSettingsTabChanged, this, &SettingsWindow::showTab);
    // If the selected tab is already current, or is debug, no currentChanged follows, so the
    // height is fitted explicitly below.
    showTab(appState_.selectedSettingsTab());
    tintSymbols();
    fitHeight();
}

void SettingsWindow::showTab(SettingsViewTab tab) {
    // Debug has no tab: the window stays where it is.
    if (tab == SettingsViewTab::debug) return;
    // The comparison stops the echo of a user's click, which arrives here with the index already
    // set.
    if (tabs_->currentIndex() != rawValue(tab)) tabs_->setCurrentIndex(rawValue(tab));
}

QWidget* SettingsWindow::pane(SettingsViewTab tab) const {
    return tab == SettingsViewTab::debug ? nullptr : tabs_->widget(rawValue(tab));
}

QString SettingsWindow::shownTab() const { return tabs_->tabText(tabs_->currentIndex()); }

// When the window is already visible, show() causes no show event, so raising and activating are
// done here as well as in showEvent().
void SettingsWindow::present() {
    showTab(appState_.selectedSettingsTab());
    show();
    raise();
    activateWindow();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every show comes to the front, also when another program is active.
    raise();
    activateWindow();
    // Measured again because a pane's size hint may have changed while the window was closed.
    fitHeight();
}

void SettingsWindow::fitHeight() {
    // Only the pane shown counts towards the height (the tab widget itself
    // would take the tallest of all).
    QWidget* page = tabs_->currentWidget();
    if (!page) return;
    const QMargins margins = layout()->contentsMargins();
    // With the 660 width and margins of 8 on both sides, the page gets 644.
    const int pageWidth = kWidth - margins.left() - margins.right();
    // Wrapping texts make a page's height depend on its width, so a page that supports it is asked
    // for the height at this exact width; the plain size hint assumes a width of its own.
    int pageHeight = page->hasHeightForWidth() ? page->heightForWidth(pageWidth) : page->sizeHint().height();
    // The largest of the three wins, so that a page is never given less than its own minimum.
    pageHeight = std::max({pageHeight, page->minimumSizeHint().height(), page->minimumHeight()});
    const int frame = 2 * tabs_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs_);
    // The sum goes from the outside in. With a tab bar of 30, a frame width of 1 and a page of 500
    // it is 8 + 8 + 30 + 2 + 500 = 548. Being fixed, the height can't be dragged by the user and
    // changes only through this method.
    setFixedHeight(margins.top() + margins.bottom() + tabs_->tabBar()->sizeHint().height() + frame + pageHeight);
}

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) tintSymbols();
}

void SettingsWindow::tintSymbols() {
    for (int i = 0; i < tabs_->count(); ++i) {
        if (i < static_cast<int>(std::size(kTabs)))
            tabs_->setTabIcon(i, Icons::symbol(symbolName(kTabs[i])));
    }
    // Buttons that name their symbol (SettingsForm::setSymbol).
    for (auto* button : findChildren<QAbstractButton*>()) {
        // The search covers the buttons inside all panes, at any depth. A button without the
        // property yields an empty array and keeps the icon it has.
        const QByteArray symbol = button->property(SettingsForm::symbolProperty).toByteArray();
        if (!symbol.isEmpty()) button->setIcon(Icons::symbol(symbol.toStdString()));
    }
}

}  // namespace Zolvane
