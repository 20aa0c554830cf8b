/*
 * Exercises a channel with many senders and one receiver, in an unbounded form whose send returns
 * at once and a bounded form whose send waits for room. The end of the stream is an empty optional
 * on the receiving side and false on the sending side, while an error code is kept for
 * cancellation. Handles are dropped by moving them into a short-lived local, because a structured
 * binding cannot be destroyed early. Parked operations are driven step by step with drain, and the
 * multi-threaded tests tag each value with its producer and a running number to check the order.
 */
#include <corvane/async/mpsc.hpp>

#include "async/async_test_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using corvane::async::ChannelReceiver;
using corvane::async::ChannelSender;
using corvane::async::make_channel;
using corvane::async::make_unbounded;
using corvane::async::UnboundedReceiver;
using corvane::async::UnboundedSender;
using corvane::async::testing::drain;
using corvane::async::testing::run_on_threads;

namespace {

TEST(Unbounded, DeliversInSendOrder) {
    auto [tx, rx] = make_unbounded<int>();
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(tx.send(i));
    }
    EXPECT_EQ(rx.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        auto v = rx.try_recv();
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, i);
    }
    // The queue is empty but tx is still alive, so the receiver finds no value and yet does not
    // count as closed.
    EXPECT_FALSE(rx.try_recv());
    EXPECT_FALSE(rx.is_closed());
}

TEST(Unbounded, RecvEndsWithNulloptAfterAllSendersDropAndQueueDrains) {
    asio::io_context ctx;
    auto [tx, rx] = make_unbounded<std::string>();
    // A copy is a second sender, so the channel stays open until both have been dropped.
    auto tx2 = tx;
    tx.send("a");
    tx2.send("b");
    { auto gone = std::move(tx); }
    { auto gone = std::move(tx2); }
    // Closed here means that nothing more can arrive, not that nothing is left: two values are
    // still queued. It is checked now because rx is moved into the coroutine next.
    EXPECT_TRUE(rx.is_closed());
    std::vector<std::optional<std::string>> got;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            // Four receives for two values: the third finds the end and the fourth shows that
            // asking again gives the same answer instead of parking.
            for (int i = 0; i < 4; ++i) {
                got.push_back(co_await rx.recv());
            }
        },
        asio::detached);
    ctx.run();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "a");
    EXPECT_EQ(got[1], "b");
    EXPECT_EQ(got[2], std::nullopt);
    EXPECT_EQ(got[3], std::nullopt);
}

TEST(Unbounded, ParkedRecvWakesOnSendAndOnLastSenderDrop) {
    asio::io_context ctx;
    auto [tx, rx] = make_unbounded<int>();
    std::vector<std::optional<int>> got;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            for (;;) {
                auto v = co_await rx.recv();
                got.push_back(v);
                if (!v) {
                    co_return;
                }
            }
        },
        asio::detached);
    drain(ctx);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(got.empty());  // completion is posted
    drain(ctx);
    // The value has been delivered and the loop is parked in its second recv, so dropping the last
    // sender has a waiter to wake.
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1}));
    { auto gone = std::move(tx); }
    drain(ctx);
    EXPECT_EQ(got, (std::vector<std::optional<int>>{1, std::nullopt}));
}

TEST(Unbounded, CloseAndDropOfReceiverFailSends) {
    struct Case {
        const char* name;
        bool drop;  // drop the receiver instead of closing it
    };
    for (const Case c : {Case{"close", false}, Case{"drop", true}}) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_unbounded<int>();
        EXPECT_TRUE(tx.send(1));
        EXPECT_FALSE(tx.is_closed());
        // Both ways of leaving make later sends fail, but only after close() is there still a
        // receiver to read from, so the reads below are limited to that case.
        if (c.drop) {
            auto gone = std::move(rx);
        } else {
            rx.close();
        }
        EXPECT_TRUE(tx.is_closed());
        EXPECT_FALSE(tx.send(2));
        if (!c.drop) {
            // What was queued before close() can still be read.
            EXPECT_EQ(rx.try_recv(), 1);
            EXPECT_EQ(rx.try_recv(), std::nullopt);
            EXPECT_TRUE(rx.is_closed());
        }
    }
}

