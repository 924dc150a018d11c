#pragma once
// The root view of an archive window: for now the archive's name, its entry
// count and status, or a line for the home view, under a toolbar holding the
// search field. It titles the window: the archive's name while the state
// holds one, else the application's display name.
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include <QWidget>

class QLabel;
class QLineEdit;

namespace Zolvane {

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(ArchiveWindowEnvironment environment, QWidget* parent = nullptr);

    const ArchiveWindowEnvironment& environment() const { return environment_; }
    QLineEdit* searchField() const { return searchField_; }

private:
    void refresh();

    ArchiveWindowEnvironment environment_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* searchField_ = nullptr;
};

}  // namespace Zolvane
