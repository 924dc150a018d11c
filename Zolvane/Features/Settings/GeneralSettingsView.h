#pragma once
// The General pane: appearance, the path bar's place, the menu-bar item,
// quitting after the last window, recent archives, the parent row, hidden
// files, the optional columns, smart extraction, extracting on open and
// leaving Mac metadata out. Each control is bound to its key; hidden files and
// smart extraction live in the shared suite, the rest in the standard store.
// A new appearance applies at once; switching recents off forgets them.
#include <QWidget>

namespace Platform {
class UserDefaults;
}

namespace Zolvane {

class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsView(Platform::UserDefaults& standard, Platform::UserDefaults& shared, QWidget* parent = nullptr);
    // On the application's stores.
    explicit GeneralSettingsView(QWidget* parent = nullptr);
};

}  // namespace Zolvane
