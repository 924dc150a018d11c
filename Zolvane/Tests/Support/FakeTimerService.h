#pragma once
// A TimerService whose clock moves only when the test says so.
#include "Core/Utilities/TimerService.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace Zolvane::Testing {

class FakeTimerService final : public TimerService {
public:
    using ms = std::chrono::milliseconds;

    Token scheduleOnce(ms delay, std::function<void()> action) override {
        const Token token = next_++;
        pending_.push_back({token, now_ + delay, std::move(action)});
        return token;
    }

    void cancel(Token token) override {
        std::erase_if(pending_, [token](const Item& i) { return i.token == token; });
    }

    // Moves the clock forward, running every action that falls due on the way
    // in order of due time (then of scheduling), including actions scheduled
    // by the ones that run.
    void advance(ms by) {
        const ms until = now_ + by;
        for (;;) {
            auto due = std::min_element(pending_.begin(), pending_.end(), [](const Item& a, const Item& b) {
                return a.due != b.due ? a.due < b.due : a.token < b.token;
            });
            if (due == pending_.end() || due->due > until) break;
            Item item = std::move(*due);
            pending_.erase(due);
            now_ = item.due;
            item.action();
        }
        now_ = until;
    }

    ms now() const { return now_; }
    std::size_t pendingCount() const { return pending_.size(); }
    // Delays still to run, from now, in due order.
    std::vector<ms> pendingDelays() const {
        std::vector<ms> out;
        for (const auto& i : pending_) out.push_back(i.due - now_);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    struct Item {
        Token token;
        ms due;
        std::function<void()> action;
    };
    std::vector<Item> pending_;
    ms now_{0};
    Token next_ = 1;
};

}  // namespace Zolvane::Testing
