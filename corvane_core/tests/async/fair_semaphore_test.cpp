/*
 * Exercises a counting semaphore whose waiters queue in arrival order, through its non-blocking,
 * coroutine and callback forms of acquire. The single-threaded tests that use an io_context start
 * an operation, call drain to let it park, check the waiter and permit counts, then trigger a
 * release, a cancellation or a teardown. A hand-over shows in the counts at once, while the
 * handler or coroutine that receives it waits for the context, so many checks sit between the
 * trigger and the next drain. The last two tests run the context on four threads and judge the
 * totals only after run_on_threads returns.
 */
#include <corvane/async/fair_semaphore.hpp>

#include "async/async_test_support.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace asio = boost::asio;
using corvane::async::FairSemaphore;
using corvane::async::SemaphorePermit;
using corvane::async::testing::drain;
using corvane::async::testing::run_on_threads;

namespace {

// With permits = 3 the count reads 2, 1, 0 after successive acquires and the fourth attempt must
// be refused. With permits = 0 the loop is skipped, so the same refusal covers a semaphore that
// starts empty.
TEST(FairSemaphore, TryAcquireTakesExactlyTheAvailablePermits) {
    for (std::size_t permits : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(permits);
        FairSemaphore sem(permits);
        std::vector<SemaphorePermit> held;
        for (std::size_t i = 0; i < permits; ++i) {
            auto p = sem.try_acquire();
            ASSERT_TRUE(p.has_value());
            EXPECT_TRUE(p->held());
            // p dies at the end of each iteration, so the permit is moved out; left in p it would
            // go back at once and the count would not fall from one round to the next.
            held.push_back(std::move(*p));
            EXPECT_EQ(sem.available_permits(), permits - i - 1);
        }
        EXPECT_FALSE(sem.try_acquire().has_value());
        held.clear();
        EXPECT_EQ(sem.available_permits(), permits);
    }
}

TEST(FairSemaphore, PermitIsReturnedOnDestructionOrEarlyRelease) {
    FairSemaphore sem(2);
    {
        auto p = sem.try_acquire();
        ASSERT_TRUE(p);
        EXPECT_EQ(sem.available_permits(), 1u);
    }
    EXPECT_EQ(sem.available_permits(), 2u);

    auto p = sem.try_acquire();
    ASSERT_TRUE(p);
    // release() empties the permit but leaves the optional engaged, which is why held() can still
    // be asked afterwards.
    p->release();
    EXPECT_FALSE(p->held());
    EXPECT_EQ(sem.available_permits(), 2u);
    p->release();  // second release is a no-op
    EXPECT_EQ(sem.available_permits(), 2u);
}

// One permit passes from p to moved to other, and the count stays at 0 until the last owner lets
// go. A 1 any earlier would mean that a moved-from object had still given the permit back.
TEST(FairSemaphore, MovedPermitIsReturnedOnce) {
    FairSemaphore sem(1);
    auto p = sem.try_acquire();
    ASSERT_TRUE(p);
    SemaphorePermit moved = std::move(*p);
    EXPECT_FALSE(p->held());
    EXPECT_TRUE(moved.held());
    p.reset();
    EXPECT_EQ(sem.available_permits(), 0u);
    SemaphorePermit other;
    other = std::move(moved);
    EXPECT_EQ(sem.available_permits(), 0u);
    // Assigning over a held permit has to return it first, so the count rises although other
    // itself is not destroyed.
    other = SemaphorePermit();
    EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(FairSemaphore, PermitKeepsStateAliveAfterSemaphoreIsGone) {
    std::optional<SemaphorePermit> p;
    {
        // The shared_ptr is local to the block, so the semaphore is destroyed at the brace while
        // p, declared outside, still holds its permit.
        auto sem = std::make_shared<FairSemaphore>(1);
        p = sem->try_acquire();
        ASSERT_TRUE(p && p->held());
    }
    p.reset();  // must not touch freed memory
}

// Clearing held returns all the permits together. With permits = 3 that serves waiters 0 to 2, and
// the other five are served by permits that earlier coroutines return when they end. The order
// must be the same on both paths.
TEST(FairSemaphore, WaitersAreServedInArrivalOrder) {
    for (std::size_t permits : {1u, 2u, 3u}) {
        SCOPED_TRACE(permits);
        asio::io_context ctx;
        auto sem = std::make_shared<FairSemaphore>(permits);
        std::vector<SemaphorePermit> held;
        for (std::size_t i = 0; i < permits; ++i) {
            // Takes every permit up front so that each coroutine below has to queue. The unchecked
            // dereference relies on the semaphore being new and on i staying below permits.
            held.push_back(std::move(*sem->try_acquire()));
        }
        constexpr int kWaiters = 8;
        std::vector<int> order;
        for (int id = 0; id < kWaiters; ++id) {
            asio::co_spawn(
                ctx,
                [sem, id, &order]() -> asio::awaitable<void> {
                    // The permit lives until the coroutine returns, so the id is recorded while it
                    // is held, and its destruction then admits the next waiter.
                    auto permit = co_await sem->acquire();
                    order.push_back(id);
                },
                asio::detached);
        }
        // Runs all eight coroutines up to their acquire. Without this none of them would be queued
        // when the permits are given back.
        drain(ctx);
        EXPECT_EQ(sem->waiters(), static_cast<std::size_t>(kWaiters));
        EXPECT_TRUE(order.empty());

        held.clear();  // hand our permits to the first waiters
        drain(ctx);
        std::vector<int> expected;
        for (int id = 0; id < kWaiters; ++id) {
            expected.push_back(id);
        }
        EXPECT_EQ(order, expected);
        EXPECT_EQ(sem->waiters(), 0u);
        EXPECT_EQ(sem->available_permits(), permits);
    }
}

TEST(FairSemaphore, TryAcquireDoesNotJumpAheadOfQueuedWaiter) {
    asio::io_context ctx;
    auto sem = std::make_shared<FairSemaphore>(1);
    auto mine = sem->try_acquire();
    ASSERT_TRUE(mine);

    bool waiter_got_it = false;
    asio::co_spawn(
        ctx,
        [sem, &waiter_got_it]() -> asio::awaitable<void> {
            auto permit = co_await sem->acquire();
            waiter_got_it = permit.held();
        },
        asio::detached);
    drain(ctx);
    ASSERT_EQ(sem->waiters(), 1u);

    mine.reset();  // released while the waiter is queued: it goes to the waiter
    // There is no drain between the reset and these checks. The waiter has already left the queue
    // and the permit is promised to it, so the count is 0 and a new try_acquire fails even though
    // the coroutine has not resumed yet.
    EXPECT_EQ(sem->waiters(), 0u);
    EXPECT_EQ(sem->available_permits(), 0u);
    EXPECT_FALSE(sem->try_acquire().has_value());

    drain(ctx);
    EXPECT_TRUE(waiter_got_it);
    // The coroutine has ended by now and its local permit has gone back, which makes the final
    // try_acquire succeed.
    EXPECT_EQ(sem->available_permits(), 1u);
    EXPECT_TRUE(sem->try_acquire().has_value());
}

TEST(FairSemaphore, GenericTokenWithCancellationSignal) {
    asio::io_context ctx;
    FairSemaphore sem(0);
    asio::cancellation_signal signal;
    std::optional<boost::system::error_code> result;
    // Starts as true so that the last check on it passes only if the handler ran and was given an
    // empty permit.
    bool got_permit = true;
    // bind_executor makes the handler run on ctx, and the slot ties the wait to signal. The
    // handler writes to locals by reference, so they have to live until the drain that runs it.
    sem.async_acquire(asio::bind_cancellation_slot(
        signal.slot(), asio::bind_executor(ctx, [&](boost::system::error_code ec, SemaphorePermit p) {
            result = ec;
            got_permit = p.held();
        })));
    drain(ctx);
    EXPECT_EQ(sem.waiters(), 1u);
    EXPECT_FALSE(result.has_value());

    signal.emit(asio::cancellation_type::terminal);
    EXPECT_EQ(sem.waiters(), 0u);
    EXPECT_FALSE(result.has_value());  // completion is posted, never inline
    drain(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, asio::error::operation_aborted);
    EXPECT_FALSE(got_permit);

    // A later release is not swallowed by the cancelled waiter.
    sem.add_permits(1);
    EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(FairSemaphore, CancelledWaiterDoesNotTakeALaterPermit) {
    asio::io_context ctx;
    FairSemaphore sem(0);
    asio::cancellation_signal first_signal;
    std::vector<std::pair<int, boost::system::error_code>> done;
    sem.async_acquire(asio::bind_cancellation_slot(
        first_signal.slot(),
        asio::bind_executor(ctx, [&](boost::system::error_code ec, SemaphorePermit) { done.emplace_back(1, ec); })));
    // Declared outside the handler so that the permit survives it. A permit left in the handler's
    // parameter would be returned there, and the count below would be 1 instead of 0.
    SemaphorePermit second;
    sem.async_acquire(asio::bind_executor(ctx, [&](boost::system::error_code ec, SemaphorePermit p) {
        done.emplace_back(2, ec);
        second = std::move(p);
    }));
    drain(ctx);
    ASSERT_EQ(sem.waiters(), 2u);

    // The cancelled waiter is at the head of the queue, so the permit added next has to pass it by
    // and go to the second. Nothing is drained in between, and done must list the abort first and
    // the success after it.
    first_signal.emit(asio::cancellation_type::terminal);
    sem.add_permits(1);
    drain(ctx);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0], std::make_pair(1, boost::system::error_code(asio::error::operation_aborted)));
    EXPECT_EQ(done[1], std::make_pair(2, boost::system::error_code()));
    EXPECT_TRUE(second.held());
    EXPECT_EQ(sem.available_permits(), 0u);
    second.release();
    EXPECT_EQ(sem.available_permits(), 1u);
}

TEST(FairSemaphore, AcquireRacingATimerIsCancelledWhenTheTimerWins) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context ctx;
    auto sem = std::make_shared<FairSemaphore>(0);
    std::optional<std::size_t> winner;
    asio::co_spawn(
        ctx,
        [sem, &winner]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // The earliest representable time point makes the timer due from the start, so the
            // test needs no real delay.
            timer.expires_at(asio::steady_timer::time_point::min());
            // The operator cancels the branch that loses and waits for it to end before the
            // coroutine resumes. Index 0 is the acquire and 1 the timer; with zero permits only
            // the timer can win.
            auto r = co_await (sem->acquire() || timer.async_wait(asio::use_awaitable));
            winner = r.index();
        },
        asio::detached);
    ctx.run();  // finishes: the timer is already due and the waiter is cancelled
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(*winner, 1u);
    EXPECT_EQ(sem->waiters(), 0u);
    EXPECT_EQ(sem->available_permits(), 0u);
}

