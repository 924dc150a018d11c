/*
 * Builds the about pane from top to bottom: icon, name, version and description, a row of badges,
 * a divider and a card with credits and buttons. The constructor sets everything that does not
 * depend on the colour scheme and keeps pointers to the parts that do. applyScheme colours those
 * parts, once at the end of construction and again when the palette changes. The buttons hold no
 * state of their own: they look up their address or the update manager when clicked.
 */
#include "Features/Settings/AboutSettingsView.h"

#include "Core/State/ArchiveState.h"  // AppMenus.h needs it whole
#include "App/AppMenus.h"
#include "AppInfo.h"
#include "Core/Desktop/Desktop.h"
#include "Core/Theme/AppTheme.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Bundle.h"
#include "Core/Utilities/Text.h"
#include "Features/Settings/SettingsForm.h"
#include "Features/Updates/UpdateManager.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace Zolvane {

namespace {

// The icon is a symbol name for Icons::tintedSymbol; both pointers refer to string literals, so
// nothing has to be freed.
struct Badge {
    const char* icon;
    const char* title;  // shown verbatim
};
constexpr Badge kBadges[] = {
    {"bolt.fill", "Ultra Fast"},
    {"lock.shield.fill", "AES-256"},
    {"macwindow", "Finder Sync"},
    {"shippingbox.fill", "Multi-Format"},
};

// Writes a colour for a style sheet, with the opacity as a fraction: black at 0.04 becomes
// "rgba(0,0,0,0.04)". The colour's own alpha is not used.
QString rgba(QColor color, qreal opacity) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

// Colours the text through a palette role instead of a fixed colour, so the label follows a change
// of palette without help from applyScheme. The parent owns the label.
QLabel* label(const QString& content, QWidget* parent, qreal pointSize, QFont::Weight weight,
              QPalette::ColorRole role = QPalette::WindowText) {
    auto* l = new QLabel(content, parent);
    QFont f = l->font();
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    l->setFont(f);
    l->setForegroundRole(role);
    return l;
}

// The heart in the donation button's gradient.
QIcon heartIcon() {
    const int side = 32;
    QPixmap mask = Icons::tintedSymbol("heart.fill", Qt::black, side);
    QPixmap out(mask.size());
    // The transparent fill gives the pixmap an alpha channel, which the masking below needs.
    out.fill(Qt::transparent);
    QPainter p(&out);
    QLinearGradient gradient(0, 0, side, side);
    gradient.setColorAt(0, QColor::fromRgbF(1.0f, 0.32f, 0.46f));
    gradient.setColorAt(1, QColor::fromRgbF(0.92f, 0.15f, 0.30f));
    p.fillRect(out.rect(), gradient);
    // Keeps the gradient only where the mask is opaque. Just the mask's alpha counts, so the black
    // it was tinted with never shows.
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawPixmap(0, 0, mask);
    return QIcon(out);
}

// Set only when it differs: a new style sheet re-polishes the widget.
void setSheet(QWidget* widget, const QString& sheet) {
    // applyScheme can therefore run repeatedly with unchanged colours at little cost.
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

void openPage(const std::optional<QUrl>& url) {
    // Without an address a click does nothing.
    if (url) Desktop::shared().open(*url);
}

}  // namespace

std::optional<QUrl> AboutSettingsView::supportUrl() { return AppCommands::websiteUrl(QStringLiteral("support")); }

AboutSettingsView::AboutSettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings.about"));
    auto* pane = new QVBoxLayout(this);
    pane->setContentsMargins(0, 20, 0, 24);
    pane->setSpacing(22);

