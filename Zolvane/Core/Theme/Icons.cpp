/*
 * Turns symbol names and file extensions into icons. A symbol name goes through the JSON table to
 * a theme icon or a bundled SVG, with a shared fallback drawing when neither loads. That drawing
 * is then used as a mask: SymbolEngine recolours it at the size and colour of each draw, while
 * tintedSymbol does so once for a given pixel size. File extensions take a separate route through
 * the MIME database and keep the theme's own colours. Function-level caches hold the results for
 * the life of the process.
 */
#include "Core/Theme/Icons.h"

#include "Core/Utilities/Resources.h"
#include "lk/Logger.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPalette>
#include <QHash>
#include <QImage>
#include <QMimeDatabase>
#include <QPainter>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

namespace Zolvane::Icons {
namespace {

const lk::Logger log("app.Zolvane", "theme");

// The symbol drawn for a name the table lacks: visible, so the gap is seen.
constexpr const char* kFallbackSvg = ":/icons/questionmark.square.dashed.svg";
constexpr const char* kGenericFileSvg = ":/icons/doc.svg";

struct Entry {
    QString themeName;  // freedesktop icon name, may be empty
    QString svg;        // resource path of our own drawing, may be empty
};

// Parsed once, on first use. A missing or malformed file leaves an empty map for the rest of the
// run, so every name then gets the fallback. The transparent comparator lets a string_view be
// looked up without building a std::string.
const std::map<std::string, Entry, std::less<>>& table() {
    static const auto entries = [] {
        std::map<std::string, Entry, std::less<>> map;
        ensureResources();
        QFile file(QStringLiteral(":/Icons.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            log.error("Icon table missing");
            return map;
        }
        const QByteArray bytes = file.readAll();
        // With exceptions turned off, a syntax error yields a discarded value, which the object
        // check below catches.
        auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (!json.is_object()) {
            log.error("Icon table is not a JSON object");
            return map;
        }
        for (auto& [name, value] : json.items()) {
            if (!value.is_object()) continue;
            Entry e;
            // A field that is absent or not a string stays empty, and load() skips it.
            if (auto t = value.find("freedesktop"); t != value.end() && t->is_string())
                e.themeName = QString::fromStdString(t->get<std::string>());
            if (auto s = value.find("svg"); s != value.end() && s->is_string())
                e.svg = QStringLiteral(":/icons/") + QString::fromStdString(s->get<std::string>());
            map.emplace(name, e);
        }
        return map;
    }();
    return entries;
}

QIcon fallbackIcon() {
    static const QIcon icon = [] {
        ensureResources();
        return QIcon(QString::fromLatin1(kFallbackSvg));
    }();
    return icon;
}

QIcon load(const Entry& e) {
    if (!e.themeName.isEmpty() && QIcon::hasThemeIcon(e.themeName)) return QIcon::fromTheme(e.themeName);
    // The existence check matters because a QIcon made from a missing path is not null, and
    // source() would then not reach the fallback.
    if (!e.svg.isEmpty() && QFile::exists(e.svg)) return QIcon(e.svg);
    return {};
}

// The untinted drawing of a name: the theme's icon or our SVG, else the
// fallback (logged once per name).
QIcon source(std::string_view name) {
    // Icons are looked up on the GUI thread only; the caches need no lock.
    static QHash<QString, QIcon> cache;
    static QSet<QString> reported;
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QIcon icon;
    if (auto it = table().find(name); it != table().end()) icon = load(it->second);
    if (icon.isNull()) {
        if (!reported.contains(key)) {
            reported.insert(key);
            log.error("Unknown icon symbol", {{"symbol", std::string(name)}});
        }
        // The fallback is cached under the unknown name as well. Copies of a QIcon share its
        // cacheKey, which symbol() relies on to recognise it.
        icon = fallbackIcon();
    }
    cache.insert(key, icon);
    return icon;
}

// Returns a square image of the given side in physical pixels, holding the tint's RGB throughout
// the ink and expressing the drawing through alpha alone.
QImage tinted(const QIcon& drawing, const QColor& color, int side) {
    const QPixmap pixmap = drawing.pixmap(QSize(side, side));
    QImage canvas(side, side, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are edited directly.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Centred: a theme may hand back a smaller pixmap than asked for.
        const QSize s = pixmap.size().scaled(side, side, Qt::KeepAspectRatio);
        p.drawPixmap(QRect((side - s.width()) / 2, (side - s.height()) / 2, s.width(), s.height()), pixmap);
    }
    // The drawing is read as a mask: dark ink takes the colour, light parts
    // (the knocked-out details of filled symbols) become transparent.
    const QRgb tint = color.rgb();
    const int tintAlpha = color.alpha();
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const QRgb px = line[x];
            const int alpha = qAlpha(px);
            if (alpha == 0) continue;
            const int light = qGray(px);  // ARGB32 holds unpremultiplied colours
            // Greys up to 127 count as full ink and lighter ones fade out: grey 0 gives 510,
            // clamped to 255; grey 191 gives 128; white gives 0.
            const int ink = std::clamp((255 - light) * 2, 0, 255);
            // Multiplies three alphas in 0-255 steps. With alpha 200, ink 128 and tint alpha 128:
            // 200 * 128 / 255 = 100, then 100 * 128 / 255 = 50.
            line[x] = qRgba(qRed(tint), qGreen(tint), qBlue(tint), alpha * ink / 255 * tintAlpha / 255);
        }
    }
    return canvas;
}

// Draws a symbol's ink in a fixed colour or in the application palette's
// colour for the mode, looked up at each draw.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QIcon drawing, std::optional<QColor> color) : drawing_(std::move(drawing)), color_(color) {}

