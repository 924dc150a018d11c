#pragma once
// Asking the GUI thread something from a worker thread, answered exactly once.
//
// An engine working on a blocking-pool thread sometimes needs an answer that
// only the GUI can give (a password, access to a folder). The pattern:
//
//     // worker thread (inside runBlocking):
//     std::optional<bool> granted = Core::askOnThreadOf<bool>(window, [](Core::Reply<bool> reply) {
//         // GUI thread: answer now, or keep the reply (e.g. in a sheet) and
//         // answer later.
//         showAccessSheet(std::move(reply));
//     });
//
// - The question is queued (Qt::QueuedConnection) to `context`, a QObject
//   living on the GUI thread; the handler runs there and receives a Reply.
// - A Reply answers once: the first answer() or decline() counts, later ones
//   are ignored. A Reply destroyed unanswered answers "none" (std::nullopt),
//   so closing the window that holds it releases the worker. If `context` is
//   destroyed before the question is delivered, Qt drops the queued call and
//   with it the Reply: the answer is again "none".
// - askOnThreadOf blocks the worker until the answer comes; it must not be
//   called on the context's own thread (that would wait for itself) and is
//   refused there. The GUI thread never blocks on a worker.
// - From a coroutine, co_await ask<T>(context, handler): the same question,
//   but the asking coroutine is suspended instead of its thread, and resumes
//   on its own thread.
#include "Core/Async/ResumeOnThread.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Core {

template <typename Answer>
class Reply {
public:
    using Completion = std::function<void(std::optional<Answer>)>;

    explicit Reply(Completion completion) : state_(std::make_shared<State>(std::move(completion))) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept {
        if (this != &other) {
            decline();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { decline(); }

    void answer(Answer value) { complete(std::optional<Answer>(std::move(value))); }
    void decline() { complete(std::nullopt); }
    bool answered() const { return !state_ || state_->done.load(); }

private:
    struct State {
        explicit State(Completion c) : completion(std::move(c)) {}
        std::atomic<bool> done{false};
        Completion completion;
    };

    void complete(std::optional<Answer> value) {
        if (!state_ || state_->done.exchange(true)) return;
        auto completion = std::move(state_->completion);
        completion(std::move(value));
    }

    std::shared_ptr<State> state_;
};

namespace detail {

// Queues handler(reply) to the context's thread. A queued call that Qt drops
// destroys its functor, and with it the unanswered reply.
template <typename Answer, typename Handler>
void postQuestion(QObject* context, Handler handler, Reply<Answer> reply) {
    auto shared = std::make_shared<Reply<Answer>>(std::move(reply));
    QMetaObject::invokeMethod(
        context,
        [handler = std::move(handler), shared]() mutable { handler(std::move(*shared)); },
        Qt::QueuedConnection);
}

template <typename Answer>
class AnswerAwaiter {
public:
    template <typename Handler>
    AnswerAwaiter(QObject* context, Handler handler)
        : context_(context), handler_(std::move(handler)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> asker) {
        ResumeOnThread resumer;
        postQuestion<Answer>(context_, std::move(handler_), Reply<Answer>([this, asker, resumer](std::optional<Answer> value) {
            answer_ = std::move(value);
            resumer.resume(asker);
        }));
    }

    std::optional<Answer> await_resume() { return std::move(answer_); }

private:
    QObject* context_;
    std::function<void(Reply<Answer>)> handler_;
    std::optional<Answer> answer_;
};

}  // namespace detail

// Worker side: asks on the context's thread and waits for the one answer.
template <typename Answer, typename Handler>
std::optional<Answer> askOnThreadOf(QObject* context, Handler handler) {
    if (QThread::currentThread() == context->thread()) {
        throw std::logic_error("askOnThreadOf would wait for its own thread");
    }
    // Shared: the answering thread may still be inside set_value when the
    // worker has already returned.
    auto promise = std::make_shared<std::promise<std::optional<Answer>>>();
    auto future = promise->get_future();
    detail::postQuestion<Answer>(context, std::move(handler),
        Reply<Answer>([promise](std::optional<Answer> value) { promise->set_value(std::move(value)); }));
    return future.get();
}

// Coroutine side: the asking coroutine is suspended, not its thread.
template <typename Answer, typename Handler>
QCoro::Task<std::optional<Answer>> ask(QObject* context, Handler handler) {
    co_return co_await detail::AnswerAwaiter<Answer>(context, std::move(handler));
}

}  // namespace Core
