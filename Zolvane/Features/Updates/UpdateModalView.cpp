/*
 * Draws the update card and turns its buttons into calls on the manager. Each state change arrives
 * through the stateChanged signal, is kept by render, and makes rebuild replace the whole content
 * widget; a palette change repeats that with the kept state. Buttons never change the card
 * themselves: they call the manager, whose new state comes back through the same signal. The
 * helpers return widgets without a parent, which belong to the card once a layout takes them in.
 * The card's background, border and shadows are painted by this view underneath the child widgets,
 * so the card has to be placed before it is painted correctly.
 */
#include "Features/Updates/UpdateModalView.h"

#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/Updates/UpdateManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <type_traits>

namespace Zolvane {

using namespace UpdateModalStyle;

namespace {

// Leaves 370 − 2 × 26 = 318 for the card's height, with the margin around it open for the shadows.
constexpr int kInset = 26;

QString css(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

// Runs from the top left to the bottom right corner, the same direction as the gradient painted in
// the badge.
QString cssGradient(const Gradient& gradient) {
    return QStringLiteral("qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 %1,stop:1 %2)")
        .arg(css(gradient.start), css(gradient.end));
}

// Works on its own copy, so the caller's colour keeps its alpha.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

// The rounded badge at the top of every content: a gradient square with a
// white glyph, or a spinner.
class Badge : public QWidget {
public:
    // The symbol is kept as a bare pointer, so the text must outlive the badge; the callers pass
    // string literals. With a spinner the symbol and glyph size are not used, and with a glyph the
    // spinner colour is not.
    Badge(Gradient fill, double fillOpacity, QColor shadow, const char* symbol, int glyphSize, bool spinner,
          QColor spinnerColor, QWidget* parent = nullptr)
        : QWidget(parent),
          fill_(fill),
          fillOpacity_(fillOpacity),
          shadow_(shadow),
          symbol_(symbol),
          glyphSize_(glyphSize),
          spinner_(spinner),
          spinnerColor_(spinnerColor) {
        // Room for the shadow below and beside the 58-point square.
        setFixedSize(58 + 12, 58 + 10);
        if (spinner_) {
            // Owned by the badge, so the animation ends when the badge is deleted.
            auto* timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] {
                // One step equals the distance between two of the twelve spokes, so the pattern
                // seems to move on by one spoke. A full turn takes 12 × 80 = 960 ms.
                angle_ = (angle_ + 30) % 360;
                update();
            });
            timer->start(80);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Leaves 6 on either side, 2 above and 8 below in the 70 by 68 widget, more at the bottom
        // because the shadow falls downwards.
        const QRectF square(6, 2, 58, 58);
        // A fully transparent shadow colour is the way to ask for no shadow.
        if (shadow_.alpha() > 0) {
            // A soft shadow 4 down: rings of falling opacity.
            for (int i = 10; i > 0; i -= 2) {
                QPainterPath ring;
                ring.addRoundedRect(square.translated(0, 4).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 18 + i / 2.0,
                                    18 + i / 2.0);
                // The rings are filled shapes lying over one another, from 5 wider on each side
                // down to 1. Each adds a share of the shadow's alpha, about 0.04 for the widest
                // and 0.21 for the narrowest, so the shadow darkens towards the square.
                p.fillPath(ring, withAlpha(shadow_, shadow_.alphaF() * (1.0 - i / 12.0) / 4));
            }
        }
        QPainterPath path;
        path.addRoundedRect(square, 18, 18);
        QLinearGradient gradient(square.topLeft(), square.bottomRight());
        gradient.setColorAt(0, withAlpha(fill_.start, fillOpacity_));
        gradient.setColorAt(1, withAlpha(fill_.end, fillOpacity_));
        p.fillPath(path, gradient);
        if (spinner_) {
            const QPointF centre = square.center();
            const double scale = spinnerColor_ == Qt::white ? 1.2 : 1.1;
            for (int i = 0; i < 12; ++i) {
                // Saved and restored for each spoke, so that the shift and the rotation start
                // afresh and do not add up over the loop.
                p.save();
                p.translate(centre);
                p.rotate(angle_ + i * 30);
                // Opacity climbs from 0.25 at the first spoke to 1 at the last, which makes the
                // bright end lead as the angle grows.
                p.setPen(QPen(withAlpha(spinnerColor_, 0.25 + 0.75 * i / 11.0), 2.2 * scale, Qt::SolidLine,
                              Qt::RoundCap));
                p.drawLine(QPointF(0, -5 * scale), QPointF(0, -9 * scale));
                p.restore();
            }
            // The glyph below is not looked up for a spinner, whose callers pass an empty symbol
            // name.
            return;
        }
        const QPixmap glyph = Icons::tintedSymbol(symbol_, Qt::white, glyphSize_, devicePixelRatioF());
        // The pixmap may hold more pixels than it covers on a dense screen. Centring needs the
        // size in widget units: a 52-pixel glyph at ratio 2 takes up 26.
        const QSizeF size = glyph.deviceIndependentSize();
        p.drawPixmap(QPointF(square.center().x() - size.width() / 2, square.center().y() - size.height() / 2), glyph);
    }

private:
    Gradient fill_;
    double fillOpacity_;
    QColor shadow_;
    const char* symbol_;
    int glyphSize_;
    bool spinner_;
    QColor spinnerColor_;
    int angle_ = 0;
};

QLabel* label(const QString& text, int pointSize, QFont::Weight weight, const QColor& color, bool centred = true,
              bool monospace = false) {
    auto* l = new QLabel(text);
    QFont font = l->font();
    // The size is applied in pixels, so it does not vary with the screen's point-to-pixel setting.
    font.setPixelSize(pointSize);
    font.setWeight(weight);
    if (monospace) font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    l->setFont(font);
    l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(css(color)));
    l->setAlignment(centred ? Qt::AlignHCenter : Qt::AlignLeft);
    return l;
}

// Builds on label for the font, then replaces its style sheet as a whole, which is why the text
// colour is given again.
QLabel* pill(const QString& text, int pointSize, QFont::Weight weight, const QColor& color, const QColor& fill,
             int insetX, int insetY, bool monospace) {
    QLabel* l = label(text, pointSize, weight, color, true, monospace);
    l->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:%3px;padding:%4px %5px;")
                         .arg(css(color), css(fill))
                         .arg((pointSize + 2 * insetY) / 2 + 1)
                         .arg(insetY)
                         .arg(insetX));
    // Keeps the coloured background tight around the text when a layout has room to spare.
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

QPushButton* button(const QString& text, const QString& style) {
    auto* b = new QPushButton(text);
    // The object name is the shown, already translated text, so a lookup by name has to use the
    // text of the current language.
    b->setObjectName(text);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(style);
    return b;
}

// Adding a part to the layout makes it a child of the new widget, so deleting the outermost column
// deletes everything in it. Parts are centred at their own width, so one that should fill the card
// needs a minimum or fixed width.
QWidget* column(std::initializer_list<QWidget*> parts, int spacing, const QString& name = {}) {
    auto* w = new QWidget;
    if (!name.isEmpty()) w->setObjectName(name);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    for (QWidget* part : parts) v->addWidget(part, 0, Qt::AlignHCenter);
    return w;
}

QWidget* row(std::initializer_list<QWidget*> parts, int spacing) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    // Equal stretches at both ends keep the parts together in the middle.
    h->addStretch();
    for (QWidget* part : parts) h->addWidget(part, 0, Qt::AlignVCenter);
    h->addStretch();
    return w;
}

