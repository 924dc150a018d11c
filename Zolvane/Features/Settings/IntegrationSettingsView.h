#pragma once
// The Extensions pane: whether our file-manager menus are installed (a pill,
// re-read by the refresh button and on showing), a menu that installs or
// removes them per file manager, and the settings the helper reads: the icon
// style, nesting in a submenu and which of the eleven items appear. Those live
// in the shared suite (FinderMenuSettings::defaults()); a change of any of
// them rewrites the installed menu files at once.
#include "FileManagerIntegration.h"
#include "FinderMenu/FinderMenuItem.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

class IntegrationSettingsView : public QWidget {
    Q_OBJECT
public:
    using EnvironmentSource = std::function<FileManagerIntegration::Environment()>;

    IntegrationSettingsView(Platform::UserDefaults& store, EnvironmentSource environment, QWidget* parent = nullptr);
    // The shared suite, $XDG_DATA_HOME, $PATH and the installed helper.
    explicit IntegrationSettingsView(QWidget* parent = nullptr);

    static FileManagerIntegration::Environment currentEnvironment();
    // The catalog key of an item's label.
    static const char* labelKey(FinderMenu::FinderMenuItem item);

    bool isEnabled() const { return isEnabled_; }
    // Asks the file system again.
    void refresh();
    // The manage menu, made afresh with the current state.
    QMenu* makeManageMenu();
    // What the manage menu's entries do.
    void setInstalled(FileManagerIntegration::FileManager manager, bool installed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showStatus();
    void regenerate();

    Platform::UserDefaults& store_;
    EnvironmentSource environment_;
    bool isEnabled_ = false;
    QLabel* dot_ = nullptr;
    QLabel* pillText_ = nullptr;
    QWidget* pill_ = nullptr;
    QPushButton* manage_ = nullptr;
};

}  // namespace Zolvane
