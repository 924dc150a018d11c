#pragma once
// The password requests of one archive window, waiting in arrival order and
// shown one at a time. Each is answered exactly once: with the text typed, or
// with none when it is cancelled, when its sheet is closed, or when the queue
// goes away with it still waiting. Askers resume on a later turn of the event
// loop, never inside the answer's own call.
#include "Core/State/ArchiveState.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace Zolvane {

class PasswordRequestQueue : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PasswordRequestQueue() override;

    // Waits for this request's answer.
    QCoro::Task<std::optional<std::string>> ask(Core::ArchivePasswordRequest request);

    // The request shown now: the oldest unanswered one.
    std::optional<Core::ArchivePasswordRequest> current() const;
    // Tells the requests apart: the current one's number (0: none).
    std::uint64_t currentId() const { return pending_.empty() ? 0 : pending_.front()->id; }
    std::size_t pendingCount() const { return pending_.size(); }
    // Answers the request shown now; nothing happens when none waits. With
    // an id, only when that request is still the one shown (a late close of
    // its sheet must not answer the next one).
    void answer(std::optional<std::string> password);
    void answer(std::uint64_t id, std::optional<std::string> password);

    // A provider for the archive state that asks through `queue` while it
    // exists and answers none once it is gone.
    static Core::ArchiveState::PasswordProvider provider(QPointer<PasswordRequestQueue> queue);

signals:
    // The request shown changed (a new one at the front, or none left).
    void currentChanged();

private:
    struct Pending {
        std::uint64_t id = 0;
        Core::ArchivePasswordRequest request;
        std::optional<std::optional<std::string>> answer;
        std::coroutine_handle<> waiter;
    };
    struct Awaiter {
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
        std::optional<std::string> await_resume() const { return *pending->answer; }
    };
    static void deliver(const std::shared_ptr<Pending>& pending, std::optional<std::string> password);

    std::deque<std::shared_ptr<Pending>> pending_;
    std::uint64_t lastId_ = 0;
};

}  // namespace Zolvane