TEST(Unbounded, ReceiverClosedCallbackRunsOnceWhenTheReceiverLeaves) {
    struct Case {
        const char* name;
        bool close_first;     // close() before the receiver is dropped
        bool register_late;   // the callback is registered after the receiver left
    };
    // In the first case the callback fires when the receiver is destroyed. In the second it fires
    // at close() and the later drop must not repeat it. In the third it fires during registration.
    for (const Case c : {Case{"drop", false, false}, Case{"close then drop", true, false},
                         Case{"already gone", false, true}}) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = make_unbounded<int>();
        int calls = 0;
        if (!c.register_late) {
            tx.on_receiver_closed([&] { ++calls; });
        }
        if (c.close_first) {
            rx.close();
            EXPECT_EQ(calls, 1);
        }
        { auto gone = std::move(rx); }
        if (c.register_late) {
            EXPECT_EQ(calls, 0);
            // The receiver has already left and no event is still to come, so the callback has to
            // run inside this call. No context is involved that could run it later.
            tx.on_receiver_closed([&] { ++calls; });
        }
        EXPECT_EQ(calls, 1);
    }
    // Senders that all went away leave the receiver open: no call.
    int calls = 0;
    {
        // Only tx is dropped inside the block. rx lives until the closing brace, and its
        // destruction there accounts for the single call counted afterwards.
        auto [tx, rx] = make_unbounded<int>();
        tx.on_receiver_closed([&] { ++calls; });
        { auto gone = std::move(tx); }
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);  // until the receiver itself goes
}

TEST(Unbounded, ManyProducersKeepPerProducerOrder) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    auto [tx, rx] = make_unbounded<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // The init-capture gives each thread a sender of its own, which is dropped when the thread
        // is done with the lambda. The lambda is not mutable, so send has to work on a const
        // sender.
        producers.emplace_back([p, tx = tx] {
            for (int i = 0; i < kPerProducer; ++i) {
                tx.send({p, i});
            }
        });
    }
    { auto gone = std::move(tx); }

    asio::io_context ctx;
    // Plain types are enough for these three: one coroutine writes them, and the test reads them
    // after run_on_threads has returned.
    std::map<int, int> next;
    int total = 0;
    bool ordered = true;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            // The loop ends on the empty optional, which arrives only once the four threads and
            // the test itself have dropped their senders. A sender kept in the test would leave
            // this receive parked.
            while (auto v = co_await rx.recv()) {
                // A new map entry starts at 0, the first number of each producer. After {2, 4} the
                // entry for producer 2 is 5, so {2, 5} is in order while {2, 6} clears the flag.
                // Values of different producers may interleave freely.
                if (next[v->first] != v->second) {
                    ordered = false;
                }
                next[v->first] = v->second + 1;
                ++total;
            }
        },
        asio::detached);
    run_on_threads(ctx, 4);  // ends once every producer thread has dropped its sender
    // Destroying a std::thread that is still joinable terminates the program, so all of them are
    // joined before the vector goes out of scope.
    for (auto& t : producers) {
        t.join();
    }
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, kProducers * kPerProducer);
}

TEST(Unbounded, CancelledRecvLeavesLaterValuesInPlace) {
    asio::io_context ctx;
    auto [tx, rx] = make_unbounded<int>();
    asio::cancellation_signal signal;
    std::optional<boost::system::error_code> result;
    rx.async_recv(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(ctx, [&](boost::system::error_code ec, std::optional<int>) { result = ec; })));
    drain(ctx);
    signal.emit(asio::cancellation_type::terminal);
    drain(ctx);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, asio::error::operation_aborted);
    // Sent after the cancelled receive has completed, so the value has to stay in the queue for
    // try_recv instead of going to the handler that gave up.
    EXPECT_TRUE(tx.send(3));
    EXPECT_EQ(rx.try_recv(), 3);
}

