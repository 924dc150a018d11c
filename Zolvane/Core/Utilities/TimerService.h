#pragma once
// Cancellable one-shot timers on the GUI thread. Features that wait before
// acting (show a window after a moment, close it a little later) take a
// TimerService, so their tests can run the clock by hand instead of sleeping.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

class QTimer;

namespace Zolvane {

class TimerService {
public:
    // Identifies one scheduled action; 0 is never handed out.
    using Token = std::uint64_t;

    virtual ~TimerService() = default;

    // Runs `action` once, `delay` from now, on the GUI thread.
    virtual Token scheduleOnce(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    // Drops a pending action; a token that has fired or is unknown is ignored.
    virtual void cancel(Token token) = 0;

    // The service of the running application, backed by QTimer.
    static TimerService& main();
};

class QtTimerService final : public QObject, public TimerService {
public:
    explicit QtTimerService(QObject* parent = nullptr) : QObject(parent) {}
    ~QtTimerService() override;

    Token scheduleOnce(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(Token token) override;

private:
    std::map<Token, QTimer*> timers_;
    Token next_ = 1;
};

}  // namespace Zolvane
