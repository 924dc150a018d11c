#pragma once
// A small unbounded channel for status values, with a replaceable feeding end.
//
// The producer keeps an AsyncStreamFeed. Each makeStream() hands out a new
// AsyncStream and makes it the feed's only outlet: the stream handed out before
// gets nothing further and ends once its buffered values are read. yield()
// buffers without limit, never blocks and may be called from any thread.
//
// One consumer reads a stream in a listening task of its own:
//
//     QCoro::Task<> listen(Core::AsyncStream<EngineStatus> stream) {
//         while (auto status = co_await stream.next()) { ... }
//     }
//
// next() gives the values in order and nothing (std::nullopt) once the stream
// has ended: its feed was replaced or destroyed, or the consumer called
// cancel(), which is how a listener is stopped from outside. The consumer
// resumes on the thread that called next(), through that thread's event loop.
#include "Core/Async/ResumeOnThread.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Core {

template <typename T>
class AsyncStreamFeed;

namespace detail {

template <typename T>
class StreamState {
public:
    void push(T value) {
        std::unique_lock lock(mutex_);
        if (ended_) return;
        buffer_.push_back(std::move(value));
        wakeLocked(lock);
    }

    void end() {
        std::unique_lock lock(mutex_);
        if (ended_) return;
        ended_ = true;
        wakeLocked(lock);
    }

    // Cancelling drops what is buffered: the listener is being stopped.
    void cancel() {
        std::unique_lock lock(mutex_);
        buffer_.clear();
        ended_ = true;
        wakeLocked(lock);
    }

    class NextAwaiter {
    public:
        explicit NextAwaiter(StreamState& state) : state_(state) {}
        bool await_ready() {
            std::lock_guard lock(state_.mutex_);
            return !state_.buffer_.empty() || state_.ended_;
        }
        bool await_suspend(std::coroutine_handle<> consumer) {
            std::lock_guard lock(state_.mutex_);
            // A value may have come in since await_ready.
            if (!state_.buffer_.empty() || state_.ended_) return false;
            state_.waiting_ = consumer;
            state_.resumer_.emplace();
            return true;
        }
        std::optional<T> await_resume() {
            std::lock_guard lock(state_.mutex_);
            if (state_.buffer_.empty()) return std::nullopt;
            std::optional<T> value(std::move(state_.buffer_.front()));
            state_.buffer_.pop_front();
            return value;
        }

    private:
        StreamState& state_;
    };

private:
    void wakeLocked(std::unique_lock<std::mutex>& lock) {
        if (!waiting_) return;
        auto handle = std::exchange(waiting_, nullptr);
        auto resumer = std::move(*resumer_);
        resumer_.reset();
        lock.unlock();
        resumer.resume(handle);
    }

    std::mutex mutex_;
    std::deque<T> buffer_;
    bool ended_ = false;
    std::coroutine_handle<> waiting_;
    std::optional<ResumeOnThread> resumer_;
};

}  // namespace detail

template <typename T>
class AsyncStream {
public:
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&&) noexcept = default;
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;

    // The next value, or nothing once the stream has ended. One reader at a
    // time; the stream must outlive the awaiting of the returned task.
    QCoro::Task<std::optional<T>> next() {
        auto state = state_;  // kept alive while suspended
        co_return co_await typename detail::StreamState<T>::NextAwaiter(*state);
    }

    // Ends the stream from the consumer's side; a pending next() gives nothing.
    void cancel() { state_->cancel(); }

    // Another handle on this very stream, for a producer that hands its one
    // stream out more than once; never read two handles at the same time.
    AsyncStream share() const { return AsyncStream(state_); }

private:
    friend class AsyncStreamFeed<T>;
    explicit AsyncStream(std::shared_ptr<detail::StreamState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::StreamState<T>> state_;
};

template <typename T>
class AsyncStreamFeed {
public:
    AsyncStreamFeed() = default;
    ~AsyncStreamFeed() { replace(nullptr); }
    AsyncStreamFeed(const AsyncStreamFeed&) = delete;
    AsyncStreamFeed& operator=(const AsyncStreamFeed&) = delete;

    // A new stream that receives everything yielded from now on; the previous
    // stream ends.
    AsyncStream<T> makeStream() {
        auto state = std::make_shared<detail::StreamState<T>>();
        replace(state);
        return AsyncStream<T>(std::move(state));
    }

    // The same, with `first` as the stream's first value whatever else is
    // yielded meanwhile.
    AsyncStream<T> makeStream(T first) {
        auto state = std::make_shared<detail::StreamState<T>>();
        state->push(std::move(first));
        replace(state);
        return AsyncStream<T>(std::move(state));
    }

    // Sends a value to the newest stream; dropped when there is none yet.
    void yield(T value) {
        std::shared_ptr<detail::StreamState<T>> current;
        {
            std::lock_guard lock(mutex_);
            current = current_;
        }
        if (current) current->push(std::move(value));
    }

    bool hasStream() const {
        std::lock_guard lock(mutex_);
        return current_ != nullptr;
    }

private:
    void replace(std::shared_ptr<detail::StreamState<T>> next) {
        std::shared_ptr<detail::StreamState<T>> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(current_, std::move(next));
        }
        if (previous) previous->end();
    }

    mutable std::mutex mutex_;
    std::shared_ptr<detail::StreamState<T>> current_;
};

}  // namespace Core
