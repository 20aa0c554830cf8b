#pragma once
// The threads on which script calls run. Script calls are synchronous and may
// block for long (sleeps, child processes, model calls), so they run neither
// on an I/O thread nor on the blocking pool, whose threads the host
// operations themselves need: callers await them here. Every thread has the
// large stack script engines need.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "corvane/platform/thread.hpp"

namespace corvane::script_engine {

class ScriptPool {
public:
    // `threads` of at least one, each with platform::kScriptThreadStack of stack.
    explicit ScriptPool(std::size_t threads);
    // Runs what was queued, then joins the threads.
    ~ScriptPool();
    ScriptPool(const ScriptPool&) = delete;
    ScriptPool& operator=(const ScriptPool&) = delete;

    // Queues `job` for the next free thread.
    void post(std::function<void()> job);

    // Runs `work()` on a pool thread; the caller resumes on its own executor
    // with the result (an exception from `work` is rethrown there).
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&>> run(F work) {
        using R = std::invoke_result_t<F&>;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> out;
        std::exception_ptr failure;
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [&](auto handler) {
                auto h = std::make_shared<decltype(handler)>(std::move(handler));
                post([&, h] {
                    try {
                        if constexpr (std::is_void_v<R>) {
                            work();
                            out.emplace(true);
                        } else {
                            out.emplace(work());
                        }
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    auto ex = boost::asio::get_associated_executor(*h);
                    boost::asio::post(ex, [h]() mutable { std::move (*h)(); });
                });
            },
            boost::asio::use_awaitable);
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) co_return std::move(*out);
    }

private:
    void worker();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<platform::StackThread> threads_;
};

// The process-wide pool for synchronous calls that may block for long
// (scripts, plug-in hooks); made on first use, never torn down.
ScriptPool& shared_script_pool();

}  // namespace corvane::script_engine