// Cancelling the spawned coroutine reaches the acquire it is waiting in. That throws a
// system_error, which leaves the coroutine uncaught and arrives in the co_spawn handler as an
// exception_ptr.
TEST(FairSemaphore, CancelledAcquireThrowsOperationAborted) {
    asio::io_context ctx;
    auto sem = std::make_shared<FairSemaphore>(0);
    asio::cancellation_signal signal;
    std::exception_ptr error;
    bool finished = false;
    asio::co_spawn(
        ctx, [sem]() -> asio::awaitable<void> { auto p = co_await sem->acquire(); },
        asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
            error = e;
            finished = true;
        }));
    drain(ctx);
    ASSERT_EQ(sem->waiters(), 1u);
    signal.emit(asio::cancellation_type::terminal);
    drain(ctx);
    ASSERT_TRUE(finished);
    // Must come before the rethrow: a null pointer here means that the coroutine ended normally,
    // and rethrow_exception requires a non-null one.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

TEST(FairSemaphore, ContextShutdownDestroysParkedWaiter) {
    auto sem = std::make_shared<FairSemaphore>(0);
    bool resumed = false;
    {
        asio::io_context ctx;
        asio::co_spawn(
            ctx,
            [sem, &resumed]() -> asio::awaitable<void> {
                auto p = co_await sem->acquire();
                resumed = true;
            },
            asio::detached);
        drain(ctx);
        EXPECT_EQ(sem->waiters(), 1u);
        EXPECT_EQ(sem.use_count(), 2);  // the coroutine frame holds one
    }
    EXPECT_FALSE(resumed);
    // Destroying the context destroys the parked coroutine without resuming it, and the waiter has
    // to leave the queue on that path too. Otherwise the permit added below would go to a
    // coroutine that no longer exists.
    EXPECT_EQ(sem->waiters(), 0u);
    EXPECT_EQ(sem.use_count(), 1);  // the frame is gone
    sem->add_permits(1);
    EXPECT_EQ(sem->available_permits(), 1u);
}

