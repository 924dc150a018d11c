#pragma once
#include <mutex>

namespace Core {

// A cancel request from the user interface to engine callbacks and scanners.
// It cannot be cleared: every operation gets a new flag.
class ExtractionCancelFlag {
public:
    bool isCancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }
    void cancel() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace Core
