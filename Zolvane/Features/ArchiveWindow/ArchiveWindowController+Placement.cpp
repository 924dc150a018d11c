// Where a new archive window opens, and remembering where the user left one.
#include "Features/ArchiveWindow/ArchiveWindowController.h"

#include "Core/WindowFramePlacement.h"
#include "Features/ArchiveWindow/ArchiveWindow.h"
#include "Platform/UserDefaults.h"
#include "lk/Logger.h"

#include <QGuiApplication>
#include <QScreen>

namespace Zolvane {
namespace {

const lk::Logger log("app.Zolvane", "lifecycle");

std::string describe(const QRect& r) {
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + ")";
}

// A stored number may arrive as any of three types, so each is tried in turn. Any other type gives
// none, which makes rememberedFrame reject the whole entry.
std::optional<double> number(const Platform::DefaultsValue& v) {
    if (auto i = v.get<std::int64_t>()) return static_cast<double>(*i);
    if (auto u = v.get<std::uint64_t>()) return static_cast<double>(*u);
    if (auto d = v.get<double>()) return *d;
    return std::nullopt;
}

// Wayland lets no client choose where its window goes; only the size is ours.
bool placesWindowsItself() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Falls back to the primary screen without a widget or a screen for it, and to a fixed area when
// there is no screen at all.
QRect availableArea(const QWidget* near) {
    QScreen* screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

}  // namespace

// Each axis wraps by itself and the size is kept. With an available area of (0, 0, 1920, 1080), a
// window at (900, 100, 1120, 680) moves to (924, 124). Its right edge, 2043, passes 1919, so x
// returns to 0; its bottom edge, 803, stays within 1079, so y remains 124.
QRect ArchiveWindowController::cascadeFrame(const QRect& from, const QRect& available) {
    QRect frame = from.translated(cascadeOffset, cascadeOffset);
    if (frame.right() > available.right()) frame.moveLeft(available.left());
    if (frame.bottom() > available.bottom()) frame.moveTop(available.top());
    return frame;
}

std::optional<QRect> ArchiveWindowController::rememberedFrame() {
    const auto stored = Platform::UserDefaults::standard().array(frameAutosaveName);
    // The entry counts only as a whole: a wrong length or one value that is not a number means no
    // remembered frame, and place() centres the window instead.
    if (!stored || stored->size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto n = number((*stored)[i]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return QRect(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
}

void ArchiveWindowController::place(QWidget* cascadeFrom) {
    ArchiveWindow* window = window_.get();
    if (cascadeFrom) {
        window->setGeometry(cascadeFrame(cascadeFrom->geometry(), availableArea(cascadeFrom)));
        log.info("window placed cascaded frame=" + describe(window->geometry()));
        return;
    }
    if (auto frame = rememberedFrame()) {
        // The frame is tested against the screens connected now, so one left on a screen since
        // removed is not restored blindly.
        std::vector<Core::Rect> screens;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect a = screen->availableGeometry();
            screens.push_back({double(a.x()), double(a.y()), double(a.width()), double(a.height())});
        }
        const Core::Rect candidate{double(frame->x()), double(frame->y()), double(frame->width()),
                                   double(frame->height())};
        if (Core::WindowFramePlacement::isUsable(candidate, screens)) {
            if (placesWindowsItself()) {
                // expandedTo works on each side separately: with the minimum of 880 x 520, a
                // stored 800 x 600 becomes 880 x 600.
                window->resize(frame->size().expandedTo(window->minimumSize()));
            } else {
                window->setGeometry(QRect(frame->topLeft(), frame->size().expandedTo(window->minimumSize())));
            }
            log.info("window placed restored frame=" + describe(window->geometry()));
            return;
        }
    }
    // Nothing above has resized the window when this point is reached, so this is still the
    // default size from its constructor.
    QRect centred(QPoint(), window->size());
    centred.moveCenter(availableArea(nullptr).center());
    window->setGeometry(centred);
    log.info("window placed centered frame=" + describe(window->geometry()));
}

void ArchiveWindowController::rememberFrame() {
    const QRect frame = window_->geometry();
    // Skips the write when the stored frame is already the same. With nothing stored the
    // comparison is false, so a first frame is written.
    if (rememberedFrame() == frame) return;
    Platform::UserDefaults::standard().set(
        frameAutosaveName, Platform::DefaultsArray{std::int64_t(frame.x()), std::int64_t(frame.y()),
                                                   std::int64_t(frame.width()), std::int64_t(frame.height())});
    log.info("window frame remembered " + describe(frame));
}

}  // namespace Zolvane
