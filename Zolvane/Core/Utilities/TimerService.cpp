/*
 * Runs one-shot actions from QTimer objects, each filed in a map under its token. An entry exists
 * just as long as its action is pending: firing and cancelling both remove it.
 */
#include "Core/Utilities/TimerService.h"

#include <QTimer>

namespace Zolvane {

// Never deleted, so the reference stays valid even while other statics are destroyed at exit.
TimerService& TimerService::main() {
    static auto* service = new QtTimerService();
    return *service;
}

// Pending actions are dropped without running.
QtTimerService::~QtTimerService() {
    for (auto& [token, timer] : timers_) delete timer;
}

TimerService::Token QtTimerService::scheduleOnce(std::chrono::milliseconds delay, std::function<void()> action) {
    const Token token = next_++;
    auto* timer = new QTimer(this);
    // The delays are short and user-visible; a coarse timer may be 5 % late.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, token, action = std::move(action)] {
        auto it = timers_.find(token);
        if (it == timers_.end()) return;
        // The timer is still emitting its signal, so it may only be deleted later. The entry goes
        // before the action runs, so the action can schedule anew or cancel its own token without
        // harm.
        it->second->deleteLater();
        timers_.erase(it);
        action();
    });
    timers_.emplace(token, timer);
    timer->start(delay);
    return token;
}

void QtTimerService::cancel(Token token) {
    auto it = timers_.find(token);
    if (it == timers_.end()) return;
    // Deletion waits for the event loop; stopping first keeps the timer from firing until then.
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace Zolvane
