/*
 * Builds the quick-compress panel, places it on a screen and keeps its frame in the user defaults.
 * The controller makes the panel on the first show and reuses it later; it can also start jobs
 * without one. Size flows up from the content: the view signals a change, the panel compares its
 * size hint with its size, asks DropPanelPlacement for a frame and applies it. Moves and resizes
 * of the visible panel are stored, and a panel made later takes its position from there. On
 * Wayland only sizes are applied.
 */
#include "Features/DropWindow/DropWindowController.h"

#include "Core/AppStorageKeys.h"
#include "Core/Settings/ArchiveSaveOptions.h"
#include "Core/Theme/Icons.h"
#include "Core/Utilities/Text.h"
#include "Features/DropWindow/DropPanelPlacement.h"
#include "Features/DropWindow/DropWindowControls.h"
#include "Features/DropWindow/DropWindowView.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace Zolvane {

namespace {

const lk::Logger log("app.Zolvane", "dropwindow");

// The primary screen goes first, as DropPanelPlacement::frame expects, and the loop skips it so it
// is not listed twice. With no screens the list is empty.
std::vector<QRect> screenAreas() {
    std::vector<QRect> out;
    if (QScreen* primary = QGuiApplication::primaryScreen()) out.push_back(primary->availableGeometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen()) out.push_back(screen->availableGeometry());
    return out;
}

// Wayland lets no client choose where its window goes; only the size is ours.
bool placesWindowsItself() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

std::string describe(const QRect& r) {
    return "{{" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + "}, {" + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + "}}";
}

// Accepts a stored number in any of these three types; another type gives nullopt, which makes
// rememberedFrame drop the whole frame.
std::optional<double> number(const Platform::DefaultsValue& v) {
    if (auto i = v.get<std::int64_t>()) return static_cast<double>(*i);
    if (auto u = v.get<std::uint64_t>()) return static_cast<double>(*u);
    if (auto d = v.get<double>()) return *d;
    return std::nullopt;
}

}  // namespace

// The view emits contentSizeChanged while it is being built, before the connection below exists,
// so the closing adjustSize gives the panel its first size.
DropPanel::DropPanel(Core::ArchiveSaveOptions& options, Core::DropCompressor& compressor,
                     Platform::UserDefaults& defaults)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), defaults_(defaults) {
    setObjectName(QStringLiteral("quickCompress.window"));
    setWindowTitle(text("commonQuickCompress"));
    // Leaves the corners outside the rounded shape of paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // A panel, not a document window: the Window menu does not list it.
    setProperty("excludedFromWindowsMenu", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("quickCompress.header"));
    header->setFixedHeight(headerHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 0, 12, 0);
    headerRow->setSpacing(10);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("quickCompress.close"));
    close->setAutoRaise(true);
    close_ = close;
    close->setIconSize(QSize(12, 12));
    close->setToolTip(text("Close Window"));
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    headerRow->addWidget(close);
    headerRow->addStretch(1);
    headerRow->addWidget(new CompressFormatMenu(options, header));
    QPointer<DropPanel> self(this);
    headerRow->addWidget(new CompressPinButton(defaults, [self](bool floats) {
        if (self) self->setFloats(floats);
    }, header));
    column->addWidget(header);

    view_ = new DropWindowView(options, compressor, defaults, this);
    column->addWidget(view_);
    // Queued, so fitContent runs on a later event loop turn, once the view has finished the change
    // it signalled. After several signals the first fit does the work, and the others find
    // matching sizes and return.
    connect(view_, &DropWindowView::contentSizeChanged, this, &DropPanel::fitContent, Qt::QueuedConnection);
    setFloats(defaults.boolValue(Core::Keys::dropWindowFloats));
    updateCloseIcon();
    adjustSize();
}

void DropPanel::updateCloseIcon() {
    QColor colour = palette().color(QPalette::WindowText);
    colour.setAlphaF(0.7f);
    close_->setIcon(QIcon(Icons::tintedSymbol("xmark", colour, 12, devicePixelRatioF())));
}

void DropPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) updateCloseIcon();
}

// Runs from the constructor, at the pin's first show and on each change of the setting; a repeat
// with the same value stops at the flags comparison.
void DropPanel::setFloats(bool floats) {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, floats);
    if (flags == windowFlags()) return;
    QWindow* handle = windowHandle();
    if (!handle) {
        // Not on screen yet: the flags go with the window when it is made.
        setWindowFlags(flags);
        return;
    }
    // Setting the widget's flags would hide it; the window's flags are
    // changed in place and the widget told what they are.
    const QRect before = geometry();
    // This only records the flags in the widget; the next line gives them to the native window. If
    // that shifts a visible panel, the earlier geometry is put back.
    overrideWindowFlags(flags);
    handle->setFlags(flags);
    if (isVisible() && geometry() != before && !placesWindowsItself()) setGeometry(before);
}

