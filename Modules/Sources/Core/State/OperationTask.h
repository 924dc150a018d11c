#pragma once
// A handle on one long operation of the archive state (an open, an add): it
// can be asked to stop, tells whether it has ended, and can be awaited by
// anyone, any number of times. The work itself runs in a coroutine that looks
// at isCancelled() at its check points and calls finish() once at its end.
// GUI thread only.
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>

namespace Core {

namespace detail {
class OperationTaskState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
    bool finished = false;
signals:
    void ended();
};
}  // namespace detail

class OperationTask {
public:
    OperationTask() : state_(std::make_shared<detail::OperationTaskState>()) {}

    void cancel() const { state_->cancelled = true; }
    bool isCancelled() const { return state_->cancelled; }
    bool isFinished() const { return state_->finished; }

    // Called by the work when it ends, whatever the outcome.
    void finish() const {
        if (state_->finished) return;
        state_->finished = true;
        emit state_->ended();
    }

    // Resumes once the work has ended (at once when it already has).
    QCoro::Task<void> wait() const {
        auto state = state_;
        if (!state->finished) co_await qCoro(state.get(), &detail::OperationTaskState::ended);
    }

    bool operator==(const OperationTask& other) const { return state_ == other.state_; }

private:
    std::shared_ptr<detail::OperationTaskState> state_;
};

}  // namespace Core