TEST(Bounded, TrySendHonoursCapacity) {
    for (std::size_t capacity : {1u, 2u, 5u}) {
        SCOPED_TRACE(capacity);
        auto [tx, rx] = make_channel<std::string>(capacity);
        EXPECT_EQ(tx.capacity(), capacity);
        for (std::size_t i = 0; i < capacity; ++i) {
            EXPECT_TRUE(tx.try_send(std::to_string(i)));
        }
        std::string extra = "extra";
        // std::move is only a cast, and a refused try_send must not take the string. The caller
        // can therefore offer the same object again, as happens once a slot is free.
        EXPECT_FALSE(tx.try_send(std::move(extra)));
        EXPECT_EQ(extra, "extra");  // untouched on failure
        EXPECT_EQ(rx.try_recv(), "0");
        EXPECT_TRUE(tx.try_send(std::move(extra)));
        rx.close();
        EXPECT_FALSE(tx.try_send("late"));
        // The queue was filled again before close(), so this is the check that tells a closed
        // channel from one that is merely full.
        EXPECT_TRUE(tx.is_closed());
    }
}

TEST(Bounded, SenderWaitsWhileFull) {
    asio::io_context ctx;
    auto [tx, rx] = make_channel<int>(2);
    int sent = 0;
    bool done = false;
    asio::co_spawn(
        ctx,
        [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(co_await tx.send(i));
                ++sent;
            }
            done = true;
        },
        asio::detached);
    drain(ctx);
    // With capacity 2 the sends of 0 and 1 complete at once, and the coroutine is suspended in the
    // send of 2.
    EXPECT_EQ(sent, 2);  // the third send is parked
    EXPECT_EQ(rx.size(), 2u);

    std::vector<int> got;
    for (int step = 0; step < 5; ++step) {
        auto v = rx.try_recv();
        ASSERT_TRUE(v);
        got.push_back(*v);
        // A receive frees a slot for the parked value, and this drain lets the coroutine go on to
        // its next send. Without it the sends of 3 and 4 would never start, and the fourth
        // try_recv would find nothing.
        drain(ctx);
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(rx.is_closed());  // the sender coroutine finished and dropped its sender
    EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Bounded, BlockedSendersAreServedInOrder) {
    asio::io_context ctx;
    auto [tx, rx] = make_channel<int>(1);
    // Fills the only slot, so the three sends that follow have to park.
    ASSERT_TRUE(tx.try_send(0));
    std::vector<int> completed;
    for (int i = 1; i <= 3; ++i) {
        tx.async_send(i, asio::bind_executor(ctx, [&completed, i](boost::system::error_code ec, bool ok) {
            EXPECT_FALSE(ec);
            EXPECT_TRUE(ok);
            completed.push_back(i);
        }));
    }
    drain(ctx);
    EXPECT_TRUE(completed.empty());
    EXPECT_FALSE(tx.try_send(99));  // does not overtake the parked senders
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) {
        // The dereference is unchecked because each receive moves the next parked value into the
        // freed slot: taking 0 brings in 1, taking 1 brings in 2, and so on through all four
        // rounds.
        got.push_back(*rx.try_recv());
        drain(ctx);
    }
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(completed, (std::vector<int>{1, 2, 3}));
}

TEST(Bounded, DroppingReceiverWakesBlockedSendersWithFalse) {
    struct Case {
        const char* name;
        bool drop;
    };
    for (const Case c : {Case{"drop", true}, Case{"close", false}}) {
        SCOPED_TRACE(c.name);
        asio::io_context ctx;
        auto [tx, rx] = make_channel<int>(1);
        std::vector<bool> results;
        asio::co_spawn(
            ctx,
            [&, tx = tx]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < 3; ++i) {
                    results.push_back(co_await tx.send(i));
                }
            },
            asio::detached);
        drain(ctx);
        // The send of 0 took the only slot and the send of 1 is parked, so one result is recorded
        // before the receiver leaves.
        EXPECT_EQ(results, (std::vector<bool>{true}));
        if (c.drop) {
            auto gone = std::move(rx);
        } else {
            rx.close();
        }
        drain(ctx);
        // The first false comes from the parked send being woken, the second from a send started
        // on a channel that is already closed. Neither throws, or the coroutine would have ended
        // before pushing its result.
        EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
        if (!c.drop) {
            // Closing refuses new values but keeps the queued one readable. In the drop case rx
            // has been moved from, so it is not read.
            EXPECT_EQ(rx.try_recv(), 0);
        }
    }
}

