#pragma once
// Icons by the symbol names the views use ("doc.badge.plus", "folder", ...).
// Symbols are drawn as ink in the application palette's text colour (the
// disabled text colour when disabled, the highlighted text colour when
// selected), read when painted, so they follow a palette change on the next
// repaint; or in one given colour.
// One table (Resources/Icons.json) maps each name to a freedesktop icon name
// and to our own SVG (Resources/icons/<file>.svg), used when the installed
// theme lacks the icon (the offscreen platform has no theme at all). A name
// missing from the table gives a visible fallback and is logged once.
// File icons come from the MIME database, cached per extension.
#include <QIcon>
#include <QString>
#include <QStringList>

#include <string_view>

namespace Zolvane::Icons {

// The icon for a symbol name, in the palette's text colours; never null.
QIcon symbol(std::string_view name);
// The icon for a symbol name in one colour, whatever the palette.
QIcon symbol(std::string_view name, const QColor& color);
// The icon tinted in one colour (symbols drawn in a badge or a status colour).
QPixmap tintedSymbol(std::string_view name, const QColor& color, int pixelSize, qreal devicePixelRatio = 1.0);
// Whether the table knows the name.
bool isKnown(std::string_view name);
// Every symbol name in the table, sorted.
QStringList knownNames();

// The icon for files with that extension ("zip", "tar.gz"; no dot): the MIME
// type's icon, else its generic icon, else a generic file icon. Cached.
QIcon forFileExtension(const QString& extension);

}  // namespace Zolvane::Icons
