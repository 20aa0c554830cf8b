#include "brenlow/channels/interval.hpp"

#include "corvane/platform/timer.hpp"

namespace brenlow::channels {

boost::asio::awaitable<void> IntervalTicker::tick() {
    namespace platform = corvane::platform;
    if (started_) co_await platform::sleep_until(next_);
    started_ = true;
    // Measured from the moment this tick fired, late or not.
    next_ = platform::saturating_add(platform::mono_now(), period_);
}

}  // namespace brenlow::channels
