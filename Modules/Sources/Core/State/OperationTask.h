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
#include <optional>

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

// An operation that ends with a value (an add's "everything was added", a
// save's outcome); awaited as often as needed.
template <typename T>
class OperationValueTask {
public:
    OperationValueTask() : value_(std::make_shared<std::optional<T>>()) {}

    const OperationTask& task() const { return task_; }
    bool operator==(const OperationValueTask& other) const { return task_ == other.task_; }
    bool isFinished() const { return task_.isFinished(); }

    // Called by the work once, at its end.
    void finish(T value) const {
        if (task_.isFinished()) return;
        *value_ = std::move(value);
        task_.finish();
    }

    // The value, once the work has ended.
    QCoro::Task<T> value() const {
        auto task = task_;
        auto value = value_;
        co_await task.wait();
        co_return T(**value);
    }

private:
    OperationTask task_;
    std::shared_ptr<std::optional<T>> value_;
};

}  // namespace Core
