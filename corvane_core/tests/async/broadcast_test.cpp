/*
 * Exercises a broadcast channel in which each receiver reads the sent values at its own position,
 * is told how many it lost when it falls behind by more than the capacity, and reads its backlog
 * before it learns that the channel is closed. The synchronous tests poll with try_recv. The
 * asynchronous ones park operations on an io_context and call drain after each step, so that
 * completions run at known points and can be checked in between. Ends of the channel are dropped
 * by moving them into a local of an inner block, since a structured binding cannot be destroyed
 * early. The stress test runs the same contract on four threads.
 */
#include <corvane/async/broadcast.hpp>

#include "async/async_test_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
using corvane::async::BroadcastReceiver;
using corvane::async::BroadcastRecv;
using corvane::async::BroadcastSender;
using corvane::async::Closed;
using corvane::async::Empty;
using corvane::async::Lagged;
using corvane::async::make_broadcast;
using corvane::async::testing::drain;
using corvane::async::testing::run_on_threads;

namespace {

// Stops at the first result that is not a value, be it empty, closed or lagged. A lag report is
// consumed and lost here, so a test that expects one must take it with try_recv first. The bound
// on the loop ends the test even if values never run out.
std::vector<int> drain_values(BroadcastReceiver<int>& rx) {
    std::vector<int> out;
    for (int i = 0; i < 10000; ++i) {
        auto r = rx.try_recv();
        if (!r.has_value()) {
            break;
        }
        out.push_back(r.value());
    }
    return out;
}

TEST(Broadcast, SendWithoutReceiversReturnsZero) {
    auto [tx, rx] = make_broadcast<int>(4);
    EXPECT_EQ(tx.receiver_count(), 1u);
    // The result counts the receivers the value was sent to, not those that have read it: rx has
    // read nothing yet.
    EXPECT_EQ(tx.send(1), 1u);
    { auto drop = std::move(rx); }
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_EQ(tx.send(2), 0u);

    // A later subscriber does not see the dropped value.
    auto late = tx.subscribe();
    // Empty, not closed: tx is still alive, and the value 2 was sent while nobody was subscribed.
    EXPECT_TRUE(late.try_recv().is_empty());
    EXPECT_EQ(tx.send(3), 1u);
    auto r = late.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r.value(), 3);
}

TEST(Broadcast, FansOutEveryValueToEveryReceiver) {
    auto [tx, rx0] = make_broadcast<std::string>(256);
    auto rx1 = tx.subscribe();
    // Resubscribing before the first send puts rx2 at the same starting point as the others, so
    // all three must read the same five values.
    auto rx2 = rx0.resubscribe();
    EXPECT_EQ(tx.receiver_count(), 3u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tx.send("v" + std::to_string(i)), 3u);
    }
    // The receivers are read one after another, each to its end. That the second and third still
    // find all the values shows that reading does not take them away from the others.
    for (auto* rx : {&rx0, &rx1, &rx2}) {
        for (int i = 0; i < 5; ++i) {
            auto r = rx->try_recv();
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r.value(), "v" + std::to_string(i));
        }
        EXPECT_TRUE(rx->try_recv().is_empty());
    }
}

