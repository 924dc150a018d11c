#pragma once
// The one routine every drop surface uses to turn a drop into files. A
// uri-list on Linux may name anything (http, smb, a custom scheme); only
// local files count, and each other item is logged as unreadable.
#include <QObject>

#include <filesystem>
#include <functional>
#include <vector>

class QMimeData;

namespace Zolvane {

using DroppedFilesHandler = std::function<void(std::vector<std::filesystem::path>)>;

// The local files of the drop in drop order, handed to `then` once on a later
// turn of the event loop, never with an empty list (a drop without local
// files calls nothing). The data is read now: a drop's QMimeData does not
// outlive the drop event. With a `context`, nothing is called once it is gone.
void loadDroppedFileURLs(const QMimeData& data, DroppedFilesHandler then, QObject* context = nullptr);

// The local files the data names, in order; what is not a local file is left
// out and counted in `skipped` (for a drag's validation: it reads nothing
// lazily but the uri-list itself).
std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData& data, int* skipped = nullptr);

}  // namespace Zolvane