TEST(FairSemaphore, ContextShutdownBreaksFrameToSemaphoreCycle) {
    // The only reference to the semaphore lives in the parked coroutine; the
    // leak checker fails this test if shutting the context down leaks it.
    std::weak_ptr<FairSemaphore> watch;
    {
        asio::io_context ctx;
        auto sem = std::make_shared<FairSemaphore>(0);
        watch = sem;
        // Asio keeps the lambda alive for as long as the coroutine runs, so once sem is moved into
        // the capture the parked coroutine is the sole owner. The weak_ptr had to be taken before
        // that move.
        asio::co_spawn(
            ctx, [sem = std::move(sem)]() -> asio::awaitable<void> { auto p = co_await sem->acquire(); },
            asio::detached);
        drain(ctx);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(FairSemaphore, PermitHandedToAWaiterThatNeverRunsIsReturned) {
    auto sem = std::make_shared<FairSemaphore>(1);
    auto mine = sem->try_acquire();
    {
        asio::io_context ctx;
        asio::co_spawn(
            ctx, [sem]() -> asio::awaitable<void> { auto p = co_await sem->acquire(); }, asio::detached);
        drain(ctx);
        ASSERT_EQ(sem->waiters(), 1u);
        mine.reset();  // the permit travels in the posted completion...
        // While in transit the permit is neither available nor held by the coroutine, so the count
        // is 0 with no waiter left to explain it.
        EXPECT_EQ(sem->available_permits(), 0u);
    }  // ...which is destroyed unrun with the context
    // Destroying the completion destroys the permit inside it, and that returns it like any other
    // permit.
    EXPECT_EQ(sem->available_permits(), 1u);
    EXPECT_EQ(sem.use_count(), 1);
}

TEST(FairSemaphore, LastReferenceGoneAbortsWaiters) {
    asio::io_context ctx;
    std::optional<boost::system::error_code> result;
    {
        // The semaphore is local to the block, so its destruction at the brace is the event under
        // test. The handler refers only to result, which outlives it.
        FairSemaphore sem(0);
        sem.async_acquire(asio::bind_executor(ctx, [&](boost::system::error_code ec, SemaphorePermit) { result = ec; }));
        drain(ctx);
        EXPECT_EQ(sem.waiters(), 1u);
    }
    // The abort is delivered through the context as well, so result can be checked only after
    // another drain.
    drain(ctx);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, asio::error::operation_aborted);
}

TEST(FairSemaphore, StressNeverExceedsPermitCount) {
    constexpr std::size_t kPermits = 3;
    constexpr int kTasks = 200;
    asio::io_context ctx;
    auto sem = std::make_shared<FairSemaphore>(kPermits);
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        asio::co_spawn(
            ctx,
            [&, sem]() -> asio::awaitable<void> {
                for (int round = 0; round < 5; ++round) {
                    auto permit = co_await sem->acquire();
                    // fetch_add returns the previous value. With two tasks already inside it
                    // returns 2 and now becomes 3, the most that kPermits allows.
                    const int now = inside.fetch_add(1) + 1;
                    int seen = max_inside.load();
                    // Raises the maximum without a lock. A failed exchange reloads seen, so if
                    // another thread has stored 3 while now is 2, the loop ends and the larger
                    // value stays.
                    while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
                    }
                    // Suspends while holding the permit so that more tasks can try to enter.
                    // Without it no more than one task per thread could be inside at once.
                    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    // Must be lowered before the permit is destroyed at the end of the round. In
                    // the other order the next holder could enter while this one was still
                    // counted, and the maximum could pass 3 with a correct semaphore.
                    inside.fetch_sub(1);
                }
                finished.fetch_add(1);
            },
            asio::detached);
    }
    run_on_threads(ctx, 4);
    EXPECT_EQ(finished.load(), kTasks);
    EXPECT_LE(max_inside.load(), static_cast<int>(kPermits));
    // Guards against a run in which no task got in, which the upper bound alone would accept.
    EXPECT_GE(max_inside.load(), 1);
    EXPECT_EQ(sem->available_permits(), kPermits);
    EXPECT_EQ(sem->waiters(), 0u);
}

