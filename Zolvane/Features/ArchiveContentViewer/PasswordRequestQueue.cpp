#include "Features/ArchiveContentViewer/PasswordRequestQueue.h"

#include <QCoreApplication>

namespace Zolvane {

PasswordRequestQueue::~PasswordRequestQueue() {
    // A request must never wait on a window that is gone.
    auto waiting = std::move(pending_);
    for (const auto& pending : waiting) deliver(pending, std::nullopt);
}

QCoro::Task<std::optional<std::string>> PasswordRequestQueue::ask(Core::ArchivePasswordRequest request) {
    auto pending = std::make_shared<Pending>();
    pending->id = ++lastId_;
    pending->request = std::move(request);
    pending_.push_back(pending);
    if (pending_.size() == 1) emit currentChanged();
    // A named awaiter: g++ 12 destroys a temporary one twice inside co_return.
    Awaiter awaiter{std::move(pending)};
    std::optional<std::string> answer = co_await awaiter;
    co_return answer;
}

std::optional<Core::ArchivePasswordRequest> PasswordRequestQueue::current() const {
    if (pending_.empty()) return std::nullopt;
    return pending_.front()->request;
}

void PasswordRequestQueue::answer(std::optional<std::string> password) {
    if (pending_.empty()) return;
    std::shared_ptr<Pending> front = pending_.front();
    pending_.pop_front();
    deliver(front, std::move(password));
    emit currentChanged();
}

void PasswordRequestQueue::answer(std::uint64_t id, std::optional<std::string> password) {
    if (id != 0 && id == currentId()) answer(std::move(password));
}

void PasswordRequestQueue::deliver(const std::shared_ptr<Pending>& pending, std::optional<std::string> password) {
    if (pending->answer) return;
    pending->answer = std::move(password);
    if (!pending->waiter) return;  // answered before the asker suspended: it goes straight on
    auto waiter = std::exchange(pending->waiter, {});
    // Resumed later: the asker may ask again at once, which must not happen
    // inside the button click or the destructor that answered.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

Core::ArchiveState::PasswordProvider PasswordRequestQueue::provider(QPointer<PasswordRequestQueue> queue) {
    return [queue](Core::ArchivePasswordRequest request) -> QCoro::Task<std::optional<std::string>> {
        if (!queue) co_return std::nullopt;
        std::optional<std::string> answer = co_await queue->ask(std::move(request));
        co_return answer;
    };
}

}  // namespace Zolvane
