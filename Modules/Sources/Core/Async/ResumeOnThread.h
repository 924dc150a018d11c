#pragma once
// Resuming a suspended coroutine on the thread it was suspended on.
//
// Work that finishes on another thread (a blocking call on the worker pool, a
// status pushed by a producer, an answer given on the GUI thread) must never
// resume the waiting coroutine directly: that would run the caller's code on
// the wrong thread. Instead the completion is queued to a context object made
// on the caller's thread, and the caller's event loop resumes it there.
//
// The caller's thread must run a Qt event loop (the GUI thread, or a QThread
// running exec()).
#include <QMetaObject>
#include <QObject>

#include <coroutine>

namespace Core::detail {

class ResumeOnThread {
public:
    // Remembers the current thread. Make it where the coroutine suspends.
    ResumeOnThread() : context_(new QObject) {}

    // Thread-safe. Call exactly once: the coroutine is resumed on the
    // remembered thread by its event loop.
    void resume(std::coroutine_handle<> handle) const {
        QObject* context = context_;
        QMetaObject::invokeMethod(
            context,
            [context, handle] {
                // Deleted only after this queued call has fully returned.
                context->deleteLater();
                handle.resume();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* context_;
};

}  // namespace Core::detail