// The panel is frameless, so pos() is also the origin of geometry(). A panel of 300 by 200 at 50,
// 60 whose content wants 420 by 400 asks for 420 by 400 at 50, 60.
void DropPanel::fitContent() {
    const QSize wanted = sizeHint();
    if (wanted == size()) return;
    setFrame(QRect(pos(), wanted));
}

void DropPanel::setFrame(const QRect& requested) {
    QRect frame = DropPanelPlacement::frame(DropPanelPlacement::Moment::resizing, requested, geometry(), screenAreas());
    if (placesWindowsItself()) {
        resize(frame.size());
        return;
    }
    setGeometry(frame);
}

// The half-pixel inset keeps the 1-pixel border inside the widget: at 300 wide the line runs from
// 0.5 to 299.5 and covers 0 to 300.
void DropPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.94f);
    p.fillPath(shape, fill);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.16f);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
}

void DropPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (QWindow* handle = windowHandle()) handle->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DropPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    rememberFrame();
}

void DropPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rememberFrame();
}

void DropPanel::rememberFrame() {
    // Geometry set before the panel is shown is skipped here, which is why show() calls this again
    // once the panel is visible.
    if (!isVisible()) return;
    const QRect frame = geometry();
    if (DropWindowController::rememberedFrame(defaults_) == frame) return;
    defaults_.set(DropWindowController::frameAutosaveName,
                  Platform::DefaultsArray{std::int64_t(frame.x()), std::int64_t(frame.y()),
                                          std::int64_t(frame.width()), std::int64_t(frame.height())});
}

DropWindowController::DropWindowController(Core::DropCompressor* compressor, Core::ArchiveSaveOptions* options,
                                           QObject* parent)
    : QObject(parent), compressor_(compressor), options_(options) {}

// The panel has no parent widget, so it is deleted here; if it is already gone, panel_ is null and
// delete does nothing.
DropWindowController::~DropWindowController() { delete panel_; }

// Anything but exactly four numbers counts as no frame. Fractions are cut: 12.7 is read as 12.
std::optional<QRect> DropWindowController::rememberedFrame(Platform::UserDefaults& defaults) {
    const auto stored = defaults.array(frameAutosaveName);
    if (!stored || stored->size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = number((*stored)[i]);
        if (!n) return std::nullopt;
        v[i] = static_cast<int>(*n);
    }
    return QRect(v[0], v[1], v[2], v[3]);
}

// Without a remembered frame the default QRect gives the origin 0, 0, which the placement takes as
// none. The geometry set here is not stored, since the panel is still hidden.
DropPanel* DropWindowController::makePanel() {
    auto& defaults = Platform::UserDefaults::standard();
    auto* panel = new DropPanel(*options_, *compressor_, defaults);
    // The content decides the size; a remembered frame only the place.
    const QRect fitted(rememberedFrame(defaults).value_or(QRect()).topLeft(), panel->sizeHint());
    const QRect frame = DropPanelPlacement::frame(DropPanelPlacement::Moment::building, fitted, std::nullopt,
                                                  screenAreas());
    if (placesWindowsItself())
        panel->resize(frame.size());
    else
        panel->setGeometry(frame);
    return panel;
}

void DropWindowController::show() {
    if (!panel_) panel_ = makePanel();
    // The screens may have changed while the panel was hidden, so its frame is checked at each
    // show, before it becomes visible, and set only if the result differs.
    const QRect frame = DropPanelPlacement::frame(DropPanelPlacement::Moment::showing, panel_->geometry(),
                                                  std::nullopt, screenAreas());
    if (frame != panel_->geometry() && !placesWindowsItself()) panel_->setGeometry(frame);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    panel_->rememberFrame();
    log.notice("Drop window shown",
               {{"frame", describe(panel_->geometry())}, {"visible", panel_->isVisible() ? "true" : "false"}});
}

// An empty file list is passed on to the compressor as it is. The panel need not have been made.
std::shared_ptr<Core::DropJob> DropWindowController::compress(const std::vector<std::filesystem::path>& files) {
    auto options = options_->compressionOptions();
    if (!options) {
        log.notice("Compress refused — the password has a problem");
        return nullptr;
    }
    return compressor_->compress(files, *options);
}

}  // namespace Zolvane