TEST(Broadcast, SubscriberSeesOnlyLaterValues) {
    auto [tx, rx] = make_broadcast<int>(8);
    tx.send(1);
    tx.send(2);
    // The values 1 and 2 are still buffered for rx at this point. A new receiver nevertheless
    // starts after them.
    auto late = tx.subscribe();
    tx.send(3);
    EXPECT_EQ(drain_values(rx), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(drain_values(late), (std::vector<int>{3}));
}

// With capacity 4 and extra 3, the values 0 to 6 are sent and the buffer keeps the last four. The
// slow receiver first gets Lagged{3}, then 3, 4, 5 and 6. The case with extra 7 loses more than a
// whole buffer and must still report the exact count.
TEST(Broadcast, LaggingReceiverIsToldExactlyHowManyValuesItMissed) {
    struct Case {
        std::size_t capacity;
        std::size_t extra;
    };
    for (const Case c : {Case{1, 1}, Case{4, 1}, Case{4, 3}, Case{4, 7}, Case{256, 10}}) {
        SCOPED_TRACE(testing::Message() << "capacity=" << c.capacity << " extra=" << c.extra);
        auto [tx, slow] = make_broadcast<int>(c.capacity);
        auto fast = tx.subscribe();
        const int total = static_cast<int>(c.capacity + c.extra);
        for (int i = 0; i < total; ++i) {
            tx.send(i);
            // Reading in each round is what keeps this receiver from lagging: at capacity 1, a
            // second unread value would already overwrite the first.
            auto r = fast.try_recv();  // keeps up
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r.value(), i);
        }
        // The backlog includes values that have been overwritten, so with capacity 4 and extra 3
        // it is 7, not 4.
        EXPECT_EQ(slow.backlog(), static_cast<std::uint64_t>(total));

        auto first = slow.try_recv();
        ASSERT_TRUE(first.is_lagged());
        EXPECT_EQ(first.skipped(), c.extra);
        EXPECT_EQ(first.variant(), (BroadcastRecv<int>::Variant(Lagged{c.extra})));

        // What is left starts at the value `extra`, since the oldest `extra` values, 0 to extra -
        // 1, are gone.
        std::vector<int> expected;
        for (int i = static_cast<int>(c.extra); i < total; ++i) {
            expected.push_back(i);
        }
        EXPECT_EQ(drain_values(slow), expected);
        EXPECT_TRUE(slow.try_recv().is_empty());

        // Keeps going normally afterwards.
        tx.send(total);
        auto next = slow.try_recv();
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next.value(), total);
    }
}

// The boundary next to the lag cases: four unread values just fill the buffer and nothing is
// overwritten. A lag report would end drain_values at once and leave the list empty.
TEST(Broadcast, NoLagWhenBehindByExactlyCapacity) {
    auto [tx, rx] = make_broadcast<int>(4);
    for (int i = 0; i < 4; ++i) {
        tx.send(i);
    }
    EXPECT_EQ(drain_values(rx), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Broadcast, ClosedAfterAllSendersDropAndBacklogIsRead) {
    auto [tx, rx] = make_broadcast<int>(4);
    // A copied sender keeps the channel open by itself, so dropping the first one must not close
    // it.
    auto tx2 = tx;
    tx.send(1);
    { auto gone = std::move(tx); }
    tx2.send(2);
    EXPECT_TRUE(rx.try_recv().has_value());
    { auto gone = std::move(tx2); }
    // The value 2 was sent before the last sender went, so it has to come out before the closed
    // result. Once reached, closed is repeated by later calls.
    auto r = rx.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r.value(), 2);
    EXPECT_TRUE(rx.try_recv().is_closed());
    EXPECT_TRUE(rx.try_recv().is_closed());
}

// Ends made without make_broadcast belong to no channel. Sending reaches nobody, receiving reports
// closed and not empty, so a loop on it ends, and subscribing gives a receiver that is not
// connected.
TEST(Broadcast, DefaultConstructedEndsAreInert) {
    BroadcastSender<int> tx;
    EXPECT_EQ(tx.send(1), 0u);
    BroadcastReceiver<int> rx;
    EXPECT_TRUE(rx.try_recv().is_closed());
    EXPECT_FALSE(tx.subscribe().connected());
}

TEST(Broadcast, RecvWaitsForTheNextValue) {
    asio::io_context ctx;
    auto [tx, rx] = make_broadcast<int>(4);
    std::vector<int> got;
    bool closed = false;
    // The receiver is moved into the lambda and so lives as long as the coroutine, while got and
    // closed are captured by reference and must outlast it.
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            for (;;) {
                auto r = co_await rx.recv();
                if (r.is_closed()) {
                    closed = true;
                    co_return;
                }
                // Taking the value without checking for a lag works because no more than two
                // values are ever unread here, with a capacity of 4.
                got.push_back(r.value());
            }
        },
        asio::detached);
    // The first drain starts the coroutine and lets it park in recv, so the send below meets a
    // waiting receiver.
    drain(ctx);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(tx.send(7), 1u);
    EXPECT_TRUE(got.empty());  // delivered through the executor, not inline
    drain(ctx);
    EXPECT_EQ(got, (std::vector<int>{7}));
    tx.send(8);
    tx.send(9);
    drain(ctx);
    EXPECT_EQ(got, (std::vector<int>{7, 8, 9}));
    EXPECT_FALSE(closed);
    { auto gone = std::move(tx); }
    drain(ctx);
    EXPECT_TRUE(closed);
}

