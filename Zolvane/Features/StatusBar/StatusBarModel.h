#pragma once
// What the status bar shows, read from the archive state: nothing without an
// archive; while busy the status line and the percentage; while idle the
// entry count, the total size and either the selection's summary or the
// lock and format badges. changed() follows every property it reads.
#include "Core/State/ArchiveState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace Zolvane {

class StatusBarModel : public QObject {
    Q_OBJECT
public:
    enum class Mode { empty, busy, idle };

    explicit StatusBarModel(Core::ArchiveState* state, QObject* parent = nullptr);

    Mode mode() const;
    // Busy: the status line when set and not empty; "42%" when progress is set.
    std::optional<QString> statusText() const;
    std::optional<QString> progressText() const;
    // Idle.
    QString itemCountText() const;
    std::optional<QString> sizeText() const;
    bool hasSelection() const;
    QString selectionCountText() const;
    QString selectionSizeText() const;
    // Unknown sizes (-1) count as 0; the sum stops at the largest 64-bit value.
    static std::int64_t selectionBytes(const Core::ArchiveState::ItemList& items);
    bool showsLock() const;
    // The compound type's name when one is set (even empty), else the format's.
    std::optional<QString> typeName() const;
    bool showsFormatBadge() const;

    // What the cancel button does.
    void cancel();

signals:
    void changed();

private:
    QPointer<Core::ArchiveState> state_;
};

}  // namespace Zolvane
