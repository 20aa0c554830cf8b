// What one key may do: events a minute (RateLimit) and live things at once
// (LiveCount).
#include <gtest/gtest.h>

#include "brenlow/server/client_limits.hpp"

using brenlow::server::LiveCount;
using brenlow::server::RateLimit;
using corvane::platform::ScopedManualClock;
using namespace std::chrono_literals;

// With 3 events a minute the spacing is 60 / 3 = 20 s. take gives nullopt when the event is
// allowed, otherwise the whole seconds to wait, rounded up: after 19.5 s the remaining 0.5 s is
// reported as 1.
TEST(RateLimit, AMinuteAtOnceThenOneEachSpacing) {
    ScopedManualClock clock;
    RateLimit limit;
    struct Step {
        const char* name;
        std::chrono::milliseconds advance;
        const char* key;
        std::optional<std::uint64_t> wait;
    };
    // The steps share one clock and one RateLimit, so their order matters. The pause of 80 s
    // covers four spacings, yet only three events pass: unused time never adds up to more than one
    // minute's allowance.
    const Step steps[] = {
        {"1 of 3", 0ms, "a", std::nullopt},
        {"2 of 3", 0ms, "a", std::nullopt},
        {"3 of 3", 0ms, "a", std::nullopt},
        {"the minute is spent: 20 s to the next", 0ms, "a", 20},
        {"another key has its own", 0ms, "b", std::nullopt},
        {"a part of a second is a whole one", 19500ms, "a", 1},
        {"one more after 20 s", 500ms, "a", std::nullopt},
        {"and none before the next 20 s", 0ms, "a", 20},
        {"a quiet minute fills it again", 80s, "a", std::nullopt},
        {"2", 0ms, "a", std::nullopt},
        {"3", 0ms, "a", std::nullopt},
        {"no more", 0ms, "a", 20},
    };
    for (const auto& s : steps) {
        clock.advance(s.advance);
        EXPECT_EQ(limit.take(s.key, 3), s.wait) << s.name;
    }
    // 0: no limit.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(limit.take("a", 0), std::nullopt);
}

TEST(RateLimit, KeysPastTheBoundAreForgottenNotRefused) {
    ScopedManualClock clock;
    RateLimit limit;
    EXPECT_EQ(limit.take("first", 1), std::nullopt);
    EXPECT_EQ(limit.take("first", 1), 60u);
    // Starts at 1 because "first" already holds a place, so the loop fills the table to exactly
    // kMaxKeys.
    for (std::size_t i = 1; i < RateLimit::kMaxKeys; ++i) ASSERT_EQ(limit.take("k" + std::to_string(i), 1), std::nullopt);
    // Every key is busy: a new one starts the count again for all.
    EXPECT_EQ(limit.take("new", 1), std::nullopt);
    // The clock has not moved since "first" was told to wait 60 s, so being allowed now shows that
    // its record was dropped.
    EXPECT_EQ(limit.take("first", 1), std::nullopt);
    EXPECT_EQ(limit.take("first", 1), 60u);
}

TEST(LiveCount, ALeaseHoldsItsPlaceUntilItsLastCopyGoes) {
    LiveCount live;
    auto one = live.acquire("a", 2);
    auto two = live.acquire("a", 2);
    ASSERT_TRUE(one && two);
    EXPECT_FALSE(live.acquire("a", 2));
    EXPECT_TRUE(live.acquire("b", 2));  // dropped at once: b holds nothing
    EXPECT_EQ(live.count("a"), 2u);
    EXPECT_EQ(live.count("b"), 0u);

    // The copy shares the place of one instead of taking a second, so the count stays at 2 until
    // the copy goes as well.
    LiveCount::Lease copy = *one;
    one.reset();
    EXPECT_EQ(live.count("a"), 2u);
    copy.reset();
    EXPECT_EQ(live.count("a"), 1u);
    auto three = live.acquire("a", 2);
    EXPECT_TRUE(three);
    two.reset();
    three.reset();
    EXPECT_EQ(live.count("a"), 0u);

    // 0: no limit, still counted.
    std::vector<LiveCount::Lease> many;
    for (int i = 0; i < 50; ++i) many.push_back(*live.acquire("c", 0));
    EXPECT_EQ(live.count("c"), 50u);
}

TEST(LiveCount, ALeaseOutlivesItsCounter) {
    std::optional<LiveCount::Lease> lease;
    {
        LiveCount live;
        // The lease leaves the block while its counter is destroyed there, so releasing it must
        // not touch the dead LiveCount.
        lease = live.acquire("a", 1);
    }
    lease.reset();  // nothing to give back to: no fault
}
