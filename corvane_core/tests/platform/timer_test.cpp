// Sleeps on the monotonic clock: manual-clock wake-ups in deadline order,
// immediate completion, cancellation, wake-ups from other threads, and the
// steady clock.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/async_test_support.hpp"
#include "corvane/platform/timer.hpp"

using namespace corvane::platform;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using corvane::async::testing::drain;

namespace {

// Sleeps for `d`, then notes `name`.
void sleeper(asio::io_context& io, MonoDuration d, std::string name, std::vector<std::string>& woken) {
    // The coroutine outlives this temporary lambda, so its data comes in as parameters, which are
    // kept in the coroutine frame; captures would dangle. `woken` is a reference and must outlive
    // the sleep. The sleep starts when the context runs, not here.
    asio::co_spawn(
        io,
        [](MonoDuration d, std::string name, std::vector<std::string>& woken) -> asio::awaitable<void> {
            co_await sleep_for(d);
            woken.push_back(name);
        }(d, std::move(name), woken),
        asio::detached);
}

// One move of the clock and the full list of names expected by then, earlier steps included.
struct Step {
    MonoDuration advance;
    std::vector<std::string> woken_so_far;
};

struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, MonoDuration>> sleepers;
    std::vector<Step> steps;
};

class ManualSleepOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ManualSleepOrder, WakesExactlyWhenTheClockGetsThere) {
    const OrderCase& c = GetParam();
    // Declared before the context and so destroyed after it: sleepers still waiting when the
    // context goes can be taken off a clock that exists.
    ScopedManualClock clock;
    asio::io_context io;
    std::vector<std::string> woken;
    for (const auto& [name, d] : c.sleepers) sleeper(io, d, name, woken);
    // Lets each coroutine start and reach its sleep. The clock must not move before that, because
    // a sleep started later would count its duration from the later time.
    drain(io);
    EXPECT_TRUE(woken.empty());
    EXPECT_EQ(clock.clock().waiter_count(), c.sleepers.size());
    for (const auto& step : c.steps) {
        clock.advance(step.advance);
        drain(io);
        EXPECT_EQ(woken, step.woken_so_far) << "after advancing";
    }
}

