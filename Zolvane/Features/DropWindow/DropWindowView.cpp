/*
 * Takes files dropped on the panel, hands them to the compressor and shows the jobs that have not
 * succeeded, above a bar and a card of save options. A drop runs from dragEnterEvent through
 * dropEvent to handleDrop, which reads the options at once and compresses when the files have been
 * loaded. Signals from the compressor and its jobs rebuild the rows, and signals from the options
 * refresh the summary. Rebuilding the rows or toggling the options ends in adjustSize and
 * contentSizeChanged, by which the panel follows the new size.
 */
#include "Features/DropWindow/DropWindowView.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/AdaptiveCard.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Core/Utilities/DroppedFiles.h"
#include "Core/Utilities/Text.h"
#include "Features/ArchiveContentViewer/CompressionPickers.h"
#include "Features/ArchiveContentViewer/SaveOptionsRows.h"
#include "Features/DropWindow/DropJobRow.h"
#include "Features/ExtractionProgress/ProgressStyle.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QTransform>
#include <QVBoxLayout>
#include <QWindow>

namespace Zolvane {

namespace {
const lk::Logger log("app.Zolvane", "dropwindow");
const char* const canMoveProperty = "canMoveWindow";

// Marks a widget, and with it whatever it contains, as a place where canMoveAt answers false.
void keepStill(QWidget* w) { w->setProperty(canMoveProperty, false); }

// One symbol serves both states: turned 90 degrees clockwise, the right-pointing chevron points
// down.
QPixmap chevron(const QColor& colour, bool expanded, qreal ratio) {
    QPixmap p = Icons::tintedSymbol("chevron.right", colour, 10, ratio);
    if (!expanded) return p;
    return p.transformed(QTransform().rotate(90), Qt::SmoothTransformation);
}

}  // namespace

DropWindowView::DropWindowView(Core::ArchiveSaveOptions& options, Core::DropCompressor& compressor,
                               Platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), options_(&options), compressor_(&compressor), defaults_(defaults) {
    setObjectName(QStringLiteral("quickCompress.content"));
    setAcceptDrops(true);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Drop area.
    auto* dropWrap = new QWidget(this);
    auto* dropWrapLayout = new QVBoxLayout(dropWrap);
    dropWrapLayout->setContentsMargins(14, 12, 14, 22);
    dropArea_ = new DropZoneFrame(12, dropWrap);
    dropArea_->setObjectName(QStringLiteral("quickCompress.dropArea"));
    auto* dropLayout = new QVBoxLayout(dropArea_);
    dropLayout->setContentsMargins(8, 22, 8, 22);
    dropLayout->setSpacing(12);
    badge_ = new ModernIconBadge(QStringLiteral("archivebox"), ProgressStyle::secondary(this), 46, 21, dropArea_);
    hint_ = new QLabel(text("archiveCompressDropHint"), dropArea_);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setFont(ProgressStyle::textFont(this, ProgressStyle::TextStyle::callout, QFont::Medium));
    dropLayout->addWidget(badge_, 0, Qt::AlignHCenter);
    dropLayout->addWidget(hint_);
    dropWrapLayout->addWidget(dropArea_);
    stack->addWidget(dropWrap);

    // Jobs.
    rows_ = new QWidget(this);
    rows_->setObjectName(QStringLiteral("quickCompress.jobs"));
    keepStill(rows_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(14, 0, 14, 10);
    rowsLayout_->setSpacing(4);
    stack->addWidget(rows_);

    auto* divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("quickCompress.divider"));
    divider->setFixedHeight(1);
    // The line is the frame's filled background; updateDropArea sets its colour through the Window
    // role.
    divider->setAutoFillBackground(true);
    stack->addWidget(divider);

    // Options bar.
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(14, 9, 14, 9);
    barLayout->setSpacing(6);
    disclosure_ = new QToolButton(bar);
    disclosure_->setObjectName(QStringLiteral("quickCompress.optionsToggle"));
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setText(text("commonOptions"));
    disclosure_->setIconSize(QSize(10, 10));
    keepStill(disclosure_);
    connect(disclosure_, &QToolButton::clicked, this, [this] { setOptionsExpanded(!optionsExpanded()); });
    barLayout->addWidget(disclosure_);
    barLayout->addStretch(1);
    summary_ = new QWidget(bar);
    summary_->setObjectName(QStringLiteral("quickCompress.summary"));
    auto* summaryLayout = new QHBoxLayout(summary_);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(4);
    lock_ = new QLabel(summary_);
    lock_->setObjectName(QStringLiteral("quickCompress.lock"));
    level_ = new QLabel(summary_);
    level_->setObjectName(QStringLiteral("quickCompress.level"));
    summaryLayout->addWidget(lock_);
    summaryLayout->addWidget(level_);
    barLayout->addWidget(summary_);
    stack->addWidget(bar);

    // Option rows, without the format (the header chooses it).
    optionsPanel_ = new QWidget(this);
    optionsPanel_->setObjectName(QStringLiteral("quickCompress.options"));
    keepStill(optionsPanel_);
    auto* panelLayout = new QVBoxLayout(optionsPanel_);
    panelLayout->setContentsMargins(14, 0, 14, 14);
    auto* card = new AdaptiveCard(10, optionsPanel_);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->addWidget(new SaveOptionsRows(options, false, card));
    panelLayout->addWidget(card);
    stack->addWidget(optionsPanel_);

    connect(&compressor, &Core::DropCompressor::jobsChanged, this, &DropWindowView::rebuildRows);
    connect(&options, &Core::ArchiveSaveOptions::passwordChanged, this, &DropWindowView::updateSummary);
    connect(&options, &Core::ArchiveSaveOptions::levelChanged, this, &DropWindowView::updateSummary);
    connect(&defaults_, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(Core::Keys::dropWindowOptionsExpanded)) updateOptions();
    });
    // These come last because they use the children made above; updateDropArea even finds the
    // divider by its object name. The size signals emitted here reach no panel yet, and the panel
    // sizes itself after construction.
    rebuildRows();
    updateOptions();
    updateDropArea();
}

