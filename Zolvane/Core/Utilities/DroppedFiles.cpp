#include "Core/Utilities/DroppedFiles.h"

#include "lk/Logger.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace Zolvane {

static const lk::Logger log("app.Zolvane", "dropwindow");

std::vector<std::filesystem::path> droppedLocalFiles(const QMimeData& data, int* skipped) {
    std::vector<std::filesystem::path> files;
    int others = 0;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            // An empty path would stand for the working folder, not a file.
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                files.emplace_back(url.toLocalFile().toStdString());
            else
                ++others;
        }
    }
    if (skipped) *skipped = others;
    return files;
}

void loadDroppedFileURLs(const QMimeData& data, DroppedFilesHandler then, QObject* context) {
    int skipped = 0;
    std::vector<std::filesystem::path> files = droppedLocalFiles(data, &skipped);
    for (int i = 0; i < skipped; ++i) log.error("Drop: could not read a file URL from the dropped item");
    if (files.empty() || !then) return;
    // Callers expect the answer after the drop has returned, as they would
    // from an asynchronous load; a zero timer keeps that promise, and its
    // context drops the call when the receiver is gone.
    QTimer::singleShot(0, context ? context : QCoreApplication::instance(),
                       [then = std::move(then), files = std::move(files)]() mutable { then(std::move(files)); });
}

}  // namespace Zolvane
