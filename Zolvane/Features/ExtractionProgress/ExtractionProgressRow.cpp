/*
 * Builds one job's row once, then brings it up to date by comparing each new snapshot of the job
 * with what is already on screen. setJob is the way in: it returns early when nothing has moved,
 * then passes state, bar, chevron and expansion to small apply helpers that remember what they
 * last set. The chart part is built at the first expansion, so its pointers stay null until then.
 * Colours come from the palette and are set again when it changes. Clicks only emit signals; the
 * row does not expand or cancel anything by itself.
 */
#include "Features/ExtractionProgress/ExtractionProgressRow.h"

#include "Core/Theme/AdaptiveCard.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/ExtractionProgress/LinearProgressBar.h"
#include "Features/ExtractionProgress/ProgressFormat.h"
#include "Features/ExtractionProgress/ProgressStyle.h"
#include "Features/ExtractionProgress/SpeedChartWidget.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace Zolvane {

using Core::ExtractionJob;
using Case = ExtractionJob::State::Case;
using namespace ProgressStyle;

namespace {

// Shared by the cancel button and the outcome icon, which take turns at the same place in the
// header.
constexpr int trailingIconSize = 16;

// The badge's card: 40 points, and the room its shadow takes around it.
QSize badgeSize() {
    // Worked out once, from a temporary card, so the first call needs a running QApplication. With
    // shadow margins of 8 on every side the result is 56 by 56.
    static const QSize size = [] {
        const QMargins room = AdaptiveCard().contentsMargins();
        return QSize(40 + room.left() + room.right(), 40 + room.top() + room.bottom());
    }();
    return size;
}

// WindowText is the role a QLabel draws its text with and a plain QFrame its line, so the same
// helper colours the labels and the divider. The palette is set on the child alone, so the row
// itself gets no PaletteChange from it and changeEvent does not loop.
void setTextColor(QWidget* w, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

void setTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

const char* stateSymbol(Case state) {
    switch (state) {
    case Case::running: return "xmark.circle.fill";
    case Case::done: return "checkmark.circle.fill";
    case Case::cancelled: return "slash.circle";
    case Case::failed: return "exclamationmark.triangle.fill";
    }
    // Reached only for a value outside the four cases above.
    return "";
}

}  // namespace

// MARK: - Elided label

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The size hint follows the text's width, so a new text has to tell the layout as well as repaint.
void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

// Until a valid colour is set here, painting falls back to the palette's WindowText.
void ElidedLabel::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text_), fm.height()};
}

