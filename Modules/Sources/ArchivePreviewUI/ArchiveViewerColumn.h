#pragma once
// The outline's columns, left to right. Independent of the archive window's
// own column list.
#include <QString>

namespace ArchivePreviewUI {

enum class ArchiveViewerColumn { name = 0, compressedSize = 1, uncompressedSize = 2, modificationDate = 3 };

inline constexpr int archiveViewerColumnCount = 4;

// "name", "compressedSize", "uncompressedSize", "modificationDate".
inline QString identifier(ArchiveViewerColumn column) {
    switch (column) {
    case ArchiveViewerColumn::name: return QStringLiteral("name");
    case ArchiveViewerColumn::compressedSize: return QStringLiteral("compressedSize");
    case ArchiveViewerColumn::uncompressedSize: return QStringLiteral("uncompressedSize");
    case ArchiveViewerColumn::modificationDate: return QStringLiteral("modificationDate");
    }
    return {};
}

}  // namespace ArchivePreviewUI
