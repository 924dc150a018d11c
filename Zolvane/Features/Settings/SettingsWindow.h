#pragma once
// The settings window: for now its title and the tab the shared app state
// selects, which it follows while open.
#include <QWidget>

class QLabel;

namespace Zolvane {

class AppState;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(AppState& appState, QWidget* parent = nullptr);

    // Shows the window in front, on the selected tab.
    void present();
    QString shownTab() const;

private:
    void refresh();

    AppState& appState_;
    QLabel* tab_ = nullptr;
};

}  // namespace Zolvane
