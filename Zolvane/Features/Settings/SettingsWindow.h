#pragma once
// The application's one settings window: the six panes as tabs (debug has
// none), 660 wide, its height following the pane shown. The selected tab is
// bound both ways to AppState::selectedSettingsTab, so callers choose a pane
// by setting it and then presenting the window; closing keeps the choice.
#include "Features/Settings/SettingsViewTab.h"

#include <QWidget>

class QTabWidget;

namespace Zolvane {

class AppState;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 660;

    explicit SettingsWindow(AppState& appState, QWidget* parent = nullptr);

    // Shows the window in front and active, on the selected tab.
    void present();
    // The label of the tab shown.
    QString shownTab() const;
    // The pane of a tab (nullptr for debug).
    QWidget* pane(SettingsViewTab tab) const;
    QTabWidget* tabs() const { return tabs_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showTab(SettingsViewTab tab);
    void fitHeight();
    void tintSymbols();

    AppState& appState_;
    QTabWidget* tabs_ = nullptr;
};

}  // namespace Zolvane
