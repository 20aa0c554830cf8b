#pragma once
// Running blocking work (database calls, file writes) on the blocking pool
// from a coroutine, so that no I/O thread waits on it.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "corvane/async/detail/pending_op.hpp"
#include "corvane/platform/blocking_pool.hpp"

namespace corvane::platform {

namespace detail {

// What a pool thread hands back: the value, or the exception the work threw.
template <class R>
struct BlockingOutcome {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr failure;
};

}  // namespace detail

// Runs `work()` on a thread of the blocking pool and resumes the caller on
// its own executor with the result. An exception from `work` is rethrown.
//
// The caller waits as a parked operation of its own execution context: when
// that context is stopped and destroyed while the pool thread is completing
// the wait, the destruction waits for the completion to let go of the
// context, and a context gone before the work ends is never touched. The
// wait cannot be cancelled: the work runs to its end either way.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    using R = std::invoke_result_t<F&>;
    using Outcome = detail::BlockingOutcome<R>;
    detail::blocking_call_started();
    struct Finished {
        ~Finished() { detail::blocking_call_finished(); }
    } finished;
    Outcome outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                           void(boost::system::error_code, Outcome)>(
        [](auto handler, F w) {
            auto op = async::detail::make_pending<Outcome>(std::move(handler), {});
            if (!op) return;  // the caller's context is shutting down
            boost::asio::post(blocking_pool(), [op = std::move(op), w = std::move(w)]() mutable {
                detail::name_pool_thread();
                Outcome out;
                {
                    // The work and everything it captured are released here,
                    // before the caller resumes: the last hold on a store or
                    // a server state must not end on this thread while the
                    // caller goes on (or the process exits) without it.
                    F job = std::move(w);
                    try {
                        if constexpr (std::is_void_v<R>) {
                            job();
                            out.value.emplace(true);
                        } else {
                            out.value.emplace(job());
                        }
                    } catch (...) {
                        out.failure = std::current_exception();
                    }
                }
                op->complete({}, std::move(out));
            });
        },
        boost::asio::use_awaitable, std::move(work));
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    if constexpr (std::is_void_v<R>) {
        co_return;
    } else {
        co_return std::move(*outcome.value);
    }
}

}  // namespace corvane::platform
