#pragma once
// The middle of an archive window: the entry table while the state holds an
// archive, else the home view. It also hands two settings to the state as
// they change (never their values at start): "showParentRow" asks the table
// to reload, "showHiddenFiles" of the shared domain relists the folder.
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include <QPointer>
#include <QStackedWidget>

#include <optional>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveTableView;

class ArchiveView : public QStackedWidget {
    Q_OBJECT
public:
    explicit ArchiveView(Core::ArchiveState* state, QWidget* parent = nullptr);
    // A fresh home view, with a fresh explorer, each time the window comes
    // back to holding no archive.
    explicit ArchiveView(const ArchiveWindowEnvironment& environment, QWidget* parent = nullptr);

    ArchiveTableView* table() const { return table_; }
    QWidget* home() const { return home_; }

private:
    void showContent();

    QPointer<Core::ArchiveState> state_;
    ArchiveTableView* table_;
    ArchiveWindowEnvironment environment_;
    QWidget* home_ = nullptr;
    bool showParentRow_;
    bool showHiddenFiles_;
};

}  // namespace Zolvane
