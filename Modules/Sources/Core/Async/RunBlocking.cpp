#include "Core/Async/RunBlocking.h"

#include <QThreadPool>

namespace Core::detail {

QThreadPool& blockingPool() {
    // Never destroyed: destroying a pool waits for its works, and a work that
    // hangs at exit must not hang the exit too. Works may block on library
    // calls or on a GUI answer, so the pool is wide rather than sized to the
    // cores; idle threads end after a while.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("zolvane.blocking"));
        p->setMaxThreadCount(64);
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

void startBlocking(std::function<void()> job) {
    blockingPool().start(std::move(job));
}

}  // namespace Core::detail
