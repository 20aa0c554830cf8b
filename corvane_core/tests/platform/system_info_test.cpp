// Host figures read from /proc texts.
#include <gtest/gtest.h>

#include "corvane/platform/system_info.hpp"

using namespace corvane::platform;

namespace {

TEST(SystemInfo, ReadsTheProcessorSummaryLine) {
    struct Case {
        const char* text;
        std::optional<CpuTimes> want;
    };
    // In the first row the first eight fields add up to 981, and taking off idle 800 and iowait 20
    // leaves 161 busy. Guest time is not added, since Linux already counts it in user. A per-core
    // line, too few fields or a non-number gives no value.
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  100 5 50 800 20 3 2 1 40 0\ncpu0 1 2 3 4\n", CpuTimes{161, 981}},
        {"intr 1\ncpu 10 0 10 80\n", CpuTimes{20, 100}},
        {"cpu0 1 2 3 4\n", std::nullopt},
        {"cpu 1 2\n", std::nullopt},
        {"cpu 1 x 3 4\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cpu_times(c.text), c.want) << c.text;
}

TEST(SystemInfo, ReadsMemoryInBytes) {
    EXPECT_EQ(parse_memory("MemTotal:       16000 kB\nMemFree:  1000 kB\nMemAvailable:   4000 kB\n"),
              (MemoryFigures{16000 * 1024, 4000 * 1024}));
    // Without MemAvailable the MemFree figure is used instead; without MemTotal there is no
    // result.
    EXPECT_EQ(parse_memory("MemTotal: 2000 kB\nMemFree: 500 kB\n"), (MemoryFigures{2000 * 1024, 500 * 1024}));
    EXPECT_EQ(parse_memory("MemFree: 500 kB\n"), std::nullopt);
}

TEST(SystemInfo, PercentBetweenTwoSamples) {
    EXPECT_FLOAT_EQ(cpu_percent_between({100, 1000}, {150, 1100}), 50.0f);
    // No time passed between the samples, so the answer is 0 and not a division by zero.
    EXPECT_FLOAT_EQ(cpu_percent_between({100, 1000}, {100, 1000}), 0.0f);
    // Busy time that went backwards (100 to 90) gives 0, and busy growth of 200 over a total of
    // 100 is capped at 100.
    EXPECT_FLOAT_EQ(cpu_percent_between({100, 1000}, {90, 1100}), 0.0f);
    EXPECT_FLOAT_EQ(cpu_percent_between({100, 1000}, {300, 1100}), 100.0f);
}

TEST(SystemInfo, TheFirstRefreshHasNoEarlierSample) {
    SystemInfo info;
    EXPECT_EQ(info.refresh_cpu(), 0.0f);
    const float later = info.refresh_cpu();
    EXPECT_GE(later, 0.0f);
    EXPECT_LE(later, 100.0f);
    const auto mem = info.refresh_memory();
    EXPECT_GT(mem.total_bytes, 0u);
    EXPECT_LE(mem.available_bytes, mem.total_bytes);
}

}  // namespace
