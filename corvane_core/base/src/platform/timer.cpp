#include "corvane/platform/timer.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>

#include "corvane/async/detail/pending_op.hpp"

namespace corvane::platform {
namespace {

namespace asio = boost::asio;
using async::detail::Op;
using async::detail::PendingOp;

struct Woken {};

// One sleep parked on a manual clock. The clock holds it until the deadline;
// the parked operation holds it weakly, to take it off the clock when cancelled.
class ManualSleep final : public ClockWaiter, public async::detail::WaitOwner {
public:
    ManualSleep(std::weak_ptr<ManualClock> clock, MonoInstant deadline)
        : clock_(std::move(clock)), deadline_(deadline) {}

    // False when the sleep was cancelled before it could be parked.
    bool park(std::shared_ptr<Op<Woken>> op) {
        std::lock_guard lk(mutex_);
        if (state_ != State::fresh) return false;
        op_ = std::move(op);
        state_ = State::parked;
        return true;
    }

    void clock_reached() noexcept override {
        std::shared_ptr<Op<Woken>> op;
        {
            std::lock_guard lk(mutex_);
            if (state_ != State::parked) return;
            state_ = State::done;
            op = std::move(op_);
        }
        op->complete({}, Woken{});
    }

    bool detach(PendingOp&) noexcept override {
        std::shared_ptr<Op<Woken>> op;  // released after unlocking
        {
            std::lock_guard lk(mutex_);
            if (state_ == State::done) return false;
            // Cancelled before parking: park() will refuse and the caller aborts.
            const bool parked = state_ == State::parked;
            state_ = State::done;
            if (!parked) return true;
            op = std::move(op_);
        }
        if (auto clock = clock_.lock()) clock->remove_waiter(deadline_, *this);
        return true;
    }

private:
    enum class State { fresh, parked, done };

    std::weak_ptr<ManualClock> clock_;
    const MonoInstant deadline_;
    std::mutex mutex_;
    State state_ = State::fresh;
    std::shared_ptr<Op<Woken>> op_;
};

asio::awaitable<void> sleep_on_manual_clock(std::shared_ptr<ManualClock> clock, MonoInstant deadline) {
    auto initiate = [](auto handler, std::shared_ptr<ManualClock> c, MonoInstant d) {
        auto sleep = std::make_shared<ManualSleep>(c, d);
        auto op = async::detail::make_pending<Woken>(std::move(handler), std::weak_ptr<async::detail::WaitOwner>(sleep));
        if (!op) return;  // the caller's context is shutting down
        if (!sleep->park(op)) {
            op->abort();
            return;
        }
        c->add_waiter(d, std::move(sleep));
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, Woken)>(
        initiate, asio::use_awaitable, std::move(clock), deadline);
}

}  // namespace

asio::awaitable<void> sleep_until(MonoInstant deadline) {
    auto clock = installed_monotonic_clock();
    if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock)) {
        co_await sleep_on_manual_clock(std::move(manual), deadline);
        co_return;
    }
    // Another installed clock is taken to run at the steady clock's pace.
    MonoInstant expiry = deadline;
    if (clock) {
        const MonoInstant now = clock->now();
        const MonoDuration left = deadline > now ? (deadline - now) : MonoDuration::zero();
        expiry = saturating_add(std::chrono::steady_clock::now(), left);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, expiry);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(MonoDuration duration) {
    co_await sleep_until(saturating_add(mono_now(), duration));
}

}  // namespace corvane::platform
