#pragma once
// The archive view's drop target, without widgets: which zone the pointer is
// over, the first file of the drag that hovers, the log records of a drag,
// and where the dropped files go.
//
// The upper half of an archive the files may be added to is the add zone;
// everything else opens. Only local files count: a uri-list may also name
// remote items, which are left out, and a drag with no local file at all is
// refused. A drag of the window's own rows is refused too, or it would add or
// open copies of its own entries.
#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QPointF;

namespace Core {
class ArchiveState;
}

namespace Zolvane {

enum class ArchiveDropZone { add, open };

// "add" or "open", as the log records name the zone.
const char* name(ArchiveDropZone zone);

class ArchiveDropController : public QObject {
    Q_OBJECT
public:
    using Path = std::filesystem::path;

    explicit ArchiveDropController(Core::ArchiveState* state, QObject* parent = nullptr);

    // Opens a dropped file in a window of its own; set by the host.
    std::function<void(const Path&)> openArchiveInNewWindow = [](const Path&) {};

    Core::ArchiveState* state() const;
    const std::optional<ArchiveDropZone>& activeZone() const { return activeZone_; }
    const std::optional<Path>& draggedURL() const { return draggedURL_; }
    QSizeF contentSize() const { return contentSize_; }
    void setContentSize(QSizeF size) { contentSize_ = size; }

    // The archive is shown and may take files in the folder shown.
    bool canAdd() const;
    // The hovering drag's first file is no archive: opening it starts one.
    bool dropCreatesArchive() const;
    const char* openZoneIcon() const;
    QString openZoneTitle() const;
    QString addZoneTitle() const;
    // The zones are drawn: a drag hovers over an archive.
    bool showsZones() const;

    // The zone for a point of the view (origin at the top left).
    ArchiveDropZone zone(QPointF at) const;

    // Whether a drag is taken at all: local files, not the window's own rows.
    // Rows of another window are taken without asking for them yet: their
    // files are extracted only when dropped.
    bool accepts(const QMimeData& data) const;

    // The drag events, in view coordinates. Entered answers whether the
    // drag is taken; the others are called only for a drag that was.
    bool dragEntered(const QMimeData& data, QPointF at);
    void dragMoved(QPointF at);
    void dragExited();
    bool dropped(const QMimeData& data, QPointF at);

    // Where the files of a drop go: added to the archive shown, or opened.
    void handleDrop(ArchiveDropZone zone, const QMimeData& data);

signals:
    void activeZoneChanged();
    void draggedURLChanged();

private:
    void setActiveZone(std::optional<ArchiveDropZone> zone);
    void setDraggedURL(std::optional<Path> url);
    void open(std::vector<Path> files);
    std::string windowName() const;

    QPointer<Core::ArchiveState> state_;
    std::optional<ArchiveDropZone> activeZone_;
    std::optional<Path> draggedURL_;
    QSizeF contentSize_;
};

}  // namespace Zolvane
