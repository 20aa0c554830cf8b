#pragma once
// A repeating tick on the process-wide monotonic clock (platform/timer.hpp),
// so that a test's manual clock drives it: the first tick fires at once.
// Missed ticks are never made up in a burst; what follows a late tick
// depends on the rule:
//   Delay - each later tick comes a period after the tick before it, so a
//           late tick moves the later ones back;
//   Skip  - a late tick fires at once, and the one after it falls back on
//           the fixed schedule (the first tick plus whole periods).
#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "corvane/platform/clock.hpp"

namespace brenlow::channels {

enum class MissedTicks : std::uint8_t { Delay, Skip };

class IntervalTicker {
public:
    explicit IntervalTicker(corvane::platform::MonoDuration period, MissedTicks missed = MissedTicks::Delay)
        : period_(period), missed_(missed) {}

    // Completes at the next tick; honours cancellation like platform sleeps.
    boost::asio::awaitable<void> tick();

private:
    corvane::platform::MonoDuration period_;
    MissedTicks missed_;
    bool started_ = false;
    corvane::platform::MonoInstant start_{};
    corvane::platform::MonoInstant next_{};
};

}  // namespace brenlow::channels