// The body style: size 12, secondary label colour, wrapped lines centred.
QLabel* body(const QString& text, const QPalette& palette) {
    QLabel* l = label(text, 12, QFont::Normal, palette.color(QPalette::PlaceholderText));
    l->setWordWrap(true);
    // Measured here: a wrapping label's height depends on its width, which
    // nested layouts with alignments do not pass down.
    l->ensurePolished();
    // The card's 390 less the content area's side margins of 24 each gives 342. Changing those
    // margins means changing this width and the button widths with it.
    l->setFixedWidth(kCardWidth - 48);
    // Fixing the height also sets the minimum height, which callers read back when they add a top
    // margin.
    l->setFixedHeight(l->heightForWidth(kCardWidth - 48));
    return l;
}

QLabel* title(const QString& text, const QPalette& palette, int size = 18) {
    return label(text, size, QFont::Bold, palette.color(QPalette::WindowText));
}

QPushButton* linkButton(const QString& text, const QPalette& palette) {
    return button(text, QStringLiteral("QPushButton{border:none;background:transparent;color:%1;font-size:11px;"
                                       "font-weight:500;padding:0;}")
                            .arg(css(palette.color(QPalette::PlaceholderText))));
}

QLabel* bullet(const QPalette& palette) {
    return label(QString(QChar(0x2022)), 12, QFont::Normal, withAlpha(palette.color(QPalette::WindowText), 0.2));
}

}  // namespace

