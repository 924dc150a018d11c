#pragma once
// What the archive window's toolbar shows and does, without widgets: which
// items are enabled, the back button's help, and every command. It follows
// the window's ArchiveState and announces each change with changed().
//
// Going home (Home, and Back at the root) drops the archive: pending edits
// go through the window's unsaved-changes question first, and neither works
// while a save runs.
#include "Features/ArchiveWindow/ArchiveWindowEnvironment.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveContentToolbarModel : public QObject {
    Q_OBJECT
public:
    enum class Item { home, back, add, remove, preview, extractSelected, extractArchive, donate, more, archiveInfo };

    // Uses the environment's state, app state, content service and actions;
    // choosers belong to the environment's window.
    explicit ArchiveContentToolbarModel(ArchiveWindowEnvironment environment, QObject* parent = nullptr);

    bool isEnabled(Item item) const;
    // `archiveBrowseEnclosingFolder` below the root, else "Back to Home".
    QString backHelp() const;

    void home();
    void back();
    // Asks for files and folders (on their own, not on the window), then adds
    // them in the chooser's order. The task ends once the add has started.
    QCoro::Task<void> add();
    void remove();
    void preview();
    // Ask for one folder, then extract the selection current at the choice /
    // the whole archive, smart as the shared setting says then.
    QCoro::Task<void> extractSelected();
    QCoro::Task<void> extractArchive();
    // The support page, when the build has an https address for it.
    void donate();
    static std::optional<QUrl> supportUrl();
    void openQuickCompressWindow();
    void openSettings();
    void openAbout();
    void showArchiveInfo();

signals:
    void changed();

private:
    static QCoro::Task<void> chooseAndAdd(QPointer<ArchiveContentToolbarModel> self);
    static QCoro::Task<void> chooseAndExtract(QPointer<ArchiveContentToolbarModel> self, bool selectionOnly);
    void goHome();

    ArchiveWindowEnvironment environment_;
    QPointer<Core::ArchiveState> state_;
};

}  // namespace Zolvane
