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

TEST(ContextGauge, AQuietProcessKeepsToTheFirstContextWithoutReadingTheThreadsClocks) {
    FakeThreads threads;
    std::size_t thread_reads = 0;
    std::vector<ContextGauge::CpuTime> clocks;
    for (auto& clock : threads.clocks())
        clocks.emplace_back([&thread_reads, clock] {
            ++thread_reads;
            return clock();
        });
    std::chrono::nanoseconds process{0};
    ContextGauge gauge(std::move(clocks), [&process]() -> std::optional<std::chrono::nanoseconds> { return process; });
    auto now = ContextGauge::Clock::time_point{} + 1h;
    EXPECT_EQ(gauge.in_use(now), 1u);
    const std::size_t first_look = thread_reads;

    // The process (its other threads too) did 20 ms in 250 ms: below a
    // tenth of a core, so its connection threads did too.
    for (int i = 0; i < 3; ++i) {
        process += 20ms;
        now += ContextGauge::kQuietWindow;
        EXPECT_EQ(gauge.in_use(now), 1u);
    }
    EXPECT_EQ(thread_reads, first_look);

    // A burst after the quiet windows spreads at once: the threads were not
    // read at the last look, so the process's work stands for theirs.
    threads.work(125ms);
    process += 500ms;
    now += ContextGauge::kQuietWindow;
    EXPECT_EQ(gauge.in_use(now), 4u);
    EXPECT_GT(thread_reads, first_look);

    // From then on the threads' own clocks count: the process's other work
    // (a database round of 30 ms) does not make the threads look busy.
    threads.work(10ms);
    process += 70ms;
    now += 100ms;
    EXPECT_EQ(gauge.in_use(now), 3u);  // 0.4 cores want two: down by one a window

    // Quiet again: down by one a window, the threads' clocks unread.
    const std::size_t busy_reads = thread_reads;
    for (std::size_t expected : {2u, 1u, 1u}) {
        process += 1ms;
        now += 100ms;
        EXPECT_EQ(gauge.in_use(now), expected);
    }
    EXPECT_EQ(thread_reads, busy_reads);
}

TEST(ContextGauge, AQuietProcessOnOneContextIsLookedAtAgainOnlyAfterTheQuietWindow) {
    FakeThreads threads;
    std::size_t process_reads = 0;
    std::chrono::nanoseconds process{0};
    ContextGauge gauge(threads.clocks(), [&]() -> std::optional<std::chrono::nanoseconds> {
        ++process_reads;
        return process;
    });
    auto now = ContextGauge::Clock::time_point{} + 1h;
    EXPECT_EQ(gauge.in_use(now), 1u);
    now += ContextGauge::kWindow;
    EXPECT_EQ(gauge.in_use(now), 1u);  // quiet
    const std::size_t quiet_look = process_reads;

    // Busy or not, nothing is read again within the quiet window; many
    // connections that come meanwhile still spill.
    process += 1s;
    threads.work(250ms);
    for (auto at = now + ContextGauge::kWindow; at < now + ContextGauge::kQuietWindow; at += ContextGauge::kWindow)
        EXPECT_EQ(gauge.in_use(at), 1u);
    EXPECT_EQ(process_reads, quiet_look);
    for (std::size_t i = 0; i < ContextGauge::kSpillAt; ++i) gauge.placed(0);
    EXPECT_TRUE(gauge.crowded(0));

    // At its end the work counts: a second in 250 ms, every context.
    now += ContextGauge::kQuietWindow;
    EXPECT_EQ(gauge.in_use(now), 4u);
    EXPECT_GT(process_reads, quiet_look);
    EXPECT_FALSE(gauge.crowded(0));
    // Busy again: looked at every window.
    const std::size_t busy_look = process_reads;
    now += ContextGauge::kWindow;
    gauge.in_use(now);
    EXPECT_GT(process_reads, busy_look);
}
