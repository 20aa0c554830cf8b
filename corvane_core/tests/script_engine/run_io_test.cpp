#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "corvane/script_engine/run_io.hpp"

using namespace corvane;
using namespace corvane::script_engine;
namespace asio = boost::asio;

namespace {

asio::awaitable<Result<int, std::string>> at_once(int v) { co_return v; }

Result<std::thread::id, std::string> worker_id() {
    return run_io<std::thread::id>([]() -> asio::awaitable<Result<std::thread::id, std::string>> {
        co_return std::this_thread::get_id();
    });
}

}  // namespace

TEST(RunIo, ReturnsTheOperationsValueOrErrorOnAFreshThread) {
    EXPECT_EQ(*run_io<int>([] { return at_once(7); }), 7);
    auto failed = run_io<int>([]() -> asio::awaitable<Result<int, std::string>> { co_return Err{std::string("nope")}; });
    EXPECT_EQ(failed.error(), "nope");
    const auto a = worker_id(), b = worker_id();
    EXPECT_NE(*a, std::this_thread::get_id());
    EXPECT_NE(*b, std::this_thread::get_id());
}

TEST(RunIo, FromAnAsioWorkerAndFromAPlainThread) {
    asio::thread_pool pool(1);
    std::promise<int> from_worker;
    asio::post(pool, [&] { from_worker.set_value(*run_io<int>([] { return at_once(1); })); });
    EXPECT_EQ(from_worker.get_future().get(), 1);
    // Inside a coroutine that drives an io_context.
    asio::io_context io;
    int in_coroutine = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        in_coroutine = *run_io<int>([] { return at_once(2); });
        co_return;
    }, asio::detached);
    io.run();
    EXPECT_EQ(in_coroutine, 2);
    pool.join();
}

TEST(RunIo, NestedCalls) {
    auto outer = run_io<int>([]() -> asio::awaitable<Result<int, std::string>> {
        auto inner = run_io<int>([]() -> asio::awaitable<Result<int, std::string>> {
            auto innermost = run_io<int>([] { return at_once(3); });
            co_return *innermost + 1;
        });
        co_return *inner + 1;
    });
    EXPECT_EQ(*outer, 5);
}

TEST(RunIo, AnExceptionIsAPanicAfterTheWorkerEnded) {
    try {
        (void)run_io<int>([]() -> asio::awaitable<Result<int, std::string>> {
            throw std::logic_error("inside");
            co_return 0;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a scoped thread panicked");
    }
}

TEST(RunIo, WhatTheOperationLeftRunningEndsWithTheCall) {
    auto alive = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<std::atomic<bool>> watch = alive;
    auto r = run_io<int>([alive]() -> asio::awaitable<Result<int, std::string>> {
        auto ex = co_await asio::this_coro::executor;
        // A task that would run for a minute on the worker's context.
        asio::co_spawn(ex, [alive]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::minutes(1));
            co_await t.async_wait(asio::use_awaitable);
            alive->store(true);
        }, asio::detached);
        co_return 9;
    });
    EXPECT_EQ(*r, 9);
    alive.reset();
    // The abandoned task's frame (holding the last reference) is gone.
    EXPECT_TRUE(watch.expired());
}
