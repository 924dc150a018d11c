#pragma once
// Thins out engine progress reports before they cross to the GUI thread.
// Engine callbacks run on worker threads; the throttle is shared with them.
//
// Times come from a monotonic clock: with wall-clock dates a clock set back
// would make every later report look "too soon" and freeze the progress until
// the clock caught up again.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace Core {

class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;

    // Every user passes 0.2 seconds. `clock` is replaceable for tests.
    explicit ProgressThrottle(Seconds minimumInterval, std::function<Clock::time_point()> clock = &Clock::now);

    // True when a report made at `time` may be passed on; a refused report
    // does not move the reference time. A time before the last passed report
    // is refused.
    bool shouldEmit(Clock::time_point time);
    // The same, at the throttle's clock's current time.
    bool shouldEmit();

    Clock::time_point now() const { return clock_(); }

private:
    std::mutex lock_;
    std::optional<Clock::time_point> lastEmission_;
    Clock::duration minimumInterval_;
    std::function<Clock::time_point()> clock_;
};

}  // namespace Core
