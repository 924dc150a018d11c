// The archive view's extras: the drop zones while a drag hovers (the add
// zone active; the open zone active for a text file, which would start a new
// archive; the single open zone of an archive that takes no files), the
// preview panel with a text and with an image, and the rows' context menu.
#include "Screenshots.h"

#include "App/AppState.h"
#include "Core/AppStorageKeys.h"
#include "Core/State/ArchiveState.h"
#include "Features/ArchiveContentViewer/ArchiveTableView.h"
#include "Features/ArchiveContentViewer/ArchiveView.h"
#include "Features/ArchiveContentViewer/PreviewPanel.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <memory>

namespace {

using Path = std::filesystem::path;

Zolvane::AppState& appState() {
    static auto* state = [] {
        Core::Keys::registerDefaults();
        return new Zolvane::AppState;
    }();
    return *state;
}

// Sample files, removed when the program ends: an archive to show, a text
// and a picture to drag or preview.
const QTemporaryDir& samples() {
    static QTemporaryDir dir;
    static const bool made = [] {
        QProcess::execute(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile, os
folder = sys.argv[1]
with zipfile.ZipFile(os.path.join(folder, "Trip.zip"), "w") as z:
    for n, s in [("photos/", 0), ("photos/coast.png", 90000), ("itinerary.txt", 2100), ("budget.csv", 800),
                 ("tickets.pdf", 120000), ("map.png", 340000)]:
        z.writestr(n, "" if n.endswith("/") else "x" * s)
text = """Day 1: arrive in the afternoon, check in at the harbour hotel.
Day 2: coastal walk to the lighthouse (about 14 km), picnic on the cliffs.
Day 3: ferry to the island at 9:40; bikes can be rented at the pier.
Day 4: market in the old town, evening concert in the cloister.
Day 5: back by the 16:05 train.

Packing: boots, rain jacket, sun cream, adapter, the ferry tickets.
"""
open(os.path.join(folder, "itinerary.txt"), "w").write(text)
)"), dir.path()});
        // A picture with something to see: a sky, a sea and a sun.
        QImage image(480, 320, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 0, 200);
        sky.setColorAt(0, QColor(80, 150, 230));
        sky.setColorAt(1, QColor(190, 225, 250));
        painter.fillRect(0, 0, 480, 200, sky);
        painter.fillRect(0, 200, 480, 120, QColor(30, 100, 150));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(255, 210, 80));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(360, 90), 40, 40);
        painter.end();
        image.save(dir.filePath(QStringLiteral("coast.png")));
        return true;
    }();
    (void)made;
    return dir;
}

Path sample(const char* name) {
    return Path(QFile::encodeName(samples().filePath(QString::fromUtf8(name))).toStdString());
}

struct ShotState : Core::ArchiveState {
    ShotState() : ArchiveState(*appState().catalog(), appState().engineSelector()) {}
    using ArchiveState::setCanBeEdited;
};

void waitIdle(const Core::ArchiveState& state) {
    for (int i = 0; i < 400 && (state.isBusy() || state.isReloadNeeded() || !state.childItems()); ++i)
        Screenshots::settle(10);
}

// The archive view over the sample archive, as in a window.
class ViewShot : public QWidget {
public:
    explicit ViewShot(bool editable = true) {
        state_ = std::make_unique<ShotState>();
        state_->open(sample("Trip.zip"));
        waitIdle(*state_);
        if (!editable) state_->setCanBeEdited(false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new Zolvane::ArchiveView(state_.get(), this);
        layout->addWidget(view_);
        resize(760, 440);
    }
    ~ViewShot() override { delete view_; }

    Zolvane::ArchiveView* view() const { return view_; }
    ShotState& state() const { return *state_; }

    // A drag of one file hovering at a fraction of the height.
    void hover(const Path& file, double fraction) {
        mime_ = std::make_unique<QMimeData>();
        mime_->setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPoint at(view_->width() / 2, static_cast<int>(view_->height() * fraction));
        QDragEnterEvent enter(at, Qt::CopyAction, mime_.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view_, &enter);
    }

private:
    std::unique_ptr<ShotState> state_;
    Zolvane::ArchiveView* view_;
    std::unique_ptr<QMimeData> mime_;
};

QWidget* overlayShot(bool editable, const char* file, double fraction) {
    auto* shot = new ViewShot(editable);
    shot->show();
    Screenshots::settle(50);
    shot->hover(sample(file), fraction);
    // The zone's 0.14 s animation ends before the picture is taken.
    Screenshots::settle(300);
    return shot;
}

QWidget* previewShot(const char* file) {
    auto* panel = new Zolvane::PreviewPanel(nullptr, nullptr);
    panel->setWindowTitle(QString::fromUtf8(file));
    panel->present(Zolvane::loadPreviewContent(sample(file)));
    return panel;
}

// The table with two rows selected and the menu as a right-click on one of
// them opens it: grabbed together, since a popup is a window of its own.
class MenuShot : public QLabel {
public:
    MenuShot() {
        ViewShot shot;
        shot.show();
        Screenshots::settle(50);
        auto* table = shot.view()->table();
        auto* model = table->tableModel();
        table->setFocus();
        QItemSelection selection;
        for (int row : {2, 3}) selection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
        model->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        const QPoint click = table->visualRect(model->index(3, 0)).center() + QPoint(-40, 0);
        std::unique_ptr<QMenu> menu(table->makeContextMenu(click));
        menu->adjustSize();
        Screenshots::settle(50);
        QPixmap picture = shot.grab();
        QPainter painter(&picture);
        const QPoint at = table->viewport()->mapTo(&shot, click);
        painter.drawPixmap(at, menu->grab());
        painter.end();
        setPixmap(picture);
        shot.hide();
    }
};

}  // namespace

ZOLVANE_SCREENSHOT("archiveview", "drop-add") { return overlayShot(true, "itinerary.txt", 0.25); }

ZOLVANE_SCREENSHOT("archiveview", "drop-open-newarchive") { return overlayShot(true, "itinerary.txt", 0.75); }

ZOLVANE_SCREENSHOT("archiveview", "drop-open-readonly") { return overlayShot(false, "Trip.zip", 0.25); }

ZOLVANE_SCREENSHOT("archiveview", "preview-text") { return previewShot("itinerary.txt"); }

ZOLVANE_SCREENSHOT("archiveview", "preview-image") { return previewShot("coast.png"); }

ZOLVANE_SCREENSHOT("archiveview", "contextmenu") { return new MenuShot; }