UpdateModalView::UpdateModalView(UpdateManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
    setObjectName(QStringLiteral("update.view"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kPanelWidth, kPanelHeight);

    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("update.card"));
    card_->setFixedWidth(kCardWidth);
    auto* cardLayout = new QVBoxLayout(card_);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    header_ = new QWidget(card_);
    header_->setObjectName(QStringLiteral("update.header"));
    header_->setFixedHeight(kHeaderHeight);
    auto* headerLayout = new QHBoxLayout(header_);
    // The top margin of 14 and the 19-high button add up to the header's fixed 33.
    headerLayout->setContentsMargins(0, 14, 14, 0);
    headerLayout->addStretch();
    auto* close = new QPushButton(header_);
    close->setObjectName(QStringLiteral("update.close"));
    close->setFlat(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setFixedSize(19, 19);
    close->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}"));
    connect(close, &QPushButton::clicked, this, [this] { manager_.dismiss(); });
    closeButton_ = close;
    headerLayout->addWidget(close, 0, Qt::AlignTop);
    cardLayout->addWidget(header_);

    auto* area = new QWidget(card_);
    contentArea_ = new QVBoxLayout(area);
    // The side margins of 24 are the 48 taken off the card's width wherever content is given a
    // full width.
    contentArea_->setContentsMargins(24, 0, 24, 22);
    contentArea_->setSpacing(14);
    cardLayout->addWidget(area);

    connect(&manager_, &UpdateManager::stateChanged, this, [this](const UpdateState& state) { render(state); });
    // The signal reports changes only, so the state that already holds must be drawn once by hand.
    render(manager_.state());
}

void UpdateModalView::render(const UpdateState& state) {
    // Kept so that a palette change can rebuild the card without a new signal from the manager.
    shown_ = state;
    rebuild();
}

QRect UpdateModalView::cardRect() const { return card_->geometry(); }

// Measures the content, then sets the card's height and centres it. It runs after each rebuild and
// resize, as the height differs from state to state.
void UpdateModalView::placeCard() {
    // Style sheets set fonts and paddings at polish time: polish first, so
    // that the card is measured with them.
    card_->ensurePolished();
    for (QWidget* child : card_->findChildren<QWidget*>()) child->ensurePolished();
    // The layout may still hold sizes from before the polishing, so they are thrown away before it
    // is asked again.
    contentArea_->invalidate();
    // Wrapped text makes the height depend on the width; in that case the layout is asked for the
    // height at the card's full width, its own margins included.
    const int wanted = kHeaderHeight + (contentArea_->hasHeightForWidth()
                                            ? contentArea_->totalHeightForWidth(kCardWidth)
                                            : contentArea_->totalSizeHint().height());
    const QRect inner = rect().adjusted(kInset, kInset, -kInset, -kInset);
    // Content taller than the 318 available is given no more than that, so the card stays within
    // the panel.
    const QSize size(kCardWidth, std::min(wanted, inner.height()));
    // QRect::center rounds down for even sizes, and the added 1 makes up for it. Across, the inner
    // rectangle runs from 26 to 413 with its centre at 219, so the card starts at 219 − 195 + 1 =
    // 25 and leaves 25 on the right as well.
    card_->setGeometry(QRect(QPoint(inner.center().x() - size.width() / 2 + 1, inner.center().y() - size.height() / 2 + 1),
                             size));
    // The background and shadows are painted by this view and not by the card widget, so moving
    // the card alone would not redraw them.
    update();
}

