// How many connection contexts new connections are spread over, from the work of their threads.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "brenlow/listener/context_gauge.hpp"

using brenlow::listener::ContextGauge;
using namespace std::chrono_literals;

namespace {

// Four contexts whose threads' CPU times the test sets.
struct FakeThreads {
    std::vector<std::optional<std::chrono::nanoseconds>> cpu = std::vector<std::optional<std::chrono::nanoseconds>>(4, 0ns);
    std::vector<ContextGauge::CpuTime> clocks() {
        std::vector<ContextGauge::CpuTime> out;
        for (std::size_t i = 0; i < cpu.size(); ++i) out.emplace_back([this, i] { return cpu[i]; });
        return out;
    }
    // Each thread works `each` more.
    void work(std::chrono::nanoseconds each) {
        for (auto& t : cpu) *t += each;
    }
};

}  // namespace

TEST(ContextGauge, FollowsTheWorkOfTheLastWindowUpAtOnceDownByOne) {
    FakeThreads threads;
    ContextGauge gauge(threads.clocks());
    auto now = ContextGauge::Clock::time_point{} + 1h;
    EXPECT_EQ(gauge.in_use(now), 1u);  // a quiet start: the first context

    struct Step {
        std::chrono::milliseconds each;  // what every thread worked over the window of 100 ms
        std::size_t in_use;
    };
    // Each context in use may be 0.85 busy, and one more is kept: 4 x 5 ms
    // over 100 ms is 0.2 cores, two contexts; 4 x 50 ms, 2 cores, all four
    // (up at once); quiet windows take one away each; 4 x 25 ms (1 core)
    // asks for three, above the two left. Below 0.1 of a core (4 x 2 ms)
    // the first context alone is enough.
    const std::vector<Step> steps = {{5ms, 2},  {50ms, 4}, {0ms, 3}, {0ms, 2}, {25ms, 3},
                                     {0ms, 2},  {0ms, 1},  {2ms, 1}, {5ms, 2}, {0ms, 1}, {0ms, 1}};
    for (const auto& step : steps) {
        threads.work(step.each);
        now += 100ms;
        EXPECT_EQ(gauge.in_use(now), step.in_use) << "after " << step.each.count() << " ms each";
    }
    // Within a window nothing is read again: work that shows only later counts then.
    threads.work(100ms);
    EXPECT_EQ(gauge.in_use(now + ContextGauge::kWindow / 2), 1u);
    EXPECT_EQ(gauge.in_use(now + ContextGauge::kWindow), 4u);
}

TEST(ContextGauge, AThreadWhoseTimeCannotBeReadPutsEveryContextInUse) {
    FakeThreads threads;
    ContextGauge gauge(threads.clocks());
    auto now = ContextGauge::Clock::time_point{} + 1h;
    EXPECT_EQ(gauge.in_use(now), 1u);
    threads.cpu[2] = std::nullopt;
    EXPECT_EQ(gauge.in_use(now + 100ms), 4u);
    threads.cpu[2] = 0ns;
    // Readable again: back down a context a window.
    EXPECT_EQ(gauge.in_use(now + 200ms), 3u);
}

TEST(ContextGauge, AContextIsCrowdedOnceItTookItsShareOfTheWindowsArrivals) {
    FakeThreads threads;
    ContextGauge gauge(threads.clocks());
    auto now = ContextGauge::Clock::time_point{} + 1h;
    gauge.in_use(now);
    for (std::size_t i = 0; i + 1 < ContextGauge::kSpillAt; ++i) gauge.placed(1);
    EXPECT_FALSE(gauge.crowded(1));
    gauge.placed(1);
    EXPECT_TRUE(gauge.crowded(1));
    EXPECT_FALSE(gauge.crowded(0));
    EXPECT_FALSE(gauge.crowded(7));  // no such context
    // Within the window it stays so; the next reading starts a new count.
    gauge.in_use(now + ContextGauge::kWindow / 2);
    EXPECT_TRUE(gauge.crowded(1));
    gauge.in_use(now + ContextGauge::kWindow);
    EXPECT_FALSE(gauge.crowded(1));
    // A look that cannot read a thread's time starts a new count too.
    for (std::size_t i = 0; i < ContextGauge::kSpillAt; ++i) gauge.placed(1);
    EXPECT_TRUE(gauge.crowded(1));
    threads.cpu[0] = std::nullopt;
    EXPECT_EQ(gauge.in_use(now + 2 * ContextGauge::kWindow), 4u);
    EXPECT_FALSE(gauge.crowded(1));
}