    // The header.
    auto* header = new QVBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("about.icon"));
    icon->setPixmap(appIcon(104));
    // The effect belongs to the icon label; the pointer is kept because applyScheme sets the
    // shadow's colour for light or dark.
    iconShadow_ = new QGraphicsDropShadowEffect(icon);
    iconShadow_->setBlurRadius(20);
    iconShadow_->setOffset(0, 5);
    icon->setGraphicsEffect(iconShadow_);
    header->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = label(Bundle::displayName(), this, 22, QFont::Bold);
    name->setObjectName(QStringLiteral("about.name"));
    header->addWidget(name, 0, Qt::AlignHCenter);
    auto* version = label(text("Version ") + Bundle::appVersionLong(), this, 10, QFont::DemiBold, QPalette::PlaceholderText);
    // The style sheet in applyScheme selects the label by this name, so the two must change
    // together. The same holds for the card and the badges.
    version->setObjectName(QStringLiteral("about.version"));
    // Starts from the label's font to keep its size and weight. The style hint asks for another
    // fixed-width font where the named family is not installed.
    QFont mono = version->font();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    version->setFont(mono);
    version->setContentsMargins(12, 3, 12, 3);
    versionCapsule_ = version;
    header->addWidget(version, 0, Qt::AlignHCenter);
    auto* about = new QVBoxLayout;
    about->setSpacing(4);
    // At most 500 wide in the 660 window.
    about->setContentsMargins(72, 0, 72, 0);
    auto* lead = label(text("Modern, powerful, and ultra-fast archive manager for macOS."), this, 10, QFont::Medium);
    auto* detail = label(text("Supports multiple formats (ZIP, 7Z, TAR, RAR, ISO...), AES-256 encryption, and seamless Finder integration."),
                         this, 9, QFont::Normal, QPalette::PlaceholderText);
    for (auto* l : {lead, detail}) {
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignHCenter);
        about->addWidget(l);
    }
    header->addLayout(about);
    pane->addLayout(header);

    // The badges.
    auto* badgeRow = new QHBoxLayout;
    badgeRow->setSpacing(10);
    // This stretch and the one after the loop share the spare width equally, which keeps the
    // badges centred.
    badgeRow->addStretch(1);
    for (const auto& badge : kBadges) {
        auto* frame = new QFrame(this);
        // The badges share one object name, so a single selector fits them all; the list badges_
        // tells them apart.
        frame->setObjectName(QStringLiteral("about.badge"));
        auto* row = new QHBoxLayout(frame);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(5);
        auto* symbol = new QLabel(frame);
        symbol->setPixmap(Icons::tintedSymbol(badge.icon, AppTheme::accent(), 12, devicePixelRatioF()));
        row->addWidget(symbol);
        row->addWidget(label(QString::fromUtf8(badge.title), frame, 8.5, QFont::Medium, QPalette::PlaceholderText));
        // Holds the frame at the size of its content, so the spare width goes to the stretches.
        frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        badges_.push_back(frame);
        badgeRow->addWidget(frame);
    }
    badgeRow->addStretch(1);
    pane->addLayout(badgeRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(28, 0, 28, 0);
    dividerRow->addWidget(divider);
    pane->addLayout(dividerRow);

    // The card.
    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("about.card"));
    auto* cardRow = new QHBoxLayout(card_);
    cardRow->setContentsMargins(16, 14, 16, 14);
    cardRow->setSpacing(16);
    auto* credit = new QVBoxLayout;
    credit->setSpacing(4);
    auto* creditLine = new QHBoxLayout;
    creditLine->setSpacing(6);
    creditLine->addWidget(label(text(AppInfo::kMakerCredit), card_, 9.5, QFont::Normal, QPalette::PlaceholderText));
    creditLine->addWidget(label(QString::fromUtf8(AppInfo::kMakerName), card_, 9.5, QFont::Bold));
    creditLine->addStretch(1);
    credit->addLayout(creditLine);
    auto* copyright = label(QString::fromUtf8(AppInfo::kCopyright), card_, 8, QFont::Normal, QPalette::PlaceholderText);
    copyright->setObjectName(QStringLiteral("about.copyright"));
    credit->addWidget(copyright);
    cardRow->addLayout(credit);
    cardRow->addStretch(1);

    const QString address = AppCommands::websiteAddress();
    auto* donate = new QPushButton(heartIcon(), text("Donate"), card_);
    donate->setObjectName(QStringLiteral("about.donate"));
    // The tooltip names the support page, or the plain web address when there is no support page.
    donate->setToolTip(text("Support the development of Zolvane: {0}", supportUrl() ? supportUrl()->toString() : address));
    connect(donate, &QPushButton::clicked, this, [] { openPage(supportUrl()); });
    auto* update = new QPushButton(text("Check for Updates"), card_);
    SettingsForm::setSymbol(update, "arrow.triangle.2.circlepath");
    update->setObjectName(QStringLiteral("about.checkForUpdates"));
    connect(update, &QPushButton::clicked, this, [] { UpdateManager::shared().checkForUpdates(true); });
    auto* site = new QPushButton(address + QStringLiteral("  \u2197"), card_);
    SettingsForm::setSymbol(site, "globe");
    site->setObjectName(QStringLiteral("about.website"));
    site->setDefault(true);
    connect(site, &QPushButton::clicked, this, [] { openPage(AppCommands::websiteUrl({})); });
    // A build without a web site has no page to open.
    donate->setVisible(!address.isEmpty());
    // Both buttons still join the row below, but a hidden widget takes no room in a layout. The
    // update button does not depend on the address and stays.
    site->setVisible(!address.isEmpty());
    for (auto* b : {donate, update, site}) cardRow->addWidget(b);

    auto* cardMargin = new QHBoxLayout;
    cardMargin->setContentsMargins(32, 0, 32, 0);
    cardMargin->addWidget(card_);
    pane->addLayout(cardMargin);
    // Takes up the spare height, so the content stays at the top of a taller pane.
    pane->addStretch(1);
    // Comes last because it uses the shadow, the version label, the badges and the card without
    // checking for null.
    applyScheme();
}

void AboutSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) applyScheme();
}

// Fills and borders are thin layers of the text colour, so they darken a light background and
// lighten a dark one.
void AboutSettingsView::applyScheme() {
    const bool dark = AppTheme::scheme(this) == ColorScheme::dark;
    const QColor primary = palette().color(QPalette::WindowText);
    // Alpha runs to 255: 89 is about 35 percent for dark, 36 about 14 percent for light.
    iconShadow_->setColor(QColor(0, 0, 0, dark ? 89 : 36));
    // With black text on light the fill is black at 0.04 and the border black at 0.08; dark uses
    // 0.08 and 0.12. The dot in the object name is escaped, as it would otherwise start a class
    // selector.
    setSheet(card_, QStringLiteral("QFrame#about\\.card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                             .arg(rgba(primary, dark ? 0.08 : 0.04), rgba(primary, dark ? 0.12 : 0.08)));
    // Badges and version label use the same opacities in both schemes; only the text colour they
    // are mixed from changes.
    for (auto* badge : badges_) {
        setSheet(badge, QStringLiteral("QFrame#about\\.badge { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                 .arg(rgba(primary, 0.04), rgba(primary, 0.06)));
    }
    setSheet(versionCapsule_, QStringLiteral("QLabel#about\\.version { background: %1; border-radius: 9px; }").arg(rgba(primary, 0.06)));
}

}  // namespace Zolvane