bool DropWindowView::optionsExpanded() const { return defaults_.boolValue(Core::Keys::dropWindowOptionsExpanded); }

void DropWindowView::setOptionsExpanded(bool expanded) {
    if (expanded == optionsExpanded()) return;
    defaults_.set(Core::Keys::dropWindowOptionsExpanded, expanded);
    updateOptions();
}

// Order matters: the width is fixed and the summary filled before adjustSize measures the content,
// and the signal goes last. Opening takes the view from 300 to 420 wide, so the panel's next
// fitContent asks for a wider frame.
void DropWindowView::updateOptions() {
    const bool expanded = optionsExpanded();
    // Collapsed, the rows neither show nor take clicks.
    optionsPanel_->setVisible(expanded);
    summary_->setVisible(!expanded);
    disclosure_->setIcon(QIcon(chevron(palette().color(QPalette::WindowText), expanded, devicePixelRatioF())));
    setFixedWidth(expanded ? expandedWidth : collapsedWidth);
    updateSummary();
    adjustSize();
    emit contentSizeChanged();
}

// The lock is shown only for a non-empty password. Both labels are updated even while the options
// are open and the summary is hidden.
void DropWindowView::updateSummary() {
    if (!options_) return;
    const QColor secondary = ProgressStyle::secondary(this);
    lock_->setVisible(!options_->password().empty());
    lock_->setPixmap(Icons::tintedSymbol("lock.fill", secondary, 11, devicePixelRatioF()));
    level_->setText(compressionLevelName(options_->level()));
    QPalette p = level_->palette();
    p.setColor(QPalette::WindowText, secondary);
    level_->setPalette(p);
}

// Each child palette is copied, changed in one role and set again, so its other colours stay. The
// closing update() repaints this widget for the tint that paintEvent draws while targeted.
void DropWindowView::updateDropArea() {
    dropArea_->setTargeted(targeted_);
    badge_->setTint(targeted_ ? AppTheme::accent() : ProgressStyle::secondary(this));
    QPalette p = hint_->palette();
    p.setColor(QPalette::WindowText,
               targeted_ ? palette().color(QPalette::WindowText) : ProgressStyle::secondary(this));
    hint_->setPalette(p);
    auto* divider = findChild<QFrame*>(QStringLiteral("quickCompress.divider"));
    QPalette dp = divider->palette();
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.12f);
    dp.setColor(QPalette::Window, line);
    divider->setPalette(dp);
    update();
}

void DropWindowView::setTargeted(bool targeted) {
    if (targeted == targeted_) return;
    targeted_ = targeted;
    updateDropArea();
}

