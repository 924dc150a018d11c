/*
 * Builds the start page: a file explorer on the left and a fixed-width column for quick
 * compression on the right. User actions in both parts go through one view model, which the page
 * creates first because the explorer's callbacks capture it. Files dropped on the drop area travel
 * from its signal to the page, are resolved to paths and then handed to the view model. The job
 * list watches the compressor directly and redraws itself whenever the jobs or their outcomes
 * change.
 */
#include "Features/Home/HomeView.h"

#include "Core/DropCompressor.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Core/Utilities/DroppedFiles.h"
#include "Core/Utilities/Text.h"
#include "Features/DropWindow/DropJobRow.h"
#include "Features/DropWindow/DropWindowControls.h"
#include "Features/Home/FileExplorer/ExplorerFileListView.h"
#include "Features/Home/FileExplorer/ExplorerSidebarView.h"
#include "Features/Home/FileExplorer/FileExplorerState.h"
#include "Features/Home/HomeViewModel.h"

#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace fs = std::filesystem;

namespace Zolvane {

namespace {

QFrame* verticalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Blends linearly, alpha included: a channel going from 0.2 to 0.6 at t = 0.5 becomes 0.4. A t of
// 0 gives the first colour and 1 the second.
QColor mix(const QColor& from, const QColor& to, qreal t) {
    auto lerp = [t](qreal a, qreal b) { return a + (b - a) * t; };
    return QColor::fromRgbF(static_cast<float>(lerp(from.redF(), to.redF())),
                            static_cast<float>(lerp(from.greenF(), to.greenF())),
                            static_cast<float>(lerp(from.blueF(), to.blueF())),
                            static_cast<float>(lerp(from.alphaF(), to.alphaF())));
}

}  // namespace

// ---- Explorer ----

FileExplorerView::FileExplorerView(const fs::path& initialDirectory, OpenArchiveAction onOpenArchive,
                                   CompressAction onCompress, ExtractAction onExtract, QWidget* parent)
    : QWidget(parent), state_(new FileExplorerState(initialDirectory, nullptr, this)) {
    setObjectName(QStringLiteral("explorer.view"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Sidebar and file list share one state object, so a change made through one is seen by the
    // other. The state is created in the initializer list because both need it here.
    sidebar_ = new ExplorerSidebarView(state_, onOpenArchive, this);
    fileList_ = new ExplorerFileListView(state_, onOpenArchive, onCompress, onExtract, this);
    row->addWidget(sidebar_);
    row->addWidget(verticalDivider(this));
    // The stretch factor gives the file list the spare width when the window grows.
    row->addWidget(fileList_, 1);
}

// ---- Drop area ----

CompressDropArea::CompressDropArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home.compressDropArea"));
    setAcceptDrops(true);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 22, 8, 22);
    stack->setSpacing(10);
    badge_ = new ModernIconBadge(QStringLiteral("archivebox"), palette().color(QPalette::PlaceholderText), 44, 20, this);
    label_ = new QLabel(text("archiveCompressHere"), this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    stack->addWidget(badge_, 0, Qt::AlignHCenter);
    stack->addWidget(label_);
    // The animation moves one number, and painting derives the fill, the stroke and the border
    // width from it, so these stay in step.
    animation_.setDuration(120);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        look_ = value.toReal();
        update();
    });
    restyle();
}

// Returning early on an unchanged value keeps a repeated call from restarting the animation.
void CompressDropArea::setDropTargeted(bool targeted) {
    if (targeted == isDropTargeted_) return;
    isDropTargeted_ = targeted;
    animation_.stop();
    // Starting from the present look avoids a jump when the drag turns back midway: leaving at 0.6
    // fades from 0.6 to 0 instead of from 1.
    animation_.setStartValue(look_);
    animation_.setEndValue(targeted ? 1.0 : 0.0);
    animation_.start();
    restyle();
}

