// What the turn counters add up: a turn's outcome, tokens, cost and time
// (in the bucket whose bound it does not pass), failures by kind, and the
// last model call with the calls that failed since one answered.
#include <gtest/gtest.h>

#include "corvane/kernel/turn_counters.hpp"
#include "corvane/kernel/turn_outcome.hpp"

using namespace corvane;
using namespace std::chrono_literals;

// The cases sit on the edges of the buckets: an upper bound belongs to its own bucket (50 ms in 0,
// 1 s in 4), anything past 300 s lands in the last one used here, 13, and a negative duration
// counts as the shortest.
TEST(TurnCounters, TurnsGoToTheBucketOfTheirTime) {
    TurnCounters counters;
    const struct {
        std::chrono::steady_clock::duration took;
        std::size_t bucket;
    } cases[] = {
        {0ms, 0}, {50ms, 0}, {51ms, 1}, {999ms, 4}, {1s, 4}, {300s, 12}, {301s, 13}, {-5ms, 0},
    };
    for (const auto& c : cases) {
        // Each case gets fresh counters, so the loop below can demand a 1 in the expected bucket
        // and 0 in all the others.
        TurnCounters one;
        one.turn_ended(TurnStatus::Success, 0, 0, 0, 0, c.took);
        const auto r = one.read();
        for (std::size_t i = 0; i < r.time_buckets.size(); ++i)
            EXPECT_EQ(r.time_buckets[i], i == c.bucket ? 1u : 0u) << c.took.count() << " bucket " << i;
    }
    counters.turn_ended(TurnStatus::Success, 100, 20, 30, 1500, 2s);
    counters.turn_ended(TurnStatus::Error, 10, 0, 0, 0, 250ms);
    counters.turn_ended(TurnStatus::Cancelled, 0, 0, 0, 0, 1ms);
    const auto r = counters.read();
    EXPECT_EQ(r.turns[static_cast<std::size_t>(TurnStatus::Success)], 1u);
    EXPECT_EQ(r.turns[static_cast<std::size_t>(TurnStatus::Error)], 1u);
    EXPECT_EQ(r.turns[static_cast<std::size_t>(TurnStatus::Cancelled)], 1u);
    EXPECT_EQ(r.prompt_tokens, 110u);
    EXPECT_EQ(r.completion_tokens, 20u);
    EXPECT_EQ(r.cached_tokens, 30u);
    EXPECT_EQ(r.cost_micros, 1500u);
    // 2 s + 250 ms + 1 ms: the failed and the cancelled turn add their time as well as the
    // successful one.
    EXPECT_EQ(r.time_micros, 2'251'000u);
}

TEST(TurnCounters, TheLastModelCallAndTheFailuresSinceOneAnswered) {
    TurnCounters counters;
    auto calls = counters.model_calls();
    EXPECT_FALSE(calls.last_at);
    EXPECT_FALSE(calls.last_answered_at);

    // model_failed does two things: it counts the failure under its kind and lengthens the run of
    // failed calls. The later kind replaces the earlier one as last_failure.
    counters.model_failed(FailureKind::ModelTimeout);
    counters.model_failed(FailureKind::ModelProvider);
    calls = counters.model_calls();
    EXPECT_EQ(calls.last_failure, FailureKind::ModelProvider);
    EXPECT_EQ(calls.failed_in_row, 2u);
    EXPECT_TRUE(calls.last_at);
    EXPECT_FALSE(calls.last_answered_at);

    counters.model_answered();
    // A tool failure goes into the counts by kind but must leave the state of the model calls
    // alone, which is why last_failure is still empty below.
    counters.failed(FailureKind::ToolFailed);
    calls = counters.model_calls();
    EXPECT_FALSE(calls.last_failure);
    EXPECT_EQ(calls.failed_in_row, 0u);
    EXPECT_EQ(calls.last_answered_at, calls.last_at);
    EXPECT_EQ(calls.answered, 1u);
    // The total of failed calls survives an answer; failed_in_row is what an answer sets back to
    // zero.
    EXPECT_EQ(calls.failed, 2u);
    const auto r = counters.read();
    EXPECT_EQ(r.failures[static_cast<std::size_t>(FailureKind::ModelTimeout)], 1u);
    EXPECT_EQ(r.failures[static_cast<std::size_t>(FailureKind::ModelProvider)], 1u);
    EXPECT_EQ(r.failures[static_cast<std::size_t>(FailureKind::ToolFailed)], 1u);
    EXPECT_EQ(failure_word(FailureKind::ModelAuthFailed), "model_auth_failed");
    EXPECT_EQ(failure_word(FailureKind::NotStored), "not_stored");
}
