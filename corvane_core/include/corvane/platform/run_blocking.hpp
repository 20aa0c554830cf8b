#pragma once
// Running blocking work (database calls, file writes) on the blocking pool
// from a coroutine, so that no I/O thread waits on it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "corvane/platform/blocking_pool.hpp"

namespace corvane::platform {

// Runs `work()` on a thread of the blocking pool and resumes the caller on
// its own executor with the result. An exception from `work` is rethrown.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    using R = std::invoke_result_t<F&>;
    detail::blocking_call_started();
    struct Finished {
        ~Finished() { detail::blocking_call_finished(); }
    } finished;
    if constexpr (std::is_void_v<R>) {
        auto task = [w = std::move(work)]() mutable -> boost::asio::awaitable<void> {
            w();
            co_return;
        };
        auto op = boost::asio::co_spawn(blocking_pool(), std::move(task), boost::asio::use_awaitable);
        co_await std::move(op);
    } else {
        // Wrapped in an optional: results need not be default-constructible.
        auto task = [w = std::move(work)]() mutable -> boost::asio::awaitable<std::optional<R>> {
            co_return std::optional<R>(w());
        };
        auto op = boost::asio::co_spawn(blocking_pool(), std::move(task), boost::asio::use_awaitable);
        std::optional<R> result = co_await std::move(op);
        co_return std::move(*result);
    }
}

}  // namespace corvane::platform
