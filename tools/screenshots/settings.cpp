// The settings window on each of its panes, the engines popover of the
// formats pane and the alert that tells how to make the application the
// default one.
#include "Screenshots.h"

#include "App/AppState.h"
#include "Core/Questions/Questions.h"
#include "Features/Settings/FormatSettingsView.h"
#include "Features/Settings/SettingsWindow.h"

#include <QFrame>
#include <QMessageBox>

namespace {

Zolvane::AppState& appState() {
    static auto* state = new Zolvane::AppState;
    return *state;
}

QWidget* windowOn(Zolvane::SettingsViewTab tab) {
    appState().setSelectedSettingsTab(tab);
    auto* window = new Zolvane::SettingsWindow(appState());
    window->present();
    return window;
}

}  // namespace

ZOLVANE_SCREENSHOT("settings", "general") { return windowOn(Zolvane::SettingsViewTab::general); }
ZOLVANE_SCREENSHOT("settings", "formats") { return windowOn(Zolvane::SettingsViewTab::formats); }
ZOLVANE_SCREENSHOT("settings", "advanced") { return windowOn(Zolvane::SettingsViewTab::advanced); }
ZOLVANE_SCREENSHOT("settings", "permissions") { return windowOn(Zolvane::SettingsViewTab::permissions); }
ZOLVANE_SCREENSHOT("settings", "extensions") { return windowOn(Zolvane::SettingsViewTab::integration); }
ZOLVANE_SCREENSHOT("settings", "about") { return windowOn(Zolvane::SettingsViewTab::about); }

ZOLVANE_SCREENSHOT("settings", "engine-popover") {
    QFrame* popover = Zolvane::FormatSettingsView::makeEngineInfo();
    popover->adjustSize();
    return popover;
}

ZOLVANE_SCREENSHOT("settings", "default-app-alert") {
    return Zolvane::Questions::makeAlert(Zolvane::FormatSettingsView::defaultAppAlert());
}
