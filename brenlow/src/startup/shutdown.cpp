/*
 * Gives running work time to end before the server closes. finish_in_flight waits for the grace
 * period, then interrupts the remaining turns and waits once more for a bounded time, with
 * wait_idle polling the kernel's and the listener's counts in both phases.
 */
#include "brenlow/startup/shutdown.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/kernel/turn_engine.hpp"
#include "corvane/log/log.hpp"
#include "state.hpp"

namespace brenlow::startup {

namespace log = corvane::log;

namespace {

// How often the counts are looked at while the server waits for them.
constexpr std::chrono::milliseconds kLookEvery{20};

// Both counts must be zero: with no turn left but one response still open, the wait goes on.
bool idle(const corvane::Kernel& kernel, const listener::ListenerControl& control) {
    return kernel.turns().turns_in_flight() == 0 && control.responses_in_flight() == 0;
}

// Waits until nothing is in flight or `limit` passes; true when nothing is.
boost::asio::awaitable<bool> wait_idle(const corvane::Kernel& kernel, const listener::ListenerControl& control,
                                       std::chrono::milliseconds limit) {
    // The deadline is fixed once, and idleness is tested before it, so work that ends during the
    // last sleep still counts as finished. A limit of 50 ms is noticed at the look at about 60 ms,
    // since looks come every 20 ms.
    const auto until = std::chrono::steady_clock::now() + limit;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!idle(kernel, control)) {
        if (std::chrono::steady_clock::now() >= until) co_return false;
        timer.expires_after(kLookEvery);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return true;
}

}  // namespace

boost::asio::awaitable<std::size_t> finish_in_flight(std::shared_ptr<corvane::Kernel> kernel,
                                                     std::shared_ptr<listener::ListenerControl> control,
                                                     std::chrono::milliseconds grace) {
    if (!idle(*kernel, *control))
        log::info(kLogTarget, "waiting for the turns in flight",
                  {{"turns", kernel->turns().turns_in_flight()},
                   {"responses", control->responses_in_flight()},
                   {"grace_ms", static_cast<std::int64_t>(grace.count())}});
    const bool ended_in_grace = co_await wait_idle(*kernel, *control, grace);
    if (ended_in_grace) co_return 0;
    // Counted before the interrupt, which may lower the number. It can be 0 when only responses
    // are left, so a return of 0 does not prove that everything ended in the grace period.
    const std::size_t interrupted = kernel->turns().turns_in_flight();
    kernel->turns().interrupt_turns();
    const bool ended = co_await wait_idle(*kernel, *control, kInterruptWait);
    if (!ended)
        log::warn(kLogTarget, "closing with work still in flight",
                  {{"turns", kernel->turns().turns_in_flight()}, {"responses", control->responses_in_flight()}});
    co_return interrupted;
}

}  // namespace brenlow::startup
