#include "Features/Settings/SettingsWindow.h"

#include "App/AppState.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Zolvane {

SettingsWindow::SettingsWindow(AppState& appState, QWidget* parent) : QWidget(parent, Qt::Window), appState_(appState) {
    setObjectName(QStringLiteral("settings.window"));
    setWindowTitle(text("Settings"));
    setMinimumSize(480, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    tab_ = new QLabel(this);
    tab_->setObjectName(QStringLiteral("settings.tab"));
    tab_->setAlignment(Qt::AlignCenter);
    QFont big = tab_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    tab_->setFont(big);
    layout->addWidget(tab_);
    auto* note = new QLabel(text("The settings panes arrive in a later version."), this);
    note->setAlignment(Qt::AlignCenter);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    layout->addStretch(2);
    connect(&appState_, &AppState::selectedSettingsTabChanged, this, &SettingsWindow::refresh);
    refresh();
}

void SettingsWindow::present() {
    refresh();
    show();
    raise();
    activateWindow();
}

QString SettingsWindow::shownTab() const { return tab_->text(); }

void SettingsWindow::refresh() {
    const auto tab = appState_.selectedSettingsTab();
    const auto key = labelKey(tab);
    tab_->setText(key.empty() ? text("Debug") : text(key));
}

}  // namespace Zolvane
