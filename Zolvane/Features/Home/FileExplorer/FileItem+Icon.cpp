// The file list's icon of an item: folders share the folder symbol; files
// take the icon of their extension from the shared per-extension cache, so
// scrolling a large folder asks the MIME database once per extension.
#include "Features/Home/FileExplorer/FileItem.h"

#include "Core/Theme/Icons.h"

namespace Zolvane {

QIcon FileItem::icon() const {
    if (isDirectory) {
        // The theme's full-colour folder, which reads in light and dark alike.
        static const QIcon folder = QIcon::fromTheme(QStringLiteral("folder"), Icons::symbol("folder"));
        return folder;
    }
    // A compressed tarball has a type of its own, not just that of its last extension.
    if (archiveBadge == QStringLiteral("TAR.GZ") && pathExtension(name).compare(u"gz", Qt::CaseInsensitive) == 0)
        return Icons::forFileExtension(QStringLiteral("tar.gz"));
    return Icons::forFileExtension(pathExtension(name));
}

}  // namespace Zolvane
