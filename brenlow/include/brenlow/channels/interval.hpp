#pragma once
// A repeating tick on the process-wide monotonic clock (platform/timer.hpp),
// so that a test's manual clock drives it: the first tick fires at once,
// each later one a period after the tick before it. A tick that comes late
// moves the later ones back; missed ticks are not made up in a burst.
#include <boost/asio/awaitable.hpp>

#include "corvane/platform/clock.hpp"

namespace brenlow::channels {

class IntervalTicker {
public:
    explicit IntervalTicker(corvane::platform::MonoDuration period) : period_(period) {}

    // Completes at the next tick; honours cancellation like platform sleeps.
    boost::asio::awaitable<void> tick();

private:
    corvane::platform::MonoDuration period_;
    bool started_ = false;
    corvane::platform::MonoInstant next_{};
};

}  // namespace brenlow::channels