TEST(FairSemaphore, StressCancellationRacingReleaseLosesNoPermit) {
    using namespace asio::experimental::awaitable_operators;
    constexpr std::size_t kPermits = 2;
    constexpr int kTasks = 100;
    asio::io_context ctx;
    auto sem = std::make_shared<FairSemaphore>(kPermits);
    std::atomic<int> acquired{0};
    std::atomic<int> timed_out{0};
    for (int i = 0; i < kTasks; ++i) {
        // `||` runs both branches concurrently: on a multi-threaded context the
        // coroutine needs a strand so the branches' completions are serialised.
        asio::co_spawn(
            asio::make_strand(ctx),
            [&, sem]() -> asio::awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                for (int round = 0; round < 10; ++round) {
                    asio::steady_timer timer(ex);
                    // A timer that is already due makes the acquire race its own cancellation in
                    // each round, with no waiting in real time.
                    timer.expires_at(asio::steady_timer::time_point::min());
                    auto r = co_await (sem->acquire() || timer.async_wait(asio::use_awaitable));
                    if (r.index() == 0) {
                        acquired.fetch_add(1);
                        // r owns the permit when the acquire wins, so it is held across this
                        // suspension and returned when r goes out of scope at the end of the
                        // round.
                        co_await asio::post(ex, asio::use_awaitable);
                    } else {
                        timed_out.fetch_add(1);
                    }
                }
            },
            asio::detached);
    }
    run_on_threads(ctx, 4);
    // Each round adds one to exactly one counter, so 100 tasks with ten rounds each give 1000
    // whichever branches win.
    EXPECT_EQ(acquired.load() + timed_out.load(), kTasks * 10);
    // A permit handed to an acquire that then lost the race has to come back. One lost on that
    // path would leave the count at 1.
    EXPECT_EQ(sem->available_permits(), kPermits);
    EXPECT_EQ(sem->waiters(), 0u);
}

}  // namespace