void UpdateModalView::rebuild() {
    const UpdateState& state = shown_;
    // Worked out before the content is built, because the holder's margins and the close button
    // below both read it.
    layout_ = cardLayout(state);
    if (current_) {
        // Its button may be the one being clicked: leave the card now, go later.
        contentArea_->removeWidget(current_);
        current_->hide();
        // Once detached, the old content is no longer among the card's children, so placeCard does
        // not go over it while it waits for deletion.
        current_->setParent(nullptr);
        current_->deleteLater();
        current_ = nullptr;
    }
    QWidget* content = buildContent(state);
    auto* holder = new QWidget;
    auto* v = new QVBoxLayout(holder);
    // The extra space sits in a holder around the content, so the content functions need not know
    // about it.
    v->setContentsMargins(0, layout_.extraSpace, 0, layout_.extraSpace);
    v->addWidget(content, 0, Qt::AlignHCenter);
    current_ = holder;
    contentArea_->addWidget(holder);
    // A layout shows a new child only once the event loop runs; the card
    // must show its state at once.
    holder->show();

    // Tinted anew at each rebuild, so the cross follows a change of palette.
    const QPixmap xmark = Icons::tintedSymbol("xmark.circle.fill", withAlpha(palette().color(QPalette::WindowText), 0.4),
                                              19, devicePixelRatioF());
    static_cast<QPushButton*>(closeButton_)->setIcon(QIcon(xmark));
    static_cast<QPushButton*>(closeButton_)->setIconSize(QSize(19, 19));
    closeButton_->setVisible(layout_.showsCloseButton);
    // Comes last, since it measures the content that was just put in.
    placeCard();
}

// Each branch returns a new widget without a parent, which rebuild hands to the holder's layout. A
// state type added without a branch here gets the checking content but the failed layout from
// cardLayout, so the two chains have to be extended together.
QWidget* UpdateModalView::buildContent(const UpdateState& state) {
    return std::visit(
        [&](const auto& s) -> QWidget* {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, UpdateStates::UpToDate>)
                return upToDateContent();
            else if constexpr (std::is_same_v<S, UpdateStates::Available>)
                return availableContent(s.update);
            else if constexpr (std::is_same_v<S, UpdateStates::Downloading>)
                return downloadingContent(s.progress, s.totalBytes, s.receivedBytes);
            else if constexpr (std::is_same_v<S, UpdateStates::Installing>)
                return installingContent(s.waitingForQuit);
            else if constexpr (std::is_same_v<S, UpdateStates::Failed>)
                return failedContent(s.message);
            else
                return checkingContent();
        },
        state);
}

QWidget* UpdateModalView::checkingContent() {
    const QPalette pal = palette();
    // The faint gradient and transparent shadow leave the square as a tint, on which a spinner in
    // the text colour stays readable.
    return column({new Badge(orangeGradient(), 0.15, Qt::transparent, "", 0, true, pal.color(QPalette::WindowText)),
                   column({title(text("Checking for Updates"), pal, 17), body(text("Connecting to update server..."), pal)}, 4)},
                  14, QStringLiteral("update.content.checking"));
}