// Uses the same test as rebuildRows. The pointers do not own the jobs and are good only while
// something else holds them.
std::vector<Core::DropJob*> DropWindowView::visibleJobs() const {
    std::vector<Core::DropJob*> out;
    if (!compressor_) return out;
    for (const auto& job : compressor_->jobs())
        if (!job->succeeded()) out.push_back(job.get());
    return out;
}

// Starts from nothing each time: with three jobs of which the second has succeeded, the old rows
// go and two new ones are made, for the first and the third.
void DropWindowView::rebuildRows() {
    // Rows follow the list (appends, trimming) and each job's end (a success
    // leaves the panel); the list is at most four long.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // takeAt gives up the layout item alone; the row widget is still a child of rows_ and
        // would stay there, so both are deleted.
        delete item->widget();
        delete item;
    }
    if (compressor_) {
        for (const auto& job : compressor_->jobs()) {
            if (job->succeeded()) continue;
            // Each rebuild connects the same jobs again, and UniqueConnection keeps it to one
            // connection per job; it needs a member function, as a lambda cannot be compared.
            // Queued delivery lets the job finish its own signal before the rows are replaced.
            auto* row = new DropJobRow(job, rows_);
            // A job ending changes whether it is listed.
            connect(job.get(), &Core::DropJob::outcomeChanged, this, &DropWindowView::rebuildRows,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
            rowsLayout_->addWidget(row);
        }
    }
    // An empty container would still take up its 10-pixel bottom margin, so it is hidden.
    rows_->setVisible(rowsLayout_->count() > 0);
    adjustSize();
    emit contentSizeChanged();
}

bool DropWindowView::handleDrop(const QMimeData& data) {
    if (!options_ || !compressor_) return false;
    // The options are copied at the drop, so later edits do not affect these files.
    auto options = options_->compressionOptions();
    if (!options) {
        log.notice("Drop refused — the password has a problem");
        setOptionsExpanded(true);
        return false;
    }
    // The files arrive later, when the compressor may be gone; the QPointer then reads null and
    // nothing is started.
    QPointer<Core::DropCompressor> compressor = compressor_;
    loadDroppedFileURLs(
        data,
        [compressor, options = *options](std::vector<std::filesystem::path> files) {
            log.notice("Drop window received " + std::to_string(files.size()) + " url(s)");
            if (compressor) compressor->compress(files, options);
        },
        this);
    return true;
}

// Walks from the innermost child up to this widget, and a mark of false ends the search. A press
// on a label in a job row meets the mark on rows_ at the latest and gives false. The margin around
// the drop area has no mark and gives true, as does bare background, where childAt returns null.
bool DropWindowView::canMoveAt(const QPoint& pos) const {
    for (const QWidget* w = childAt(pos); w && w != this; w = w->parentWidget()) {
        const QVariant still = w->property(canMoveProperty);
        if (still.isValid() && !still.toBool()) return false;
    }
    return true;
}

void DropWindowView::paintEvent(QPaintEvent*) {
    if (!targeted_) return;
    QPainter p(this);
    QColor tint = palette().color(QPalette::WindowText);
    tint.setAlphaF(0.07f);
    p.fillRect(rect(), tint);
}

// Only drags with local files are accepted. Qt sends move and drop events just for an accepted
// enter, so dragMoveEvent need not check again.
void DropWindowView::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedLocalFiles(*event->mimeData()).empty()) return event->ignore();
    event->acceptProposedAction();
    setTargeted(true);
}

void DropWindowView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void DropWindowView::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void DropWindowView::dropEvent(QDropEvent* event) {
    // A drop brings no leave event, so the highlight is cleared here, whether or not the drop is
    // taken.
    setTargeted(false);
    if (handleDrop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropWindowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && canMoveAt(event->position().toPoint())) {
        // The native window belongs to the top-level panel, so the move is started there and not
        // on this child.
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DropWindowView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours sit inside pixmaps and child palettes, so they are made again here. updateOptions is
    // not used because it would also resize the view and emit contentSizeChanged.
    if (event->type() == QEvent::PaletteChange) {
        updateDropArea();
        updateSummary();
        disclosure_->setIcon(
            QIcon(chevron(palette().color(QPalette::WindowText), optionsExpanded(), devicePixelRatioF())));
    }
}

}  // namespace Zolvane
