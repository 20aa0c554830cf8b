/*
 * Calls on_expiry when a step outlasts its limit. arm() and disarm() both advance the step number,
 * so a wait whose completion is already queued finds its number outdated and does nothing.
 */
#include "corvane/async/step_timer.hpp"

#include <utility>

namespace corvane::async {

StepTimer::StepTimer(const boost::asio::any_io_executor& ex, std::function<void()> on_expiry)
    : timer_(ex), on_expiry_(std::move(on_expiry)) {}

StepTimer::~StepTimer() { *alive_ = false; }

void StepTimer::arm(std::chrono::steady_clock::duration limit) {
    const std::uint64_t mine = ++step_;
    timer_.expires_after(limit);
    timer_.async_wait([this, mine, alive = alive_](const boost::system::error_code& ec) {
        // alive comes first because it is a shared copy, while step_ is gone with the timer.
        if (ec || !*alive || mine != step_) return;
        timed_out_ = true;
        on_expiry_();
    });
}

void StepTimer::disarm() {
    ++step_;
    timer_.cancel();
}

}  // namespace corvane::async
