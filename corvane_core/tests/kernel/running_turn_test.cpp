/*
 * Checks how a turn on a process is stopped, sealed, ended and waited for, and how a second turn
 * on the same process treats one still running. Each test builds its own Kernel and drives the
 * turn engine through testkit::run, which hands back a coroutine's result. A stop marks the turn
 * with a reason, but the turn keeps its place in the engine until end_turn is called. The tests
 * that wait for an end get it from a second coroutine, so the waiting one can suspend first.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/kernel/kernel.hpp"
#include "corvane/kernel/turn_engine.hpp"
#include "support/test_support.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

Pid spawn(Kernel& kernel) {
    SpawnSpec spec;
    spec.name = "agent";
    spec.instructions = "Help.";
    return testkit::run(kernel.spawn_process(spec)).value();
}

// Ends the turn from another coroutine, once the caller has begun to wait.
void end_soon(const boost::asio::any_io_executor& ex, std::shared_ptr<Kernel> kernel, std::shared_ptr<Turn> turn) {
    // The pointers are parameters, not captures: a coroutine copies its parameters into its frame,
    // while captures would die with this lambda when end_soon returns.
    auto ender = [](std::shared_ptr<Kernel> k, std::shared_ptr<Turn> t) -> boost::asio::awaitable<void> {
        // Goes to the back of the executor's queue once, so that the caller can reach its own wait
        // before end_turn runs.
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        k->turns().end_turn(t);
    };
    boost::asio::co_spawn(ex, ender(std::move(kernel), std::move(turn)), boost::asio::detached);
}

}  // namespace

TEST(RunningTurn, TheFirstReasonCountsAndAKeptAnswerIsNotStopped) {
    auto kernel = std::make_shared<Kernel>();
    const Pid pid = spawn(*kernel);
    auto turn = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    EXPECT_EQ(kernel->turns().turn_of(pid), turn);
    // The first stop is accepted and returns true. The second returns false and leaves the reason
    // at Superseded.
    EXPECT_TRUE(turn->stop(TurnReason::Superseded));
    EXPECT_FALSE(turn->stop(TurnReason::ClientGone));
    EXPECT_EQ(turn->stopped(), TurnReason::Superseded);
    EXPECT_TRUE(turn->stopping());           // the turn's own checks see it
    EXPECT_FALSE(turn->seal());              // its answer is not kept
    kernel->turns().end_turn(turn);
    EXPECT_TRUE(turn->over());
    EXPECT_FALSE(kernel->turns().turn_of(pid));

    auto kept = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    // Sealing and stopping exclude each other: whichever comes first wins. After the seal, stop
    // returns false and stopped() stays empty.
    EXPECT_TRUE(kept->seal());
    EXPECT_FALSE(kept->stop(TurnReason::Superseded));
    EXPECT_FALSE(kept->stopped());
    // A sealed turn can still be looked up by its process until end_turn, and a stop through that
    // lookup is refused as well.
    EXPECT_FALSE(kernel->turns().turn_of(pid)->stop(TurnReason::SessionClosed));
    kernel->turns().end_turn(kept);
    EXPECT_EQ(kernel->turns().turns_in_flight(), 0u);
}

TEST(RunningTurn, ItsEndIsAwaitedWithABound) {
    auto kernel = std::make_shared<Kernel>();
    const Pid pid = spawn(*kernel);
    auto turn = testkit::run(kernel->turns().open_turn(pid, InFlight::beside()));
    // The defaults are the opposite of the expected values, so a step that never ran fails the
    // test.
    struct Seen {
        bool in_time = true;
        bool after_end = false;
        bool already_over = false;
    };
    auto seen = testkit::run([](std::shared_ptr<Kernel> k, std::shared_ptr<Turn> t) -> boost::asio::awaitable<Seen> {
        Seen seen;
        // Giving up the wait does not end the turn: the next wait still has an end to see.
        seen.in_time = co_await t->ended(1ms);  // nobody ends it
        auto ex = co_await boost::asio::this_coro::executor;
        end_soon(ex, k, t);
        seen.after_end = co_await t->ended(std::chrono::hours(1));  // woken by the end, not the bound
        // A zero bound still gives true, because the turn was over before the wait began.
        seen.already_over = co_await t->ended(0ms);
        co_return seen;
    }(kernel, turn));
    EXPECT_FALSE(seen.in_time);
    EXPECT_TRUE(seen.after_end);
    EXPECT_TRUE(seen.already_over);
}

TEST(RunningTurn, AStoppingServerStopsEveryTurnAndEachOneOpenedLater) {
    auto kernel = std::make_shared<Kernel>();
    const Pid a = spawn(*kernel);
    const Pid b = spawn(*kernel);
    auto first = testkit::run(kernel->turns().open_turn(a, InFlight::beside()));
    auto second = testkit::run(kernel->turns().open_turn(b, InFlight::beside()));
    EXPECT_EQ(kernel->turns().turns_in_flight(), 2u);
    // Both turns get the reason, yet both still count as in flight until they are ended.
    kernel->turns().interrupt_turns();
    EXPECT_EQ(first->stopped(), TurnReason::Interrupted);
    EXPECT_EQ(second->stopped(), TurnReason::Interrupted);
    // The interruption outlasts the call: a turn opened afterwards comes back non-null but already
    // stopped.
    auto late = testkit::run(kernel->turns().open_turn(a, InFlight::beside()));
    EXPECT_EQ(late->stopped(), TurnReason::Interrupted);
    EXPECT_EQ(kernel->turns().turns_in_flight(), 2u);  // the late one never runs
    kernel->turns().end_turn(first);
    kernel->turns().end_turn(second);
    // Ending a turn that was never counted is harmless; the count still comes to 0.
    kernel->turns().end_turn(late);
    EXPECT_EQ(kernel->turns().turns_in_flight(), 0u);
}

TEST(RunningTurn, ReasonsKeepTheWordsTheStoresUse) {
    // Six reasons map to two words. Superseded and SessionClosed both become "cancelled" here and
    // are told apart only by stopped_text below.
    EXPECT_EQ(turn_end_word(TurnReason::Interrupted), "interrupted");
    for (auto why : {TurnReason::Cancelled, TurnReason::ClientGone, TurnReason::TimedOut, TurnReason::Superseded,
                     TurnReason::SessionClosed})
        EXPECT_EQ(turn_end_word(why), "cancelled");
    EXPECT_EQ(stopped_text(TurnReason::Superseded), "superseded by the next message");
    EXPECT_EQ(stopped_text(TurnReason::SessionClosed), "the session was closed");
}

TEST(RunningTurn, AClaimStopsTheRunningTurnAndWaitsForItsEnd) {
    auto kernel = std::make_shared<Kernel>();
    const Pid a = spawn(*kernel);
    const Pid b = spawn(*kernel);
    // Filled inside the coroutine and checked after it. The flags start false and first_stopped
    // starts empty, so a skipped step shows up as a failure.
    struct Seen {
        bool first = false;
        bool other_process = false;
        bool gave_up = false;
        std::optional<TurnReason> first_stopped;
        bool after_end = false;
        bool left_alone = false;
    };
    auto seen = testkit::run([](std::shared_ptr<Kernel> k, Pid a, Pid b) -> boost::asio::awaitable<Seen> {
        Seen seen;
        auto& turns = k->turns();
        // An awaited claim on a process with no running turn opens at once.
        auto first = co_await turns.open_turn(a, InFlight::awaited(1s, TurnReason::Superseded));
        seen.first = first != nullptr;
        auto other = co_await turns.open_turn(b, InFlight::awaited(1s, TurnReason::Superseded));
        seen.other_process = other != nullptr;  // another process is not held up
        turns.end_turn(other);
        // Not ended within the wait: nothing, and the running turn was asked to stop.
        seen.gave_up = co_await turns.open_turn(a, InFlight::awaited(1ms, TurnReason::Superseded)) == nullptr;
        // The reason stays on the running turn even though the claim that gave it timed out and
        // got null.
        seen.first_stopped = first->stopped();
        auto ex = co_await boost::asio::this_coro::executor;
        // The end has to be queued before the next claim, which suspends this coroutine until the
        // first turn is over.
        end_soon(ex, k, first);
        auto next = co_await turns.open_turn(a, InFlight::awaited(std::chrono::hours(1), TurnReason::Superseded));
        seen.after_end = next && turns.turn_of(a) == next;
        // Without a reason the running turn is only waited for.
        seen.left_alone = co_await turns.open_turn(a, InFlight::awaited(1ms)) == nullptr && !next->stopped();
        turns.end_turn(next);
        co_return seen;
    }(kernel, a, b));
    EXPECT_TRUE(seen.first);
    EXPECT_TRUE(seen.other_process);
    EXPECT_TRUE(seen.gave_up);
    EXPECT_EQ(seen.first_stopped, TurnReason::Superseded);
    EXPECT_TRUE(seen.after_end);
    EXPECT_TRUE(seen.left_alone);
    // The two claims that timed out left nothing behind: ending first, other and next is enough to
    // reach 0.
    EXPECT_EQ(kernel->turns().turns_in_flight(), 0u);
}
