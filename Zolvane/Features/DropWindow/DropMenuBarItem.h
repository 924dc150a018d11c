#pragma once
// The menu-bar item of quick compression. For now it only holds its actions
// and shows nothing; the tray icon comes with the quick-compress window.
#include <QObject>

#include <functional>

namespace Zolvane {

class DropMenuBarItem : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> quickCompress;
        std::function<void()> openArchive;
        std::function<void()> newWindow;
    };

    explicit DropMenuBarItem(Actions actions, QObject* parent = nullptr)
        : QObject(parent), actions_(std::move(actions)) {}

    const Actions& actions() const { return actions_; }

private:
    Actions actions_;
};

}  // namespace Zolvane
