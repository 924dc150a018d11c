#pragma once
// Update checks. None is made yet: a check is logged, and one the user asked
// for shows a note saying so.
#include <QObject>

namespace Zolvane {

class UpdateManager : public QObject {
    Q_OBJECT
public:
    static UpdateManager& shared();

    // `isManual`: asked from the menu (the user sees an answer) rather than
    // the automatic check after launch (silent unless an update is found).
    void checkForUpdates(bool isManual);

    int checksMade() const { return checks_; }

private:
    UpdateManager() = default;
    int checks_ = 0;
};

}  // namespace Zolvane