// Room for three ellipses: the layout may squeeze the label far below its text's width, but not
// down to nothing.
QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText));
    // Shortened at each paint for the width of that moment; text_ keeps the full string, so a
    // wider row shows more of it again.
    const QString shown = fontMetrics().elidedText(text_, mode_, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// MARK: - Row

ExtractionProgressRow::ExtractionProgressRow(const QUuid& jobId, QWidget* parent) : QWidget(parent), jobId_(jobId) {
    setObjectName(QStringLiteral("progressRow"));
    setProperty("jobId", jobId);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* body = new QWidget(this);
    content_ = new QHBoxLayout(body);
    // The badge's card keeps room for its shadow around the 40-point card
    // (the same on every side); the margins and the spacing next to it give
    // that room back, so the card itself sits 20 points in and 12 points
    // from the text, as the text sits 12 points below the row's top.
    const int room = (badgeSize().width() - 40) / 2;
    // With a room of 8 the left margin is 12 and the top margin 4. The card then starts at 12 + 8
    // = 20, and the column's own top margin of 8 puts the text at 4 + 8 = 12.
    content_->setContentsMargins(20 - room, 12 - room, 20, 12 - room);
    content_->setSpacing(12 - room);
    outer->addWidget(body);

    badge_ = new AdaptiveCard(10, body);
    badge_->setObjectName(QStringLiteral("progressRow.badge"));
    badge_->setFixedSize(badgeSize());
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);  // a card follows the pointer; this one never looks hovered
    auto* badgeLayout = new QHBoxLayout(badge_);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeText_ = new QLabel(badge_);
    badgeText_->setObjectName(QStringLiteral("progressRow.badgeText"));
    badgeText_->setAlignment(Qt::AlignCenter);
    badgeText_->setFont(textFont(this, TextStyle::caption2, QFont::Bold));
    badgeLayout->addWidget(badgeText_);
    content_->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    column->setContentsMargins(0, room, 0, room);
    // The column must stay the second item of content_: makeExpandedPart finds it again by index
    // 1.
    content_->addLayout(column, 1);

    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    name_ = new ElidedLabel(Qt::ElideMiddle, body);
    name_->setObjectName(QStringLiteral("progressRow.name"));
    name_->setFont(textFont(this, TextStyle::body, QFont::DemiBold));
    header->addWidget(name_, 1);
    bytes_ = new QLabel(body);
    bytes_->setObjectName(QStringLiteral("progressRow.bytes"));
    bytes_->setFont(textFont(this, TextStyle::callout, QFont::DemiBold));
    bytes_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // keeps its width; the name gives way
    header->addWidget(bytes_);
    cancel_ = new QToolButton(body);
    cancel_->setObjectName(QStringLiteral("progressRow.cancel"));
    cancel_->setAutoRaise(true);
    cancel_->setIconSize(QSize(trailingIconSize, trailingIconSize));
    cancel_->setToolTip(text("commonCancel"));
    cancel_->setProperty("symbol", stateSymbol(Case::running));
    connect(cancel_, &QToolButton::clicked, this, [this] { emit cancelRequested(jobId_); });
    header->addWidget(cancel_);
    stateIcon_ = new QLabel(body);
    stateIcon_->setObjectName(QStringLiteral("progressRow.stateIcon"));
    stateIcon_->setFixedSize(trailingIconSize + 6, trailingIconSize + 6);
    stateIcon_->setAlignment(Qt::AlignCenter);
    // The row starts out looking like a running job, with the cancel button shown; applyState
    // swaps the two.
    stateIcon_->hide();
    header->addWidget(stateIcon_);
    chevron_ = new QLabel(body);
    chevron_->setObjectName(QStringLiteral("progressRow.chevron"));
    chevron_->hide();
    header->addWidget(chevron_);
    column->addLayout(header);

    failure_ = new ElidedLabel(Qt::ElideRight, body);
    failure_->setObjectName(QStringLiteral("progressRow.failure"));
    failure_->setFont(textFont(this, TextStyle::caption));
    failure_->hide();
    column->addWidget(failure_);
    bar_ = new LinearProgressBar(body);
    bar_->setObjectName(QStringLiteral("progressRow.bar"));
    // Has to agree with barKind_, which starts as none: applyBar changes the visibility only when
    // the kind changes, so a bar left visible here would stay for a job whose first kind is none.
    bar_->hide();
    column->addWidget(bar_);

    divider_ = new QWidget(this);
    auto* dividerLayout = new QHBoxLayout(divider_);
    // The line starts 20 points in, level with the visible edge of the badge's card.
    dividerLayout->setContentsMargins(20, 0, 0, 0);
    auto* line = new QFrame(divider_);
    line->setObjectName(QStringLiteral("progressRow.divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    dividerLine_ = line;
    dividerLayout->addWidget(line);
    outer->addWidget(divider_);

    // Comes last because it touches nearly every child made above. No state has been shown yet and
    // the chart's labels are still null, so it skips those parts.
    applyColours();
}

void ExtractionProgressRow::setDividerVisible(bool visible) {
    // isVisibleTo gives the divider's own setting even while the row or its window is hidden;
    // isVisible would be false then and the comparison would mislead.
    if (divider_->isVisibleTo(this) != visible) divider_->setVisible(visible);
}

bool ExtractionProgressRow::isDividerVisible() const { return divider_->isVisibleTo(this); }

void ExtractionProgressRow::setJob(const ExtractionJob& job, bool expanded, Core::JobClock::time_point now) {
    // Every report of any job reaches every row; a row whose job has not
    // moved since it was last shown has nothing to do.
    const Seen seen{job.state.kind,          job.completedBytes, job.effectiveTotalBytes(), job.hasEngineProgress,
                    job.speedSamples.size(), job.lastReportAt,   expanded};
    // seen_ is empty before the first call, so the first snapshot always gets through. The time
    // passed in is not compared: a later time alone does not refresh the time left.
    if (seen_ == seen) return;
    seen_ = seen;
    // True only on the first call, as applyState below fills stateShown_. The name and the badge
    // are therefore set once and must be handled before that step.
    if (stateShown_ == std::nullopt) {
        name_->setText(QString::fromStdString(job.archiveName));
        badgeText_->setText(ProgressFormat::typeBadge(job.archiveName));
        fitBadgeText();
    }
    if (stateShown_ != job.state.kind) applyState(job.state);
    if (job.state.kind == Case::failed && failure_->text() != QString::fromStdString(job.state.message))
        failure_->setText(QString::fromStdString(job.state.message));

    // Without a known total the bytes label is emptied and hidden rather than showing half of the
    // pair.
    const auto total = job.effectiveTotalBytes();
    const QString bytesText = total ? ProgressFormat::formatBytes(job.completedBytes) + QStringLiteral(" / ") +
                                          ProgressFormat::formatBytes(*total)
                                    : QString();
    setTextIfChanged(bytes_, bytesText);
    if (bytes_->isVisibleTo(this) != total.has_value()) bytes_->setVisible(total.has_value());

    if (hasEngineProgress_ != job.hasEngineProgress) {
        hasEngineProgress_ = job.hasEngineProgress;
        applyChevron();
        chevron_->setVisible(hasEngineProgress_);
    }
    // A wish to expand is dropped while the engine has reported nothing. setExpanded must run
    // before the code below, since it creates the chart and the labels that are used there.
    expanded = expanded && job.hasEngineProgress;
    if (expanded != expanded_ || (expanded && !expandedPart_)) setExpanded(expanded);

    const std::optional<double> fraction = job.fractionCompleted();
    const bool ended = job.isFinished();
    // Collapsed, a failed job shows its message instead of a bar. With no known fraction a running
    // job gets the busy bar and an ended one none. Otherwise the fraction becomes thousandths:
    // 0.4237 gives 424 of 1000.
    if (!expanded_) {
        if (job.state.kind == Case::failed)
            applyBar(BarKind::none, 0, ended);
        else if (!fraction)
            applyBar(ended ? BarKind::none : BarKind::indeterminate, 0, ended);
        else
            applyBar(BarKind::determinate, static_cast<int>(std::lround(*fraction * 1000)), ended);
        failure_->setVisible(job.state.kind == Case::failed);
        return;
    }
    // Expanded, the chart takes the place of both the bar and the message, for a failed job too.
    failure_->setVisible(false);
    applyBar(BarKind::none, 0, ended);

    // Quantised so that reports between two speed samples leave the chart as it is.
    const std::optional<double> chartFraction =
        fraction ? std::optional<double>(std::round(*fraction * 200) / 200) : std::nullopt;
    // The fraction moves in steps of 0.005: 0.4237 * 200 is 84.74, which rounds to 85 and gives
    // 0.425. Smaller movements reach the chart as the same number.
    chart_->setInput(job.speedSamples, total, chartFraction, ProgressFormat::quantized(job.averageBytesPerSecond(now)));
    if (ended) {
        setTextIfChanged(speed_, QString());
        setTextIfChanged(timeLeft_, QString());
    } else {
        setTextIfChanged(speed_, ProgressFormat::formatSpeed(job.currentBytesPerSecond()));
        const auto remaining = job.estimatedSecondsRemaining(now);
        setTextIfChanged(timeLeft_, remaining ? text("archiveExtractTimeLeft", ProgressFormat::formatDuration(*remaining))
                                              : QString());
    }
}

// Starts from the full size and goes down in quarter points until the text fits 34 points, 3 less
// than the card on either side. If text 40 wide at 10 points scales evenly, it ends at 8.5 after
// six steps. The floor of about 5 points ends the loop for text that never fits.
void ExtractionProgressRow::fitBadgeText() {
    // Four wide capitals in a 40-point badge: a smaller size rather than a cut-off letter.
    QFont f = textFont(this, TextStyle::caption2, QFont::Bold);
    while (QFontMetricsF(f).horizontalAdvance(badgeText_->text()) > 34 && f.pointSizeF() > 5) f.setPointSizeF(f.pointSizeF() - 0.25);
    badgeText_->setFont(f);
}

// Reads only the kind, never the message; applyColours relies on this when it passes a state with
// nothing else filled in. Either the cancel button or the outcome icon is shown, not both.
void ExtractionProgressRow::applyState(const ExtractionJob::State& state) {
    stateShown_ = state.kind;
    const bool running = state.kind == Case::running;
    cancel_->setVisible(running);
    stateIcon_->setVisible(!running);
    if (!running) {
        stateIcon_->setProperty("symbol", stateSymbol(state.kind));
        const QColor colour = state.kind == Case::done     ? green(this)
                              : state.kind == Case::failed ? red(this)
                                                           : secondary(this);
        stateIcon_->setProperty("symbolColor", colour);
        stateIcon_->setPixmap(Icons::tintedSymbol(stateSymbol(state.kind), colour, trailingIconSize, devicePixelRatioF()));
    }
}

// barValue_ starts at -1, a value setJob does not pass for an ordinary fraction, so the first call
// is not mistaken for a repeat.
void ExtractionProgressRow::applyBar(BarKind kind, int value, bool ended) {
    if (kind == barKind_ && value == barValue_ && ended == barEnded_) return;
    if (kind != barKind_) {
        bar_->setVisible(kind != BarKind::none);
        // An empty range is Qt's way of asking for a busy bar without a value.
        if (kind == BarKind::indeterminate) bar_->setRange(0, 0);
        if (kind == BarKind::determinate) bar_->setRange(0, 1000);
        // Follows the visibility and the range, so that the animation is matched to the new kind
        // and not the old one.
        bar_->syncAnimation();
    }
    if (kind == BarKind::determinate && value != bar_->value()) bar_->setValue(value);
    barKind_ = kind;
    barValue_ = value;
    if (ended != barEnded_) {
        // Stored before the call, because applyBarTint picks its colour from barEnded_.
        barEnded_ = ended;
        applyBarTint();
    }
}

void ExtractionProgressRow::applyBarTint() {
    QPalette p = bar_->palette();
    const QColor tint = barEnded_ ? secondary(this) : accent(this);
    if (p.color(QPalette::Highlight) == tint) return;
    p.setColor(QPalette::Highlight, tint);
    bar_->setPalette(p);
}

// Draws from expanded_, so callers must update that first.
void ExtractionProgressRow::applyChevron() {
    const char* symbol = expanded_ ? "chevron.up" : "chevron.down";
    chevron_->setProperty("symbol", symbol);
    chevron_->setPixmap(Icons::tintedSymbol(symbol, secondary(this), 10, devicePixelRatioF()));
}

void ExtractionProgressRow::makeExpandedPart() {
    // The cast holds only as long as the constructor adds the column as the second item.
    auto* column = static_cast<QVBoxLayout*>(content_->itemAt(1)->layout());
    expandedPart_ = new QWidget(content_->parentWidget());
    expandedPart_->setObjectName(QStringLiteral("progressRow.expanded"));
    auto* layout = new QVBoxLayout(expandedPart_);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(6);
    chart_ = new SpeedChartWidget(expandedPart_);
    layout->addWidget(chart_);
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    speed_ = new QLabel(expandedPart_);
    speed_->setObjectName(QStringLiteral("progressRow.speed"));
    timeLeft_ = new QLabel(expandedPart_);
    timeLeft_->setObjectName(QStringLiteral("progressRow.timeLeft"));
    timeLeft_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* l : {speed_, timeLeft_}) {
        l->setFont(textFont(this, TextStyle::caption));
        // An ended job's line is empty but keeps its height.
        l->setMinimumHeight(QFontMetrics(l->font()).height());
    }
    line->addWidget(speed_);
    line->addStretch(1);
    line->addWidget(timeLeft_);
    layout->addLayout(line);
    column->addWidget(expandedPart_);
    // Gives the two new labels their colours; earlier calls passed them over as null.
    applyColours();
}

// Sets expanded_ first, as the chevron reads it. The badge moves to the top while the row is tall
// and back to the middle when it is collapsed.
void ExtractionProgressRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    if (expanded && !expandedPart_) makeExpandedPart();
    content_->setAlignment(badge_, expanded ? Qt::AlignTop : Qt::AlignVCenter);
    applyChevron();
    if (!expandedPart_) return;
    // An animation stopped halfway does not emit finished, so its handler will not remove the
    // effect; the next line does it by hand. The animation deletes itself after this, which is why
    // fade_ is a QPointer.
    if (fade_) fade_->stop();
    expandedPart_->setGraphicsEffect(nullptr);
    expandedPart_->setVisible(expanded);
    if (expanded) fadeIn();
}