TEST(Broadcast, SeveralWaitingReceiversAllWake) {
    asio::io_context ctx;
    auto [tx, rx] = make_broadcast<int>(4);
    std::vector<BroadcastReceiver<int>> receivers;
    receivers.push_back(std::move(rx));
    receivers.push_back(tx.subscribe());
    receivers.push_back(tx.subscribe());
    // No sent value is -1, so a receiver that was not woken shows up in the final comparison.
    std::vector<int> got(3, -1);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        // Binding the handler to ctx makes it run inside drain. The index is captured by value
        // because the loop variable is gone by then.
        receivers[i].async_recv(asio::bind_executor(ctx, [&got, i](boost::system::error_code ec, BroadcastRecv<int> r) {
            ASSERT_FALSE(ec);
            got[i] = r.value();
        }));
    }
    drain(ctx);
    EXPECT_EQ(tx.send(42), 3u);
    drain(ctx);
    EXPECT_EQ(got, (std::vector<int>{42, 42, 42}));
}

TEST(Broadcast, CancelledRecvCompletesWithOperationAborted) {
    asio::io_context ctx;
    auto [tx, rx] = make_broadcast<int>(4);
    asio::cancellation_signal signal;
    // Left empty until the handler runs, which tells "not completed" apart from "completed without
    // an error".
    std::optional<boost::system::error_code> result;
    rx.async_recv(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(ctx, [&](boost::system::error_code ec, BroadcastRecv<int>) { result = ec; })));
    drain(ctx);
    signal.emit(asio::cancellation_type::terminal);
    drain(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, asio::error::operation_aborted);

    // The value sent afterwards is still there for the next receive.
    tx.send(5);
    // The cancelled receive must not use up a place in the stream: the receiver still gets the
    // next value itself.
    auto r = rx.try_recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r.value(), 5);
}

TEST(Broadcast, ContextShutdownDestroysWaitingReceiver) {
    auto [tx, rx] = make_broadcast<int>(4);
    // A marker owned by the coroutine's lambda. The weak pointer can expire only when the lambda,
    // and with it the receiver, has been destroyed.
    auto watch = std::make_shared<int>(0);
    std::weak_ptr<int> weak = watch;
    {
        asio::io_context ctx;
        asio::co_spawn(
            ctx,
            [rx = std::move(rx), watch = std::move(watch)]() mutable -> asio::awaitable<void> {
                auto r = co_await rx.recv();
                (void)r;
            },
            asio::detached);
        drain(ctx);
        // The suspended coroutine still owns the receiver, so it goes on being counted.
        EXPECT_EQ(tx.receiver_count(), 1u);
    }
    // Destroying the context destroyed the parked coroutine and the receiver in it. The sender
    // outlives both and must find itself without receivers, not with a waiter that no longer
    // exists.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(tx.receiver_count(), 0u);
    EXPECT_EQ(tx.send(1), 0u);
}

TEST(Broadcast, WaitForRoomEndsOnceTheSlowestReceiverHasCaughtUp) {
    asio::io_context ctx;
    auto [tx, fast] = make_broadcast<int>(8);
    auto slow = tx.subscribe();
    for (int i = 0; i < 6; ++i) tx.send(i);
    // With the fast receiver at 0 unread, the slow one with 6 alone decides when there is room.
    drain_values(fast);
    EXPECT_EQ(tx.slowest_backlog(), 6u);
    int woken = 0;
    // The wait ends when the slowest backlog is below the given number. For 4 that takes three
    // reads: 6, 5, 4 and then 3.
    tx.async_wait_room(4, asio::bind_executor(ctx, [&](boost::system::error_code ec, bool) {
        EXPECT_FALSE(ec);
        ++woken;
    }));
    drain(ctx);
    EXPECT_EQ(woken, 0);
    // Reading two leaves four to read: not fewer than four yet.
    ASSERT_TRUE(slow.try_recv().has_value());
    ASSERT_TRUE(slow.try_recv().has_value());
    drain(ctx);
    EXPECT_EQ(woken, 0);
    ASSERT_TRUE(slow.try_recv().has_value());
    drain(ctx);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(tx.slowest_backlog(), 3u);

    // Room that is there already is given at once; a receiver that leaves
    // leaves room too.
    tx.async_wait_room(4, asio::bind_executor(ctx, [&](boost::system::error_code, bool) { ++woken; }));
    drain(ctx);
    EXPECT_EQ(woken, 2);
    // The slow receiver still had 3 unread, so it now has 9 outstanding and the fast one 6.
    // Dropping the slow one leaves 6, which is not below 2, and only emptying the fast one ends
    // the wait.
    for (int i = 0; i < 6; ++i) tx.send(i);
    tx.async_wait_room(2, asio::bind_executor(ctx, [&](boost::system::error_code, bool) { ++woken; }));
    drain(ctx);
    EXPECT_EQ(woken, 2);
    { auto gone = std::move(slow); }
    drain(ctx);
    EXPECT_EQ(woken, 2);  // the fast one has six to read as well
    drain_values(fast);
    drain(ctx);
    EXPECT_EQ(woken, 3);
}

