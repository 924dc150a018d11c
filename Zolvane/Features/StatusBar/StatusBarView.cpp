/*
 * Lays out the status bar and fills it from StatusBarModel. All widgets, busy and idle alike, are
 * created once in a single row; refresh() then decides from the model's mode which of them are
 * visible and what they say. It runs at the end of construction and on every changed() signal. The
 * cancel button leads the other way, through the model to the archive state. Colours are handled
 * apart from content: applyTints() runs again when the palette changes, while the capsules and the
 * bar's background look up theirs at each paint.
 */
#include "Features/StatusBar/StatusBarView.h"

#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Features/StatusBar/CancelEngineActionButton.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <functional>

namespace Zolvane {

namespace {

constexpr int kInset = 8;
const QColor kOrange(255, 149, 0);

QColor withAlpha(QColor c, qreal alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// A text or symbol on a capsule filled by a colour that follows the scheme.
class PillLabel : public QLabel {
public:
    // The fill is a function rather than a colour, because it is asked anew at every paint and so
    // follows a change of scheme without being told.
    PillLabel(std::function<QColor(ColorScheme)> fill, QMargins padding, QWidget* parent)
        : QLabel(parent), fill_(std::move(fill)) {
        setContentsMargins(padding);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // The capsule leaves 2 free above and below, and a radius of half its height makes the
        // ends round: a label 20 high gets a capsule of 16 with a radius of 8.
        const QRectF r = QRectF(rect()).adjusted(0, 2, 0, -2);
        capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
        painter.fillPath(capsule, fill_(AppTheme::scheme(this)));
        // The painter must be finished before the base class opens its own on the same widget,
        // since two can't be active at once. The text is then drawn over the capsule.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    std::function<QColor(ColorScheme)> fill_;
};

// The small indeterminate circular indicator.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("archive.statusBar.spinner"));
        setFixedSize(16, 16);
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // A step of 30 degrees matches the distance between two of the twelve strokes, so the
            // wheel moves on by exactly one stroke. A full turn takes 12 steps of 60 ms, or 720
            // ms.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so an idle bar causes no repaints through
    // it.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle_);
        const QColor base = palette().color(QPalette::WindowText);
        for (int i = 0; i < 12; ++i) {
            // The opacity climbs from 0.15 for the first stroke to 0.75 for the last. As the
            // strokes are laid clockwise and the wheel turns clockwise, the strongest one leads
            // and the others fade behind it.
            painter.setPen(QPen(withAlpha(base, 0.15 + 0.6 * i / 11.0), 1.6, Qt::SolidLine, Qt::RoundCap));
            // The strokes end at 6.5 from the centre; with half the pen width they reach 7.3,
            // inside the 8 that the fixed size allows.
            painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            painter.rotate(30);
        }
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

QLabel* makeLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Text that looks like markup is shown as it is written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

StatusBarView::StatusBarView(Core::ArchiveState* state, QWidget* parent)
    : QWidget(parent), model_(new StatusBarModel(state, this)) {
    setObjectName(QStringLiteral("archive.statusBar"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kInset, 0, kInset, 0);
    row->setSpacing(8);

    cancel_ = new CancelEngineActionButton([this] { model_->cancel(); }, this);
    spinner_ = new Spinner(this);
    status_ = makeLabel("archive.statusBar.status", this);
    // The text's own width is ignored in the layout, so a long status line can't force the bar,
    // and with it the window, to grow. The label lives on the stretch it gets in the row.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress_ = makeLabel("archive.statusBar.progress", this);
    QFont medium = progress_->font();
    medium.setWeight(QFont::Medium);
    progress_->setFont(medium);
    count_ = makeLabel("archive.statusBar.count", this);
    sizeBullet_ = makeLabel("archive.statusBar.bullet", this);
    sizeBullet_->setText(QStringLiteral("\u2022"));
    size_ = makeLabel("archive.statusBar.size", this);

    auto* lock = new PillLabel(
        [](ColorScheme s) { return withAlpha(kOrange, s == ColorScheme::dark ? 0.18 : 0.12); }, {6, 2, 6, 2}, this);
    lock->setObjectName(QStringLiteral("archive.statusBar.lock"));
    // The symbol keeps its orange in both schemes, which is why applyTints() leaves this label
    // out; just the strength of the capsule changes.
    lock->setPixmap(Icons::tintedSymbol("lock.fill", kOrange, 10, devicePixelRatioF()));
    lock_ = lock;
    format_ = new PillLabel([](ColorScheme s) { return AppTheme::subtlePillBackground(s, false); }, {7, 2, 7, 2}, this);
    format_->setObjectName(QStringLiteral("archive.statusBar.format"));
    QFont caption = format_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    caption.setWeight(QFont::Medium);
    format_->setFont(caption);

    selectionCount_ = makeLabel("archive.statusBar.selectionCount", this);
    selectionBullet_ = makeLabel("archive.statusBar.bullet", this);
    selectionBullet_->setText(QStringLiteral("\u2022"));
    selectionSize_ = makeLabel("archive.statusBar.selectionSize", this);

    row->addWidget(cancel_);
    row->addWidget(spinner_);
    row->addWidget(status_, 1);
    row->addWidget(progress_);
    row->addWidget(count_);
    row->addWidget(sizeBullet_);
    row->addWidget(size_);
    // Pushes the badges and the selection summary to the right edge. Hidden widgets take no room,
    // so the busy and the idle items can share the row.
    row->addStretch(1);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    badges->addWidget(lock_);
    badges->addWidget(format_);
    row->addLayout(badges);
    auto* selection = new QHBoxLayout;
    selection->setSpacing(5);
    selection->addWidget(selectionCount_);
    selection->addWidget(selectionBullet_);
    selection->addWidget(selectionSize_);
    row->addLayout(selection);

    // The first refresh() comes last because it touches every label created above.
    connect(model_, &StatusBarModel::changed, this, &StatusBarView::refresh);
    applyTints();
    refresh();
}

void StatusBarView::refresh() {
    const StatusBarModel::Mode mode = model_->mode();
    const bool busy = mode == StatusBarModel::Mode::busy;
    const bool idle = mode == StatusBarModel::Mode::idle;

    cancel_->setVisible(busy);
    spinner_->setVisible(busy);
    // Outside the busy mode the optional is empty, which hides the label and clears its text in
    // one go. Progress and size below work the same way.
    const auto status = busy ? model_->statusText() : std::nullopt;
    status_->setVisible(status.has_value());
    status_->setText(status.value_or(QString()));
    const auto progress = busy ? model_->progressText() : std::nullopt;
    progress_->setVisible(progress.has_value());
    progress_->setText(progress.value_or(QString()));

    count_->setVisible(idle);
    if (idle) count_->setText(model_->itemCountText());
    const auto size = idle ? model_->sizeText() : std::nullopt;
    // The bullet goes with the size, so that it never stands alone behind the count.
    sizeBullet_->setVisible(size.has_value());
    size_->setVisible(size.has_value());
    size_->setText(size.value_or(QString()));

    const bool selected = idle && model_->hasSelection();
    // A selection takes the place of the lock and the format badge: with items selected both are
    // hidden, even for an encrypted archive.
    lock_->setVisible(idle && !selected && model_->showsLock());
    format_->setVisible(idle && !selected && model_->showsFormatBadge());
    format_->setText(model_->typeName().value_or(QString()));
    selectionCount_->setVisible(selected);
    selectionBullet_->setVisible(selected);
    selectionSize_->setVisible(selected);
    if (selected) {
        selectionCount_->setText(model_->selectionCountText());
        selectionSize_->setText(model_->selectionSizeText());
    }
}

void StatusBarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The labels have a WindowText colour of their own and no longer inherit it from the bar, so
    // it must be worked out again. Setting a label's palette sends the event to that label, not to
    // the bar, and so doesn't lead back here.
    if (event->type() == QEvent::PaletteChange) applyTints();
}

void StatusBarView::applyTints() {
    // Taken from the bar's own palette, which isn't tinted; starting from a label's colour would
    // rest on the last tint.
    const QColor text = palette().color(QPalette::WindowText);
    auto tint = [](QLabel* label, const QColor& color) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color);
        label->setPalette(p);
    };
    for (QLabel* label : {status_, count_, size_, selectionCount_, selectionSize_, format_})
        tint(label, withAlpha(text, 0.6));
    for (QLabel* label : {sizeBullet_, selectionBullet_}) tint(label, withAlpha(text, 0.25));
    // The percentage keeps the full text colour and stands out from the dimmed labels.
    tint(progress_, text);
}

void StatusBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = AppTheme::scheme(this) == ColorScheme::dark;
    // The bar material: the window colour, a shade apart from the content.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor hairline = palette().color(QPalette::WindowText);
    hairline.setAlphaF(dark ? 0.10f : 0.08f);
    // Half a unit is one device pixel on a display with a scale of 2. The line is drawn after the
    // background, which would otherwise cover it.
    painter.fillRect(QRectF(0, 0, width(), 0.5), hairline);
}

}  // namespace Zolvane
