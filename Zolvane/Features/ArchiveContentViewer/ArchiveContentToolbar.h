#pragma once
// The archive window's toolbar items, put into the window's QToolBar ahead
// of its search field: Home and Back at the leading edge; Add, Delete,
// Preview, Extract Selected, Extract Archive, Donate and the More menu at the
// trailing edge. Each button is bound to ArchiveContentToolbarModel; the
// widgets are named "toolbar.home", "toolbar.back", ... "toolbar.more".
#include "Features/ArchiveContentViewer/ArchiveContentToolbarModel.h"

#include <QObject>
#include <QPixmap>

#include <map>
#include <utility>
#include <vector>

class QAction;
class QMenu;
class QPushButton;
class QToolBar;
class QToolButton;

namespace Zolvane {

class ArchiveContentToolbar : public QObject {
    Q_OBJECT
public:
    // Adds the items to `toolbar`, before `before` when given, else at its end.
    ArchiveContentToolbar(ArchiveWindowEnvironment environment, QToolBar* toolbar, QAction* before = nullptr);

    ArchiveContentToolbarModel& model() { return model_; }
    QAction* action(ArchiveContentToolbarModel::Item item) const { return actions_.at(item); }
    QPushButton* donateButton() const { return donate_; }
    QToolButton* moreButton() const { return more_; }
    QMenu* moreMenu() const { return moreMenu_; }

    // The heart drawn in its red gradient, `pixelSize` high.
    static QPixmap gradientHeart(int pixelSize, qreal devicePixelRatio = 1.0);

private:
    QAction* addButton(ArchiveContentToolbarModel::Item item, const char* objectName, const QString& title,
                       const char* symbol, const QString& help);
    void update();
    static QAction* withSymbol(QAction* action, const char* symbol);

    ArchiveContentToolbarModel model_;
    QToolBar* toolbar_;
    QAction* before_;
    std::map<ArchiveContentToolbarModel::Item, QAction*> actions_;
    QPushButton* donate_ = nullptr;
    QToolButton* more_ = nullptr;
    QMenu* moreMenu_ = nullptr;
};

}  // namespace Zolvane