QWidget* UpdateModalView::upToDateContent() {
    const QPalette pal = palette();
    const ColorScheme s = scheme();
    const QString version = manager_.currentVersion();
    QLabel* line = body(text("Zolvane %@ is currently the newest version available.", version), pal);
    line->setContentsMargins(0, 4, 0, 0);
    // The label's height was fixed for the text alone, so the top margin of 4 has to be added or
    // it would be taken from the text: a height of 30 becomes 34.
    line->setFixedHeight(line->minimumHeight() + 4);
    QPushButton* done = button(text("Done"), QStringLiteral("QPushButton{border:none;border-radius:10px;background:%1;"
                                                            "color:white;font-weight:bold;font-size:12px;padding:8px;}")
                                                 .arg(cssGradient(orangeGradient())));
    // The column centres the button at its own width, so this minimum is what stretches it across
    // the card.
    done->setMinimumWidth(kCardWidth - 48);
    connect(done, &QPushButton::clicked, this, [this] { manager_.dismiss(); });
    // The wrapper carries the gap of 4 above the button; set on the button itself, the margin
    // would fall inside its background.
    auto* doneHolder = column({done}, 0);
    doneHolder->setContentsMargins(0, 4, 0, 0);
    return column(
        {new Badge(greenGradient(), 1.0, withAlpha(QColor(52, 199, 89), 0.35), "checkmark", 26, false, {}),
         column({title(text("You're Up to Date"), pal),
                 row({pill(text("Version %@", version), 11, QFont::DemiBold, greenVersionColor(s), versionPillFill(s), 8, 3,
                           true),
                      pill(text("Latest Release"), 11, QFont::DemiBold, pal.color(QPalette::PlaceholderText),
                           withAlpha(pal.color(QPalette::WindowText), 0.06), 8, 3, false)},
                     6),
                 line},
                4),
         doneHolder},
        14, QStringLiteral("update.content.upToDate"));
}

// Offers four ways on: install, fetch through the browser, skip this version, or cancel. Each one
// goes to the manager, which decides what happens to the card.
QWidget* UpdateModalView::availableContent(const UpdateInfo& update) {
    const QPalette pal = palette();
    const ColorScheme s = scheme();
    const QColor secondary = pal.color(QPalette::PlaceholderText);
    auto* arrow = new QLabel;
    arrow->setPixmap(Icons::tintedSymbol("arrow.right", secondary, 9, devicePixelRatioF()));
    QLabel* line = body(text("Zolvane %@ is ready to install with performance improvements and updates.", update.version), pal);
    line->setContentsMargins(0, 4, 0, 0);
    line->setFixedHeight(line->minimumHeight() + 4);

    QPushButton* now = button(text("Update Now (1-Click)"),
                              QStringLiteral("QPushButton{border:none;border-radius:10px;background:%1;color:white;"
                                             "font-weight:bold;font-size:12px;padding:9px;}")
                                  .arg(cssGradient(orangeGradient())));
    now->setIcon(QIcon(Icons::tintedSymbol("arrow.down.app.fill", Qt::white, 12, devicePixelRatioF())));
    now->setMinimumWidth(kCardWidth - 48);
    // The handlers hold copies of the update, because the reference given here points into the
    // kept state, which is overwritten as soon as the click changes the state. The manager
    // compares the copy with its current offer, so a click on an outdated card starts nothing.
    connect(now, &QPushButton::clicked, this, [this, update] { manager_.startAutoUpdate(update); });
    QPushButton* browser = linkButton(text("Download via Browser"), pal);
    connect(browser, &QPushButton::clicked, this, [this, update] { manager_.openDownload(update); });
    QPushButton* skip = linkButton(text("Skip"), pal);
    connect(skip, &QPushButton::clicked, this, [this, update] { manager_.skipVersion(update.version); });
    QPushButton* cancel = linkButton(text("Cancel"), pal);
    connect(cancel, &QPushButton::clicked, this, [this] { manager_.dismiss(); });
    QWidget* links = row({browser, bullet(pal), skip, bullet(pal), cancel}, 10);
    links->setContentsMargins(0, 2, 0, 0);

    return column({new Badge(orangeGradient(), 1.0, withAlpha(QColor(255, 149, 0), 0.4), "arrow.down.circle.fill", 30,
                             false, {}),
                   column({title(text("New Version Available!"), pal),
                           row({label(text("v%@", manager_.currentVersion()), 11, QFont::Medium, secondary, true, true),
                                arrow,
                                pill(text("v%@", update.version), 11, QFont::Bold, orangeAccentColor(s),
                                     newVersionPillFill(s), 6, 2, true)},
                               6),
                           line},
                          4),
                   column({now, links}, 8)},
                  14, QStringLiteral("update.content.available"));
}

