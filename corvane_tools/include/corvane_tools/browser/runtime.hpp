#pragma once
// Where the browsers live: one thread of the process runs the I/O of every
// browser (its child process, its DevTools connections), whatever runtime
// the calls come from, so that idle browsers outlive the runtime of the call
// that started them (a script's scoped runtime, a test's). Callers await
// their operations through async::run_on.
//
// Also the waits of the browser layer, which tests shorten.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <string>

#include "corvane/async/run_on.hpp"
#include "corvane/util/result.hpp"

namespace corvane::tools::browser {

// The executor of the browser thread, started on first use; it runs until
// the program ends.
boost::asio::any_io_executor runtime_executor();

// Runs `work` on the browser thread. An exception escaping it (a cancelled
// wait, say) becomes the error text.
template <class T>
boost::asio::awaitable<Result<T, std::string>> on_runtime(boost::asio::awaitable<Result<T, std::string>> work) {
    auto guarded = [](boost::asio::awaitable<Result<T, std::string>> body)
        -> boost::asio::awaitable<Result<T, std::string>> {
        try {
            co_return co_await std::move(body);
        } catch (const std::exception& e) {
            co_return Err{std::string(e.what())};
        }
    };
    co_return co_await async::run_on(runtime_executor(), guarded(std::move(work)));
}

struct Timings {
    std::chrono::milliseconds port_wait{std::chrono::seconds(20)};     // for the DevToolsActivePort file
    std::chrono::milliseconds permit_wait{std::chrono::seconds(60)};   // for a permit of the browser limit
    std::chrono::milliseconds min_reply_wait{std::chrono::seconds(60)};  // the least wait for a DevTools reply
};

Timings timings();

// Test seam: while alive, the given waits are in force.
class ScopedTimings {
public:
    explicit ScopedTimings(Timings timings);
    ~ScopedTimings();
    ScopedTimings(const ScopedTimings&) = delete;
    ScopedTimings& operator=(const ScopedTimings&) = delete;

private:
    Timings previous_;
};

}  // namespace corvane::tools::browser