// Badge tint, font weight and text colour switch at once, unlike the painted background, which
// follows the animation.
void CompressDropArea::restyle() {
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    badge_->setTint(isDropTargeted_ ? AppTheme::accent() : secondary);
    QFont font = label_->font();
    font.setWeight(isDropTargeted_ ? QFont::DemiBold : QFont::Medium);
    label_->setFont(font);
    QColor color = isDropTargeted_ ? palette().color(QPalette::WindowText) : secondary;
    if (!isDropTargeted_) color.setAlphaF(0.72f);
    // Only the label's own palette is changed, so the PaletteChange event goes to the label and
    // does not call restyle again through changeEvent.
    QPalette labelPalette = label_->palette();
    labelPalette.setColor(QPalette::WindowText, color);
    label_->setPalette(labelPalette);
    update();
}

void CompressDropArea::dragEnterEvent(QDragEnterEvent* event) {
    // A drag without local files is refused here, which leaves the targeted flag off, and the move
    // handler then refuses it as well.
    if (droppedLocalFiles(*event->mimeData()).empty()) return event->ignore();
    event->acceptProposedAction();
    setDropTargeted(true);
}

void CompressDropArea::dragMoveEvent(QDragMoveEvent* event) {
    if (isDropTargeted_) event->acceptProposedAction();
    else event->ignore();
}

void CompressDropArea::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void CompressDropArea::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here.
    setDropTargeted(false);
    event->acceptProposedAction();
    // The mime data belongs to the event, so receivers must read what they need before they
    // return.
    emit dropped(*event->mimeData());
}

void CompressDropArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::scheme(this);
    // The border grows from 1.25 to 1.75, passing 1.5 at the halfway point where it also changes
    // from dashed to solid.
    const qreal width = 1.25 + (1.75 - 1.25) * look_;
    // The pen is centred on the path, so insetting by half its width keeps the stroke from being
    // cut off at the widget's edge.
    const QRectF shape = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(shape, 12, 12);
    painter.fillPath(path, mix(AppTheme::dropZoneFill(scheme, false), AppTheme::dropZoneFill(scheme, true), look_));
    QPen pen(mix(AppTheme::dropZoneStroke(scheme, false), AppTheme::dropZoneStroke(scheme, true), look_), width);
    // Dash lengths are given in multiples of the pen width. Dividing by it keeps them at 6 and 5
    // units: at width 1.25 the pattern is 4.8 and 4.
    if (drawsDashedBorder()) pen.setDashPattern({6 / width, 5 / width});
    painter.setPen(pen);
    painter.drawPath(path);
}

