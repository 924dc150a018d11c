// Renders every registered window state in light and dark appearance into
// PNG files for people to look at:  screenshots OUT [area-or-area-state ...]
#include "Screenshots.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/AppTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Screenshots {

std::vector<State>& registry() {
    static std::vector<State> states;
    return states;
}

void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace Screenshots

namespace {

bool wanted(const Screenshots::State& s, const QStringList& filters) {
    if (filters.isEmpty()) return true;
    const QString area = QString::fromStdString(s.area);
    const QString full = area + QLatin1Char('-') + QString::fromStdString(s.state);
    return filters.contains(area) || filters.contains(full);
}

}  // namespace

int main(int argc, char** argv) {
    // States are built from the application's code without launching it: an
    // application delegate made here does no launch work.
    ::setenv("ZOLVANE_PREVIEW_HOST", "1", 1);
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: screenshots OUT [area | area-state ...]\n");
        return 2;
    }
    const QString out = args.front();
    const QStringList filters = args.mid(1);
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "screenshots: cannot make %s\n", qPrintable(out));
        return 1;
    }
    // The same look for everyone who runs it: installed themes, one font.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));

    int failures = 0, written = 0;
    for (auto [appearance, name] : {std::pair{Core::AppAppearance::light, "light"}, std::pair{Core::AppAppearance::dark, "dark"}}) {
        Zolvane::AppTheme::applyAppearance(appearance);
        for (const auto& state : Screenshots::registry()) {
            if (!wanted(state, filters)) continue;
            const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                     .arg(out, QString::fromStdString(state.area), QString::fromStdString(state.state),
                                          QLatin1String(name));
            std::unique_ptr<QWidget> widget(state.make ? state.make() : nullptr);
            if (!widget) {
                std::fprintf(stderr, "screenshots: %s: nothing was built\n", qPrintable(file));
                ++failures;
                continue;
            }
            widget->setAttribute(Qt::WA_DontShowOnScreen, false);
            widget->show();
            Screenshots::settle(150);
            const QPixmap shot = widget->grab();
            widget->hide();
            if (shot.isNull() || shot.width() <= 1 || shot.height() <= 1 || !shot.save(file, "PNG")) {
                std::fprintf(stderr, "screenshots: %s: cannot be drawn\n", qPrintable(file));
                ++failures;
                continue;
            }
            ++written;
            std::printf("%s\n", qPrintable(file));
        }
    }
    if (written == 0 && failures == 0) {
        std::fprintf(stderr, "screenshots: no state matched\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
