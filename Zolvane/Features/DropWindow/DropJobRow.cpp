/*
 * Draws one compression job as a row and keeps it in step with the job. Signals from the job and
 * its archive state both lead to update(), which reads the outcome afresh and sets the symbol, bar
 * and detail line from it. The static symbol() and detail() hold the mapping from outcome to
 * picture and text. Two private label classes keep the full text and shorten it again whenever
 * their width changes.
 */
#include "Features/DropWindow/DropJobRow.h"

#include "Core/Desktop/Desktop.h"
#include "Core/State/ArchiveState.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/ExtractionProgress/ProgressStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

namespace Zolvane {

using Kind = Core::DropJobOutcome::Kind;

namespace {
constexpr int iconSize = 18;

// The middle of a long name gives way, so its start and extension stay.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }
    // Without this, QLabel would ask for the width of its whole text, and the layout could not
    // make the row narrower than the name.
    QSize minimumSizeHint() const override { return QSize(20, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Elides from full_, not from the shown text, so a label that grows wider gets its lost
    // characters back.
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(20, width()))); }
    QString full_;
};

// At most two lines: a longer text ends in an ellipsis on the second.
class TwoLineLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(text);
        elide();
    }
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() {
        const QFontMetrics metrics(font());
        // Room for two lines, less a little for the break falling between words.
        const int room = std::max(40, width() * 2 - metrics.averageCharWidth() * 6);
        setText(metrics.elidedText(full_, Qt::ElideRight, room));
        // Measured on the full text: 150 pixels in a label 200 wide reserves one line, 250
        // reserves two. Empty text reserves no height.
        const int lines = metrics.horizontalAdvance(full_) > width() ? 2 : 1;
        setMinimumHeight(full_.isEmpty() ? 0 : lines * metrics.lineSpacing());
    }
    QString full_;
};

}  // namespace

DropJobRow::DropJobRow(std::shared_ptr<Core::DropJob> job, QWidget* parent)
    : QWidget(parent), job_(std::move(job)) {
    setObjectName(QStringLiteral("quickCompress.jobRow"));
    setCursor(Qt::ArrowCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("quickCompress.jobIcon"));
    icon_->setFixedSize(iconSize, iconSize);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* name = new MiddleElidedLabel(this);
    name->setObjectName(QStringLiteral("quickCompress.jobName"));
    name->setFont(ProgressStyle::textFont(this, ProgressStyle::TextStyle::callout));
    // The name is read once here; update() does not refresh it.
    name->setFullText(QString::fromStdString(job_->name()));
    name_ = name;
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("quickCompress.jobProgress"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    detail_ = new TwoLineLabel(this);
    detail_->setObjectName(QStringLiteral("quickCompress.jobDetail"));
    detail_->setFont(ProgressStyle::textFont(this, ProgressStyle::TextStyle::caption));
    // The two-line sizing in TwoLineLabel relies on word wrap, which the label does not turn on
    // itself.
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(name_);
    column->addWidget(bar_);
    column->addWidget(detail_);
    row->addLayout(column, 1);

    connect(job_.get(), &Core::DropJob::outcomeChanged, this, &DropJobRow::update);
    connect(job_->state(), &Core::ArchiveState::progressChanged, this, &DropJobRow::update);
    // The first drawing cannot wait for a signal: a job that has already finished may send none.
    update();
}

QString DropJobRow::symbol(const Core::DropJobOutcome& outcome) {
    switch (outcome.kind) {
    case Kind::running: return QStringLiteral("shippingbox");
    case Kind::done: return QStringLiteral("checkmark.circle.fill");
    case Kind::failed: return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::denied: return QStringLiteral("hand.raised.fill");
    case Kind::cancelled: return QStringLiteral("slash.circle");
    }
    return {};
}

// Only a failure carries its own message; denied and cancelled use fixed texts, and running and
// done give an empty string, which hides the line.
QString DropJobRow::detail(const Core::DropJobOutcome& outcome) {
    switch (outcome.kind) {
    case Kind::failed: return QString::fromStdString(outcome.message);
    case Kind::denied: return text("errrorNoAccess");
    case Kind::cancelled: return text("dropJobCancelled");
    case Kind::running:
    case Kind::done: break;
    }
    return {};
}

QColor DropJobRow::symbolColour(Kind kind) const {
    switch (kind) {
    case Kind::done: return ProgressStyle::green(this);
    case Kind::failed:
        return AppTheme::scheme(this) == ColorScheme::dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xF0, 0x8C, 0x00);
    default: return ProgressStyle::secondary(this);
    }
}

// Safe to call repeatedly, since everything is derived from the current outcome. The name hides
// QWidget's repaint overloads inside this class, so &DropJobRow::update in the connects is
// unambiguous.
void DropJobRow::update() {
    const auto& outcome = job_->outcome();
    const QColor colour = symbolColour(outcome.kind);
    // The symbol's name and colour are kept as properties because they cannot be read back from
    // the pixmap.
    icon_->setProperty("symbol", symbol(outcome));
    icon_->setProperty("symbolColor", colour);
    icon_->setPixmap(Icons::tintedSymbol(symbol(outcome).toStdString(), colour, iconSize, devicePixelRatioF()));
    const bool running = outcome.kind == Kind::running;
    bar_->setVisible(running);
    // A job with no progress value yet shows an empty bar, and a fraction of a percent is dropped.
    if (running) bar_->setValue(static_cast<int>(job_->state()->progress().value_or(0)));
    const QString line = detail(outcome);
    // The cast holds because the constructor always puts a TwoLineLabel in detail_; the member is
    // a plain QLabel since that class is private to these sources.
    static_cast<TwoLineLabel*>(detail_)->setFullText(line);
    // A failure with an empty message also shows no line.
    detail_->setVisible(!running && !line.isEmpty());
    QPalette p = detail_->palette();
    p.setColor(QPalette::WindowText, ProgressStyle::secondary(this));
    detail_->setPalette(p);
}

void DropJobRow::reveal() const {
    // The outcome's url is used only for a done job, so clicking a row in another state has no
    // effect.
    if (job_->outcome().kind == Kind::done) Desktop::shared().reveal({job_->outcome().url});
}

void DropJobRow::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing the button outside the row does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) reveal();
    QWidget::mouseReleaseEvent(event);
}

void DropJobRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icon's tint and the detail colour are computed values that do not follow the palette, so
    // they are set again. update() changes the palette of the label, not of the row, and so does
    // not bring this event back.
    if (event->type() == QEvent::PaletteChange) update();
}

}  // namespace Zolvane
