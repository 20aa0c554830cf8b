#pragma once
// Sleeping on the process-wide monotonic clock (clock.hpp), for retry
// back-offs, schedules and polling loops.
//
// While the steady clock is in use a sleep is a real steady timer. While a
// ManualClock is installed (tests) a sleep ends exactly when that clock is
// advanced or set to its deadline, so such loops are tested without waiting.
// The clock is chosen when the sleep starts.
//
// A sleep resumes on the caller's executor. It honours Asio's per-operation
// cancellation (e.g. `co_await (channel.recv() || sleep_for(d))`, or a
// cancellation slot bound to co_spawn): a cancelled sleep throws
// boost::system::system_error with operation_aborted, as a steady_timer wait
// does.
#include <boost/asio/awaitable.hpp>

#include "corvane/platform/clock.hpp"

namespace corvane::platform {

// Until mono_now() reaches `deadline`; a deadline already reached completes at once.
boost::asio::awaitable<void> sleep_until(MonoInstant deadline);

// For `duration` of the monotonic clock; zero or negative completes at once.
boost::asio::awaitable<void> sleep_for(MonoDuration duration);

}  // namespace corvane::platform
