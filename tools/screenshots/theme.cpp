// The theme gallery: every badge tint and size, the card, drop-zone and pill
// styles in each state, the whole icon table with names, and text samples.
#include "Screenshots.h"

#include "Core/Theme/AdaptiveCard.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Theme/ModernIconBadge.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/SystemHelper.h"
#include "Core/Utilities/Text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <sys/stat.h>

using namespace Zolvane;

namespace {

// Builds a section title by scaling the label's own font, so it follows the application font
// instead of a fixed size: a 10 point font becomes 11.5 points, in bold.
QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    // This is a copy of the label's font, so the changes take effect only once setFont() hands it
    // back.
    QFont f = label->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    label->setFont(f);
    return label;
}

// The smaller counterpart of heading(): 10 points become 8.5, and the text is centred so that it
// lines up with the sample above, below or beside it.
QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A capsule in the subtle pill colour, as the format badges use it.
class Pill : public QWidget {
public:
    // The hover state is fixed here and no mouse event changes it, so both looks can stand side by
    // side in one picture. The fixed size keeps the pills equal whatever their text.
    Pill(QString text, bool hovered) : text_(std::move(text)), hovered_(hovered) { setFixedSize(64, 22); }

protected:
    // Fills the capsule first and draws the text over it; the other order would hide the text.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the antialiased edge inside the widget. From 64 by 22 it
        // leaves 63 by 21, so the radius below is 10.5 and both ends become half circles.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        path.addRoundedRect(r, r.height() / 2, r.height() / 2);
        // The scheme is asked for on each paint, so a repaint after a scheme change picks up the
        // new colour.
        p.fillPath(path, AppTheme::subtlePillBackground(AppTheme::scheme(this), hovered_));
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    bool hovered_;
};

// Lays out a grid with one row for each symbol and tint and one column for each size. Row 0 and
// column 0 hold the captions, so the badges start at row 1, column 1.
QWidget* badges() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    const std::pair<const char*, QColor> tints[] = {
        {"lock.fill", AppTheme::accent()},          {"checkmark.circle.fill", QColor(0x34, 0xC7, 0x59)},
        {"exclamationmark.triangle.fill", QColor(0xFF, 0x95, 0x00)}, {"xmark.circle.fill", QColor(0xFF, 0x3B, 0x30)},
        {"shippingbox", QColor(0xAF, 0x52, 0xDE)},  {"doc.badge.plus", QColor(0x8E, 0x8E, 0x93)},
    };
    const int sizes[] = {24, 32, 40, 48};
    // The bound 4 is the length of the sizes array, here and in the inner loop below. A size added
    // or removed means changing both.
    for (int col = 0; col < 4; ++col)
        grid->addWidget(caption(QStringLiteral("%1 px").arg(sizes[col])), 0, col + 1, Qt::AlignCenter);
    int row = 1;
    for (const auto& [symbol, tint] : tints) {
        grid->addWidget(caption(QString::fromLatin1(symbol)), row, 0, Qt::AlignRight | Qt::AlignVCenter);
        // The last argument is half the badge size, so the proportion stays the same across a row:
        // 12 for a badge of 24, and 24 for one of 48.
        for (int col = 0; col < 4; ++col)
            grid->addWidget(new ModernIconBadge(QString::fromLatin1(symbol), tint, sizes[col], sizes[col] * 0.5), row,
                            col + 1, Qt::AlignCenter);
        ++row;
    }
    return box;
}

// Shows the four combinations of the hovered and highlighted flags, which are set independently,
// so the last card shows how the two look together.
QWidget* cards() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    const struct {
        const char* name;
        bool hovered, highlighted;
    } states[] = {{"plain", false, false}, {"hovered", true, false}, {"highlighted", false, true},
                  {"both", true, true}};
    for (const auto& s : states) {
        auto* card = new AdaptiveCard(10);
        card->setHovered(s.hovered);
        card->setHighlighted(s.highlighted);
        // Four cards take 840 pixels. The gallery is 1000 wide with side margins of 24, which
        // leaves 112 for this row's own margins and spacing; a wider card or a fifth one has to
        // fit in that.
        card->setFixedSize(210, 74);
        auto* inner = new QHBoxLayout(card);
        inner->setContentsMargins(14, 10, 14, 10);
        inner->addWidget(new ModernIconBadge(QStringLiteral("archivebox"), AppTheme::accent(), 32, 16));
        // The stretch of 1 gives the label the spare width, which keeps the badge at the left
        // edge.
        inner->addWidget(new QLabel(QString::fromLatin1(s.name)), 1);
        row->addWidget(card);
    }
    // Takes up the width left over, so the cards stay packed to the left.
    row->addStretch();
    return box;
}

