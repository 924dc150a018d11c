#pragma once
// The commands that act on the archive of the front archive window (the
// active one, else the main one): Save, Save As, Find and the filename
// encoding submenu. They hold no window: each looks the window up when it
// runs, and does nothing when what it needs is missing.
#include "Core/Engine/ArchiveNameEncoding.h"

#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <optional>
#include <vector>

namespace Core {
class ArchiveState;
}

namespace Zolvane {

class ArchiveWindow;

namespace ArchiveCommands {

// The front archive window and its model, or none.
ArchiveWindow* frontArchiveWindow();
Core::ArchiveState* frontArchiveState();

// Writes the pending changes in place; a new archive asks where first.
// Nothing without changes, while saving, or for an archive that cannot be edited.
void save();
// Asks where, then writes the archive there (also without changes).
void saveAs();
// Puts the keyboard focus in the window's search field.
void find();

}  // namespace ArchiveCommands

// The name encoding of the main archive window's archive, followed as the
// main window changes.
class FrontArchiveNames : public QObject {
    Q_OBJECT
public:
    explicit FrontArchiveNames(QObject* parent = nullptr);

    // The encoding the user chose for the archive (none: detected automatically).
    std::optional<Core::ArchiveNameEncoding> chosen() const { return chosen_; }
    // Whether another encoding may be chosen: the names were read in a
    // legacy encoding (or the user chose one), nothing is pending and the
    // archive is not busy. UTF-8 names the engine merely detected count as
    // no encoding.
    bool canChoose() const { return canChoose_; }
    Core::ArchiveState* state() const { return state_; }

    // Re-reads the followed archive's names with the encoding (none: detect).
    void choose(std::optional<Core::ArchiveNameEncoding> encoding);

signals:
    void changed();

private:
    void follow(Core::ArchiveState* state);
    void update();

    std::optional<Core::ArchiveNameEncoding> chosen_;
    bool canChoose_ = false;
    QPointer<Core::ArchiveState> state_;
    std::vector<QMetaObject::Connection> names_;
};

// The filename encoding submenu: "Detect Automatically", then every encoding
// in the natural order of its name, the chosen one checked.
class FilenameEncodingMenu : public QMenu {
    Q_OBJECT
public:
    explicit FilenameEncodingMenu(FrontArchiveNames& front, QWidget* parent = nullptr);

    // Every encoding, sorted once by its display name.
    static const std::vector<Core::ArchiveNameEncoding>& encodings();
    // The item standing for the encoding (none: the automatic item).
    QAction* action(std::optional<Core::ArchiveNameEncoding> encoding) const;

private:
    void refresh();

    FrontArchiveNames& front_;
    QAction* automatic_ = nullptr;
    std::vector<QAction*> items_;
};

}  // namespace Zolvane