TEST(Bounded, ParkedRecvTakesHandOffFromSender) {
    asio::io_context ctx;
    auto [tx, rx] = make_channel<int>(1);
    std::optional<int> got;
    rx.async_recv(asio::bind_executor(ctx, [&](boost::system::error_code ec, std::optional<int> v) {
        EXPECT_FALSE(ec);
        got = v;
    }));
    drain(ctx);
    // Succeeds without using the single slot, because a receive is already waiting for the value.
    EXPECT_TRUE(tx.try_send(8));
    EXPECT_EQ(rx.size(), 0u);  // handed straight to the parked receive
    drain(ctx);
    EXPECT_EQ(got, 8);
}

TEST(Bounded, CancelledSendDropsItsValueOnly) {
    asio::io_context ctx;
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    asio::cancellation_signal signal;
    std::optional<boost::system::error_code> result;
    tx.async_send(2, asio::bind_cancellation_slot(signal.slot(), asio::bind_executor(ctx, [&](boost::system::error_code ec, bool) {
                                                        result = ec;
                                                    })));
    bool third = false;
    tx.async_send(3, asio::bind_executor(ctx, [&](boost::system::error_code ec, bool ok) { third = !ec && ok; }));
    drain(ctx);
    // Withdraws the value 2 from between its neighbours. The slot is still taken by 1, so the send
    // of 3 stays parked until 1 is received.
    signal.emit(asio::cancellation_type::terminal);
    drain(ctx);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, asio::error::operation_aborted);
    EXPECT_EQ(rx.try_recv(), 1);
    drain(ctx);
    EXPECT_TRUE(third);
    // Getting 3 straight after 1 shows that the cancelled 2 never entered the queue.
    EXPECT_EQ(rx.try_recv(), 3);
}

// A receive that finds a value (or the end) and a send that finds room (or
// a closed channel) are decided at once, but their handlers still run only
// from the context, never inside the call; a receive that finds nothing
// parks and is woken by the next send.
TEST(Bounded, DecidedOperationsCompletePostedNeverInline) {
    asio::io_context ctx;
    auto [tx, rx] = make_channel<int>(2);
    // One value in a channel of capacity 2, so the receive and the send that follow can both be
    // decided without parking.
    ASSERT_TRUE(tx.try_send(4));
    std::vector<std::string> seen;
    rx.async_recv(asio::bind_executor(ctx, [&](boost::system::error_code ec, std::optional<int> v) {
        seen.push_back("recv " + std::to_string(!ec && v ? *v : -1));
    }));
    tx.async_send(5, asio::bind_executor(ctx, [&](boost::system::error_code ec, bool ok) {
        seen.push_back(std::string("send ") + (!ec && ok ? "ok" : "failed"));
    }));
    EXPECT_TRUE(seen.empty());  // nothing ran inside the calls
    drain(ctx);
    // The handlers run in the order in which the operations were started.
    EXPECT_EQ(seen, (std::vector<std::string>{"recv 4", "send ok"}));
    // The receive had taken 4, so the value 5 is what the posted send left in the queue.
    EXPECT_EQ(rx.try_recv(), 5);

    seen.clear();
    rx.async_recv(asio::bind_executor(ctx, [&](boost::system::error_code ec, std::optional<int> v) {
        seen.push_back("recv " + std::to_string(!ec && v ? *v : -1));
    }));
    drain(ctx);
    EXPECT_TRUE(seen.empty());  // parked: nothing queued
    ASSERT_TRUE(tx.try_send(6));
    EXPECT_TRUE(seen.empty());
    drain(ctx);
    EXPECT_EQ(seen, (std::vector<std::string>{"recv 6"}));

    seen.clear();
    tx = ChannelSender<int>{};  // every sender gone: a receive finds the end
    rx.async_recv(asio::bind_executor(ctx, [&](boost::system::error_code ec, std::optional<int> v) {
        seen.push_back(!ec && !v ? "end" : "value");
    }));
    EXPECT_TRUE(seen.empty());
    drain(ctx);
    EXPECT_EQ(seen, (std::vector<std::string>{"end"}));
}

