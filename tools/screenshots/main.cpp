// Renders every registered window state in light and dark appearance into
// PNG files for people to look at:
//   screenshots [--index] OUT [area-or-area-state ...]
// --index also writes OUT/index.html, one page showing every state's light and
// dark picture side by side, so the whole application can be reviewed at once.
#include "Screenshots.h"

#include "Core/AppStorageKeys.h"
#include "Core/Theme/AppTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Screenshots {

// The vector is built at the first call, so a state added during static initialisation finds it
// ready whichever source file is initialised first.
std::vector<State>& registry() {
    static std::vector<State> states;
    return states;
}

// Spends the full time even when nothing is pending, but keeps handling events, so timers,
// animations and results from other threads move on where a plain sleep would freeze them.
void settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace Screenshots

namespace {

// A filter has to equal the area or the full name exactly. State "rows" of "explorer" is picked by
// "explorer" and by "explorer-rows", but not by "explorer-row".
bool wanted(const Screenshots::State& s, const QStringList& filters) {
    if (filters.isEmpty()) return true;
    const QString area = QString::fromStdString(s.area);
    const QString full = area + QLatin1Char('-') + QString::fromStdString(s.state);
    return filters.contains(area) || filters.contains(full);
}

// One record per state, filled in over the two appearance passes. A flag turns true only once its
// PNG has been saved.
struct Shot {
    QString name;       // <area>-<state>
    bool light = false; // drawn
    bool dark = false;
};

// Failed states are listed too, so a reviewer sees what is missing.
bool writeIndex(const QString& out, const std::vector<Shot>& shots) {
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Screenshots</title>\n"
        "<style>body{font-family:sans-serif;background:#888}section{margin:1em 0;padding:.5em;background:#eee}"
        "h2{font-size:1em;margin:.2em 0}.pair{display:flex;gap:1em;align-items:flex-start}"
        "figure{margin:0}img{max-width:900px;border:1px solid #444}.missing{color:#b00;font-weight:bold}"
        "</style></head><body>\n");
    html += QStringLiteral("<h1>%1 states</h1>\n").arg(shots.size());
    for (const auto& shot : shots) {
        const QString name = shot.name.toHtmlEscaped();
        html += QStringLiteral("<section id=\"%1\"><h2>%1</h2><div class=\"pair\">").arg(name);
        for (auto [drawn, appearance] : {std::pair{shot.light, "light"}, std::pair{shot.dark, "dark"}}) {
            // The same pattern under which main() saves the pictures, relative to the output
            // folder. The two must change together or the page shows broken images.
            const QString file = QStringLiteral("%1-%2.png").arg(name, QLatin1String(appearance));
            if (drawn)
                html += QStringLiteral("<figure><img src=\"%1\" alt=\"%1\"><figcaption>%1</figcaption></figure>").arg(file);
            else
                html += QStringLiteral("<figure class=\"missing\">%1: cannot be drawn</figure>").arg(file);
        }
        html += QStringLiteral("</div></section>\n");
    }
    html += QStringLiteral("</body></html>\n");
    QFile file(out + QStringLiteral("/index.html"));
    // write() may only fill the buffer, so flush() is needed to notice a full disk here.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(html.toUtf8()) >= 0 && file.flush();
}

}  // namespace

// Returns 2 when no output folder is given, 1 when anything failed or no state matched, and 0 when
// each wanted picture was saved. One failing state does not stop the others.
int main(int argc, char** argv) {
    // States are built from the application's code without launching it: an
    // application delegate made here does no launch work.
    ::setenv("ZOLVANE_PREVIEW_HOST", "1", 1);
    QApplication app(argc, argv);
    // Read back from Qt rather than from argv, so that options Qt handles itself, such as
    // -platform, are not taken for the output folder.
    QStringList args = QApplication::arguments().mid(1);
    // Removed wherever it stands, so the flag may come before or after the folder and the filters.
    const bool index = args.removeAll(QStringLiteral("--index")) > 0;
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: screenshots [--index] OUT [area | area-state ...]\n");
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
    std::vector<Shot> shots;
    // Finds the record of a state or appends one. The light pass creates it and the dark pass
    // finds it again. The reference is good only until the next call, as emplace_back may move the
    // vector's contents.
    const auto shotFor = [&shots](const QString& name) -> Shot& {
        for (auto& shot : shots)
            if (shot.name == name) return shot;
        return shots.emplace_back(Shot{name});
    };
    for (auto [appearance, name] : {std::pair{Core::AppAppearance::light, "light"}, std::pair{Core::AppAppearance::dark, "dark"}}) {
        // Applied before any widget of the pass is built, so each state is made anew in each
        // appearance instead of being switched over.
        Zolvane::AppTheme::applyAppearance(appearance);
        for (const auto& state : Screenshots::registry()) {
            if (!wanted(state, filters)) continue;
            const QString stateName =
                QString::fromStdString(state.area) + QLatin1Char('-') + QString::fromStdString(state.state);
            // Comes before the widget is built, so that the early exits below still leave a record
            // for the index.
            Shot& record = shotFor(stateName);
            const QString file = QStringLiteral("%1/%2-%3.png").arg(out, stateName, QLatin1String(name));
            // Owns the widget for this round only. It is destroyed on every way out, before the
            // next state is built.
            std::unique_ptr<QWidget> widget(state.make ? state.make() : nullptr);
            if (!widget) {
                std::fprintf(stderr, "screenshots: %s: nothing was built\n", qPrintable(file));
                ++failures;
                continue;
            }
            widget->setAttribute(Qt::WA_DontShowOnScreen, false);
            widget->show();
            // Layout, polishing and first events need the loop to run before the contents can be
            // grabbed.
            Screenshots::settle(150);
            const QPixmap shot = widget->grab();
            widget->hide();
            // save() stands last, so a null picture or one a single pixel wide or high never
            // reaches the disk.
            if (shot.isNull() || shot.width() <= 1 || shot.height() <= 1 || !shot.save(file, "PNG")) {
                std::fprintf(stderr, "screenshots: %s: cannot be drawn\n", qPrintable(file));
                ++failures;
                continue;
            }
            ++written;
            (appearance == Core::AppAppearance::light ? record.light : record.dark) = true;
            std::printf("%s\n", qPrintable(file));
        }
    }
    if (index && !writeIndex(out, shots)) {
        std::fprintf(stderr, "screenshots: cannot write %s/index.html\n", qPrintable(out));
        ++failures;
    }
    // A misspelt filter would otherwise end as a success with no pictures. When there were
    // failures, each has already printed its own message.
    if (written == 0 && failures == 0) {
        std::fprintf(stderr, "screenshots: no state matched\n");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
