#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/duckdb/batch_writer.hpp"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// A write that records each round and holds the first until released.
struct HeldRounds {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::vector<std::vector<std::string>> rounds;

    void write(std::vector<std::string>& round) {
        std::unique_lock lock(mu);
        rounds.push_back(round);
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
    void wait_for_rounds(std::size_t n) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return rounds.size() >= n; });
    }
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
};

std::vector<std::string> texts(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("row " + std::to_string(i) + std::string(40, '.'));
    return out;
}

}  // namespace

// What queues while a round is written goes in the next rounds, in order, a
// full round at most each; whatever the sizes, every item is written once.
TEST(BatchWriter, RoundsTakeWhatQueuedInOrderAFullRoundAtMost) {
    struct Case {
        int queued_meanwhile;
        std::size_t max_round;
        std::vector<std::size_t> later_rounds;
    } cases[] = {
        {9, 3, {3, 3, 3}},  // the queue split into full rounds
        {7, 3, {3, 3, 1}},  // the last one less
        {2, 3, {2}},        // all of it in one round
        {3, 3, {3}},        // exactly one full round
    };
    for (const auto& c : cases) {
        HeldRounds held;
        {
            duckdb::BatchWriter<std::string> writer([&](std::vector<std::string>& round) { held.write(round); }, 100,
                                                   c.max_round, 0ms);
            writer.push(texts(0, 0).front());
            held.wait_for_rounds(1);
            std::uint64_t last = 0;
            for (auto& text : texts(1, c.queued_meanwhile)) last = writer.push(std::move(text));
            held.release();
            EXPECT_TRUE(writer.wait_written(last));
        }
        std::vector<std::string> all;
        ASSERT_EQ(held.rounds.size(), 1 + c.later_rounds.size()) << c.queued_meanwhile;
        for (std::size_t i = 0; i < held.rounds.size(); ++i) {
            if (i > 0) {
                EXPECT_EQ(held.rounds[i].size(), c.later_rounds[i - 1]) << c.queued_meanwhile << " round " << i;
            }
            all.insert(all.end(), held.rounds[i].begin(), held.rounds[i].end());
        }
        EXPECT_EQ(all, texts(0, c.queued_meanwhile));
    }
}

// After a burst of many rows, small rounds still take every row, in order.
TEST(BatchWriter, SmallRoundsAfterABurstTakeEveryRow) {
    HeldRounds held;
    {
        duckdb::BatchWriter<std::string> writer([&](std::vector<std::string>& round) { held.write(round); }, 10000,
                                               4096, 0ms);
        writer.push("first");
        held.wait_for_rounds(1);
        std::uint64_t last = 0;
        for (auto& text : texts(1, 5000)) last = writer.push(std::move(text));
        held.release();
        ASSERT_TRUE(writer.wait_written(last));
        for (auto& text : texts(5001, 5010)) {
            last = writer.push(std::move(text));
            ASSERT_TRUE(writer.wait_written(last));
        }
    }
    std::vector<std::string> all;
    for (const auto& round : held.rounds) all.insert(all.end(), round.begin(), round.end());
    auto expected = texts(1, 5010);
    expected.insert(expected.begin(), "first");
    EXPECT_EQ(all, expected);
    EXPECT_GE(held.rounds.size(), 2u + 10u);  // the burst in two rounds at least, then one round a row
}