TEST(Bounded, ContextShutdownDestroysParkedSenderAndReceiver) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.try_send(0));
    // Two channels park the two sides separately: the first is full, so its sender waits, and this
    // one is empty, so its receiver waits.
    auto [tx2, rx2] = make_channel<int>(1);
    {
        asio::io_context ctx;
        asio::co_spawn(
            ctx, [tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(1); }, asio::detached);
        asio::co_spawn(
            ctx, [rx2 = std::move(rx2)]() mutable -> asio::awaitable<void> { co_await rx2.recv(); }, asio::detached);
        drain(ctx);
    }
    // The parked coroutines are gone: their sender copy and receiver with them.
    EXPECT_EQ(rx.try_recv(), 0);
    // The value 1 belonged to the parked send and went with its coroutine. The outer tx is still
    // alive, so the empty result means an empty queue and not the end.
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    // The only receiver had been moved into the destroyed coroutine, so the sender has to find the
    // channel closed.
    EXPECT_TRUE(tx2.is_closed());
}

TEST(Bounded, StressManyProducersOneConsumer) {
    constexpr int kProducers = 8;
    constexpr int kPerProducer = 500;
    asio::io_context ctx;
    // Eight producers share four slots, so sends can find the channel full and have to wait under
    // load.
    auto [tx, rx] = make_channel<std::pair<int, int>>(4);
    std::atomic<int> send_failures{0};
    for (int p = 0; p < kProducers; ++p) {
        asio::co_spawn(
            ctx,
            [&, p, tx = tx]() mutable -> asio::awaitable<void> {
                for (int i = 0; i < kPerProducer; ++i) {
                    // A send gives false only when the receiver has left. The consumer reads until
                    // the end, so no send may fail here.
                    if (!co_await tx.send({p, i})) {
                        send_failures.fetch_add(1);
                    }
                }
            },
            asio::detached);
    }
    { auto gone = std::move(tx); }
    // Holds the next number expected from each producer, indexed by producer. Only the consumer
    // coroutine touches it while the context runs.
    std::vector<int> next(kProducers, 0);
    int total = 0;
    bool ordered = true;
    asio::co_spawn(
        ctx,
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            // Each producer drops its sender copy when it finishes and the original is already
            // gone, so the end arrives after the last of the 8 * 500 values.
            while (auto v = co_await rx.recv()) {
                if (next[v->first] != v->second) {
                    ordered = false;
                }
                next[v->first] = v->second + 1;
                ++total;
            }
        },
        asio::detached);
    run_on_threads(ctx, 4);
    EXPECT_EQ(send_failures.load(), 0);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(total, kProducers * kPerProducer);
}

}  // namespace

// A receive parked on a strand and completed from another thread, with the
// context destroyed the moment its run() returns: the completing thread must
// be done with the context by then. Repeated, because the window is short.
TEST(Unbounded, ContextDestroyedRightAfterACrossThreadCompletion) {
    for (int round = 0; round < 400; ++round) {
        auto [tx, rx] = make_unbounded<int>();
        std::optional<int> got;
        // Set just before the receive starts, not once it has parked. The send may therefore come
        // before or after the parking, and got must be 7 either way.
        std::atomic<bool> parked{false};
        // Declared outside the block because the thread may still be inside send when run()
        // returns. It is joined only after the context has been destroyed, which is the overlap
        // this test is after.
        std::thread sender;
        {
            asio::io_context ctx;
            auto strand = asio::make_strand(ctx);
            asio::co_spawn(
                strand,
                [&]() -> asio::awaitable<void> {
                    parked = true;
                    got = co_await rx.recv();
                },
                asio::detached);
            sender = std::thread([&parked, tx = std::move(tx)]() mutable {
                while (!parked) std::this_thread::yield();
                tx.send(7);
            });
            ctx.run();
        }  // destroyed as soon as run() returns
        sender.join();
        ASSERT_EQ(got, std::optional<int>(7)) << round;
    }
}