TEST(Broadcast, CancelledWaitForRoomCompletesWithOperationAborted) {
    asio::io_context ctx;
    auto [tx, rx] = make_broadcast<int>(4);
    for (int i = 0; i < 4; ++i) tx.send(i);
    asio::cancellation_signal signal;
    std::optional<boost::system::error_code> result;
    // Room for 1 means that nothing may be unread. With four values waiting, the operation has to
    // park, so it is still pending when the signal is emitted.
    tx.async_wait_room(1, asio::bind_cancellation_slot(
                              signal.slot(), asio::bind_executor(ctx, [&](boost::system::error_code ec, bool) {
                                  result = ec;
                              })));
    drain(ctx);
    EXPECT_FALSE(result.has_value());
    signal.emit(asio::cancellation_type::terminal);
    drain(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, asio::error::operation_aborted);
    // Reading afterwards wakes nobody who has gone.
    EXPECT_EQ(drain_values(rx).size(), 4u);
}

// Value i is the i-th one sent, counting from 0, so the number of values accounted for is also the
// next value due. After 0 to 9 and a report of 5 lost, the count is 15 and the next value must be
// 15. Losses are allowed here, but wrong counts, repeats and gaps are not.
TEST(Broadcast, StressEveryReceiverSeesAnOrderedAccountOfAllValues) {
    constexpr int kValues = 3000;
    constexpr int kReceivers = 4;
    asio::io_context ctx;
    auto [tx, rx] = make_broadcast<int>(256);
    std::vector<BroadcastReceiver<int>> receivers;
    receivers.push_back(std::move(rx));
    for (int i = 1; i < kReceivers; ++i) {
        receivers.push_back(tx.subscribe());
    }
    // Atomic because the coroutines run on several threads at once and share these counters.
    std::atomic<int> failures{0};
    std::atomic<int> finished{0};
    // All receivers were subscribed before the sender is spawned, so each has to account for all
    // 3000 values.
    for (auto& r : receivers) {
        asio::co_spawn(
            ctx,
            [&, rx = std::move(r)]() mutable -> asio::awaitable<void> {
                std::uint64_t accounted = 0;  // values received plus values reported lost
                int last = -1;
                for (;;) {
                    auto res = co_await rx.recv();
                    if (res.is_closed()) {
                        break;
                    }
                    if (res.is_lagged()) {
                        accounted += res.skipped();
                        continue;
                    }
                    if (res.value() != static_cast<int>(accounted) || res.value() <= last) {
                        failures.fetch_add(1);
                    }
                    last = res.value();
                    ++accounted;
                }
                if (accounted != static_cast<std::uint64_t>(kValues)) {
                    failures.fetch_add(1);
                }
                finished.fetch_add(1);
            },
            asio::detached);
    }
    asio::co_spawn(
        ctx,
        [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            auto ex = co_await asio::this_coro::executor;
            for (int i = 0; i < kValues; ++i) {
                tx.send(i);
                // Posting gives up the thread after the first value and then after each further
                // 64, so sending is broken into bursts and receivers get a turn between them.
                if (i % 64 == 0) {
                    co_await asio::post(ex, asio::use_awaitable);
                }
            }
            // The channel must close for the receivers to leave their loops. While one stays
            // parked, the context still has work and run_on_threads does not return.
            auto gone = std::move(tx);
        },
        asio::detached);
    run_on_threads(ctx, 4);
    // An exception in a detached coroutine is dropped silently, so the count of finished receivers
    // is needed to show that each one reached its end.
    EXPECT_EQ(finished.load(), kReceivers);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
