/*
 * Passes a report only when the minimum interval has gone by since the last passed one; check and
 * update share one lock, so two threads cannot both claim the same slot.
 */
#include "Core/Extraction/ProgressThrottle.h"

namespace Core {

ProgressThrottle::ProgressThrottle(Seconds minimumInterval, std::function<Clock::time_point()> clock)
    : minimumInterval_(std::chrono::round<Clock::duration>(minimumInterval)), clock_(std::move(clock)) {}

bool ProgressThrottle::shouldEmit(Clock::time_point time) {
    std::lock_guard guard(lock_);
    if (lastEmission_ && time - *lastEmission_ < minimumInterval_) {
        return false;
    }
    lastEmission_ = time;
    return true;
}

bool ProgressThrottle::shouldEmit() {
    return shouldEmit(clock_());
}

}  // namespace Core
