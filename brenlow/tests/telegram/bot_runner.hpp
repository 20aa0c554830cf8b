#pragma once
// Runs coroutines of the bot on a thread of their own while the test
// drives the fake Bot API and the manual clock from its own thread.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <thread>

#include "corvane/platform/clock.hpp"

namespace brenlow::telegram::testing_support {

class BotRunner {
public:
    BotRunner() : thread_([this] { io_.run(); }) {}
    ~BotRunner() {
        io_.stop();
        thread_.join();
    }
    BotRunner(const BotRunner&) = delete;
    BotRunner& operator=(const BotRunner&) = delete;

    void spawn(boost::asio::awaitable<void> task) {
        boost::asio::co_spawn(io_, std::move(task), [this](std::exception_ptr e) {
            if (e) failed_ = true;
        });
    }
    bool failed() const { return failed_; }
    boost::asio::io_context& io() { return io_; }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// Waits (really) until `done` holds, for at most `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until something sleeps on the manual clock, then moves it on.
inline bool advance_when_waiting(corvane::platform::ManualClock& clock, corvane::platform::MonoDuration by) {
    if (!eventually([&] { return clock.waiter_count() > 0; })) return false;
    clock.advance(by);
    return true;
}

}  // namespace brenlow::telegram::testing_support