    // A clone shares the drawing and colour but starts with an empty pixmap cache.
    QIconEngine* clone() const override { return new SymbolEngine(drawing_, color_); }

    // Symbols are square, so the shorter side decides: 24 by 16 gives 16 by 16.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // At least one pixel, because a QImage with a zero side is null and could not be painted
        // on.
        const int side = std::max(1, std::min(size.width(), size.height()));
        const QColor color = colorFor(mode);
        // Keyed by the resolved colour rather than the mode, so a palette change leads to a new
        // key and cannot show an old tint.
        const QString key = QStringLiteral("%1/%2").arg(side).arg(color.rgba());
        if (auto it = rendered_.constFind(key); it != rendered_.constEnd()) return *it;
        // Palettes come and go; the few sizes of the current ones are kept.
        if (rendered_.size() > 32) rendered_.clear();
        QPixmap pixmap = QPixmap::fromImage(tinted(drawing_, color, side));
        rendered_.insert(key, pixmap);
        return pixmap;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int side = std::min(rect.width(), rect.height());
        // Rendered in physical pixels and drawn into logical ones: a side of 16 at ratio 2 renders
        // 32 pixels and still covers 16 units, centred in the rectangle.
        QPixmap pm = pixmap(QSize(side, side) * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        painter->drawPixmap(QRect(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side), pm);
    }

private:
    QColor colorFor(QIcon::Mode mode) const {
        // A fixed colour wins in every mode, so such an icon does not look different when disabled
        // or selected.
        if (color_) return *color_;
        const QPalette palette = QGuiApplication::palette();
        switch (mode) {
        case QIcon::Disabled: return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected: return palette.color(QPalette::Active, QPalette::HighlightedText);
        // Active is also a hovered tool button on a light hover, so it keeps
        // the text colour.
        case QIcon::Active:
        case QIcon::Normal: break;
        }
        return palette.color(QPalette::Active, QPalette::WindowText);
    }

    QIcon drawing_;
    std::optional<QColor> color_;
    QHash<QString, QPixmap> rendered_;
};

}  // namespace

// Tells only whether the table has an entry; a known name can still draw the fallback when its
// theme icon and SVG are both unavailable.
bool isKnown(std::string_view name) { return table().find(name) != table().end(); }

QStringList knownNames() {
    QStringList names;
    for (const auto& [name, entry] : table()) names << QString::fromStdString(name);
    return names;
}

// The cached icon holds an engine that reads the palette when drawn, so entries stay valid when
// the palette changes.
QIcon symbol(std::string_view name) {
    static QHash<QString, QIcon> cache;
    const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    const QIcon drawing = source(name);
    // Every unknown name shares one fallback icon.
    static const QIcon fallback(new SymbolEngine(fallbackIcon(), std::nullopt));
    // QIcon has no equality operator; the cache key tells whether source() handed back the
    // fallback.
    const QIcon icon = drawing.cacheKey() == fallbackIcon().cacheKey() ? fallback : QIcon(new SymbolEngine(drawing, std::nullopt));
    cache.insert(key, icon);
    return icon;
}

// Builds a new engine per call, since colours vary; the drawing beneath it still comes from the
// cache in source().
QIcon symbol(std::string_view name, const QColor& color) { return QIcon(new SymbolEngine(source(name), color)); }

QPixmap tintedSymbol(std::string_view name, const QColor& color, int pixelSize, qreal devicePixelRatio) {
    // Converts logical to physical pixels: 16 at ratio 1.25 gives 20.
    const int side = std::max(1, static_cast<int>(std::lround(pixelSize * devicePixelRatio)));
    QPixmap out = QPixmap::fromImage(tinted(source(name), color, side));
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

QIcon forFileExtension(const QString& extension) {
    static QHash<QString, QIcon> cache;
    // "ZIP" and "zip" share one entry.
    const QString key = extension.toLower();
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    static const QMimeDatabase db;
    // Matches on an invented name such as "file.tar.gz", so no file is opened and compound
    // extensions work. An empty extension is treated as unknown binary data.
    const QMimeType type = key.isEmpty() ? db.mimeTypeForName(QStringLiteral("application/octet-stream"))
                                         : db.mimeTypeForFile(QStringLiteral("file.") + key, QMimeDatabase::MatchExtension);
    QIcon icon;
    if (type.isValid()) {
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull()) {
        // This path uses a resource without going through table(), so it asks for the resources
        // itself.
        ensureResources();
        icon = QIcon(QString::fromLatin1(kGenericFileSvg));
    }
    cache.insert(key, icon);
    return icon;
}

}  // namespace Zolvane::Icons
