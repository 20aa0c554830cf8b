#include "brenlow/channels/interval.hpp"

#include "corvane/platform/timer.hpp"

namespace brenlow::channels {

boost::asio::awaitable<void> IntervalTicker::tick() {
    namespace platform = corvane::platform;
    if (!started_) {
        started_ = true;
        start_ = platform::mono_now();
        next_ = platform::saturating_add(start_, period_);
        co_return;
    }
    co_await platform::sleep_until(next_);
    const auto now = platform::mono_now();
    if (missed_ == MissedTicks::Delay || period_.count() <= 0) {
        // Measured from the moment this tick fired, late or not.
        next_ = platform::saturating_add(now, period_);
        co_return;
    }
    // The first point of the schedule after now.
    const auto periods = (now - start_) / period_ + 1;
    next_ = platform::saturating_add(start_, period_ * periods);
}

}  // namespace brenlow::channels