// Built afresh for each changed progress state, so the bar and the line begin at their current
// values and are not updated in place.
QWidget* UpdateModalView::downloadingContent(double progress, const QString& total, const QString& received) {
    const QPalette pal = palette();
    QLabel* line = label(downloadLine(received, total, progress), 12, QFont::Medium, orangeAccentColor(scheme()));
    line->setObjectName(QStringLiteral("update.downloadLine"));
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("update.progress"));
    // A thousand steps let the bar move more finely than the whole percent in the text: a progress
    // of 0.375 sets the bar to 375 while the line says 37%.
    bar->setRange(0, 1000);
    // Held within 0 and 1 because QProgressBar ignores a value outside its range, which would
    // leave the bar empty.
    bar->setValue(static_cast<int>(std::clamp(progress, 0.0, 1.0) * 1000));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // 390 − 48 − 16 = 326, so the bar ends 8 short of the full-width content on each side.
    bar->setMinimumWidth(kCardWidth - 48 - 16);
    bar->setStyleSheet(QStringLiteral("QProgressBar{border:none;border-radius:3px;background:%1;}"
                                      "QProgressBar::chunk{border-radius:3px;background:%2;}")
                           .arg(css(withAlpha(pal.color(QPalette::WindowText), 0.1)),
                                css(QColor::fromRgbF(0.95, 0.4, 0.05))));
    QPushButton* cancel = linkButton(text("Cancel Download"), pal);
    connect(cancel, &QPushButton::clicked, this, [this] { manager_.cancelDownload(); });
    auto* cancelHolder = column({cancel}, 0);
    cancelHolder->setContentsMargins(0, 2, 0, 0);
    return column({new Badge(orangeGradient(), 1.0, withAlpha(QColor(255, 149, 0), 0.4), "arrow.down.circle.fill", 28,
                             false, {}),
                   column({title(text("Downloading Update..."), pal), line}, 4), bar, cancelHolder},
                  14, QStringLiteral("update.content.downloading"));
}

QWidget* UpdateModalView::installingContent(bool waitingForQuit) {
    const QPalette pal = palette();
    QWidget* texts = column({title(text("Installing & Relaunching..."), pal),
                             body(text("Replacing Zolvane with the newest version and restarting."), pal)},
                            4);
    // Added below the usual text once the quit was declined. The close button returns in the same
    // rebuild, because isBusy no longer counts this state as busy.
    if (waitingForQuit) {
        QLabel* waiting = body(text("The update will be installed when Zolvane quits."), pal);
        waiting->setObjectName(QStringLiteral("update.waitingForQuit"));
        // The label has a fixed width and centres its own text, so it needs no alignment from the
        // layout.
        texts->layout()->addWidget(waiting);
    }
    // The filled gradient calls for a white spinner, and white is also what makes the badge draw
    // it at the larger scale of 1.2.
    return column({new Badge(orangeGradient(), 1.0, withAlpha(QColor(255, 149, 0), 0.4), "", 0, true, Qt::white), texts},
                  14, QStringLiteral("update.content.installing"));
}