void CompressDropArea::changeEvent(QEvent* event) {
    // The label and badge were given fixed colours, so they are set again from the new palette
    // when the theme changes.
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

// ---- Job list ----

CompressJobList::CompressJobList(Core::DropCompressor* compressor, QWidget* parent)
    : QWidget(parent), compressor_(compressor) {
    setObjectName(QStringLiteral("home.jobList"));
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(4);
    if (compressor_) connect(compressor_, &Core::DropCompressor::jobsChanged, this, &CompressJobList::rebuild);
    rebuild();
}

// Counts the row widgets that exist now, so rebuild must delete them outright: rows waiting for
// deleteLater would still be counted.
int CompressJobList::rowCount() const { return static_cast<int>(findChildren<DropJobRow*>().size()); }

void CompressJobList::rebuild() {
    // findChildren returns a separate list, so deleting the rows while looping over it is sound,
    // and each deleted widget also leaves the layout.
    for (DropJobRow* row : findChildren<DropJobRow*>()) delete row;
    if (compressor_) {
        for (const auto& job : compressor_->jobs()) {
            // A job that succeeds later must leave the list at once.
            connect(job.get(), &Core::DropJob::outcomeChanged, this, &CompressJobList::rebuild, Qt::UniqueConnection);
            // The connection above is made on every rebuild, and UniqueConnection keeps a job from
            // triggering several rebuilds per change.
            if (job->succeeded()) continue;
            rows_->addWidget(new DropJobRow(job, this));
        }
    }
    // An empty list hides itself so that it takes up no room in the column.
    setVisible(rowCount() > 0);
}

// ---- Home view ----

HomeView::HomeView(const ArchiveWindowEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      environment_(environment),
      model_(new HomeViewModel(environment.archiveState, environment.dropCompressor, environment.quickCompressOptions,
                               this)) {
    setObjectName(QStringLiteral("home.view"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The callbacks capture this pointer by value and so do not depend on the page itself.
    HomeViewModel* model = model_;
    explorer_ = new FileExplorerView(
        FileExplorerState::realHomeDirectory(), [model](const fs::path& file) { model->openArchive(file); },
        [model](const std::vector<fs::path>& files, FileExplorerState& explorer) { model->compress(files, explorer); },
        [model](const fs::path& archive, const fs::path& destination, const std::optional<QString>& container,
                FileExplorerState& explorer) { model->extract(archive, destination, container, explorer); },
        this);
    row->addWidget(explorer_, 1);
    row->addWidget(verticalDivider(this));

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("home.compressColumn"));
    // The inset is added on both sides, so the content keeps its full width: 264 + 2 * 16 = 296.
    column->setFixedWidth(columnWidth + 2 * columnInset);
    // A plain child widget does not paint its background by itself; without this the Window colour
    // set below would not show.
    column->setAutoFillBackground(true);
    QPalette columnPalette = column->palette();
    QColor background = columnPalette.color(QPalette::Base);
    background.setAlphaF(0.35f);
    columnPalette.setColor(QPalette::Window,
                           mix(columnPalette.color(QPalette::Window), columnPalette.color(QPalette::Base), 0.35));
    column->setPalette(columnPalette);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(columnInset, columnInset, columnInset, 0);
    stack->setSpacing(20);
    stack->addWidget(compressSection());
    // The stretch takes the remaining height and keeps the section at the top.
    stack->addStretch(1);
    row->addWidget(column);
}

// Also sets the drop area and job list members, which stay null until this has run. The caller
// places the returned widget in a layout.
QWidget* HomeView::compressSection() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("home.quickCompress"));
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* header = new QWidget(section);
    header->setFixedHeight(22);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 8, 0);
    headerRow->setSpacing(8);
    auto* title = new QLabel(text("commonQuickCompress"), header);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setForegroundRole(QPalette::PlaceholderText);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* controls = new QHBoxLayout();
    controls->setSpacing(2);
    // The format menu takes the options by reference, so it is left out when there are none.
    if (environment_.quickCompressOptions)
        controls->addWidget(new CompressFormatMenu(*environment_.quickCompressOptions, header));
    auto* windowButton = new QToolButton(header);
    windowButton->setObjectName(QStringLiteral("home.quickCompressWindow"));
    windowButton->setIcon(Icons::symbol("macwindow.on.rectangle"));
    windowButton->setAutoRaise(true);
    windowButton->setToolTip(text("commonQuickCompressWindow"));
    connect(windowButton, &QToolButton::clicked, this, &HomeView::showDropWindow);
    controls->addWidget(windowButton);
    headerRow->addLayout(controls);
    stack->addWidget(header);

    auto* dropBox = new QWidget(section);
    auto* dropInset = new QVBoxLayout(dropBox);
    dropInset->setContentsMargins(8, 0, 8, 0);
    dropArea_ = new CompressDropArea(dropBox);
    dropInset->addWidget(dropArea_);
    connect(dropArea_, &CompressDropArea::dropped, this, &HomeView::handleCompressDrop);
    stack->addWidget(dropBox);

    auto* jobBox = new QWidget(section);
    auto* jobInset = new QVBoxLayout(jobBox);
    jobInset->setContentsMargins(8, 0, 8, 0);
    jobList_ = new CompressJobList(environment_.dropCompressor, jobBox);
    jobInset->addWidget(jobList_);
    stack->addWidget(jobBox);
    return section;
}

void HomeView::handleCompressDrop(const QMimeData& data) {
    // The options are read at the moment of the drop, so changing the format while the paths are
    // still loading does not affect these files.
    const auto options = model_->startPageOptions();
    // An empty drop still reaches the view model, which logs it and starts no job.
    if (droppedLocalFiles(data).empty()) {
        model_->compressDrop({}, options);
        return;
    }
    // The paths may arrive after the page has closed, so the callback checks that the model still
    // exists.
    QPointer<HomeViewModel> model(model_);
    loadDroppedFileURLs(
        data,
        [model, options](std::vector<fs::path> files) {
            if (model) model->compressDrop(files, options);
        },
        model_);
}

void HomeView::showDropWindow() {
    // The callback is optional, and calling an empty std::function would throw.
    if (environment_.openQuickCompressWindow) environment_.openQuickCompressWindow();
}

}  // namespace Zolvane
