/*
 * Builds the format menu and the pin of the panel's header, both of which show a setting held
 * elsewhere. A choice or click only writes the setting; the label, ticks, icon and the panel's
 * stay-on-top state follow from the change signal, so a change made anywhere else shows up the
 * same way.
 */
#include "Features/DropWindow/DropWindowControls.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/ExtractionProgress/ProgressStyle.h"
#include "Platform/UserDefaults.h"

#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QPainter>

namespace Zolvane {

using Format = Core::ArchiveSaveOptions::Format;

CompressFormatMenu::CompressFormatMenu(Core::ArchiveSaveOptions& options, QWidget* parent)
    : QToolButton(parent), options_(&options), choices_(new QActionGroup(this)) {
    setObjectName(QStringLiteral("quickCompress.format"));
    setPopupMode(QToolButton::InstantPopup);
    setCursor(Qt::PointingHandCursor);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("quickCompress.formatMenu"));
    for (Format format : {Format::zip, Format::sevenZ}) {
        auto* action = menu->addAction(QString::fromUtf8(Core::ArchiveSaveOptions::CompressionOptions::rawValue(format).data()));
        action->setCheckable(true);
        action->setData(static_cast<int>(format));
        choices_->addAction(action);
        // Picking the current format writes nothing. A new one comes back through formatChanged,
        // which runs update().
        connect(action, &QAction::triggered, this, [this, format] {
            if (options_ && options_->format() != format) options_->setFormat(format);
        });
    }
    setMenu(menu);
    connect(&options, &Core::ArchiveSaveOptions::formatChanged, this, &CompressFormatMenu::update);
    restyle();
    update();
}

QString CompressFormatMenu::label(Format format) {
    return QString::fromUtf8(Core::ArchiveSaveOptions::CompressionOptions::rawValue(format).data()).toUpper();
}

// Hides QWidget::update, so a plain update() in this class means this method. setChecked does not
// emit triggered, so setting the ticks cannot write the format again.
void CompressFormatMenu::update() {
    if (!options_) return;
    setText(label(options_->format()));
    updateGeometry();
    for (QAction* action : choices_->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(options_->format()));
}

void CompressFormatMenu::restyle() {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    setFont(f);
}

// Counts the text and its padding alone, with no room for a menu arrow, as paintEvent draws none:
// text 22 wide and 15 high gives 38 by 21.
QSize CompressFormatMenu::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 14 + 2, metrics.height() + 6);
}

void CompressFormatMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(underMouse() ? 0.14f : 0.08f);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void CompressFormatMenu::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // A new font without letter spacing has lost the style, so it is applied again. restyle()
    // itself causes a FontChange, but with a spacing of 0.3, so this check ends the loop.
    if (event->type() == QEvent::FontChange && !font().letterSpacing()) restyle();
}

CompressPinButton::CompressPinButton(Platform::UserDefaults& defaults, std::function<void(bool)> apply,
                                     QWidget* parent)
    : QToolButton(parent), defaults_(defaults), apply_(std::move(apply)) {
    setObjectName(QStringLiteral("quickCompress.pin"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(Zolvane::text("archiveCompressWindowTop"));
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] { defaults_.set(Core::Keys::dropWindowFloats, !floats()); });
    connect(&defaults_, &Platform::UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key != QLatin1String(Core::Keys::dropWindowFloats)) return;
        updateIcon();
        if (apply_) apply_(floats());
    });
    updateIcon();
}

bool CompressPinButton::floats() const { return defaults_.boolValue(Core::Keys::dropWindowFloats); }

// The tint is part of the pixmap, so a palette change needs a new icon.
void CompressPinButton::updateIcon() {
    const QColor colour = floats() ? palette().color(QPalette::WindowText) : ProgressStyle::secondary(this);
    setProperty("symbolColor", colour);
    setIcon(QIcon(Icons::tintedSymbol(symbolName().toStdString(), colour, 16, devicePixelRatioF())));
}

// The constructor does not call apply_, so the first show passes on the value in force. The flag
// is set before the call, so a show event caused by apply_ cannot repeat it.
void CompressPinButton::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    if (appliedOnce_) return;
    appliedOnce_ = true;
    if (apply_) apply_(floats());
}

void CompressPinButton::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateIcon();
}

}  // namespace Zolvane
