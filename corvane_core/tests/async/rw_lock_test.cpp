/*
 * Exercises a reader-writer lock that owns the value it protects and gives access to it only
 * through guards. Readers share the lock and writers hold it alone, and both kinds wait in one
 * queue, so a waiting writer holds back readers that come after it. The tests set up a holder,
 * park waiters on an io_context with drain, then drop a guard, cancel a waiter or destroy the
 * context and check who gets in. The final test runs writers and readers on four threads against a
 * pair whose halves must match whenever no writer is inside.
 */
#include <corvane/async/rw_lock.hpp>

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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using corvane::async::AsyncRwLock;
using corvane::async::testing::drain;
using corvane::async::testing::run_on_threads;

namespace {

using Lock = AsyncRwLock<std::vector<int>>;

TEST(AsyncRwLock, ReadersShareAndWritersExclude) {
    Lock lock(std::vector<int>{1, 2, 3});
    auto r1 = lock.try_read();
    auto r2 = lock.try_read();
    ASSERT_TRUE(r1 && r2);
    // The first dereference reaches the guard inside the optional and the second the value it
    // protects, hence the doubled operators in these tests.
    EXPECT_EQ((*r1)->size(), 3u);
    EXPECT_EQ((**r2)[0], 1);
    EXPECT_EQ(lock.readers(), 2u);
    EXPECT_FALSE(lock.try_write());
    r1.reset();
    // One of the two readers is gone but r2 still holds the lock, so a writer must go on being
    // refused.
    EXPECT_FALSE(lock.try_write());
    // Gives the read lock back early while r2 itself stays engaged, which brings the reader count
    // to 0.
    r2->unlock();
    EXPECT_EQ(lock.readers(), 0u);

    auto w = lock.try_write();
    ASSERT_TRUE(w);
    (*w)->push_back(4);
    EXPECT_TRUE(lock.write_locked());
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
    // The write guard has to go before the next try_read, which would be refused while it is held.
    w.reset();
    auto r = lock.try_read();
    ASSERT_TRUE(r);
    EXPECT_EQ(**r, (std::vector<int>{1, 2, 3, 4}));
}

TEST(AsyncRwLock, InPlaceAndDefaultConstruction) {
    // The arguments after std::in_place go to the string's own constructor: three times 'x' gives
    // "xxx".
    AsyncRwLock<std::string> s(std::in_place, 3, 'x');
    // The guard is a temporary that unlocks once the comparison is done.
    EXPECT_EQ(**s.try_read(), "xxx");
    AsyncRwLock<int> i;
    EXPECT_EQ(**i.try_read(), 0);
}

TEST(AsyncRwLock, GuardKeepsStateAliveAfterLockIsGone) {
    std::optional<AsyncRwLock<int>::WriteGuard> guard;
    {
        // The lock is destroyed at the end of the block while the guard, declared outside, still
        // holds it. The write and the unlock that follow work on state that the guard has to keep
        // alive.
        auto lock = std::make_shared<AsyncRwLock<int>>(5);
        guard = lock->try_write();
    }
    ASSERT_TRUE(guard && guard->held());
    **guard = 6;
    EXPECT_EQ(**guard, 6);
    guard.reset();
}

TEST(AsyncRwLock, WriterWaitsForReadersThenRuns) {
    asio::io_context ctx;
    auto lock = std::make_shared<Lock>();
    auto reader = lock->try_read();
    ASSERT_TRUE(reader);
    bool wrote = false;
    asio::co_spawn(
        ctx,
        [lock, &wrote]() -> asio::awaitable<void> {
            auto w = co_await lock->write();
            w->push_back(1);
            wrote = true;
        },
        asio::detached);
    drain(ctx);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(lock->waiters(), 1u);
    reader.reset();
    drain(ctx);
    EXPECT_TRUE(wrote);
    // try_read can succeed only because the writer coroutine has finished and dropped its guard.
    // The unchecked dereference depends on that.
    EXPECT_EQ((*lock->try_read())->size(), 1u);
}

TEST(AsyncRwLock, WaitingWriterBlocksLaterReaders) {
    asio::io_context ctx;
    auto lock = std::make_shared<Lock>();
    auto first_reader = lock->try_read();
    ASSERT_TRUE(first_reader);
    std::vector<std::string> events;
    asio::co_spawn(
        ctx,
        [lock, &events]() -> asio::awaitable<void> {
            auto w = co_await lock->write();
            events.push_back("writer");
            w->push_back(7);
        },
        asio::detached);
    drain(ctx);
    // Not admitted even though only readers hold the lock: a writer is queued.
    EXPECT_FALSE(lock->try_read());
    for (int i = 0; i < 2; ++i) {
        asio::co_spawn(
            ctx,
            [lock, &events, i]() -> asio::awaitable<void> {
                auto r = co_await lock->read();
                // Records the size that the reader sees. A suffix of ":1" proves that the writer's
                // push_back came first, since the vector starts empty.
                events.push_back("reader" + std::to_string(i) + ":" + std::to_string(r->size()));
            },
            asio::detached);
    }
    drain(ctx);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(lock->waiters(), 3u);

    // Frees the lock for the writer at the head of the queue. Its guard goes when its coroutine
    // ends, and that lets in the two readers behind it.
    first_reader.reset();
    drain(ctx);
    EXPECT_EQ(events, (std::vector<std::string>{"writer", "reader0:1", "reader1:1"}));
}

TEST(AsyncRwLock, QueuedReadersAreAdmittedTogether) {
    asio::io_context ctx;
    auto lock = std::make_shared<Lock>();
    auto writer = lock->try_write();
    ASSERT_TRUE(writer);
    // Keeps the guards beyond their handlers so that the three read locks are held at the same
    // time. Dropped in the handlers, they would leave readers() at 0.
    std::vector<Lock::ReadGuard> guards;
    for (int i = 0; i < 3; ++i) {
        lock->async_read(asio::bind_executor(ctx, [&guards](boost::system::error_code ec, Lock::ReadGuard g) {
            EXPECT_FALSE(ec);
            guards.push_back(std::move(g));
        }));
    }
    drain(ctx);
    EXPECT_TRUE(guards.empty());
    writer.reset();
    drain(ctx);
    EXPECT_EQ(guards.size(), 3u);
    EXPECT_EQ(lock->readers(), 3u);
    guards.clear();
    EXPECT_EQ(lock->readers(), 0u);
}

TEST(AsyncRwLock, CancellingQueuedWriterLetsReadersBehindItIn) {
    asio::io_context ctx;
    auto lock = std::make_shared<Lock>();
    auto reader = lock->try_read();
    ASSERT_TRUE(reader);
    asio::cancellation_signal signal;
    std::optional<boost::system::error_code> writer_result;
    lock->async_write(asio::bind_cancellation_slot(
        signal.slot(),
        asio::bind_executor(ctx, [&](boost::system::error_code ec, Lock::WriteGuard) { writer_result = ec; })));
    bool late_reader_in = false;
    // Keeps the second read lock after its handler returns, so that readers() counts it together
    // with the first reader.
    Lock::ReadGuard late_guard;
    lock->async_read(asio::bind_executor(ctx, [&](boost::system::error_code ec, Lock::ReadGuard g) {
        late_reader_in = !ec && g.held();
        late_guard = std::move(g);
    }));
    drain(ctx);
    EXPECT_FALSE(late_reader_in);
    // No guard is released here, so withdrawing the writer must itself cause the queue to be
    // looked at again. Otherwise the reader behind it would go on waiting although only a reader
    // holds the lock.
    signal.emit(asio::cancellation_type::terminal);
    drain(ctx);
    ASSERT_TRUE(writer_result);
    EXPECT_EQ(*writer_result, asio::error::operation_aborted);
    EXPECT_TRUE(late_reader_in);
    EXPECT_EQ(lock->readers(), 2u);
    EXPECT_FALSE(lock->write_locked());
}

TEST(AsyncRwLock, ContextShutdownDestroysQueuedWaiter) {
    auto lock = std::make_shared<Lock>();
    auto writer = lock->try_write();
    {
        asio::io_context ctx;
        asio::co_spawn(
            ctx, [lock]() -> asio::awaitable<void> { auto r = co_await lock->read(); }, asio::detached);
        drain(ctx);
        EXPECT_EQ(lock->waiters(), 1u);
    }
    EXPECT_EQ(lock->waiters(), 0u);
    EXPECT_EQ(lock.use_count(), 1);
    writer.reset();
    // With the queued reader gone and the write guard dropped, nothing may hold the lock. A read
    // lock granted to the destroyed coroutine would make this attempt fail.
    EXPECT_TRUE(lock->try_write());
}

TEST(AsyncRwLock, StressWritersAreExclusiveAndReadersSeeConsistentState) {
    constexpr int kWriters = 8;
    constexpr int kReaders = 8;
    constexpr int kRounds = 50;
    asio::io_context ctx;
    // Both halves start equal, and each writer raises both under one guard, so they may differ
    // only while a writer is inside.
    auto lock = std::make_shared<AsyncRwLock<std::pair<int, int>>>(std::pair<int, int>{0, 0});
    std::atomic<int> writers_inside{0};
    std::atomic<int> violations{0};
    for (int w = 0; w < kWriters; ++w) {
        asio::co_spawn(
            ctx,
            [&, lock]() -> asio::awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                for (int i = 0; i < kRounds; ++i) {
                    auto g = co_await lock->write();
                    // fetch_add returns how many writers were already inside, so any value but 0
                    // means that two of them overlap.
                    if (writers_inside.fetch_add(1) != 0) {
                        violations.fetch_add(1);
                    }
                    ++g->first;
                    // During this suspension the pair reads (n + 1, n), so a reader let in now
                    // would see unequal halves and count a violation.
                    co_await asio::post(ex, asio::use_awaitable);  // hold it across a suspension
                    ++g->second;
                    writers_inside.fetch_sub(1);
                }
            },
            asio::detached);
    }
    for (int r = 0; r < kReaders; ++r) {
        asio::co_spawn(
            ctx,
            [&, lock]() -> asio::awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                for (int i = 0; i < kRounds; ++i) {
                    auto g = co_await lock->read();
                    if (writers_inside.load() != 0 || g->first != g->second) {
                        violations.fetch_add(1);
                    }
                    // The read guard is held across this suspension, so readers can overlap and
                    // writers have to queue behind them.
                    co_await asio::post(ex, asio::use_awaitable);
                }
            },
            asio::detached);
    }
    run_on_threads(ctx, 4);
    EXPECT_EQ(violations.load(), 0);
    auto g = lock->try_read();
    ASSERT_TRUE(g);
    // 8 writers with 50 rounds each give 400 in both halves. A smaller number would mean that an
    // increment was lost to overlapping writers.
    EXPECT_EQ((*g)->first, kWriters * kRounds);
    EXPECT_EQ((*g)->second, kWriters * kRounds);
}

}  // namespace
