// run_io stops its worker's context the moment the operation has its result.
// Waits that another thread completes (the blocking pool, a channel fed from
// another thread, a store writer's counter) must never reach that context
// once it is gone: neither the wait the operation ends with, completed while
// the call is ending, nor a wait it left parked, completed after the call has
// returned. Each case runs many times; the sanitizer build turns any touch of
// a destroyed context into a failure.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/async/mpsc.hpp"
#include "corvane/duckdb/seq_waiters.hpp"
#include "corvane/platform/blocking_pool.hpp"
#include "corvane/platform/run_blocking.hpp"
#include "corvane/script_engine/run_io.hpp"

using namespace corvane;
namespace asio = boost::asio;

namespace {

using Op = asio::awaitable<Result<int, std::string>>;
// What the test does once the call has returned: complete the wait the
// operation left parked, and wait until that completion is over.
using After = std::function<void()>;

// Waits until `watch` has let go: the completing thread is done with it.
void await_release(const std::weak_ptr<int>& watch) {
    while (!watch.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Ends with the value of a pool call; a second pool call, left running,
// completes only once the test opens its gate.
Op pool_call(After& after) {
    auto gate = std::make_shared<std::promise<void>>();
    auto token = std::make_shared<int>(0);  // held by the left call's work until its completion is over
    std::weak_ptr<int> watch = token;
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex,
                   platform::run_blocking([opened = gate->get_future().share(), token = std::move(token)] {
                       opened.wait();
                       return 2;
                   }),
                   asio::detached);
    after = [gate, watch] {
        gate->set_value();
        await_release(watch);
    };
    int v = co_await platform::run_blocking([] { return 1; });
    co_return v;
}

// Ends with a value sent from a pool thread; a task left parked on a second
// channel hears of it only after the call, when the test sends to it.
Op channel_send(After& after) {
    auto [tx, rx] = async::make_unbounded<int>();
    auto [left_tx, left_rx] = async::make_unbounded<int>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex,
        [](async::UnboundedReceiver<int> r) -> asio::awaitable<void> { (void)co_await r.recv(); }(std::move(left_rx)),
        asio::detached);
    asio::post(platform::blocking_pool(), [tx = std::move(tx)] { tx.send(1); });
    after = [left_tx = std::move(left_tx)] {
        // The parked task went with the context, and its receiver with it.
        EXPECT_FALSE(left_tx.send(2));
    };
    auto v = co_await rx.recv();
    co_return v.value_or(0);
}

// Ends once a counter moved on a pool thread reaches 1; a task left waiting
// for 3 sees the counter get there only after the call.
Op counter_reached(After& after) {
    auto counter = std::make_shared<duckdb::SeqWaiters>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(
        ex, [](std::shared_ptr<duckdb::SeqWaiters> c) -> asio::awaitable<void> { co_await c->wait(3); }(counter),
        asio::detached);
    asio::post(platform::blocking_pool(), [counter] {
        counter->reach(1);
        counter->reach(2);
    });
    after = [counter] { counter->reach(3); };
    co_await counter->wait(1);
    co_return 1;
}

}  // namespace

TEST(RunIoRace, CompletionsFromOtherThreadsNeverReachAContextThatIsGone) {
    struct Case {
        const char* name;
        std::function<Op(After&)> op;
    };
    const std::vector<Case> cases = {
        {"blocking pool", pool_call},
        {"channel fed from another thread", channel_send},
        {"counter moved by another thread", counter_reached},
    };
    constexpr int kRounds = 300;
    for (const auto& c : cases) {
        for (int i = 0; i < kRounds; ++i) {
            After after;
            auto r = script_engine::run_io<int>([&] { return c.op(after); });
            ASSERT_TRUE(r.ok()) << c.name << " round " << i << ": " << r.error();
            ASSERT_EQ(*r, 1) << c.name << " round " << i;
            ASSERT_TRUE(after) << c.name;
            after();
        }
    }
}
