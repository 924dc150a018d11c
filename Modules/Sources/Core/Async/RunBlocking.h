#pragma once
// Blocking library and file-system work without blocking the caller.
//
//     QCoro::Task<Listing> listArchive(std::filesystem::path path) {
//         auto work = [path] { return readListing(path); };  // name it: see the pitfalls below
//         auto listing = co_await Core::runBlocking(work);
//         ...   // back on the caller's thread here
//     }
//
// The work runs once on a dedicated worker pool (never the global one, which
// Qt Concurrent callers share). Its result is moved to the caller, so results
// may be move-only; an exception thrown by the work is rethrown to the caller
// as the same object, type included. The caller resumes on its own thread
// through its event loop.
//
// Rules for callers:
// - The work touches only what it captured by value (paths, options, an open
//   library object, a cancel flag), never the caller's mutable state or a GUI
//   model: it runs while the caller's thread goes on with other events.
// - Never co_await runBlocking from inside the pool and never wait for the pool
//   from a work: a work that blocks waiting for another work can starve it.
// - Cancellation does not cut a work short; it stops through its own channel
//   (an ExtractionCancelFlag or a progress callback answering false).
//
// Pitfalls of QCoro 0.8 with g++ 12, met while building this foundation:
// - `co_return x;` with a non-const lvalue x MOVES from x (QCoro's forwarding
//   return_value). Harmless for locals; for members or lambda captures return
//   a copy: `co_return T(x);`.
// - Braced temporaries passed as arguments inside a co_await expression
//   (`co_await f(T{a, b})`, `co_await g({item})`) are miscompiled or rejected:
//   build the argument in a named local first. That includes the work lambda
//   itself: `co_await runBlocking([x] {...})` destroys its captures twice.
// - A process that forks after the pool has started threads may hang in the
//   child: wait for the pool (detail::blockingPool().waitForDone()) first.
// - QCoro tasks start eagerly and are not cancellable; a Task destroyed before
//   it finishes leaves its frame running to the end.
// - A coroutine lambda's captures live in the lambda object: keep that object
//   alive until the task has finished (store it; never call a temporary).
// - QCoro::waitFor hangs when the task throws and needs default-constructible
//   results; tests use TestSupport::wait (Modules/Tests/TestSupport/CoroWait.h).
#include "Core/Async/ResumeOnThread.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QThreadPool;

namespace Core {

namespace detail {

// The pool that runs all blocking work; it lives until the process ends.
QThreadPool& blockingPool();
void startBlocking(std::function<void()> job);

template <typename Work>
class BlockingAwaiter {
public:
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_reference_v<Result>, "blocking work must return a value, not a reference");

    explicit BlockingAwaiter(Work& work) : work_(work) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> caller) {
        ResumeOnThread resumer;
        startBlocking([this, caller, resumer] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work_();
                } else {
                    result_.emplace(work_());
                }
            } catch (...) {
                error_ = std::current_exception();
            }
            resumer.resume(caller);
        });
    }

    Result await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<Result>) return std::move(*result_);
    }

private:
    Work& work_;
    struct Nothing {};
    std::optional<std::conditional_t<std::is_void_v<Result>, Nothing, Result>> result_;
    std::exception_ptr error_;
};

}  // namespace detail

// Drops `object` on the blocking pool: tearing down a large structure (an
// opened archive's catalogue of a hundred thousand entries) need not hold up
// the caller.
template <typename T>
void releaseInBackground(std::shared_ptr<T> object) {
    if (!object) return;
    detail::startBlocking([object = std::move(object)]() mutable { object.reset(); });
}

// Runs `work` once on the blocking pool and gives its value or its exception.
// The task starts at once; awaiting it waits for the work without blocking.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> runBlocking(Work work) {
    co_return co_await detail::BlockingAwaiter<Work>(work);
}

}  // namespace Core
