/*
 * Supplies the application's identity texts and icon, reads launch arguments and names the
 * toolbar's search field. Identity lookups go through one table built on first use. The search
 * field takes two steps: markAsSearchField flags a line edit with a property, and
 * publishAccessibilityIdentifiers looks for that flag, so the marking has to come first.
 */
#include "Core/Utilities/Bundle.h"

#include "AppInfo.h"
#include "Core/Utilities/Resources.h"
#include "Platform/UserDefaults.h"

#include <QLineEdit>
#include <QPainter>
#include <QSvgRenderer>
#include <QToolBar>
#include <QWidget>

#include <map>

namespace Zolvane {

namespace Bundle {
namespace {
// The identity values the build generates, under the keys callers ask for.
const std::map<std::string, const char*, std::less<>>& infoDictionary() {
    // The transparent comparator lets find take a string_view without building a std::string.
    static const std::map<std::string, const char*, std::less<>> info{
        {"CFBundleDisplayName", AppInfo::kDisplayName},
        {"CFBundleName", AppInfo::kDisplayName},
        {"CFBundleShortVersionString", AppInfo::kShortVersion},
        {"CFBundleVersion", AppInfo::kBuildVersion},
        {"ZolvaneURLScheme", AppInfo::kUrlScheme},
        {"DVAppGroupIdentifier", AppInfo::kAppGroupIdentifier},
    };
    return info;
}
}  // namespace

QString getInfo(std::string_view key) {
    auto it = infoDictionary().find(key);
    // An unknown key, a null pointer and an empty text are treated alike, so callers do not get an
    // empty string.
    if (it == infoDictionary().end() || !it->second || !*it->second) return QStringLiteral("\u26A0\uFE0F");
    return QString::fromUtf8(it->second);
}

QString displayName() { return getInfo("CFBundleDisplayName"); }
QString appVersionLong() { return getInfo("CFBundleShortVersionString"); }

}  // namespace Bundle

std::optional<std::string> launchArgument(const std::string& key) {
    auto value = Platform::UserDefaults::standard().argument(key);
    if (!value) return std::nullopt;
    if (auto s = value->get<std::string>()) return *s;
    return std::nullopt;
}

QPixmap appIcon(int size) {
    ensureResources();
    // A size of zero or below becomes one pixel, because a painter cannot work on a null pixmap.
    const int side = std::max(1, size);
    QPixmap pixmap(side, side);
    // A new pixmap's contents are undefined. Clearing it also makes the result a blank image when
    // the SVG cannot be loaded.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/AppIcon.svg"));
    if (!renderer.isValid()) return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn from the vector at the size asked, scaled into the whole square.
    renderer.render(&p, QRectF(0, 0, side, side));
    return pixmap;
}

QIcon appIconSet() {
    ensureResources();
    return QIcon(QStringLiteral(":/AppIcon.svg"));
}

void markAsSearchField(QWidget* field) {
    if (field) field->setProperty("zolvaneSearchField", true);
}

void publishAccessibilityIdentifiers(QWidget* window) {
    if (!window) return;
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        // The first search field in the toolbar's item order.
        for (QAction* action : bar->actions()) {
            QWidget* w = bar->widgetForAction(action);
            if (!w) continue;
            auto* field = qobject_cast<QLineEdit*>(w);
            // The toolbar item may be a container, in which case its first line edit is checked.
            // The flag is read from the line edit itself, so marking the container has no effect.
            if (!field) field = w->findChild<QLineEdit*>();
            if (field && field->property("zolvaneSearchField").toBool()) {
                field->setObjectName(QStringLiteral("archive.searchField"));
                return;
            }
        }
    }
}

}  // namespace Zolvane
