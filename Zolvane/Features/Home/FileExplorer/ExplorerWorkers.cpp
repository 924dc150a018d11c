#include "Features/Home/FileExplorer/ExplorerWorkers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace Zolvane::ExplorerWorkers {

QThreadPool& pool() {
    static QThreadPool* instance = [] {
        auto* p = new QThreadPool;
        // Enough for a few loads in flight at once: a stale listing of a slow
        // folder must not hold up the newest one.
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount() / 2));
        return p;
    }();
    return *instance;
}

void start(std::function<void()> job, Priority priority) { pool().start(std::move(job), static_cast<int>(priority)); }

void toGuiThread(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace Zolvane::ExplorerWorkers