// OneByOne lists its sleepers out of order. At 999ms nobody wakes, 1ms more reaches exactly 1s and
// wakes "a", and the two further seconds wake "b" and "c", so a deadline counts as reached when
// the clock equals it. A single jump past several deadlines still wakes in deadline order, and
// equal deadlines wake in starting order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualSleepOrder,
    ::testing::Values(
        OrderCase{"OneByOne",
                  {{"c", 3s}, {"a", 1s}, {"b", 2s}},
                  {{999ms, {}}, {1ms, {"a"}}, {1s, {"a", "b"}}, {1s, {"a", "b", "c"}}}},
        OrderCase{"AllAtOnceInDeadlineOrder",
                  {{"late", 1h}, {"early", 1min}, {"middle", 10min}},
                  {{2h, {"early", "middle", "late"}}}},
        OrderCase{"SameDeadlineInStartingOrder", {{"first", 5s}, {"second", 5s}}, {{5s, {"first", "second"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManualSleep, SetMovesTheClockAndWakesWhatIsDue) {
    ScopedManualClock clock;
    asio::io_context io;
    std::vector<std::string> woken;
    const MonoInstant start = clock.clock().now();
    asio::co_spawn(
        io,
        [](MonoInstant at, std::vector<std::string>& woken) -> asio::awaitable<void> {
            co_await sleep_until(at);
            woken.push_back("until");
        }(start + 30s, woken),
        asio::detached);
    drain(io);
    // Unlike advance, set takes an absolute instant. One second short of the deadline wakes
    // nobody; landing on it does.
    clock.clock().set(start + 29s);
    drain(io);
    EXPECT_TRUE(woken.empty());
    clock.clock().set(start + 30s);
    drain(io);
    EXPECT_EQ(woken, std::vector<std::string>{"until"});
}

// Durations that are already over complete without the clock moving.
struct ImmediateCase {
    const char* name;
    bool manual;
    MonoDuration duration;
};

class ImmediateSleep : public ::testing::TestWithParam<ImmediateCase> {};

TEST_P(ImmediateSleep, CompletesAtOnce) {
    const ImmediateCase& c = GetParam();
    // Optional so that the steady cases run with no manual clock installed, and placed ahead of
    // the context so that it is destroyed after it.
    std::optional<ScopedManualClock> clock;
    if (c.manual) clock.emplace();
    asio::io_context io;
    std::vector<std::string> woken;
    sleeper(io, c.duration, "for", woken);
    asio::co_spawn(
        io,
        [](MonoDuration d, std::vector<std::string>& woken) -> asio::awaitable<void> {
            co_await sleep_until(mono_now() + d);
            woken.push_back("until");
        }(c.duration, woken),
        asio::detached);
    io.run();  // nothing left waiting: returns without the clock moving
    EXPECT_EQ(woken, (std::vector<std::string>{"for", "until"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImmediateSleep,
                         ::testing::Values(ImmediateCase{"ManualZero", true, 0s},
                                           ImmediateCase{"ManualNegative", true, -5s},
                                           ImmediateCase{"SteadyZero", false, 0s},
                                           ImmediateCase{"SteadyNegative", false, -1h}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManualSleep, CancellationEndsTheSleepAndForgetsIt) {
    ScopedManualClock clock;
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::string outcome;
    // The slot is bound to the completion handler, which is how co_spawn learns of the signal and
    // passes a cancellation on to the sleep. The handler gets a null exception pointer if the
    // sleep ends normally; a cancelled one arrives as a system_error holding operation_aborted.
    asio::co_spawn(io, sleep_for(1h),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                       try {
                           if (e) std::rethrow_exception(e);
                           outcome = "woken";
                       } catch (const boost::system::system_error& err) {
                           outcome = err.code() == asio::error::operation_aborted ? "aborted" : err.what();
                       }
                   }));
    drain(io);
    EXPECT_EQ(clock.clock().waiter_count(), 1u);
    cancel.emit(asio::cancellation_type::terminal);
    drain(io);
    EXPECT_EQ(outcome, "aborted");
    EXPECT_EQ(clock.clock().waiter_count(), 0u);
    // Passes the old one-hour deadline to show that the forgotten sleep does not complete a second
    // time.
    clock.advance(2h);
    drain(io);
    EXPECT_EQ(outcome, "aborted");
}

TEST(ManualSleep, TheLoserOfARaceIsTakenOffTheClock) {
    using namespace asio::experimental::awaitable_operators;
    ScopedManualClock clock;
    asio::io_context io;
    std::optional<std::size_t> winner;
    asio::co_spawn(
        io,
        [](std::optional<std::size_t>& winner) -> asio::awaitable<void> {
            // The operator runs both sleeps, cancels the other once one succeeds, and resumes
            // after both have ended. The result's index is the operand's position, so the
            // one-second sleep on the right gives 1.
            auto r = co_await (sleep_for(1h) || sleep_for(1s));
            winner = r.index();
        }(winner),
        asio::detached);
    drain(io);
    EXPECT_EQ(clock.clock().waiter_count(), 2u);
    clock.advance(1s);
    drain(io);
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(clock.clock().waiter_count(), 0u);
}

TEST(ManualSleep, AdvancingFromAnotherThreadWakesSleepersOnTheirThreads) {
    constexpr int kSleepers = 16;
    ScopedManualClock clock;
    asio::io_context io;
    std::atomic<int> woken{0};
    // Counts wake-ups that resumed on a thread running the context. The main thread moves the
    // clock but never runs the context, so a sleeper resumed directly inside advance would be
    // missing here.
    std::atomic<int> on_runner{0};
    for (int i = 0; i < kSleepers; ++i) {
        asio::co_spawn(
            io,
            [](int i, std::atomic<int>& woken, std::atomic<int>& on_runner, asio::io_context& io) -> asio::awaitable<void> {
                // Gives durations of 1 to 4 seconds, four sleepers each. The first 2s advance
                // makes eight of them due and the second the other eight.
                co_await sleep_for(std::chrono::seconds(1 + i % 4));
                if (io.get_executor().running_in_this_thread()) ++on_runner;
                ++woken;
            }(i, woken, on_runner, io),
            asio::detached);
    }
    std::vector<std::thread> runners;
    // The wait that follows keeps the clock still until all sixteen are registered. One that
    // started after the advances would set its deadline from the moved clock, never wake, and
    // leave the joins below hanging.
    for (int t = 0; t < 2; ++t) runners.emplace_back([&io] { io.run(); });
    while (clock.clock().waiter_count() < kSleepers) std::this_thread::yield();
    EXPECT_EQ(woken.load(), 0);
    clock.advance(2s);
    clock.advance(2s);
    for (auto& t : runners) t.join();  // the context runs out of work once all have woken
    EXPECT_EQ(woken.load(), kSleepers);
    EXPECT_EQ(on_runner.load(), kSleepers);
}

TEST(ManualSleep, ASleeperLeftWaitingIsDestroyedWithItsContext) {
    ScopedManualClock clock;
    bool finished = false;
    {
        // This scope ends the context while the clock lives on. Destroying the context destroys
        // the suspended coroutine, which takes its entry off the clock without running the code
        // after the sleep.
        asio::io_context io;
        asio::co_spawn(
            io,
            [](bool& finished) -> asio::awaitable<void> {
                co_await sleep_for(1h);
                finished = true;
            }(finished),
            asio::detached);
        drain(io);
        EXPECT_EQ(clock.clock().waiter_count(), 1u);
    }
    EXPECT_EQ(clock.clock().waiter_count(), 0u);
    // Moving past the deadline must not touch the destroyed coroutine.
    clock.advance(2h);
    EXPECT_FALSE(finished);
}

TEST(SteadySleep, ShortRealSleepsComplete) {
    asio::io_context io;
    std::vector<std::string> woken;
    sleeper(io, 20ms, "for", woken);
    asio::co_spawn(
        io,
        [](std::vector<std::string>& woken) -> asio::awaitable<void> {
            co_await sleep_until(std::chrono::steady_clock::now() + 5ms);
            woken.push_back("until");
        }(woken),
        asio::detached);
    io.run();
    // Only the count is checked, not the order, because a busy machine may delay either real
    // sleep.
    EXPECT_EQ(woken.size(), 2u);
}

}  // namespace