QWidget* UpdateModalView::failedContent(const QString& error) {
    const QPalette pal = palette();
    // Shown verbatim: never looked up in the catalog.
    QLabel* message = body(error, pal);
    message->setObjectName(QStringLiteral("update.failure"));
    message->setContentsMargins(0, 4, 0, 0);
    // As in the other contents, the height grows by the margin, so a message that wraps over
    // several lines keeps all the height measured for it.
    message->setFixedHeight(message->minimumHeight() + 4);
    QPushButton* again = button(text("Try Again"), QStringLiteral("QPushButton{border:none;border-radius:14px;"
                                                                  "background:%1;color:%2;font-weight:600;font-size:12px;"
                                                                  "padding:8px;}")
                                                       .arg(css(withAlpha(pal.color(QPalette::WindowText), 0.08)),
                                                            css(pal.color(QPalette::WindowText))));
    // Starts a new manual check and not the failed download itself; an update found again has to
    // be accepted again.
    connect(again, &QPushButton::clicked, this, [this] { manager_.checkForUpdates(true); });
    QPushButton* dismiss = button(text("Dismiss"), QStringLiteral("QPushButton{border:none;border-radius:14px;"
                                                                  "background:%1;color:white;font-weight:bold;"
                                                                  "font-size:12px;padding:8px;}")
                                                       .arg(css(pal.color(QPalette::PlaceholderText))));
    connect(dismiss, &QPushButton::clicked, this, [this] { manager_.dismiss(); });
    auto* buttons = new QWidget;
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 4, 0, 0);
    h->setSpacing(10);
    // Equal stretch factors share the row evenly: of 342, less the gap of 10, each button gets
    // 166.
    h->addWidget(again, 1);
    h->addWidget(dismiss, 1);
    buttons->setMinimumWidth(kCardWidth - 48);
    return column({new Badge(redGradient(), 1.0, withAlpha(QColor(255, 59, 48), 0.35), "wifi.exclamationmark", 26, false,
                             {}),
                   column({title(text("Update Failed"), pal), message}, 4), buttons},
                  14, QStringLiteral("update.content.failed"));
}

// Paints from back to front: the shadows, then the background, then the border. The rings are
// filled all the way in, so the background must come after them to cover their middle.
void UpdateModalView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme s = scheme();
    // The inset of half a unit puts the centre of the one-wide border line in the middle of a
    // pixel row, which keeps it sharp on an ordinary screen.
    const QRectF card = QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Each shadow as rings of falling opacity around the card's outline.
    for (const Shadow& shadow : {cardOuterShadow(s), cardInnerShadow(s)}) {
        // A blur of 18 gives 9 rings and a blur of 4 gives 2. The lower limit keeps the divisions
        // below valid for a blur of 0 or 1.
        const int steps = std::max(2, shadow.blurRadius / 2);
        for (int i = steps; i > 0; --i) {
            // Half the blur radius is the widest reach: the outer shadow's rings grow the card by
            // 9 down to 1 on each side.
            const double grow = shadow.blurRadius * double(i) / steps / 2;
            QPainterPath ring;
            // The corner radius grows with the ring, so the curves stay parallel to the card's
            // outline.
            ring.addRoundedRect(card.translated(0, shadow.offsetY).adjusted(-grow, -grow, grow, grow), kCardRadius + grow,
                                kCardRadius + grow);
            // Every ring has the same small alpha, 0.4 / 9 or about 0.044 for the dark outer
            // shadow. The fall-off comes from their overlap, as more rings cover the places near
            // the card.
            p.fillPath(ring, withAlpha(shadow.color, shadow.color.alphaF() / steps));
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(card, kCardRadius, kCardRadius);
    p.fillPath(shape, cardBackgroundColor(s));
    p.setPen(QPen(cardBorderColor(s), 1));
    p.drawPath(shape);
}

void UpdateModalView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The colours are written into style sheets and tinted pixmaps when the content is built, so a
    // repaint alone would keep the old ones.
    if (event->type() == QEvent::PaletteChange) rebuild();
}

void UpdateModalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

}  // namespace Zolvane