// Puts the two drop zones, plain and then targeted, to the left of a small grid of pills. In that
// grid the column tells the hover state and the row the text.
QWidget* zonesAndPills() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    for (bool targeted : {false, true}) {
        auto* zone = new DropZoneFrame(12);
        zone->setTargeted(targeted);
        zone->setFixedSize(200, 90);
        auto* inner = new QVBoxLayout(zone);
        inner->addWidget(new ModernIconBadge(QStringLiteral("arrow.down.doc.fill"), AppTheme::accent(), 36, 18), 0,
                         Qt::AlignHCenter);
        inner->addWidget(caption(targeted ? QStringLiteral("drop zone, targeted") : QStringLiteral("drop zone")));
        row->addWidget(zone);
    }
    row->addSpacing(24);
    auto* pills = new QGridLayout;
    pills->addWidget(caption(QStringLiteral("pill")), 0, 0);
    pills->addWidget(caption(QStringLiteral("pill, hovered")), 0, 1);
    pills->addWidget(new Pill(QStringLiteral("ZIP"), false), 1, 0, Qt::AlignCenter);
    pills->addWidget(new Pill(QStringLiteral("ZIP"), true), 1, 1, Qt::AlignCenter);
    pills->addWidget(new Pill(QStringLiteral("7Z"), false), 2, 0, Qt::AlignCenter);
    pills->addWidget(new Pill(QStringLiteral("7Z"), true), 2, 1, Qt::AlignCenter);
    // The grid has no parent widget until this call. Attaching it to the row also makes the
    // captions and pills children of the box, which then owns them.
    row->addLayout(pills);
    row->addStretch();
    return box;
}

// Lists every name that Icons::knownNames() returns next to its symbol, so a new icon shows up
// here without a change to this function.
QWidget* iconTable() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    const QStringList names = Icons::knownNames();
    const int columns = 3;
    // Rounds up, so that a partly filled last column still gets its place: 10 names in 3 columns
    // give (10 + 2) / 3 = 4 rows. With no names it is 0, but then the loop that divides by it does
    // not run.
    const int rows = (static_cast<int>(names.size()) + columns - 1) / columns;
    // The pixmaps are tinted once with this colour, so they keep it even if the palette changes
    // later.
    const QColor ink = box->palette().color(QPalette::WindowText);
    for (int i = 0; i < names.size(); ++i) {
        auto* cell = new QWidget;
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(Icons::tintedSymbol(names[i].toStdString(), ink, 18));
        // A fixed box slightly larger than the 18 requested for the symbol makes the names start
        // at the same x position, whatever the width of each pixmap.
        icon->setFixedSize(20, 20);
        h->addWidget(icon);
        h->addWidget(new QLabel(names[i]), 1);
        // Fills the grid column by column, so names read downwards. With 4 rows, index 5 lands in
        // row 1, column 1.
        grid->addWidget(cell, i % rows, i / rows);
    }
    return box;
}

// Each label shows one group of formatted texts: messages with a name filled in, plurals for 1 and
// 1234, sizes from 0 up to just below a thousand million million, dates, and permissions of a
// folder, a file and a symbolic link.
QWidget* textSamples() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    const auto& helper = SystemHelper::shared();
    // Read once, so both sample dates are counted back from the same moment: one hour and 72
    // hours.
    const auto now = std::chrono::system_clock::now();
    const QStringList lines = {
        text("commonAbout", Bundle::displayName()) + QStringLiteral("  ·  ") + text("commonNewWindow", Bundle::displayName()) +
            QStringLiteral("  ·  ") + text("commonPasswordProtectedMessage", "holiday photos.zip"),
        text("{0, plural, one {# file} other {# files}}", 1) + QStringLiteral(", ") +
            text("{0, plural, one {# file} other {# files}}", 1234),
        helper.format(0) + QStringLiteral(" · ") + helper.format(999'999) + QStringLiteral(" · ") +
            helper.format(1'500'000'000) + QStringLiteral(" · ") + helper.format(999'999'999'999'999),
        helper.formatDate(now - std::chrono::hours(1)) + QStringLiteral(" · ") +
            helper.formatDate(now - std::chrono::hours(24 * 3)),
        SystemHelper::formatPosixPermissions(S_IFDIR | 0755) + QStringLiteral(" · ") +
            SystemHelper::formatPosixPermissions(S_IFREG | 0644) + QStringLiteral(" · ") +
            SystemHelper::formatPosixPermissions(S_IFLNK | 0777),
    };
    for (const QString& line : lines) v->addWidget(new QLabel(line));
    return box;
}

}  // namespace

// Stacks the five sections from top to bottom, each under its heading. The widgets end up as
// descendants of the root, so deleting the returned root frees them all.
ZOLVANE_SCREENSHOT("theme", "gallery") {
    auto* root = new QWidget;
    root->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addWidget(heading(QStringLiteral("Badges")));
    layout->addWidget(badges());
    layout->addWidget(heading(QStringLiteral("Cards")));
    layout->addWidget(cards());
    layout->addWidget(heading(QStringLiteral("Drop zones and pills")));
    layout->addWidget(zonesAndPills());
    layout->addWidget(heading(QStringLiteral("Icons")));
    layout->addWidget(iconTable());
    layout->addWidget(heading(QStringLiteral("Texts")));
    layout->addWidget(textSamples());
    layout->addStretch();
    // The width has to be fixed before adjustSize(), which then works out the height the sections
    // need at that width.
    root->setFixedWidth(1000);
    root->adjustSize();
    return root;
}
