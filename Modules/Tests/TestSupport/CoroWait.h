#pragma once
// Running a QCoro task to completion in a test: spins a local event loop until
// the task has finished and gives its value or rethrows its exception (unlike
// QCoro::waitFor, which needs default-constructible results and never returns
// when the task throws). A task still unfinished after the timeout aborts the
// test program: its frame would otherwise point into this function's locals.
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <type_traits>

namespace TestSupport {

namespace detail {

struct WaitState {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
};

template <typename T, typename Slot>
QCoro::Task<> driveTask(QCoro::Task<T> task, WaitState* state, Slot* slot) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            slot->emplace(co_await task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    state->loop.quit();
}

}  // namespace detail

template <typename T>
T wait(QCoro::Task<T> task, int timeoutMs = 20000) {
    detail::WaitState state;
    struct Nothing {};
    std::optional<std::conditional_t<std::is_void_v<T>, Nothing, T>> slot;
    auto driver = detail::driveTask(std::move(task), &state, &slot);
    if (!state.done) {
        QTimer::singleShot(timeoutMs, &state.loop, [&state] { state.loop.quit(); });
        state.loop.exec();
    }
    if (!state.done) {
        std::fprintf(stderr, "TestSupport::wait: task did not finish within %d ms\n", timeoutMs);
        std::abort();
    }
    if (state.error) std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>) return std::move(*slot);
}

// Lets the event loop run for `ms` milliseconds, so that queued work and
// timers of the code under test get their turn.
inline void spin(int ms = 20) { wait(QCoro::sleepFor(std::chrono::milliseconds(ms))); }

}  // namespace TestSupport
