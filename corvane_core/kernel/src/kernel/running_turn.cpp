/*
 * Follows one turn to its end and lets others stop it or wait for it. A stop records its reason
 * and posts a cancellation to the executor given to bind; sealing rules out any later stop;
 * finishing wakes the callers suspended in ended(). One mutex guards the flags, the reason and the
 * waiters, and work is posted only after it is released.
 */
#include "corvane/kernel/running_turn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/kernel/log_target.hpp"
#include "corvane/log/log.hpp"

namespace corvane {

namespace asio = boost::asio;

std::string_view turn_end_word(TurnReason why) {
    // Every other reason, running out of time included, reads as "cancelled".
    return why == TurnReason::Interrupted ? "interrupted" : "cancelled";
}

std::string_view stopped_text(TurnReason why) {
    switch (why) {
        case TurnReason::Answered: return "answered";
        case TurnReason::NotStored: return "the turn's records could not be stored";
        case TurnReason::Cancelled: return "the turn was cancelled";
        case TurnReason::ClientGone: return "the client went away";
        case TurnReason::TimedOut: return "the turn ran out of time";
        case TurnReason::Interrupted: return "the server is shutting down; the turn was interrupted";
        case TurnReason::Superseded: return "superseded by the next message";
        case TurnReason::SessionClosed: return "the session was closed";
    }
    return "stopped";
}

// One caller awaiting the end: its timer is cut short when the turn ends.
struct Turn::Waiter {
    explicit Waiter(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
};

// True only for the call that stops the turn. The first reason stands, and a sealed or finished
// turn refuses.
bool Turn::stop(TurnReason why) {
    std::optional<asio::any_io_executor> ex;
    {
        std::lock_guard lock(mu_);
        if (stopped_ || sealed_ || over_) return false;
        stopped_ = why;
        stopping_.store(true, std::memory_order_release);
        ex = ex_;
    }
    // The turn's own checks see it at once, wherever it is, also before it is bound.
    log::debug(kKernelLogTarget, "turn stopped", {{"pid", pid_.short_str()}, {"reason", std::string(stopped_text(why))}});
    if (ex) {
        // Emitted on the turn's own executor, since a cancellation signal must not be used from
        // several threads at once. The turn may end before the handler runs, hence the second
        // check.
        asio::post(*ex, [self = shared_from_this()] {
            if (!self->over()) self->signal_.emit(asio::cancellation_type::terminal);
        });
    }
    return true;
}

std::optional<TurnReason> Turn::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

bool Turn::over() const {
    std::lock_guard lock(mu_);
    return over_;
}

asio::cancellation_slot Turn::bind(asio::any_io_executor ex) {
    std::lock_guard lock(mu_);
    ex_ = std::move(ex);
    return signal_.slot();
}

bool Turn::seal() {
    std::lock_guard lock(mu_);
    // Checked under the same lock as in stop(), so either the stop or the seal wins, never both.
    if (stopped_) return false;
    sealed_ = true;
    return true;
}

void Turn::finish() {
    std::vector<std::shared_ptr<Waiter>> waiters;
    std::optional<asio::any_io_executor> ex;  // let go here: the turn may outlive its executor's context
    {
        std::lock_guard lock(mu_);
        if (over_) return;
        over_ = true;
        waiters.swap(waiters_);
        ex.swap(ex_);
    }
    for (auto& waiter : waiters)
        asio::post(waiter->timer.get_executor(), [waiter] { waiter->timer.cancel(); });
}

// Gives true if the turn ended within `wait`, false if the time ran out first.
asio::awaitable<bool> Turn::ended(std::chrono::steady_clock::duration wait) {
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    waiter->timer.expires_after(wait);
    {
        std::lock_guard lock(mu_);
        // Checked and registered under one lock, so finish() cannot slip in between and leave this
        // waiter unwoken.
        if (over_) co_return true;
        waiters_.push_back(waiter);
    }
    (void)co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(mu_);
    std::erase(waiters_, waiter);
    // Reads the flag rather than the timer's result, so an end that coincides with the timeout
    // still counts.
    co_return over_;
}

}  // namespace corvane
