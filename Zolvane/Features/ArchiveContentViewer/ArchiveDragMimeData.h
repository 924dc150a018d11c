#pragma once
// Entries dragged out of the archive table. The drag offers text/uri-list,
// made only when a target first asks for it: the entries are extracted into
// a fresh private folder, once per drag however often the target asks, and
// the URLs of those that arrived are kept for every later request. The
// folders stay behind for the quit-time and next-start clean-up, since the
// target may still be copying from them after the drop.
#include "Core/State/ArchiveState.h"

#include <QMimeData>
#include <QPointer>

#include <optional>

namespace Zolvane {

class ArchiveDragMimeData : public QMimeData {
    Q_OBJECT
public:
    ArchiveDragMimeData(Core::ArchiveState* state, Core::ArchiveState::ItemList items);

    const Core::ArchiveState::ItemList& items() const { return items_; }
    Core::ArchiveState* state() const { return state_; }
    // The folder the entries went to, once they were asked for.
    const std::optional<std::filesystem::path>& folder() const { return folder_; }

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    // Extracts every entry (once) and answers the uri-list.
    const QByteArray& uriList() const;

    QPointer<Core::ArchiveState> state_;
    Core::ArchiveState::ItemList items_;
    mutable bool extracted_ = false;
    mutable QByteArray uriList_;
    mutable std::optional<std::filesystem::path> folder_;
};

}  // namespace Zolvane