void ExtractionProgressRow::fadeIn() {
    auto* effect = new QGraphicsOpacityEffect(expandedPart_);
    // Made transparent before it is attached, so the part does not flash up at full strength
    // before the first step. The widget then owns the effect and deletes it when another one, or
    // null, is set.
    effect->setOpacity(0);
    expandedPart_->setGraphicsEffect(effect);
    fade_ = new QPropertyAnimation(effect, "opacity", this);
    fade_->setDuration(250);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->setEasingCurve(QEasingCurve::OutCubic);
    // Once opaque the effect goes: kept, it would redraw the whole expanded
    // part, chart included, whenever a label in it changed.
    connect(fade_, &QPropertyAnimation::finished, expandedPart_, [part = expandedPart_] { part->setGraphicsEffect(nullptr); });
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

// The icons are pixmaps tinted in advance and do not follow the palette, so each has to be drawn
// again here. Also runs at the end of the constructor and after the chart part is made, so it must
// cope with children that do not exist yet.
void ExtractionProgressRow::applyColours() {
    setTextColor(badgeText_, secondary(this));
    setTextColor(dividerLine_, shade(this, 0.15));
    setTextColor(bytes_, secondary(this));
    failure_->setColor(red(this));
    cancel_->setIcon(QIcon(Icons::tintedSymbol(stateSymbol(Case::running), secondary(this), trailingIconSize, devicePixelRatioF())));
    if (stateShown_) {
        ExtractionJob::State state;
        state.kind = *stateShown_;
        applyState(state);
    }
    applyChevron();
    if (speed_) setTextColor(speed_, secondary(this));
    if (timeLeft_) setTextColor(timeLeft_, tertiary(this));
    applyBarTint();
}

void ExtractionProgressRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyColours();
}

// Accepting the press keeps it from going on to the parent and makes the release come to this row.
// Another button pressed while the left one is held clears pressed_, which calls the click off.
void ExtractionProgressRow::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

// A click counts only if the left button went down on the row and comes up inside it; dragging out
// before letting go cancels it. The row keeps its present form after the signal until setJob is
// called with the new expanded value.
void ExtractionProgressRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    // Only a job the engine reports on has a chart to show.
    if (click && hasEngineProgress_) emit toggleExpandedRequested(jobId_);
}

}  // namespace Zolvane
