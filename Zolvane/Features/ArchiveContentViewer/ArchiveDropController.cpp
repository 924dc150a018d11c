/*
 * Decides whether a drag is taken, tracks the zone and file it hovers with, and routes the dropped
 * files. Entering stores the file and the zone, moving updates the zone, and leaving or dropping
 * clears both. A view follows through the two change signals and reads the rest from the getters.
 * A drop then goes through handleDrop, either to the state's add or to open, which picks this
 * window or new ones.
 */
#include "Features/ArchiveContentViewer/ArchiveDropController.h"

#include "Core/State/ArchiveState.h"
#include "Core/Utilities/DroppedFiles.h"
#include "Core/Utilities/RecentArchives.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/ArchiveDragMimeData.h"
#include "lk/Logger.h"

#include <QMimeData>
#include <QPointF>

namespace Zolvane {

static const lk::Logger log("app.Zolvane", "archive");

const char* name(ArchiveDropZone zone) { return zone == ArchiveDropZone::add ? "add" : "open"; }

ArchiveDropController::ArchiveDropController(Core::ArchiveState* state, QObject* parent)
    : QObject(parent), state_(state) {}

Core::ArchiveState* ArchiveDropController::state() const { return state_; }

bool ArchiveDropController::canAdd() const { return state_ && state_->hasArchive() && state_->canAddHere(); }

bool ArchiveDropController::dropCreatesArchive() const {
    return draggedURL_ && state_ && !state_->looksLikeArchive(*draggedURL_);
}

// The icon and the title below hang on the same test, so they change together when the dragged
// file changes.
const char* ArchiveDropController::openZoneIcon() const {
    return dropCreatesArchive() ? "doc.badge.plus" : "macwindow.badge.plus";
}

QString ArchiveDropController::openZoneTitle() const {
    return text(dropCreatesArchive() ? "archiveCreateNewArchive" : "archiveBrowseOpenInNewWindow");
}

QString ArchiveDropController::addZoneTitle() const {
    // The conditional makes a temporary optional, which this reference keeps alive until the
    // function returns.
    const auto& shown = state_ ? state_->name() : std::nullopt;
    return text("commonAddToNamed", shown ? QString::fromStdString(*shown) : QString());
}

bool ArchiveDropController::showsZones() const { return activeZone_ && state_ && state_->hasArchive(); }

// With a height of 400, y = 199 is in the add zone and y = 200 in the open zone. Until a content
// size is set, or when nothing can be added, every point opens.
ArchiveDropZone ArchiveDropController::zone(QPointF at) const {
    if (canAdd() && contentSize_.height() > 0)
        return at.y() < contentSize_.height() / 2 ? ArchiveDropZone::add : ArchiveDropZone::open;
    return ArchiveDropZone::open;
}

bool ArchiveDropController::accepts(const QMimeData& data) const {
    // Asking a drag of rows for its URLs extracts its entries; its type tells
    // it apart without that, synthetic events included.
    if (const auto* rows = qobject_cast<const ArchiveDragMimeData*>(&data))
        return rows->state() != state_ && !rows->items().empty();
    return !droppedLocalFiles(data).empty();
}

std::string ArchiveDropController::windowName() const {
    const auto& shown = state_ ? state_->name() : std::nullopt;
    return shown ? *shown : std::string("(empty)");
}

bool ArchiveDropController::dragEntered(const QMimeData& data, QPointF at) {
    if (!accepts(data)) return false;
    const ArchiveDropZone entered = zone(at);
    if (const auto* rows = qobject_cast<const ArchiveDragMimeData*>(&data)) {
        // Named as the entry will be, without extracting it to look.
        setDraggedURL(Path(rows->items().front()->name()));
    } else {
        const auto files = droppedLocalFiles(data);
        setDraggedURL(files.empty() ? std::nullopt : std::optional<Path>(files.front()));
    }
    log.info("drop: entered", {{"window", windowName()},
                               {"zone", name(entered)},
                               {"file", draggedURL_ ? draggedURL_->filename().string() : std::string("(unknown)")}});
    // Set after the dragged file, so whoever shows the zones on this signal already finds the file
    // that decides between opening and creating.
    setActiveZone(entered);
    return true;
}

// Without an active zone no drag has been taken, so a stray move cannot make the zones appear.
void ArchiveDropController::dragMoved(QPointF at) {
    if (!activeZone_) return;
    const ArchiveDropZone now = zone(at);
    if (now != *activeZone_) setActiveZone(now);
}

void ArchiveDropController::dragExited() {
    log.info("drop: exited", {{"window", windowName()}});
    setActiveZone(std::nullopt);
    setDraggedURL(std::nullopt);
}

bool ArchiveDropController::dropped(const QMimeData& data, QPointF at) {
    if (!accepts(data)) {
        setActiveZone(std::nullopt);
        setDraggedURL(std::nullopt);
        return false;
    }
    // Worked out from the drop's own point, not from the last hover, which may lag behind it.
    const ArchiveDropZone target = zone(at);
    log.info("drop: performed", {{"window", windowName()}, {"zone", name(target)}});
    // The hover state goes before the files are handled: reading the URLs of another window's rows
    // blocks in a nested event loop, and the zones would stay active all that time.
    setActiveZone(std::nullopt);
    setDraggedURL(std::nullopt);
    handleDrop(target, data);
    return true;
}

void ArchiveDropController::handleDrop(ArchiveDropZone zone, const QMimeData& data) {
    // For rows of another window this call to urls() is what extracts the entries; later reads get
    // the cached list. The count takes in every URL, so it can exceed the number of local files.
    const int items = data.hasUrls() ? static_cast<int>(data.urls().size()) : 0;
    log.notice("File drop performed", {{"providers", std::to_string(items)}, {"zone", name(zone)}});
    if (zone == ArchiveDropZone::add) {
        loadDroppedFileURLs(
            data,
            [this](std::vector<Path> files) {
                log.notice("Drop → add to current archive", {{"files", std::to_string(files.size())}});
                if (state_) state_->add(std::move(files));
            },
            this);
        return;
    }
    loadDroppedFileURLs(data, [this](std::vector<Path> files) { open(std::move(files)); }, this);
}

// Three files dropped over an archive open three new windows. Over a window without one, the first
// opens here and the other two get new windows.
void ArchiveDropController::open(std::vector<Path> files) {
    if (!state_) return;
    if (state_->hasArchive()) {
        for (const auto& file : files) {
            log.notice("Drop → open in a new window", {{"file", file.filename().string()}});
            openArchiveInNewWindow(file);
        }
        return;
    }
    // Over the home view the first file takes this window; opening a second
    // one here would replace the first, so the rest get windows of their own.
    bool first = true;
    for (const auto& file : files) {
        if (!first) {
            log.notice("Drop → open in a new window", {{"file", file.filename().string()}});
            openArchiveInNewWindow(file);
            continue;
        }
        first = false;
        log.notice("Drop → open in this window", {{"file", file.filename().string()}});
        // Only a supported archive is noted as recent, but the file is handed to openDropped
        // either way.
        if (state_->isSupportedArchive(file)) RecentArchives::note(file);
        state_->openDropped(file);
    }
}

// The field changes before the signal, so a slot reads the new value through the getter. An
// unchanged value sends nothing, which spares the views a refresh on each move.
void ArchiveDropController::setActiveZone(std::optional<ArchiveDropZone> zone) {
    if (zone == activeZone_) return;
    activeZone_ = zone;
    emit activeZoneChanged();
}

void ArchiveDropController::setDraggedURL(std::optional<Path> url) {
    if (url == draggedURL_) return;
    draggedURL_ = std::move(url);
    emit draggedURLChanged();
}

}  // namespace Zolvane
